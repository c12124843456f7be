#pragma once
// This computer's side of moving a case's authority: handing the case's worker to the
// supervisor it was created with (a grant endorsed here, then a 30 s wait on the continuous
// clock for the worker to pin it), taking it back (provisionally, the worker's channel has the
// last word), and the worker's confirmation. Only a confirmation of the tenure granted here,
// from the worker's own channel, lets go of the case; every other outcome leaves authority
// where it was and says why on the status line.
//
// Main thread only. The attempts are read and written there alone, so a confirmation and the
// timer never both act on one attempt.

#include "QuillmarCore/Async/CancellationToken.h"

#include "models/Foundation/Clock.h"
#include "models/Sessions/Journal/AuthorityHandover.h"
#include "models/Workers/Worker.h"
#include "models/Workers/WorkerEvent.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QObject>

#include <functional>
#include <optional>

namespace quillmar::sessions {
class SessionManager;
} // namespace quillmar::sessions

namespace quillmar::runtime {

class WorkerAdoptionCenter;

class AuthorityHandovers final : public QObject {
    Q_OBJECT

public:
    // A paired machine as the pairing trust store knows it.
    struct Peer {
        QString name;
        QByteArray agreementKey;
        QByteArray signingKey;
    };
    // Unset ones are skipped (a missing centre or session manager ends an operation).
    struct Deps {
        std::function<WorkerAdoptionCenter*()> center;
        std::function<sessions::SessionManager*()> sessions;
        std::function<QList<Worker>()> workers;
        std::function<QList<WorkerID>(const WorkSessionID&)> workerIDs;
        std::function<std::optional<QUuid>()> machineID;
        std::function<std::optional<Peer>(const QUuid& deviceID)> peer;
        std::function<void(const QString&)> status;
        std::function<void(const WorkerEvent&)> publish;
        std::function<QCoro::Task<void>()> syncRegistry;
        std::function<QCoro::Task<void>()> refreshSupervisedWorkers;
        std::function<QCoro::Task<std::optional<QString>>(WorkSessionID, QString)> releaseWorkspaceLease;
        // Outlives this.
        const Clock* clock = nullptr;
    };

    explicit AuthorityHandovers(Deps deps, QObject* parent = nullptr);
    ~AuthorityHandovers() override;

    // The session command `setAuthority`: to this computer a take-back, else a hand-over to
    // the supervisor the case's worker was created with. Every outcome is a status line.
    QCoro::Task<void> handOverAuthority(WorkSessionID sessionID, QString targetMachineID, Date now);
    QCoro::Task<void> takeAuthorityBack(WorkSessionID sessionID);
    // The worker reports the tenure it pinned (the adoption centre's `authorityPinned`).
    QCoro::Task<void> confirmHandover(QString workerName, WorkerID worker, QUuid tenure);
    void armHandoverTimeout(const QString& workerName);
    QCoro::Task<void> expireHandover(QString workerName);

    [[nodiscard]] std::optional<AuthorityHandoverAttempt> attempt(const QString& workerName) const;

private:
    void say(const QString& text) const;
    [[nodiscard]] std::optional<Worker> fleetWorker(const WorkerID& id) const;
    QCoro::Task<void> refreshSupervised();
    void endAttempt(const QString& workerName);
    QCoro::Task<void> handOut(QString workerName, WorkerID worker, QUuid tenure, QUuid target);
    void noteModelKeyStayed(const WorkerID& worker, const QString& workerName);

    Deps m_deps;
    QHash<QString, AuthorityHandoverAttempt> m_attempts;
    QHash<QString, async::CancellationSource> m_timeouts;
};

} // namespace quillmar::runtime
