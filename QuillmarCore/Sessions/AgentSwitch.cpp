/*
 * Answers what a switch of agents needs to know from a session's metadata, its tasks and the agent
 * catalog. The lookups return none when nothing in the catalog fits, so a caller has to handle
 * that case. Both briefs sort the tasks through the same helper and add a goal or step line just
 * for the parts that exist, so an empty task list still gives a usable text. No state is kept here
 * and no session is changed.
 */
#include "QuillmarCore/Sessions/AgentSwitch.h"

#include "models/Catalog/AgentCatalog.h"
#include "models/Sessions/SessionResume.h"
#include "models/Workers/Handoff/HandoffPolicy.h"

#include <QChar>

#include <algorithm>

namespace quillmar::sessions {

namespace {

// The fixed mount paths of a session's workspace, named whatever the place the worker runs.
const QString kWorkTree = QStringLiteral("/app/work");
const QString kOutbox = QStringLiteral("/app/outbox");

// What a brief tells of the tasks: the first root task's name (a later root never stands in
// for it) and the names of the steps below any root, done and not done, in list order.
struct BriefTasks {
    // Empty when there is no root task, and also when the first root has an empty name.
    std::optional<QString> goal;
    QStringList done;
    QStringList open;
};

BriefTasks briefTasks(const QList<WorkTask>& tasks)
{
    BriefTasks out;
    const auto root = std::find_if(tasks.cbegin(), tasks.cend(), [](const WorkTask& task) { return !task.parentID; });
    if (root != tasks.cend() && !root->name.isEmpty())
        out.goal = root->name;
    // Roots are skipped, and any status other than done counts as open, so a step is in exactly
    // one of the two lists.
    for (const WorkTask& task : tasks) {
        if (!task.parentID)
            continue;
        (task.status == WorkTaskStatus::done ? out.done : out.open).append(task.name);
    }
    return out;
}

QString openingLine(const QString& previous, const QString& incoming)
{
    return u"You are taking over this session from " + previous + u". You are " + incoming + u'.';
}

} // namespace

QString normalizedAgentName(const QString& name)
{
    QString out;
    // Goes by whole code points, not UTF-16 units: a letter beyond the basic plane is stored as
    // two surrogates, and neither of them would pass the letter test alone.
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
        // A second match means the runtime alone can't tell which agent is meant, so the search
        // ends with none instead of the first hit.
        if (found)
            return std::nullopt;
        found = option.id;
    }
    return found;
}

std::optional<QString> currentAgentOf(const WorkSession& session, const std::optional<QString>& workerRuntime)
{
    if (session.metadata) {
        const auto stored = session.metadata->constFind(HandoffPolicy::currentKey);
        // A stored id that the catalog doesn't list is passed over, and the resume record gets its
        // turn.
        if (stored != session.metadata->cend() && AgentCatalog::option(*stored))
            return *stored;
    }
    if (const std::optional<SessionResume> resume = SessionResume::fromVariables(session.metadata)) {
        // An absent backend and an empty one compare equal on both sides. If several options fit,
        // the first in catalog order is taken, unlike in agentForRuntime.
        const QString backend = resume->backend.value_or(QString());
        for (const AgentOption& option : AgentCatalog::allOptions()) {
            if (option.runtime == resume->runtime && option.backend.value_or(QString()) == backend)
                return option.id;
        }
    }
    const QString wanted = normalizedAgentName(workerRuntime.value_or(QString()));
    // A runtime such as "--" has no letter or digit left. Without this check it would match an
    // option whose name also normalizes to nothing.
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
    const BriefTasks parts = briefTasks(tasks);
    QStringList lines{openingLine(previous, incoming)};
    if (parts.goal)
        lines.append(u"The goal: " + *parts.goal);
    if (!parts.done.isEmpty())
        lines.append(u"Already done: " + parts.done.join(u"; "));
    if (!parts.open.isEmpty())
        lines.append(u"Still open: " + parts.open.join(u"; "));
    // Added even when there are no tasks, as the mounts don't depend on them.
    lines.append(u"The working tree is " + kWorkTree + u" and its git log is the history of what happened. "
                 u"Anything delivered so far is in " + kOutbox + u'.');
    lines.append(QStringLiteral("You do not have the previous conversation \u2014 read the working tree and the notes "
                                "above rather than relying on memory. Continue from there."));
    return lines.join(u'\n');
}

QString composeWorkingTreeBrief(const QString& incoming, const QList<WorkTask>& tasks)
{
    const BriefTasks parts = briefTasks(tasks);
    QStringList lines{openingLine(QStringLiteral("another agent"), incoming)};
    if (parts.goal)
        lines.append(u"The goal: " + *parts.goal);
    if (!parts.open.isEmpty())
        lines.append(u"Still open: " + parts.open.join(u"; "));
    lines.append(QStringLiteral("You do not have the previous conversation \u2014 read the working tree rather than "
                                "relying on memory. Continue from there."));
    return lines.join(u'\n');
}

QMap<QString, QString> candidateMetadata(const QStringList& candidates, const QStringList& unfunded,
                                         const QStringList& uninstalled)
{
    // A key with an empty list is left out, not stored as empty text. The ids are joined
    // unescaped, so they must not contain a comma.
    QMap<QString, QString> out;
    if (!candidates.isEmpty())
        out.insert(QStringLiteral("handoffCandidates"), candidates.join(u','));
    if (!unfunded.isEmpty())
        out.insert(QStringLiteral("handoffUnfunded"), unfunded.join(u','));
    if (!uninstalled.isEmpty())
        out.insert(QStringLiteral("handoffUninstalled"), uninstalled.join(u','));
    return out;
}

qint64 storedStrikes(const std::optional<QString>& text)
{
    if (!text)
        return 0;
    QString digits = *text;
    // Takes off a single plus, because toLongLong accepts a sign of its own: "+3" gives 3, while
    // "++3" becomes "+3", parses, and is then turned to 0 by the sign check below.
    if (digits.startsWith(u'+'))
        digits.remove(0, 1);
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    // A count can't be negative; a mangled or negative one starts over.
    return ok && value >= 0 && !digits.startsWith(u'+') && !digits.startsWith(u'-') ? value : 0;
}

} // namespace quillmar::sessions
