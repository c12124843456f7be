/*
 * Decides how large a crew may be and how its members share the code, then hands the crew to the
 * squad runner. startCrew takes the numbers and the workspace mode from size and passes this
 * object to SquadRunner::run as the runner's counterpart for approval, member launches and log
 * lines. The ports do the outside work: asking the phone, starting members, looking up sessions
 * and workers. An unset port leads to the cautious outcome, such as a declined plan or a member
 * that is not started.
 */
#include "QuillmarSupervisorKit/Runtime/SupervisorCrews.h"

#include "QuillmarSupervisorKit/Runtime/SupervisorBoxWorkers.h"

#include "models/Foundation/Clock.h"

#include <QUuid>

namespace quillmar::supervisor {

namespace {

// Accepts whole decimal numbers from 1 up: " 3 " gives 3, while "0", "-2", "4.5", "0x10" and a
// number too large for int give none.
std::optional<int> positiveNumber(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok || value < 1)
        return std::nullopt;
    return value;
}

} // namespace

SupervisorCrews::SupervisorCrews(SupervisorWorkspaces workspaces, const Clock& clock, Ports ports, QString meminfoPath)
    : m_workspaces(std::move(workspaces)), m_clock(clock), m_ports(std::move(ports)), m_meminfoPath(std::move(meminfoPath))
{
}

void SupervisorCrews::logLine(const QString& line) const
{
    if (m_ports.log)
        m_ports.log(line);
}

// Metadata takes precedence even when its value is unusable: "0" there and "4" in the variables
// gives none, not 4.
std::optional<int> SupervisorCrews::caseConcurrency(const WorkSession& session)
{
    const QString key = kConcurrencyKey.toString();
    if (session.metadata && session.metadata->contains(key))
        return positiveNumber(session.metadata->value(key));
    if (session.variables.contains(key))
        return positiveNumber(session.variables.value(key));
    return std::nullopt;
}

tasks::SquadCapacity::MemberCost SupervisorCrews::memberCost(std::optional<qint64> workTreeBytes)
{
    return tasks::SquadCapacity::MemberCost::estimate(workTreeBytes, std::nullopt);
}

QCoro::Task<SupervisorCrews::Sizing> SupervisorCrews::size(int demand, std::optional<int> squadLimit,
                                                           WorkSessionID session) const
{
    namespace capacity = tasks::SquadCapacity;
    // A copy: the caller's object may go while git runs.
    const SupervisorWorkspaces workspaces = m_workspaces;
    // Together with the copies around it, this leaves nothing below the co_await that reads the
    // object itself. Code added there has to keep to the locals.
    const auto log = m_ports.log;
    const QString meminfo = m_meminfoPath;
    std::optional<WorkSession> held;
    if (m_ports.session)
        held = m_ports.session(session);

    Sizing sizing;
    sizing.host = SupervisorHostProbe::hostResources(workspaces.workspaceRoot(), meminfo);
    const workspaces::SessionWorkspace workspace = workspaces.sessionWorkspace(session);
    // The cost of a member is estimated from what the session's work folder holds at this moment.
    sizing.cost = memberCost(SupervisorHostProbe::directoryBytes(workspace.workFolder()));
    sizing.userLimit = held ? caseConcurrency(*held) : std::nullopt;
    const std::optional<capacity::HostCapacity> host =
        capacity::hostCapacity(sizing.host, sizing.cost, capacity::Reserve::standard());
    // The limits are worked out before git is asked, so the bound holds for both workspace modes.
    // A missing user limit or host capacity is passed on as none, with the fallback alongside.
    sizing.bound = capacity::bound(demand, squadLimit, sizing.userLimit, host, capacity::kFallback);

    try {
        workspace.createFolders();
    } catch (const std::exception&) {
        // Git's answer below says what the tree allows.
    }
    bool gitRuns = true;
    // Only whether git could be run matters here. Its answer is not read, and an exception is what
    // counts as no git.
    try {
        const QStringList arguments{QStringLiteral("rev-parse"), QStringLiteral("--git-common-dir")};
        const SupervisorHostProbe::GitResult ignored =
            co_await SupervisorHostProbe::git(workspaces.gitTool(), arguments, workspace.workFolder());
        Q_UNUSED(ignored);
    } catch (const std::exception&) {
        gitRuns = false;
    }
    if (!gitRuns) {
        if (log)
            log(QStringLiteral("no git on this box, so this crew shares the session tree read-only"));
        // Without git there can be no separate work trees, so the members share one tree and may
        // only read it.
        sizing.mode = tasks::MemberWorkspaceMode::sharedReadOnly;
        co_return sizing;
    }
    sizing.mode = tasks::MemberWorkspaceMode::isolatedWorktree;
    const SupervisorHostProbe::GitTool& git = workspaces.gitTool();
    // An empty identity changes neither the mode nor the bound; it is only logged.
    const QMap<QString, QString> identity = git.identity ? *git.identity : SupervisorHostProbe::gitIdentityEnvironment();
    if (identity.isEmpty() && log)
        log(QStringLiteral("this box has no git identity, so members work on their own branches and build without committing"));
    co_return sizing;
}

// Unlike size, this uses the object again after an await, and the runner holds a reference to it,
// so the object has to outlive the returned task.
QCoro::Task<tasks::SquadRunner::Outcome> SupervisorCrews::startCrew(tasks::SquadDelegation::Verdict verdict, Squad squad,
                                                                    QString goal, WorkSessionID session, int authorDepth)
{
    // Queued members count as demand too: 2 to start and 3 queued make 5. The count and the
    // squad's limit are read before both values are moved into the crew.
    const int demand = int(verdict.start.size() + verdict.queued.size());
    const Sizing sizing = co_await size(demand, squad.maxConcurrent, session);
    tasks::SquadRunner::Crew crew;
    crew.verdict = std::move(verdict);
    crew.squad = std::move(squad);
    crew.goal = std::move(goal);
    crew.sessionID = session;
    crew.atATime = sizing.bound.value;
    crew.mode = sizing.mode;
    crew.bound = sizing.bound;
    crew.userLimit = sizing.userLimit;
    crew.host = sizing.host;
    crew.cost = sizing.cost;
    crew.authorDepth = authorDepth;
    const tasks::SquadRunner::Outcome outcome = co_await tasks::SquadRunner::run(std::move(crew), *this);
    co_return outcome;
}

QCoro::Task<tasks::SquadApproval> SupervisorCrews::requireSquadApproval(QString title, QString detail, RiskLevel risk,
                                                                        WorkSessionID sessionID)
{
    const QList<Worker> workers = m_ports.workers ? m_ports.workers() : QList<Worker>();
    const std::optional<Worker> lead = SupervisorBoxWorkers::sessionLead(workers, sessionID);
    // The request names a worker as its origin, so without a lead the plan is declined and the
    // phone is not asked.
    if (!lead) {
        logLine(u"not starting a team for " + title
                + u" — this box holds no lead for that session to attribute the plan to. The steps are on the case.");
        co_return tasks::SquadApproval::declined;
    }
    // Copies of both ports, so the code after the await does not touch the object.
    const auto log = m_ports.log;
    const auto askPhone = m_ports.askPhone;
    // The clock is read once, so the expiry lies exactly kApprovalSeconds after the creation time.
    const Date now = m_clock.now();
    const ApprovalRequest request{QUuid::createUuid(), lead->id, std::nullopt, title,         detail,
                                  risk,                false,    now,          now.addingSeconds(kApprovalSeconds),
                                  std::nullopt};
    // Declined is the starting value, so with no way to ask the phone the plan does not go ahead.
    tasks::SquadApproval answer = tasks::SquadApproval::declined;
    if (askPhone) {
        QCoro::Task<tasks::SquadApproval> asking = askPhone(request, sessionID);
        const tasks::SquadApproval given = co_await asking;
        answer = given;
    }
    if (answer != tasks::SquadApproval::approved && log)
        log(u"the plan for " + title + u" was not approved — the steps stay on the case.");
    co_return answer;
}

QCoro::Task<bool> SupervisorCrews::spawnMember(tasks::SquadMemberLaunch launch)
{
    if (!m_ports.startMember)
        co_return false;
    // The local copy keeps the callable alive while its task runs; a lambda coroutine reaches its
    // captures through the closure, which must not vanish in between.
    const auto startMember = m_ports.startMember;
    QCoro::Task<bool> starting =
        startMember(tasks::SquadDelegation::Assignment(launch.role, launch.name, launch.assignment, launch.ordinal),
                    launch.brief, launch.sessionID);
    const bool started = co_await starting;
    co_return started;
}

// Completes without suspending; the line is written before the task is returned.
QCoro::Task<void> SupervisorCrews::log(QString message)
{
    logLine(message);
    co_return;
}

} // namespace quillmar::supervisor
