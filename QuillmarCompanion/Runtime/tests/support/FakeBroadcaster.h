#pragma once
// The broadcasts to the phones, recorded: each one kept and logged as "<kind> <detail>",
// terminal output kept only.

#include "CallLog.h"

#include "QuillmarCompanion/Runtime/Ports/IBroadcaster.h"

#include <QList>

namespace quillmar::runtime::tests {

class FakeBroadcaster final : public IBroadcaster {
public:
    // Into a log of its own.
    FakeBroadcaster();
    explicit FakeBroadcaster(CallLog log);
    ~FakeBroadcaster() override;
    QCoro::Task<void> broadcastSnapshot(RegistrySnapshot snapshot) override;
    // Holds the intake inside its chain while the test publishes behind it.
    QCoro::Task<void> broadcastEvent(WorkerEvent event) override;
    QCoro::Task<void> broadcastRuntimeStatus(MacRuntimeStatus status) override;
    QCoro::Task<void> broadcastInstallEvalResult(InstallEvalResult result) override;
    QCoro::Task<void> broadcastChatMessage(ChatMessage message) override;
    QCoro::Task<void> broadcastApprovalRequest(ApprovalRequest request) override;
    // Kept in `outputs`, not logged.
    QCoro::Task<void> broadcastTerminalOutput(TerminalChunk chunk) override;

    // The output of the worker's "main" terminal sent so far.
    [[nodiscard]] QByteArray outputOf(const WorkerID& worker) const;

    CallLog log;
    bool holdEvents = false;
    QList<RegistrySnapshot> snapshots;
    QList<WorkerEvent> events;
    QList<MacRuntimeStatus> statuses;
    QList<InstallEvalResult> installEvalResults;
    QList<ChatMessage> chatMessages;
    QList<ApprovalRequest> approvalRequests;
    QList<TerminalChunk> outputs;
};

} // namespace quillmar::runtime::tests
