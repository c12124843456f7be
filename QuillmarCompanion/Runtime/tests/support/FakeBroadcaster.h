#pragma once
// The broadcasts to the phones, recorded: each one kept in a list of its kind and, given a
// log, written into it as the user chooses. Terminal output is kept (or only counted) and
// never logged.

#include "CallLog.h"

#include "QuillmarCompanion/Runtime/Ports/IBroadcaster.h"

#include <QList>

#include <chrono>
#include <functional>
#include <utility>

namespace quillmar::runtime::tests {

class FakeBroadcaster final : public IBroadcaster {
public:
    // What reaches the log.
    enum class Lines {
        // "snapshot v<version>", "event <ordinal>", "runtimeStatus", "installEvalResult <solution
        // id>", "chatMessage" and "approvalRequest <title>".
        hubCalls,
        // "broadcast knowledgeStore <count of summaries>" and "broadcast knowledgeSnapshot
        // <solution id or ->".
        knowledge,
    };

    // Into a log of its own.
    FakeBroadcaster();
    explicit FakeBroadcaster(CallLog log, Lines lines = Lines::hubCalls);
    ~FakeBroadcaster() override;
    QCoro::Task<void> broadcastSnapshot(RegistrySnapshot snapshot) override;
    // Holds the intake inside its chain while the test publishes behind it.
    QCoro::Task<void> broadcastEvent(WorkerEvent event) override;
    QCoro::Task<void> broadcastRuntimeStatus(MacRuntimeStatus status) override;
    QCoro::Task<void> broadcastInstallEvalResult(InstallEvalResult result) override;
    QCoro::Task<void> broadcastChatMessage(ChatMessage message) override;
    QCoro::Task<void> broadcastApprovalRequest(ApprovalRequest request) override;
    QCoro::Task<void> broadcastKnowledgeStores(QList<KnowledgeStoreSummary> stores) override;
    QCoro::Task<void> broadcastKnowledgeSnapshot(KnowledgeSnapshot snapshot) override;
    // Counted in `outputBytes`, shown to `watchOutput`, and kept in `outputs` unless
    // `keepsOutput` is off. The first one waits `stallFirstOutput`; past it, every
    // `yieldEvery`th (when above 0) yields to the event loop, as a send over a socket does.
    QCoro::Task<void> broadcastTerminalOutput(TerminalChunk chunk) override;
    QCoro::Task<void> broadcastTerminalSessions(WorkerID workerID, QList<TerminalSession> sessions) override;
    QCoro::Task<void> broadcastTerminalSignal(TerminalSignal signal) override;

    // The output of the worker's "main" terminal sent so far.
    [[nodiscard]] QByteArray outputOf(const WorkerID& worker) const;
    // The output of every worker's terminal of that session id sent so far.
    [[nodiscard]] QByteArray sessionOutput(const QString& session) const;
    // All the terminal output sent so far, in order.
    [[nodiscard]] QByteArray allOutput() const;
    // The terminal signals of one kind, in order.
    template <typename Kind>
    [[nodiscard]] QList<Kind> signalsOf() const
    {
        QList<Kind> out;
        for (const TerminalSignal& signal : terminalSignals)
            if (const auto* kind = std::get_if<Kind>(&signal.kind))
                out.append(*kind);
        return out;
    }

    CallLog log;
    Lines lines = Lines::hubCalls;
    bool holdEvents = false;
    bool keepsOutput = true;
    std::chrono::milliseconds stallFirstOutput{0};
    int yieldEvery = 0;
    std::function<void(const TerminalChunk&)> watchOutput;

    QList<RegistrySnapshot> snapshots;
    QList<WorkerEvent> events;
    QList<MacRuntimeStatus> statuses;
    QList<InstallEvalResult> installEvalResults;
    QList<ChatMessage> chatMessages;
    QList<ApprovalRequest> approvalRequests;
    QList<QList<KnowledgeStoreSummary>> knowledgeStores;
    QList<KnowledgeSnapshot> knowledgeSnapshots;
    QList<TerminalChunk> outputs;
    qint64 outputCount = 0;
    qint64 outputBytes = 0;
    QList<std::pair<WorkerID, QList<TerminalSession>>> terminalSessions;
    QList<TerminalSignal> terminalSignals;

private:
    void note(Lines kind, const QString& line) const;
};

} // namespace quillmar::runtime::tests
