// The pure parts of the agent switch: the normal form of agent names, the agent of a
// runtime, the session's current agent, the takeover brief and the candidate lists.

#include "QuillmarCompanion/Runtime/Handoff/HandoffService.h"

#include "models/Sessions/SessionResume.h"
#include "models/Workers/WorkerStatus.h"

#include <QChar>

namespace quillmar::runtime {

namespace {

// The fixed mount paths of a session's workspace, named whatever the place the worker runs.
const QString kWorkTree = QStringLiteral("/app/work");
const QString kOutbox = QStringLiteral("/app/outbox");

} // namespace

QString normalizedAgentName(const QString& name)
{
    QString out;
    for (const char32_t code : name.toLower().toUcs4()) {
        if (QChar::isLetterOrNumber(code))
            out.append(QString::fromUcs4(&code, 1));
    }
    return out;
}

std::optional<QString> agentForRuntime(const QString& runtime)
{
    std::optional<QString> found;
    for (const AgentOption& option : AgentCatalog::allOptions()) {
        if (option.runtime != runtime)
            continue;
        if (found)
            return std::nullopt;
        found = option.id;
    }
    return found;
}

std::optional<QString> currentAgentOf(const WorkSession& session, const std::optional<QString>& workerRuntime)
{
    if (session.metadata) {
        const auto stored = session.metadata->constFind(HandoffService::kCurrentKey.toString());
        if (stored != session.metadata->cend() && AgentCatalog::option(*stored))
            return *stored;
    }
    if (const std::optional<SessionResume> resume = SessionResume::fromVariables(session.metadata)) {
        const QString backend = resume->backend.value_or(QString());
        for (const AgentOption& option : AgentCatalog::allOptions()) {
            if (option.runtime == resume->runtime && option.backend.value_or(QString()) == backend)
                return option.id;
        }
    }
    const QString wanted = normalizedAgentName(workerRuntime.value_or(QString()));
    if (wanted.isEmpty())
        return std::nullopt;
    for (const AgentOption& option : AgentCatalog::allOptions()) {
        if (wanted == normalizedAgentName(option.id) || wanted == normalizedAgentName(option.runtime)
            || wanted == normalizedAgentName(option.name))
            return option.id;
    }
    return std::nullopt;
}

QString composeTakeoverBrief(const QString& previous, const QString& incoming, const QList<WorkTask>& tasks)
{
    QStringList lines{u"You are taking over this session from " + previous + u". You are " + incoming + u'.'};
    const auto root = std::find_if(tasks.cbegin(), tasks.cend(), [](const WorkTask& task) { return !task.parentID; });
    if (root != tasks.cend() && !root->name.isEmpty())
        lines.append(u"The goal: " + root->name);
    QStringList done;
    QStringList open;
    for (const WorkTask& task : tasks) {
        if (!task.parentID)
            continue;
        (task.status == WorkTaskStatus::done ? done : open).append(task.name);
    }
    if (!done.isEmpty())
        lines.append(u"Already done: " + done.join(u"; "));
    if (!open.isEmpty())
        lines.append(u"Still open: " + open.join(u"; "));
    lines.append(u"The working tree is " + kWorkTree + u" and its git log is the history of what happened. "
                 u"Anything delivered so far is in " + kOutbox + u'.');
    lines.append(QStringLiteral("You do not have the previous conversation \u2014 read the working tree and the notes "
                                "above rather than relying on memory. Continue from there."));
    return lines.join(u'\n');
}

QMap<QString, QString> candidateMetadata(const QStringList& candidates, const QStringList& unfunded,
                                         const QStringList& uninstalled)
{
    QMap<QString, QString> out;
    if (!candidates.isEmpty())
        out.insert(QStringLiteral("handoffCandidates"), candidates.join(u','));
    if (!unfunded.isEmpty())
        out.insert(QStringLiteral("handoffUnfunded"), unfunded.join(u','));
    if (!uninstalled.isEmpty())
        out.insert(QStringLiteral("handoffUninstalled"), uninstalled.join(u','));
    return out;
}

QString mcpConfigPath(const QString& runtime)
{
    const QString lowered = runtime.toLower();
    if (lowered == u"codex")
        return QStringLiteral(".codex/config.toml");
    if (lowered == u"gemini")
        return QStringLiteral(".gemini/settings.json");
    return QStringLiteral(".mcp.json");
}

} // namespace quillmar::runtime
