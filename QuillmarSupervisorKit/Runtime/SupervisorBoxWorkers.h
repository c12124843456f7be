#pragma once
// Workers the supervisor starts on its own box: a worker the phone asks for, deleted again on
// request, and a crew member started next to its session's lead. Each start mints a fresh
// worker channel grant, gives the worker its session's folders, runs its container through the
// launcher and, only once the container runs, keeps and saves the grant and dials the channel,
// so a failed launch leaves the held grants and "added-grants.json" as they were.
//
// The runtime lends its own steps through `Ports`; this unit keeps no state of its own. Its
// operations run on the runtime's thread and work on copies, so the unit may go while one
// runs.

#include "QuillmarSupervisorKit/Runtime/SupervisorState.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorWorkerLauncher.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorWorkspaces.h"

#include "QuillmarCore/Tasks/SquadDelegation.h"
#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"
#include "models/Workers/Worker.h"
#include "protocol/Supervisor/SupervisorIdentity.h"

#include <qcorotask.h>

#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <utility>

namespace quillmar::supervisor {

class SupervisorBoxWorkers {
public:
    // A fresh grant and the relay identity blob its worker is started with; none when the
    // supervisor's own keys do not read back.
    using Mint = std::function<std::optional<std::pair<SupervisorWorkerGrant, QString>>()>;

    struct Ports {
        std::function<void(const QString& line)> log;
        Mint mint;
        // The grants held now, those born with the identity among them.
        std::function<QList<SupervisorWorkerGrant>()> grants;
        // Holds a grant minted here and saves the added grants; called only once its container
        // runs.
        std::function<void(const SupervisorWorkerGrant& grant)> keepGrant;
        // Drops every held grant of the channel and saves the added grants (a grant born with
        // the identity leaves the held list only; the added grants' file changes only when an
        // added grant went).
        std::function<void(const QString& channel)> dropGrants;
        // The worker's session: the session manager's ad-hoc session for the solution (when
        // the start names one) owned by this supervisor's device, named and keyed by the
        // worker's name, now; none when none came back.
        std::function<std::optional<WorkSessionID>(const std::optional<QString>& solutionID, const QString& name)>
            session;
        // Records the session of a started worker's channel.
        std::function<void(const QString& channel, const WorkSessionID& session)> bindChannel;
        // Stages the session's knowledge into its inbox folder before the container starts;
        // none: nothing is staged.
        std::function<QCoro::Task<void>(WorkSessionID session, QString inboxFolder)> stageKnowledge;
        // Starts dialling the grant's channel unless a dial for it runs already.
        std::function<void(const SupervisorWorkerGrant& grant)> openChannel;
        // Ends the channel's dial and drops its client.
        std::function<void(const QString& channel)> closeChannel;
        // The saved adoption of a worker id.
        std::function<std::optional<SupervisorState::AdoptedWorker>(const WorkerID& worker)> adoption;
        // Removes the channel's adoption and saves the state; false when the save failed.
        std::function<bool(const QString& channel)> forgetAdoption;
        // The workers held now, in the order the runtime keeps them.
        std::function<QList<Worker>()> workers;
        // Holds a crew member's stamps for its channel until the channel is adopted.
        std::function<void(const QString& channel, const StringMap& stamps)> stampChannel;
        // Raises the snapshot version by one and broadcasts the snapshot.
        std::function<QCoro::Task<void>()> publishSnapshot;
        // Claims a worker name for a start (compared as its container's name); false when a
        // worker of that name is held, adopted under a held grant, or started or being started
        // here. Unset: every name is free.
        std::function<bool(const QString& name)> claimName;
        // Ends a claim: bound to the channel of a worker that started (the claim then lasts
        // until that channel's grants are dropped), or let go when none.
        std::function<void(const QString& name, const std::optional<QString>& channel)> settleName;
    };

    // The start request's variable that names a solution.
    static constexpr QStringView kSolutionVariable = u"QUILLMAR_SOLUTION_ID";
    static constexpr QStringView kSquadRoleVariable = u"QUILLMAR_SQUAD_ROLE";
    static constexpr QStringView kStartingPromptVariable = u"QUILLMAR_STARTING_PROMPT";
    // The lead's metadata entry naming its image.
    static constexpr QStringView kImageKey = u"image";

    SupervisorBoxWorkers(QUrl relayURL, SupervisorWorkerLauncher launcher, SupervisorWorkspaces workspaces, Ports ports);

    // Mints with the identity's relay token, agreement and signing keys and root signing key.
    [[nodiscard]] static Mint mintFrom(const SupervisorIdentity& identity);

    // Starts the worker or logs why not.
    [[nodiscard]] QCoro::Task<> startWorkerHere(QString name, QString image, QMap<QString, QString> environment) const;
    // Removes a worker started here that this supervisor holds a grant for, or logs why not.
    [[nodiscard]] QCoro::Task<> deleteWorkerHere(WorkerID worker) const;
    // True when the member runs on this box afterwards (started now, or held already).
    [[nodiscard]] QCoro::Task<bool> startSquadMember(tasks::SquadDelegation::Assignment assignment, QString prompt,
                                                     WorkSessionID session) const;

    // The role's id, "-" and the ordinal from 2 on, "-" and the session's first eight
    // upper-case UUID characters.
    [[nodiscard]] static QString memberName(const QString& roleID, qint64 ordinal, const WorkSessionID& session);
    // The worker belongs to the session by its "sessionID" entry and carries no "squadRole".
    [[nodiscard]] static bool isSessionLead(const Worker& worker, const WorkSessionID& session);
    // The first held worker that leads the session.
    [[nodiscard]] static std::optional<Worker> sessionLead(const QList<Worker>& workers, const WorkSessionID& session);

private:
    [[nodiscard]] static QCoro::Task<> startWith(SupervisorBoxWorkers self, QString name, QString image,
                                                 QMap<QString, QString> environment);
    [[nodiscard]] static QCoro::Task<> deleteWith(SupervisorBoxWorkers self, WorkerID worker);
    [[nodiscard]] static QCoro::Task<bool> startMemberWith(SupervisorBoxWorkers self,
                                                           tasks::SquadDelegation::Assignment assignment,
                                                           QString prompt, WorkSessionID session);
    // The launch; the error's sentence when it failed.
    [[nodiscard]] static QCoro::Task<std::optional<QString>> launchWith(SupervisorBoxWorkers self,
                                                                        SupervisorWorkerLauncher::Request request);
    [[nodiscard]] bool holdsChannel(const QString& channel) const;
    void log(const QString& line) const;
    [[nodiscard]] QCoro::Task<void> publish() const;

    QUrl m_relayURL;
    SupervisorWorkerLauncher m_launcher;
    SupervisorWorkspaces m_workspaces;
    Ports m_ports;
};

} // namespace quillmar::supervisor
