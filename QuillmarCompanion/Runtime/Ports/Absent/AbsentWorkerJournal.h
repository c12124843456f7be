#pragma once
// Stand-in for the workers' knowledge contexts and the case workspaces until they are built:
// no worker has a context and no case a workspace on this Mac.

#include "QuillmarCompanion/Runtime/Ports/IWorkerJournal.h"

namespace quillmar::runtime {

class AbsentWorkerJournal final : public IWorkerJournal {
public:
    std::optional<QString> contextDirectory(const WorkerID&) const override { return std::nullopt; }
    std::optional<QString> sessionWorkspaceRoot(const WorkSessionID&) const override { return std::nullopt; }
};

} // namespace quillmar::runtime
