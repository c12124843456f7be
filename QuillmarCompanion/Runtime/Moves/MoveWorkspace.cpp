// What a move needs to know of a case's workspace: its folder on this computer and the facts
// of that folder, the origin of its work tree (read where the lease holds it) and the source
// of the continuity notes the moved worker reads.

#include "QuillmarCompanion/Runtime/Moves/MoveService.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Sessions/SessionManager.h"
#include "adapters/Remote/RemoteWorkspaceGit.h"
#include "models/Sessions/WorkTaskStatus.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <exception>

namespace quillmar::runtime {

namespace {

// The names of a folder's entries, hidden ones included; none for a folder that cannot be
// listed.
QStringList folderNames(const QString& path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                QDir::Unsorted);
}

QStringList visibleSorted(QStringList names)
{
    names.removeIf([](const QString& name) { return name.startsWith(u'.'); });
    std::sort(names.begin(), names.end());
    return names;
}

bool fileExists(const QString& root, QStringView relative)
{
    return QFileInfo::exists(root + u'/' + relative);
}

} // namespace

std::optional<workspaces::SessionWorkspace> MoveService::sessionWorkspace(const WorkSessionID& sessionID) const
{
    if (m_deps.applicationSupport.isEmpty())
        return std::nullopt;
    return workspaces::SessionWorkspace::make(sessionID, m_deps.applicationSupport);
}

WorkspaceFacts MoveService::workspaceFactsAt(const QString& root)
{
    WorkspaceFacts facts;
    const QStringList inbox = folderNames(root + u"/inbox");
    const QStringList work = folderNames(root + u"/work");
    facts.workTreeIsGitRepo = work.contains(QStringLiteral(".git"));
    facts.hasSessionManifest = fileExists(root, u"inbox/_session.json");
    facts.hasPlanManifest = fileExists(root, u"inbox/_plan.json");
    facts.hasContractManifest = fileExists(root, u"inbox/_contract.json");
    facts.inboxFiles = visibleSorted(inbox);
    facts.outboxFiles = visibleSorted(folderNames(root + u"/outbox"));
    facts.hasStagedMemory = fileExists(root, u"memory/MEMORY.md");
    facts.hasBrief = fileExists(root, u"brief/AGENTS.md");
    const QStringList& rebuildable = WorkspaceFacts::rebuildableNames();
    facts.workTreeHasDurableFiles = std::any_of(work.cbegin(), work.cend(), [&](const QString& name) {
        return name != u".git" && !rebuildable.contains(name);
    });
    return facts;
}

WorkspaceFacts MoveService::localFacts(const WorkSessionID& sessionID) const
{
    const std::optional<workspaces::SessionWorkspace> workspace = sessionWorkspace(sessionID);
    return workspace ? workspaceFactsAt(workspace->root) : WorkspaceFacts{};
}

QString MoveService::withoutCredentials(const QString& url)
{
    const qsizetype scheme = url.indexOf(u"://");
    if (scheme < 0)
        return url; // "user@host:path" names an ssh login, not a secret
    const qsizetype authorityStart = scheme + 3;
    qsizetype authorityEnd = url.indexOf(u'/', authorityStart);
    if (authorityEnd < 0)
        authorityEnd = url.size();
    const QStringView authority = QStringView(url).mid(authorityStart, authorityEnd - authorityStart);
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at < 0)
        return url;
    const QStringView userInfo = authority.left(at);
    const QString schemeName = url.left(scheme).toLower();
    // Over http a user name alone is often a token; over ssh it is the login and stays.
    QString kept;
    if (schemeName != u"http" && schemeName != u"https") {
        const qsizetype colon = userInfo.indexOf(u':');
        kept = (colon < 0 ? userInfo : userInfo.left(colon)).toString() + u'@';
    }
    return url.left(authorityStart) + kept + authority.mid(at + 1) + QStringView(url).mid(authorityEnd);
}

QCoro::Task<std::optional<QString>> MoveService::workspaceOriginURL(WorkSessionID sessionID, WorkspaceLease lease)
{
    QString program;
    QStringList arguments;
    if (lease.host == WorkspaceLease::kLocalHost) {
        const std::optional<workspaces::SessionWorkspace> workspace = sessionWorkspace(sessionID);
        if (!workspace)
            co_return std::nullopt;
        program = m_deps.gitProgram;
        arguments = {QStringLiteral("-C"), workspace->workFolder(), QStringLiteral("config"), QStringLiteral("--get"),
                     QStringLiteral("remote.origin.url")};
    } else {
        const std::optional<VerifiedRuntimeHost> host =
            m_deps.runtimeHosts ? m_deps.runtimeHosts->host(lease.host) : std::nullopt;
        if (!host || !lease.worktreePath || lease.worktreePath->isEmpty() || !m_deps.sshWords)
            co_return std::nullopt;
        // The path is one single-quoted word of the remote command, and the command one
        // argument of ssh: no shell here, none but the host's there.
        const std::optional<QStringList> words =
            m_deps.sshWords(*host, remote::RemoteWorkspaceGit::originCommand(*lease.worktreePath));
        if (!words) {
            qCInfo(lcRuntime).noquote() << "move: the origin read skips a host whose ssh fields are unsafe";
            co_return std::nullopt;
        }
        program = m_deps.sshProgram;
        arguments = *words;
    }
    const process::CommandRunner runner = m_deps.runner;
    process::CommandResult result;
    try {
        result = co_await runner.run(program, arguments, kOriginTimeout);
    } catch (...) {
        qCInfo(lcRuntime).noquote() << "move: the origin could not be read:" << describeFailure(std::current_exception());
        co_return std::nullopt;
    }
    if (result.exitCode != 0)
        co_return std::nullopt;
    const QString origin = withoutCredentials(result.stdout.trimmed());
    if (origin.contains(u'\n') || origin.contains(u'\r')) {
        qCInfo(lcRuntime).noquote() << "move: the origin read gave several lines; none is taken";
        co_return std::nullopt;
    }
    co_return origin;
}

QCoro::Task<std::optional<QString>> MoveService::caseOriginURL(WorkSessionID sessionID, WorkspaceLease lease)
{
    return workspaceOriginURL(std::move(sessionID), std::move(lease));
}

QCoro::Task<WorkspaceFacts> MoveService::localWorkspaceFacts(WorkSessionID sessionID)
{
    co_return localFacts(sessionID);
}

std::optional<sessions::SessionContextSource::Turn> MoveService::continuityTurn(const ChatMessage& message)
{
    const auto* text = std::get_if<ChatMessage::Body::Text>(&message.body.value);
    if (!text)
        return std::nullopt;
    QString trimmed = text->text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    using Turn = sessions::SessionContextSource::Turn;
    return Turn(message.author.isWorker() ? Turn::Speaker::agent : Turn::Speaker::user, std::move(trimmed),
                message.sentAt, message.portability != ChatMessage::Portability::localOnly);
}

QCoro::Task<std::optional<sessions::SessionContextSource>>
MoveService::continuitySource(WorkSessionID sessionID, WorkerID workerID, QString movedFrom, QString movedTo,
                              std::optional<QString> branch)
{
    const QPointer<MoveService> self(this);
    const std::shared_ptr<sessions::SessionManager> manager = sessionManager();
    const std::optional<WorkSession> session = manager ? manager->session(sessionID) : std::nullopt;
    if (!session)
        co_return std::nullopt;
    const QList<WorkTask> tasks = manager->sessionTasks(sessionID);
    const auto root = std::find_if(tasks.cbegin(), tasks.cend(), [](const WorkTask& task) { return !task.parentID; });
    const WorkspaceFacts facts = localFacts(sessionID);

    QList<ChatMessage> messages = co_await manager->sessionMessages(sessionID, kTranscriptWindow);
    if (!self)
        co_return std::nullopt;
    if (messages.isEmpty() && m_deps.chat)
        messages = m_deps.chat(workerID);
    sessions::SessionContextSource source;
    for (const ChatMessage& message : messages) {
        if (std::optional<sessions::SessionContextSource::Turn> turn = continuityTurn(message))
            source.transcript.append(std::move(*turn));
    }

    const std::optional<WorkSession> current = manager->session(sessionID);
    const WorkSession& now = current ? *current : *session;
    const WorkspaceLease lease = WorkspaceLease::fromVariables(sessionID, now.metadata);
    const std::optional<SessionResume> resume = manager->resume(sessionID);

    source.sessionName = now.name;
    if (root != tasks.cend() && root->intent && !root->intent->isEmpty())
        source.goal = root->intent;
    else if (resume && resume->prompt)
        source.goal = resume->prompt;
    source.movedFrom = movedFrom;
    source.movedTo = movedTo;
    for (const WorkTask& task : tasks) {
        if (!isTerminal(task.status))
            source.openTasks.append({task.name, rawValue(task.status), task.intent});
        else if (task.status == WorkTaskStatus::done)
            source.recentlyDone.append(task.name);
    }
    source.queuedInstructions = m_deps.queuedPrompts ? m_deps.queuedPrompts(workerID) : QStringList();
    source.inboxFiles = facts.inboxFiles;
    source.outboxFiles = facts.outboxFiles;
    source.hasMemory = facts.hasStagedMemory;
    source.hasBrief = facts.hasBrief;
    source.workBranch = branch ? branch : lease.branch;
    co_return source;
}

} // namespace quillmar::runtime
