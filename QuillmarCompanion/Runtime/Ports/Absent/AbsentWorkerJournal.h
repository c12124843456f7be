#pragma once
// Stand-in for the workers' knowledge contexts and the case workspaces until they are built:
// no worker has a context and no case a workspace on this Mac. No journal store opens, so a
// prepared folder gives no context (and its AGENTS.md is not read).

#include "QuillmarCompanion/Runtime/Ports/IWorkerJournal.h"

namespace quillmar::runtime {

class AbsentWorkerJournal final : public IWorkerJournal {
public:
    bool openWorkerContext(const Worker&, const QString&) override { return false; }
    std::optional<QString> contextDirectory(const WorkerID&) const override { return std::nullopt; }
    std::optional<QString> sessionWorkspaceRoot(const WorkSessionID&) const override { return std::nullopt; }
    // Without contexts there is no page to write or context to drop.
    void writeHistory(const WorkerID&, const QList<WorkerEvent>&, Date) override {}
    void writeCurrentTask(const WorkerID&, const std::optional<WorkerTask>&, const QList<WorkerEvent>&) override {}
    void forget(const WorkerID&) override {}
};

} // namespace quillmar::runtime
