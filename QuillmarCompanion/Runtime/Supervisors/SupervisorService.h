#pragma once
// The supervisors as the runtime keeps them: when each paired device (phone or supervisor on
// another machine) last sent this Mac anything, the supervisors the phone introduced, and the
// sessions those supervisors hold. It accepts introductions, answers and folds session
// journals, and asks each holder for the journal entries this Mac lacks.
// Main thread only; each stamp announces a change.
//
// Peer text (supervisor names, holders) reaches the log only through `loggable`. A journal
// catch-up remembers the cursor it asked each session's holder for, so a page that does not
// move past it ends the catch-up instead of asking again for ever.

#include "QuillmarCompanion/Runtime/Ports/IAnswerSources.h"
#include "QuillmarCompanion/Runtime/Ports/IHeldSessions.h"
#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"
#include "QuillmarCompanion/Runtime/Ports/ISupervisors.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"
#include "QuillmarCompanion/Runtime/Support/Tracked.h"
#include "QuillmarCompanion/Runtime/Supervisors/IntroducedSupervisorStore.h"

#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "models/Sessions/Journal/SessionJournalEntry.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QUuid>

namespace quillmar::runtime {

class IFleet;
class RuntimeStores;
class IStatusLine;

class SupervisorService final : public QObject,
                                public ISupervisorPeers,
                                public IHeldSessions,
                                public IJournalAnswers {
    Q_OBJECT
public:
    struct Deps {
        ServiceBasics basics;
        LateBound<RuntimeStores> stores{QStringLiteral("SupervisorService.stores")};
        LateBound<IFleet> fleet{QStringLiteral("SupervisorService.fleet")};
        LateBound<IStatusLine> status{QStringLiteral("SupervisorService.status")};
        LateBound<IPeerTrust> trust{QStringLiteral("SupervisorService.trust")};
        LateBound<ISupervisors> supervisors{QStringLiteral("SupervisorService.supervisors")};
        LateBound<IDeviceSends> sends{QStringLiteral("SupervisorService.sends")};
    };

    using LastSeen = QHash<QUuid, Date>;

    // The page size of a journal answer is the request's limit clamped to 1...50; a catch-up
    // asks for 50 at a time.
    static constexpr qint64 kJournalPageLimit = 50;
    // The most sessions one introduction may hand over; more refuse it whole.
    static constexpr qsizetype kMaximumIntroducedSessions = 1000;

    explicit SupervisorService(Deps deps, QObject* parent = nullptr);

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const;

    [[nodiscard]] const LastSeen& supervisorLastSeen() const { return m_supervisorLastSeen.get(); }
    // The device sent something now: one announced change, even when the time is the same.
    void noteSupervisorSeen(DeviceID device);

    [[nodiscard]] const IntroducedSupervisorStore& introducedSupervisors() const { return m_introduced; }

    // The workers held by supervisors, as the adoption centre last reported them; every write
    // is announced, an equal list included.
    [[nodiscard]] const QList<SupervisedWorker>& supervisedWorkers() const { return m_supervisedWorkers.get(); }
    void setSupervisedWorkers(QList<SupervisedWorker> workers) { m_supervisedWorkers.set(std::move(workers)); }

    // ISupervisorPeers.
    QCoro::Task<void> acceptSupervisorIntroduction(SupervisorIntroduction introduction, DeviceID sender) override;
    QCoro::Task<void> foldSessionJournal(WorkSessionID sessionID, QList<SessionJournalEntry> entries, bool hasMore,
                                         qint64 gap, DeviceID sender) override;
    // IHeldSessions: asks the holder of every session held elsewhere for the entries after
    // the last one this Mac holds.
    QCoro::Task<void> reconcileHeldSessions() override;
    // IJournalAnswers: the owner of the session, or a supervisor of this Mac, gets the page;
    // anyone else an empty one.
    QCoro::Task<void> answerSessionJournalRequest(SessionJournalRequestCase request, DeviceID device,
                                                  DeviceReply reply) override;

    // Whether `sender` speaks for the machine `authority` names: the device of a supervised
    // worker's supervisor, else of a supervisor introduced under that machine.
    [[nodiscard]] QCoro::Task<bool> isRecordedAuthority(DeviceID sender, QString authority);
    [[nodiscard]] static bool supervisionMatches(const SupervisedWorker& worker, DeviceID sender,
                                                 const QString& authority);

Q_SIGNALS:
    void supervisorLastSeenChanged();
    void supervisedWorkersChanged();

private:
    // Sends one journal request and remembers its cursor as the one the session's catch-up
    // waits to move past.
    QCoro::Task<void> requestJournal(WorkSessionID sessionID, SessionJournalCursor cursor, DeviceID device);
    [[nodiscard]] QCoro::Task<QList<SupervisedWorker>> supervisedWorkerList();
    // Refusal reason of an introduction, or none when it may be taken.
    [[nodiscard]] std::optional<QString> refusal(const SupervisorIntroduction& introduction, DeviceID sender) const;

    Deps m_deps;
    Tracked<LastSeen> m_supervisorLastSeen{[this] { Q_EMIT supervisorLastSeenChanged(); }};
    IntroducedSupervisorStore m_introduced;
    TrackedRef<QList<SupervisedWorker>> m_supervisedWorkers{[this] { Q_EMIT supervisedWorkersChanged(); }};
    QHash<WorkSessionID, SessionJournalCursor> m_askedCursor;
};

} // namespace quillmar::runtime
