#pragma once
// The device link's sending side as the runtime's services use it: each call wraps the value
// in its payload and sends it to every paired device. Services never build payloads.

#include "models/Approvals/ApprovalRequest.h"
#include "models/Capture/KnowledgeStoreSummary.h"
#include "models/Capture/InstallEvalResult.h"
#include "models/Runtime/MacRuntimeStatus.h"
#include "models/Snapshot/RegistrySnapshot.h"
#include "models/Workers/ChatMessage.h"
#include "models/Workers/WorkerEvent.h"
#include "protocol/Messages/KnowledgeSnapshot.h"
#include "protocol/Messages/TerminalMessages.h"
#include "protocol/Messages/TerminalSignal.h"

#include <qcoro/qcorotask.h>

namespace quillmar::runtime {

class IBroadcaster {
public:
    virtual ~IBroadcaster() = default;
    [[nodiscard]] virtual QCoro::Task<void> broadcastSnapshot(RegistrySnapshot snapshot) = 0;
    [[nodiscard]] virtual QCoro::Task<void> broadcastEvent(WorkerEvent event) = 0;
    [[nodiscard]] virtual QCoro::Task<void> broadcastRuntimeStatus(MacRuntimeStatus status) = 0;
    [[nodiscard]] virtual QCoro::Task<void> broadcastInstallEvalResult(InstallEvalResult result) = 0;
    [[nodiscard]] virtual QCoro::Task<void> broadcastChatMessage(ChatMessage message) = 0;
    // An approval request the user is to decide.
    [[nodiscard]] virtual QCoro::Task<void> broadcastApprovalRequest(ApprovalRequest request) = 0;
    // The summaries of every solution knowledge store, and one solution's pages. A sender
    // that carries no knowledge sends nothing.
    [[nodiscard]] virtual QCoro::Task<void> broadcastKnowledgeStores(QList<KnowledgeStoreSummary> stores)
    {
        Q_UNUSED(stores);
        co_return;
    }
    [[nodiscard]] virtual QCoro::Task<void> broadcastKnowledgeSnapshot(KnowledgeSnapshot snapshot)
    {
        Q_UNUSED(snapshot);
        co_return;
    }
    // A chunk of a worker's terminal output, and the list of a worker's terminals. A sender
    // that carries no terminals sends nothing.
    [[nodiscard]] virtual QCoro::Task<void> broadcastTerminalOutput(TerminalChunk chunk)
    {
        Q_UNUSED(chunk);
        co_return;
    }
    [[nodiscard]] virtual QCoro::Task<void> broadcastTerminalSessions(WorkerID workerID, QList<TerminalSession> sessions)
    {
        Q_UNUSED(workerID);
        Q_UNUSED(sessions);
        co_return;
    }
    // A terminal signal that passed its pane's gate. A sender that carries no terminals
    // sends nothing.
    [[nodiscard]] virtual QCoro::Task<void> broadcastTerminalSignal(TerminalSignal signal)
    {
        Q_UNUSED(signal);
        co_return;
    }
};

} // namespace quillmar::runtime
