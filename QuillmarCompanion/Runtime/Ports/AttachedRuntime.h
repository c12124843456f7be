#pragma once
// The runtime's record of a started worker: the adapter that drives it, where its runtime
// stands and its last observed health. Created when the adapter is attached, removed with the
// worker. Two records are equal when they hold the same adapter object and equal states.

#include "QuillmarCompanion/Runtime/Ports/IAgentAdapter.h"

#include "models/Workers/RuntimeHealth.h"
#include "models/Workers/RuntimeLifecycle.h"

#include <memory>

namespace quillmar::runtime {

struct AttachedRuntime {
    std::shared_ptr<IAgentAdapter> adapter;
    RuntimeLifecycle lifecycle = RuntimeLifecycle::registered;
    RuntimeHealth lastHealth = RuntimeHealth::unknown;

    friend bool operator==(const AttachedRuntime&, const AttachedRuntime&) = default;
};

} // namespace quillmar::runtime
