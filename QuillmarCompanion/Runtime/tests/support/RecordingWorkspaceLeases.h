#pragma once
// The workspace leases as the test sets them: each ask is kept, and it grants the workspace at
// `root`, or refuses when there is none (as when another live holder keeps it). With a log,
// each ask is written into it as "lease <session> <holder> <worker or ->".

#include "CallLog.h"

#include "QuillmarCompanion/Runtime/Ports/IWorkspaceLeases.h"

#include <QList>

#include <optional>

namespace quillmar::runtime::tests {

class RecordingWorkspaceLeases final : public IWorkspaceLeases {
public:
    // One ask, as it was made.
    struct Ask {
        WorkSessionID session;
        QString holder;
        std::optional<WorkerID> worker;
    };

    // Without a log.
    RecordingWorkspaceLeases();
    explicit RecordingWorkspaceLeases(CallLog log);
    ~RecordingWorkspaceLeases() override;

    // Kept in `asked`.
    QCoro::Task<std::optional<workspaces::SessionWorkspace>> leaseWorkspace(WorkSessionID sessionID, QString holder,
                                                                            std::optional<WorkerID> worker) override;

    CallLog log;
    // None: every lease is refused.
    std::optional<QString> root;
    QList<Ask> asked;
};

} // namespace quillmar::runtime::tests
