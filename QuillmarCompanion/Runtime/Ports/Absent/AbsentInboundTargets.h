#pragma once
// Stand-ins for the owners the inbound router hands a device's messages to, until they are
// built. Each logs its absence once on first use and does nothing:
// no waiter resumed, no journal folded, no socket, no Tossbin
// work, no sweep, no worker ended, no attachment kept.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"

namespace quillmar::runtime {

// `owner` names whose waiters these would be ("crews", "hand-offs").
class AbsentApprovalWaiters final : public IApprovalWaiters {
public:
    explicit AbsentApprovalWaiters(const QString& owner);
    QCoro::Task<bool> resumeApprovalWaiter(ApprovalDecision decision) override;

private:
    AbsentNotice m_notice;
};

class AbsentSupervisorPeers final : public ISupervisorPeers {
public:
    AbsentSupervisorPeers();
    QCoro::Task<void> acceptSupervisorIntroduction(SupervisorIntroduction introduction, DeviceID sender) override;
    QCoro::Task<void> foldSessionJournal(WorkSessionID sessionID, QList<SessionJournalEntry> entries, bool hasMore,
                                         qint64 gap, DeviceID sender) override;

private:
    AbsentNotice m_notice;
};

class AbsentSessionCommands final : public ISessionCommands {
public:
    AbsentSessionCommands();
    QCoro::Task<void> performSessionCommand(SessionCommand command) override;

private:
    AbsentNotice m_notice;
};

class AbsentPreviewCentre final : public IPreviewCentre {
public:
    AbsentPreviewCentre();
    QCoro::Task<void> openSocket(QUuid socketID, WorkerID workerID, QString path, StringMap headers,
                                 DeviceReply reply) override;
    QCoro::Task<void> sendSocketData(QUuid socketID, bool isText, QByteArray data) override;
    QCoro::Task<void> closeSocket(QUuid socketID) override;
    std::optional<QString> containerName(WorkerID) const override { return std::nullopt; }
    QCoro::Task<void> handle(PreviewRequest request, DeviceReply reply) override;
    // Nothing is held, so nothing is forgotten.
    void forget(const WorkerID&, bool) override {}

private:
    QCoro::Task<void> absent();
    AbsentNotice m_notice;
};

class AbsentTossbinCentre final : public ITossbinCentre {
public:
    AbsentTossbinCentre();
    QCoro::Task<void> handlePayload(Payload payload) override;
    QCoro::Task<void> receivePeerToPeer(QUuid transferID, QUuid itemID, QString name, qint64 size,
                                        PieceOpener opener) override;
    // No centre: no item lies on this Mac.
    QList<TossbinItem> macItems() const override { return {}; }
    QString folder() const override { return {}; }
    QCoro::Task<void> useTossbinItemInWorker(QUuid itemID, WorkerID workerID) override;

private:
    QCoro::Task<void> absent();
    AbsentNotice m_notice;
};

} // namespace quillmar::runtime
