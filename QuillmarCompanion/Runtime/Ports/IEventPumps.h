#pragma once
// The event pump a worker's attachment ends in (`SupervisionService` owns the pumps): every
// event of the worker's adapter published, recorded and followed up in its order. Main thread
// only.

#include "QuillmarCompanion/Runtime/Ports/IAgentAdapter.h"

#include "models/Coding/TypedID.h"

#include <memory>

namespace quillmar::runtime {

class IEventPumps {
public:
    virtual ~IEventPumps() = default;
    virtual void startPump(const WorkerID& worker, std::shared_ptr<IAgentAdapter> adapter) = 0;
};

} // namespace quillmar::runtime
