/*
 * Starts and deletes worker containers on the supervisor's own box, with every outside effect
 * going through a port. A start goes from the refusal checks through minting a grant and choosing
 * mounts to the launch; after a successful launch it hands the grant on, dials the channel and
 * publishes a snapshot. A delete runs the other way, from closing the channel and removing the
 * container to dropping the grant and the adoption. The public operations are thin wrappers that
 * pass a copy of the object to a static coroutine, so the code after an await reads that copy and
 * not the caller's object.
 */
#include "QuillmarSupervisorKit/Runtime/SupervisorBoxWorkers.h"

#include "protocol/Supervisor/SupervisorFamilyMint.h"

#include <algorithm>

namespace quillmar::supervisor {

namespace {

// Builds the "host:container" text a launch request takes: host path /srv/a and container path
// /work give "/srv/a:/work".
QString hostMount(const workspaces::MemberWorkspace::Mount& mount)
{
    return mount.hostPath + u':' + mount.containerPath;
}

} // namespace

SupervisorBoxWorkers::SupervisorBoxWorkers(QUrl relayURL, SupervisorWorkerLauncher launcher,
                                           SupervisorWorkspaces workspaces, Ports ports)
    : m_relayURL(std::move(relayURL)), m_launcher(std::move(launcher)), m_workspaces(std::move(workspaces)),
      m_ports(std::move(ports))
{
}

// The keys are captured by value, so the returned function still works once the identity reference
// is gone. Each call mints anew.
SupervisorBoxWorkers::Mint SupervisorBoxWorkers::mintFrom(const SupervisorIdentity& identity)
{
    return [relayToken = identity.relayToken, agreement = identity.agreementPrivateKey,
            signing = identity.signingPrivateKey, root = identity.rootSigningKey]() {
        return SupervisorFamilyMint::mintWorker(relayToken, agreement.view(), signing.view(), root);
    };
}

// For a session whose id starts with 1A2B3C4D, role "tester" gives "tester-1A2B3C4D" at ordinal 1
// and "tester-2-1A2B3C4D" at ordinal 2. The session part keeps equal roles of different sessions
// apart on one box.
QString SupervisorBoxWorkers::memberName(const QString& roleID, qint64 ordinal, const WorkSessionID& session)
{
    QString name = roleID;
    if (ordinal >= 2)
        name += u'-' + QString::number(ordinal);
    return name + u'-' + session.description().left(8);
}

// A worker without a session leads nothing. The mere presence of the role key rules a worker out,
// whatever its value; startMemberWith stamps that key on its members, which keeps them from being
// taken for the lead.
bool SupervisorBoxWorkers::isSessionLead(const Worker& worker, const WorkSessionID& session)
{
    const std::optional<WorkSessionID> own = worker.sessionID();
    if (!own || *own != session)
        return false;
    return !worker.metadata || !worker.metadata->contains(Worker::SquadKey::role);
}

// With several matches the first in list order wins, so the result depends on the order the
// workers port returns.
std::optional<Worker> SupervisorBoxWorkers::sessionLead(const QList<Worker>& workers, const WorkSessionID& session)
{
    for (const Worker& worker : workers) {
        if (isSessionLead(worker, session))
            return worker;
    }
    return std::nullopt;
}

void SupervisorBoxWorkers::log(const QString& line) const
{
    if (m_ports.log)
        m_ports.log(line);
}

// Without a grants port nothing counts as held, so deleteWith then declines every worker.
bool SupervisorBoxWorkers::holdsChannel(const QString& channel) const
{
    if (!m_ports.grants)
        return false;
    const QList<SupervisorWorkerGrant> held = m_ports.grants();
    return std::any_of(held.begin(), held.end(), [&](const SupervisorWorkerGrant& grant) { return grant.channel == channel; });
}

// This coroutine reads m_ports through the object it is called on, so the callers here await it on
// their own "self", which stays alive in their frame.
QCoro::Task<void> SupervisorBoxWorkers::publish() const
{
    if (m_ports.publishSnapshot) {
        QCoro::Task<void> publishing = m_ports.publishSnapshot();
        co_await publishing;
    }
}

// Turns a failed launch into a value; none means the container was launched. Callers have clean-up
// to await after a failure, and C++ does not allow co_await inside a catch handler, so they need
// the result outside of one.
QCoro::Task<std::optional<QString>> SupervisorBoxWorkers::launchWith(SupervisorBoxWorkers self,
                                                                     SupervisorWorkerLauncher::Request request)
{
    try {
        QCoro::Task<> launching = self.m_launcher.launch(std::move(request));
        co_await launching;
    } catch (const SupervisorWorkerLauncher::LaunchError& error) {
        co_return error.description();
    } catch (const std::exception& error) {
        co_return messageOf(error);
    }
    co_return std::nullopt;
}

// Passing *this by value puts a copy into the coroutine's frame. Were the body a member coroutine
// instead, it would reach its data through a pointer to an object that may be gone after the first
// await.
QCoro::Task<> SupervisorBoxWorkers::startWorkerHere(QString name, QString image, QMap<QString, QString> environment) const
{
    return startWith(*this, std::move(name), std::move(image), std::move(environment));
}

QCoro::Task<> SupervisorBoxWorkers::startWith(SupervisorBoxWorkers self, QString name, QString image,
                                              QMap<QString, QString> environment)
{
    if (!self.m_launcher.hasDockerSocket()) {
        self.log(u"declining to start " + name
                 + u" — this supervisor has no docker socket (§6.3.7 allows starting a worker on its own box, but "
                   u"this one was not given the means)");
        co_return;
    }
    // A start for something already held ends quietly, before any claim is made.
    if (self.holdsChannel(name))
        co_return;
    // No await stands between the checks above and this claim, so a second start of the same name
    // on this thread meets the claim and not a gap. From here on each return has to be preceded by
    // settle, or the name would stay taken.
    if (self.m_ports.claimName && !self.m_ports.claimName(name)) {
        self.log(u"declining to start " + name + u" — a worker of that name is held on this box already");
        co_return;
    }
    // The references are to coroutine parameters, which live in the frame, so the lambda stays
    // usable across the awaits below.
    const auto settle = [&self, &name](const std::optional<QString>& channel) {
        if (self.m_ports.settleName)
            self.m_ports.settleName(name, channel);
    };
    std::optional<std::pair<SupervisorWorkerGrant, QString>> minted;
    if (self.m_ports.mint)
        minted = self.m_ports.mint();
    // Letting the claim go allows a later start under the same name.
    if (!minted) {
        settle(std::nullopt);
        self.log(u"could not mint a worker for " + name + u" — this supervisor's own keys did not read back");
        co_return;
    }
    const SupervisorWorkerGrant grant = minted->first;

    std::optional<QString> solution;
    // A variable that is present but empty is passed on as an empty text, while an absent one is
    // passed as none.
    if (environment.contains(kSolutionVariable.toString()))
        solution = environment.value(kSolutionVariable.toString());
    std::optional<WorkSessionID> session;
    if (self.m_ports.session)
        session = self.m_ports.session(solution, name);

    // Name and environment are copied rather than moved, since the name is still needed for the
    // mounts, settle and the log lines.
    SupervisorWorkerLauncher::Request request{name, image, self.m_relayURL, minted->second, environment, {}, {}};
    // Without a session the container is started with no mounts at all and nothing is staged.
    if (session) {
        const WorkerMounts mounts = co_await self.m_workspaces.workerMounts(*session, name);
        request.mounts = mounts.readWrite;
        request.readOnlyMounts = mounts.readOnly;
        if (self.m_ports.stageKnowledge) {
            const QString inbox = self.m_workspaces.sessionWorkspace(*session).inboxFolder();
            QCoro::Task<void> staging = self.m_ports.stageKnowledge(*session, inbox);
            co_await staging;
        }
    }

    const std::optional<QString> failure = co_await launchWith(self, std::move(request));
    if (failure) {
        settle(std::nullopt);
        self.log(u"could not start " + name + u" on this box: " + *failure);
        co_return;
    }
    // Past this point the container runs. The session is bound before the channel is opened, so
    // that whatever comes in over the channel finds its session recorded.
    settle(grant.channel);
    if (self.m_ports.keepGrant)
        self.m_ports.keepGrant(grant);
    if (session && self.m_ports.bindChannel)
        self.m_ports.bindChannel(grant.channel, *session);
    if (self.m_ports.openChannel)
        self.m_ports.openChannel(grant);
    self.log(u"started " + name + u" on this box and adopted its channel " + grant.channel);
    co_await self.publish();
}

QCoro::Task<> SupervisorBoxWorkers::deleteWorkerHere(WorkerID worker) const
{
    return deleteWith(*this, worker);
}

// Needs both a saved adoption, which supplies the channel and the container's registered name, and
// a grant still held for that channel. One without the other is declined.
QCoro::Task<> SupervisorBoxWorkers::deleteWith(SupervisorBoxWorkers self, WorkerID worker)
{
    std::optional<SupervisorState::AdoptedWorker> adopted;
    if (self.m_ports.adoption)
        adopted = self.m_ports.adoption(worker);
    if (!adopted || !self.holdsChannel(adopted->channel)) {
        self.log(u"declining to delete " + worker.description() + u" — this supervisor holds no grant for it (§6.3.7)");
        co_return;
    }
    const QString channel = adopted->channel;
    // The dial ends before its container goes away. The grant and the adoption are dropped only
    // after the removal has been awaited, so an exception from it would leave both in place.
    if (self.m_ports.closeChannel)
        self.m_ports.closeChannel(channel);
    QCoro::Task<> removing = self.m_launcher.remove(adopted->registeredName);
    co_await removing;
    if (self.m_ports.dropGrants)
        self.m_ports.dropGrants(channel);
    // An unset port counts as not saved. Either way the delete carries on, because the container
    // is already gone; only the log tells the difference.
    const bool saved = self.m_ports.forgetAdoption && self.m_ports.forgetAdoption(channel);
    if (!saved)
        self.log(QStringLiteral("could not write supervisor-state.json — a restart will refuse its replayed backlog"));
    self.log(u"stopped " + adopted->registeredName + u" on this box and released its channel " + channel);
    co_await self.publish();
}

QCoro::Task<bool> SupervisorBoxWorkers::startSquadMember(tasks::SquadDelegation::Assignment assignment, QString prompt,
                                                         WorkSessionID session) const
{
    return startMemberWith(*this, std::move(assignment), std::move(prompt), session);
}

QCoro::Task<bool> SupervisorBoxWorkers::startMemberWith(SupervisorBoxWorkers self,
                                                        tasks::SquadDelegation::Assignment assignment, QString prompt,
                                                        WorkSessionID session)
{
    if (!self.m_launcher.hasDockerSocket())
        co_return false;
    const QString roleID = assignment.role.id;
    const QString name = memberName(roleID, assignment.ordinal, session);
    // Being held already counts as success, so asking again for a running member starts no second
    // one.
    if (self.holdsChannel(name))
        co_return true;

    const QList<Worker> before = self.m_ports.workers ? self.m_ports.workers() : QList<Worker>();
    const std::optional<Worker> lead = sessionLead(before, session);
    std::optional<QString> image;
    // A member runs the same image as its lead. This is settled before minting, so a missing lead
    // or image ends the start with no grant made and no workspace realized.
    if (lead && lead->metadata && lead->metadata->contains(kImageKey.toString()))
        image = lead->metadata->value(kImageKey.toString());
    if (!image) {
        self.log(u"cannot start " + name + u" — this box has no image for the lead it would join");
        co_return false;
    }
    std::optional<std::pair<SupervisorWorkerGrant, QString>> minted;
    if (self.m_ports.mint)
        minted = self.m_ports.mint();
    if (!minted)
        co_return false;
    const SupervisorWorkerGrant grant = minted->first;

    // None means the member gets no workspace of its own and falls back to the session's ordinary
    // worker mounts below.
    const std::optional<workspaces::MemberWorkspace::Realization> realization =
        co_await self.m_workspaces.realizeMemberWorkspace(session, roleID, assignment.ordinal);
    SupervisorWorkerLauncher::Request request{name, *image, self.m_relayURL, minted->second, {}, {}, {}};
    if (realization) {
        const workspaces::SessionWorkspace workspace = self.m_workspaces.sessionWorkspace(session);
        try {
            workspace.createFolders();
        } catch (const std::exception&) {
            // The launch reports what a missing folder breaks.
        }
        // A member with its own workspace still shares the session's inbox and outbox; the rest of
        // its mounts come from the realization.
        request.mounts = {hostMount({workspace.inboxFolder(), workspaces::SessionWorkspace::containerInboxPath.toString(), false}),
                          hostMount({workspace.outboxFolder(), workspaces::SessionWorkspace::containerOutboxPath.toString(), false})};
        for (const workspaces::MemberWorkspace::Mount& mount : realization->mounts())
            request.mounts.append(hostMount(mount));
    } else {
        const WorkerMounts mounts = co_await self.m_workspaces.workerMounts(session, name);
        request.mounts = mounts.readWrite;
        request.readOnlyMounts = mounts.readOnly;
    }

    // The stamps cannot reach the worker yet, so they are collected here and handed over under the
    // grant's channel after the launch. The ordinal follows memberName's rule: 1 is left out, 2
    // and up are written.
    StringMap stamps;
    stamps.insert(Worker::SquadKey::role, roleID);
    stamps.insert(Worker::SquadKey::member, QStringLiteral("1"));
    if (assignment.ordinal >= 2)
        stamps.insert(Worker::SquadKey::ordinal, QString::number(assignment.ordinal));
    // The lead is looked up again: one that went away meanwhile leaves no parent stamp.
    const QList<Worker> now = self.m_ports.workers ? self.m_ports.workers() : QList<Worker>();
    if (const std::optional<Worker> parent = sessionLead(now, session))
        stamps.insert(Worker::SquadKey::parent, parent->id.description());
    if (realization) {
        const StringMap made = realization->metadata();
        for (auto it = made.constBegin(); it != made.constEnd(); ++it)
            stamps.insert(it.key(), it.value());
    }

    request.environment.insert(kSquadRoleVariable.toString(), roleID);
    request.environment.insert(kStartingPromptVariable.toString(), prompt);
    const SupervisorHostProbe::GitTool& git = self.m_workspaces.gitTool();
    // An identity the git tool already carries wins even when it is empty; only an unset one leads
    // to a probe of the environment.
    const QMap<QString, QString> identity = git.identity ? *git.identity : SupervisorHostProbe::gitIdentityEnvironment();
    for (auto it = identity.constBegin(); it != identity.constEnd(); ++it)
        request.environment.insert(it.key(), it.value());
    if (identity.isEmpty() && realization)
        self.log(roleID + u" has its own branch but no git identity travelled with this box, so it can build and "
                          u"cannot commit");

    const std::optional<QString> failure = co_await launchWith(self, std::move(request));
    if (failure) {
        // The workspace was realized for this launch alone, so it is given back when the launch
        // fails.
        if (realization) {
            QCoro::Task<> releasing = self.m_workspaces.releaseMemberWorkspace(*realization);
            co_await releasing;
        }
        self.log(u"could not start " + roleID + u" on this box: " + *failure);
        co_return false;
    }
    if (self.m_ports.keepGrant)
        self.m_ports.keepGrant(grant);
    // Stamps go in before the channel opens, so they are waiting when the channel is adopted.
    if (self.m_ports.stampChannel)
        self.m_ports.stampChannel(grant.channel, stamps);
    if (self.m_ports.openChannel)
        self.m_ports.openChannel(grant);
    self.log(u"started " + assignment.memberKey() + u" on this box for session " + session.description());
    co_await self.publish();
    co_return true;
}

} // namespace quillmar::supervisor
