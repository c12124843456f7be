/*
 * Turns worker events and the current task into journal text. eventLine words a single event,
 * activityLine adds the time and takes credentials out, and activityLines joins the results into
 * the body of a section. historySections and statusSections build on these, sorting events first
 * because callers may pass them in any order. Text that reaches a section without passing through
 * activityLine, such as a task title, has to be redacted where it is added.
 */
#include "QuillmarCore/Knowledge/QKFJournal.h"

#include "QuillmarCore/Policy/CredentialRedactor.h"

#include "models/Coding/Uuid.h"

#include <QMap>

#include <algorithm>
#include <cmath>

namespace quillmar::knowledge {

namespace {

// The fraction as a whole percentage, halves away from zero.
QString percentage(double fraction)
{
    // 0.125 becomes 12.5 and then 13, and -0.125 becomes -13. The finite check comes after the
    // multiplication, so a fraction that overflows there is caught too.
    const double percent = std::round(fraction * 100.0);
    // Beyond 2^53 a double holds no exact whole number to show.
    if (!std::isfinite(percent) || std::fabs(percent) > 9007199254740992.0)
        return QStringLiteral("?%");
    // The range check above has to come first, since converting a double that does not fit into
    // qint64 is undefined.
    return QString::number(static_cast<qint64>(percent)) + u'%';
}

QString shortID(const QUuid& id)
{
    return uuidText(id).left(8).toLower();
}

QString withDetail(const QString& line, const std::optional<QString>& detail)
{
    // Only a missing detail drops the colon; one that is present but empty still adds it.
    return detail ? line + u": " + *detail : line;
}

bool inEventOrder(const WorkerEvent& a, const WorkerEvent& b)
{
    // The ordinal decides between events that carry the same timestamp.
    if (a.timestamp != b.timestamp)
        return a.timestamp < b.timestamp;
    return a.ordinal < b.ordinal;
}

QList<WorkerEvent> sorted(QList<WorkerEvent> events)
{
    // Works on its own copy, so the caller's list keeps its order. Events equal in both time and
    // ordinal stay as they were given.
    std::stable_sort(events.begin(), events.end(), inEventOrder);
    return events;
}

// The pages may leave this machine with the folder: what a worker ran (a tool's input, a
// task's title) is written with its credentials taken out.
QString redacted(const QString& text)
{
    return policy::CredentialRedactor::redact(text);
}

QString activityLine(const WorkerEvent& event)
{
    // Redaction runs on the finished sentence, so it covers questions, error messages and tool
    // output as well as titles.
    return u"- [" + QKFFormat::formatTimestamp(event.timestamp) + u"] " + redacted(QKFJournal::eventLine(event.kind));
}

QString activityLines(const QList<WorkerEvent>& events)
{
    QStringList lines;
    for (const WorkerEvent& event : events)
        lines.append(activityLine(event));
    return lines.join(u'\n');
}

QString riskWord(RiskLevel risk)
{
    switch (risk) {
    case RiskLevel::safe:
        return QStringLiteral("safe");
    case RiskLevel::caution:
        return QStringLiteral("caution");
    case RiskLevel::critical:
        // Critical leaves the switch to the final return, so a value outside the enum also reads
        // as critical, not as something milder.
        break;
    }
    return QStringLiteral("critical");
}

// Joins the lambdas into one callable for std::visit, which picks the overload by event kind. An
// event kind that no lambda accepts fails to compile, so a new one cannot be forgotten here.
template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};

} // namespace

// The sentence is returned unredacted; a caller that writes it to a page must redact it, as
// activityLine does.
QString QKFJournal::eventLine(const WorkerEventKind& kind)
{
    using K = WorkerEventKind;
    // std::visit needs the same return type from every lambda, hence the explicit QString on each.
    return std::visit(
        Overloaded{
            [](const K::StartedTask& c) -> QString { return u"Started task: " + c.title; },
            [](const K::FinishedTask& c) -> QString {
                // A failed task with the summary "disk full" gives "Finished task — failed: disk
                // full".
                return withDetail(u"Finished task \u2014 "_qs + (c.success ? u"success"_qs : u"failed"_qs), c.summary);
            },
            [](const K::NeedsApproval& c) -> QString { return u"Requested approval (" + shortID(c.requestID) + u')'; },
            [](const K::NeedsClarification& c) -> QString { return u"Needs clarification: " + c.question; },
            [](const K::Searching& c) -> QString { return c.query ? u"Searching: " + *c.query : u"Searching"_qs; },
            [](const K::Deploying& c) -> QString { return c.target ? u"Deploying \u2192 " + *c.target : u"Deploying"_qs; },
            [](const K::ReviewProgress& c) -> QString { return withDetail(u"Review " + percentage(c.percent), c.label); },
            [](const K::ReviewComplete& c) -> QString {
                return u"Review complete (" + QString::number(c.issueCount) + (c.issueCount == 1 ? u" issue)" : u" issues)");
            },
            [](const K::ScreenshotAvailable& c) -> QString { return u"Screenshot: " + c.reference; },
            [](const K::Progress& c) -> QString { return withDetail(u"Progress " + percentage(c.percent), c.label); },
            [](const K::Error& c) -> QString { return u"Error: " + c.message; },
            [](const K::Unknown& c) -> QString { return c.label; },
            [](const K::ToolInvoked& c) -> QString { return withDetail(u"Invoked " + c.tool, c.inputSummary); },
            [](const K::ToolFinished& c) -> QString {
                // Without a tool name the line starts with the word "tool", as in "tool ok".
                return withDetail(c.tool.value_or(u"tool"_qs) + (c.success ? u" ok" : u" failed"), c.outputSummary);
            },
            [](const K::UsageUpdated&) -> QString { return u"Usage updated"_qs; },
            [](const K::ContextChanged& c) -> QString {
                return u"Context " + QString::number(c.usedTokens) + u'/' + QString::number(c.maxTokens) + u" tokens";
            },
            [](const K::SessionUpdated&) -> QString { return u"Session updated"_qs; },
            [](const K::Paused&) -> QString { return u"Paused"_qs; },
            [](const K::Resumed&) -> QString { return u"Resumed"_qs; },
            [](const K::Idle&) -> QString { return u"Idle"_qs; },
        },
        kind.value);
}

QList<QKFJournal::Section> QKFJournal::historySections(const QList<WorkerEvent>& events)
{
    // Grouping uses the full id text, so tasks that share their first eight characters still get
    // separate sections.
    QMap<QString, QList<WorkerEvent>> groups;
    QList<WorkerEvent> general;
    for (const WorkerEvent& event : events) {
        if (event.taskID)
            groups[uuidText(event.taskID->rawValue())].append(event);
        else
            general.append(event);
    }
    struct Group {
        QString key;
        QList<WorkerEvent> events;
    };
    // The map hands the groups over in key order, and the stable sort keeps that order for
    // groups whose first events tie.
    QList<Group> ordered;
    // A group exists only once an event was appended to it, so first() below has an element, and
    // after this sorting it is the task's earliest event.
    for (auto group = groups.cbegin(); group != groups.cend(); ++group)
        ordered.append({group.key(), sorted(group.value())});
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Group& a, const Group& b) { return inEventOrder(a.events.first(), b.events.first()); });

    QList<Section> sections;
    for (const Group& group : std::as_const(ordered)) {
        const QString id = group.key.left(8).toLower();
        // This heading stays when the events hold no start of the task, for example when the list
        // begins midway through it.
        QString heading = u"Task " + id;
        for (const WorkerEvent& event : group.events) {
            if (const auto* started = event.kind.as<WorkerEventKind::StartedTask>()) {
                // The earliest start gives the title, as in "Fix login (1a2b3c4d)". Headings do
                // not pass through activityLine, so the title is redacted here.
                heading = redacted(started->title) + u" (" + id + u')';
                break;
            }
        }
        sections.append({heading, activityLines(group.events)});
    }
    if (!general.isEmpty())
        sections.append({QStringLiteral("General"), activityLines(sorted(general))});
    return sections;
}

QList<QKFJournal::Section> QKFJournal::statusSections(const std::optional<WorkerTask>& task,
                                                      const QList<WorkerEvent>& events)
{
    // Without a task the events are not looked at, so no recent activity is shown.
    if (!task)
        return {{QStringLiteral("Status"), QStringLiteral("Idle \u2014 no active task.")}};
    QString heading = u"**" + redacted(task->title) + u"**";
    if (task->detail && !task->detail->isEmpty())
        heading += u"\n\n" + redacted(*task->detail);
    // Risk and start time are always listed; progress and file appear only when the task has them,
    // and an empty file name counts as none.
    QStringList status{u"- Risk: " + riskWord(task->riskLevel)};
    if (task->progress)
        status.append(u"- Progress: " + percentage(*task->progress));
    if (task->currentFile && !task->currentFile->isEmpty())
        status.append(u"- File: " + redacted(*task->currentFile));
    status.append(u"- Started: " + QKFFormat::formatTimestamp(task->startedAt));
    QList<Section> sections{{QStringLiteral("Task"), heading}, {QStringLiteral("Status"), status.join(u'\n')}};
    // Sorting comes before the cut, so the five are the latest by time and not the last in the
    // list. Eight events start at index 3; with fewer than five the start is held at 0 and all are
    // shown. Events are not filtered by task, so those of other tasks can appear.
    if (!events.isEmpty())
        sections.append({QStringLiteral("Recent Activity"), activityLines(sorted(events).mid(std::max<qsizetype>(0, events.size() - 5)))});
    return sections;
}

} // namespace quillmar::knowledge
