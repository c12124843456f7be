/*
 * Turns the fact pack and the previous brief into the plan from which `BriefPrompt` writes its
 * request and against which it checks the answer. `make` settles the time window first, since the
 * pack, the progress counts and the period dates depend on it. It then gathers facts by section
 * heading, lets the budget choose among the chapters that have facts, and filters the references
 * against what survived. The functions here keep no state between calls and take the current time
 * from their arguments, not from a clock.
 */
#include "models/Brief/BriefPlan.h"

#include "models/Brief/BriefText.h"
#include "models/Brief/FactPackInput.h"

#include <algorithm>

namespace quillmar {

namespace {

// These texts are matched against the start of the pack's section titles, so the two must change
// together: a title that no longer begins with its heading makes the section read as having no
// lines.
QString heading(BriefPlan::PackSection section)
{
    switch (section) {
    case BriefPlan::PackSection::now: return QStringLiteral("NOW");
    case BriefPlan::PackSection::attention: return QStringLiteral("NEEDS ATTENTION");
    case BriefPlan::PackSection::failures: return QStringLiteral("FAILURES");
    case BriefPlan::PackSection::activity: return QStringLiteral("ACTIVITY IN");
    case BriefPlan::PackSection::openWork: return QStringLiteral("OPEN WORK");
    case BriefPlan::PackSection::upcoming: return QStringLiteral("UPCOMING");
    case BriefPlan::PackSection::sessions: return QStringLiteral("SESSIONS");
    }
    // Each enumerator needs its own case above. An empty prefix begins every title, so `lines`
    // would answer with the pack's first section.
    return {};
}

// "N noun" with "s" unless N is 1.
QString counted(qint64 count, const QString& noun)
{
    return QString::number(count) + u' ' + noun + (count == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

QString BriefPlan::Chapter::id() const
{
    return rawValue(type);
}

QStringList BriefPlan::lines(PackSection section, const FactPack& pack)
{
    const QString prefix = heading(section);
    for (const FactPack::Section& candidate : pack.sections) {
        if (candidate.title.startsWith(prefix))
            return candidate.lines;
    }
    return {};
}

QString BriefPlan::activityTitle(const std::optional<Brief>& last, Date now, const QTimeZone& zone)
{
    // The status of the last brief is not looked at here, whereas `continuityFrom` wants a ready
    // one: a brief that is not ready still gives this title but adds no continuity.
    if (last)
        return QStringLiteral("Since your last brief");
    // The hour is taken in the user's zone, not in UTC: 03:30 UTC in a zone two hours ahead is
    // 05:30 there, hour 5, and so "Overnight".
    const int hour = now.toDateTime().toTimeZone(zone).time().hour();
    return hour >= 5 && hour <= 11 ? QStringLiteral("Overnight") : QStringLiteral("Recent activity");
}

QStringList BriefPlan::progressFacts(const FactPack::Input& input, const FactPack::Window& window)
{
    // Must stay the same reckoning as `periodStart` in `make`, so that the counts cover the period
    // the brief claims. 24 hours give an offset of -86400 seconds.
    const Date start = input.now.addingSeconds(-double(window.hours) * 3600);
    qint64 runs = 0;
    for (const WorkerEvent& event : input.events) {
        if (event.timestamp < start || event.timestamp > input.now)
            continue;
        if (const auto* finished = event.kind.as<WorkerEventKind::FinishedTask>(); finished && finished->success)
            ++runs;
    }
    qint64 done = 0;
    qint64 open = 0;
    for (const WorkTask& task : input.tasks) {
        if (task.status == WorkTaskStatus::done && task.updatedAt >= start)
            ++done;
        // Open tasks are counted whatever their age; a terminal status other than done adds to
        // neither count.
        if (!isTerminal(task.status))
            ++open;
    }
    // Open tasks, tokens and spend only accompany real progress. With 0 runs, 0 done and 12 open
    // the list is empty and `make` drops the chapter; with 1 run it holds "1 task run" and "12
    // tasks still open".
    if (runs == 0 && done == 0)
        return {};

    QStringList out;
    if (runs > 0)
        out.append(QStringLiteral("- ") + counted(runs, QStringLiteral("task run")) +
                   QStringLiteral(" completed successfully in ") + window.label);
    if (done > 0)
        out.append(QStringLiteral("- ") + counted(done, QStringLiteral("task")) + QStringLiteral(" moved to done in ") +
                   window.label);
    if (open > 0)
        out.append(QStringLiteral("- ") + counted(open, QStringLiteral("task")) + QStringLiteral(" still open"));
    qint64 tokens = 0;
    for (const WorkerRuntimeStats& stats : input.runtimeStats)
        tokens += stats.sessionUsage.inputTokens + stats.sessionUsage.outputTokens;
    if (tokens >= 1)
        out.append(QStringLiteral("- ") + QString::number(tokens) +
                   QStringLiteral(" tokens used across all workers this session"));
    if (input.todayCostUSD && *input.todayCostUSD > 0)
        out.append(QStringLiteral("- ") + QString::asprintf("$%.2f", *input.todayCostUSD) +
                   QStringLiteral(" spent today"));
    return out;
}

QStringList BriefPlan::continuityFrom(const std::optional<Brief>& last)
{
    if (!last || last->status != Brief::Status::ready)
        return {};
    QStringList out;
    // These lines carry no "- " of their own; `BriefPrompt::user` puts it in front.
    if (!last->headline.isEmpty())
        out.append(last->headline);
    for (const BriefChapter& chapter : last->chapters) {
        if (!chapter.summary.isEmpty())
            out.append(chapter.title + QStringLiteral(": ") + BriefText::clipped(chapter.summary, 40));
    }
    return out;
}

BriefPlan BriefPlan::make(const FactPack::Input& input, const std::optional<Brief>& last, qint64 characterBudget,
                          const BriefBudget& budget)
{
    using Kind = BriefChapter::Kind;
    const FactPack::Window window = BriefFreshness::window(last, input.now);
    const FactPack pack = FactPack::build(input, window, characterBudget);
    const auto section = [&pack](PackSection which) { return lines(which, pack); };

    // The order inside a joined list decides what the cap below cuts: 6 attention lines and 5
    // failures make 11, of which 8 stay, so the last 3 failures go.
    const struct {
        Kind kind;
        QString title;
        QStringList facts;
    } candidates[] = {
        {Kind::needsAttention, QStringLiteral("Needs attention"),
         section(PackSection::attention) + section(PackSection::failures)},
        {Kind::yourDay, QStringLiteral("Your day"), section(PackSection::upcoming)},
        {Kind::overnight, activityTitle(last, input.now, input.timeZone), section(PackSection::activity)},
        {Kind::openWork, QStringLiteral("Open work"), section(PackSection::openWork) + section(PackSection::sessions)},
        {Kind::progress, QStringLiteral("Progress"), progressFacts(input, window)},
    };
    QList<Chapter> made;
    for (const auto& candidate : candidates) {
        if (!candidate.facts.isEmpty())
            made.append(Chapter{candidate.kind, candidate.title, candidate.facts.first(
                                    std::min(candidate.facts.size(), kMaxFactsPerChapter)), 0});
    }
    QList<Kind> kinds;
    for (const Chapter& chapter : made)
        kinds.append(chapter.type);
    // Only kinds that have facts are offered to the budget. Each occurs once, so one map entry
    // answers for one chapter.
    const QMap<Kind, int> words = budget.allocate(kinds);

    BriefPlan plan;
    for (Chapter& chapter : made) {
        if (const auto found = words.constFind(chapter.type); found != words.cend()) {
            chapter.wordBudget = *found;
            plan.chapters.append(std::move(chapter));
        }
    }
    // `decode` sorts by the same index, which keeps the finished brief in the order of its plan.
    std::stable_sort(plan.chapters.begin(), plan.chapters.end(), [](const Chapter& a, const Chapter& b) {
        return BriefChapter::orderIndex(a.type) < BriefChapter::orderIndex(b.type);
    });

    // Gathered after the cap and the budget have cut, so a reference named only in a dropped line
    // or in the "NOW" section is left out, and `decode` will then treat its tag as unknown.
    QStringList allFacts;
    for (const Chapter& chapter : plan.chapters)
        allFacts += chapter.facts;
    const QString factText = allFacts.join(u'\n');
    for (const FactPack::Reference& reference : pack.references) {
        if (factText.contains(reference.token))
            plan.references.append(reference);
    }
    plan.situation = section(PackSection::now);
    plan.periodStart = input.now.addingSeconds(-double(window.hours) * 3600);
    plan.periodEnd = input.now;
    plan.windowLabel = window.label;
    plan.continuity = continuityFrom(last);
    plan.truncated = pack.truncated;
    return plan;
}

QStringList BriefPlan::chapterIDs() const
{
    QStringList out;
    for (const Chapter& chapter : chapters)
        out.append(chapter.id());
    return out;
}

std::optional<BriefPlan::Chapter> BriefPlan::chapterOfKind(BriefChapter::Kind kind) const
{
    for (const Chapter& chapter : chapters) {
        if (chapter.type == kind)
            return chapter;
    }
    return std::nullopt;
}

} // namespace quillmar
