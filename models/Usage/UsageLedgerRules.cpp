/*
 * Translates worker events into signals and applies begin, observe and close to a run map that is
 * taken by value and handed back, so the caller has to keep the returned map. The link between
 * runs is `lastReading`: a new run inherits it through baseline, and observe subtracts it from the
 * incoming reading before replacing it. isNewerFirst is the one order behind finding the newest
 * run, pruning and listing.
 */
#include "models/Usage/UsageLedgerRules.h"

#include "models/Coding/Uuid.h"
#include "models/Workers/ModelCallTrouble.h"

#include <algorithm>
#include <cmath>

namespace quillmar::UsageLedgerRules {

namespace {

// Scans the whole map, which is ordered by id and not by time. The pointer refers into `runs`, so
// callers copy what they need before the map changes.
const UsageRunRecord* newestRun(const WorkerID& worker, const UsageRunMap& runs, bool openOnly)
{
    const UsageRunRecord* newest = nullptr;
    for (const UsageRunRecord& run : runs) {
        if (run.workerID != worker || (openOnly && !run.isOpen()))
            continue;
        if (!newest || isNewerFirst(run, *newest))
            newest = &run;
    }
    return newest;
}

// Ids compared by code points: UTF-16 order differs only where a surrogate meets a unit from
// U+E000 up, so those are moved past each other.
bool codePointsAfter(const QString& a, const QString& b)
{
    // Surrogates move up to 0xF800-0xFFFF and units from 0xE000 drop to 0xD800-0xF7FF. So 0xD83D
    // becomes 0xF83D and sorts after 0xFF01, which becomes 0xF701.
    const auto key = [](char16_t unit) {
        if (unit >= 0xD800 && unit <= 0xDFFF)
            return unit + 0x2000;
        if (unit >= 0xE000)
            return unit - 0x800;
        return int(unit);
    };
    const qsizetype shorter = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < shorter; ++i) {
        if (a.at(i) != b.at(i))
            return key(a.at(i).unicode()) > key(b.at(i).unicode());
    }
    // With a common prefix the longer id is the later one. Equal ids give false, as std::sort
    // needs of a strict order.
    return a.size() > b.size();
}

// A cost that is not a finite figure is no cost: kept, it would leave a reading and a run
// that can be neither written nor priced.
WorkerUsage withFiniteCost(WorkerUsage reading)
{
    if (reading.costUSD && !std::isfinite(*reading.costUSD))
        reading.costUSD.reset();
    return reading;
}

} // namespace

bool isToolchainStart(const QString& title)
{
    return title.startsWith(u"Toolchain") || title.startsWith(u"Installing");
}

bool isToolchainFinish(const std::optional<QString>& summary)
{
    return summary && (summary->startsWith(u"Toolchain ready") || summary->startsWith(u"Some tools failed to install"));
}

std::optional<UsageRunSignal> signal(const WorkerEventKind& kind)
{
    if (const auto* started = kind.as<WorkerEventKind::StartedTask>()) {
        if (isToolchainStart(started->title))
            return std::nullopt;
        return UsageRunSignal::begin();
    }
    if (const auto* finished = kind.as<WorkerEventKind::FinishedTask>()) {
        // Has to be skipped just like the start: an installation turn that began no run would
        // otherwise end whichever run is open.
        if (isToolchainFinish(finished->summary))
            return std::nullopt;
        return UsageRunSignal::end();
    }
    // A call the agent tries again ends no run.
    if (const auto* failure = kind.as<WorkerEventKind::Error>(); failure && !ModelCallTrouble::isRetry(failure->message))
        return UsageRunSignal::end();
    if (const auto* usage = kind.as<WorkerEventKind::UsageUpdated>())
        return UsageRunSignal::observe(usage->usage);
    return std::nullopt;
}

bool isNewerFirst(const UsageRunRecord& a, const UsageRunRecord& b)
{
    if (a.startedAt != b.startedAt)
        return a.startedAt > b.startedAt;
    return codePointsAfter(a.id, b.id);
}

std::optional<UsageRunRecord> openRun(const WorkerID& worker, const UsageRunMap& runs)
{
    const UsageRunRecord* run = newestRun(worker, runs, true);
    return run ? std::optional(*run) : std::nullopt;
}

std::optional<WorkerUsage> baseline(const WorkerID& worker, const UsageRunMap& runs)
{
    // Asking the newest run is enough, because begin and observe give a new run its predecessor's
    // reading. A run that took no reading of its own still passes the old one on.
    const UsageRunRecord* run = newestRun(worker, runs, false);
    return run ? run->lastReading : std::nullopt;
}

UsageRunMap close(const WorkerID& worker, Date at, UsageRunMap runs)
{
    const std::optional<UsageRunRecord> open = openRun(worker, runs);
    if (!open)
        return runs;
    UsageRunRecord closed = *open;
    // A time before the start is raised to it: started at 100 and closed at 90, the run ends at
    // 100 and lasts 0 seconds.
    closed.endedAt = std::max(closed.startedAt, at);
    closed.lastObservedAt = std::max(closed.lastObservedAt, *closed.endedAt);
    runs.insert(closed.id, closed);
    return runs;
}

UsageRunMap begin(const WorkerID& worker, const UsageAttribution& attribution, Date at, const QString& runID,
                  UsageRunMap runs)
{
    runs = close(worker, at, std::move(runs));
    // The baseline is read before the new run enters the map; afterwards the newest run could be
    // the new one itself. With 500 input tokens as the last reading, a first reading of 620 books
    // 120 here, not 620.
    runs.insert(runID, UsageRunRecord::make(runID, worker, attribution, at, std::nullopt, at, WorkerUsage{},
                                            baseline(worker, runs), 0));
    return prune(std::move(runs), defaultRetention);
}

UsageRunMap observe(const WorkerUsage& given, const WorkerID& worker, const UsageAttribution& attribution,
                    Date at, UsageRunMap runs, const std::function<QString()>& makeID)
{
    const WorkerUsage reading = withFiniteCost(given);
    // A working copy; the map sees the changes only at the insert near the end.
    UsageRunRecord run;
    if (const std::optional<UsageRunRecord> open = openRun(worker, runs)) {
        run = *open;
    } else {
        const QString id = makeID ? makeID() : uuidText(randomUuid());
        run = UsageRunRecord::make(id, worker, attribution, at, std::nullopt, at, WorkerUsage{},
                                   baseline(worker, runs), 0);
    }
    // A reference into `run`, not a copy, so `lastReading` must not be overwritten until every
    // count and the cost have been accrued.
    const std::optional<WorkerUsage>& previous = run.lastReading;
    // Without an earlier reading the previous count is 0, which books the first reading whole.
    const auto count = [&previous](qint64 WorkerUsage::*member) { return previous ? (*previous).*member : 0; };
    WorkerUsage& accrued = run.accrued;
    accrued.inputTokens = accrueCount(count(&WorkerUsage::inputTokens), reading.inputTokens, accrued.inputTokens);
    accrued.outputTokens = accrueCount(count(&WorkerUsage::outputTokens), reading.outputTokens, accrued.outputTokens);
    accrued.cacheReadTokens =
        accrueCount(count(&WorkerUsage::cacheReadTokens), reading.cacheReadTokens, accrued.cacheReadTokens);
    accrued.cacheCreationTokens =
        accrueCount(count(&WorkerUsage::cacheCreationTokens), reading.cacheCreationTokens, accrued.cacheCreationTokens);
    if (reading.costUSD)
        accrued.costUSD = accrueCost(previous ? previous->costUSD : std::nullopt, reading.costUSD, accrued.costUSD);
    if (reading.model)
        accrued.model = reading.model;
    run.lastReading = reading;
    run.observations = usagecount::add(run.observations, 1);
    // A reading that arrives with an earlier time does not move the run's last observation back.
    run.lastObservedAt = std::max(run.lastObservedAt, at);
    run.attribution = run.attribution.merging(attribution);
    // Fills a gap only, after the merge, so a model named by the attribution wins. The first
    // observed model then stays in the attribution, while `accrued.model` follows the latest
    // reading.
    if (reading.model && !run.attribution.modelID)
        run.attribution.modelID = reading.model;
    runs.insert(run.id, run);
    return prune(std::move(runs), defaultRetention);
}

UsageRunMap prune(UsageRunMap runs, qsizetype limit)
{
    if (runs.size() <= limit)
        return runs;
    QList<UsageRunRecord> closed;
    qsizetype open = 0;
    for (const UsageRunRecord& run : std::as_const(runs)) {
        if (run.isOpen())
            ++open;
        else
            closed.append(run);
    }
    // Open runs use up the limit first. With a limit of 1000, 3 open and 1200 closed runs, 997
    // closed ones stay and the 203 oldest go.
    qsizetype keep = limit - open;
    if (keep < 0) {
        if (closed.isEmpty())
            return runs;
        // More open runs than the limit: every closed run goes, and the map stays above the limit.
        keep = 0;
    }
    if (keep >= closed.size())
        return runs;
    std::sort(closed.begin(), closed.end(), isNewerFirst);
    for (qsizetype index = keep; index < closed.size(); ++index)
        runs.remove(closed.at(index).id);
    return runs;
}

QList<UsageRunRecord> sortedRuns(const UsageRunMap& runs)
{
    QList<UsageRunRecord> sorted = runs.values();
    std::sort(sorted.begin(), sorted.end(), isNewerFirst);
    return sorted;
}

qint64 accrueCount(qint64 previous, qint64 current, qint64 accrued)
{
    // From 500 to 620 adds 120. From 500 to 40 the change is negative, which is taken as a counter
    // that started again, so the full 40 is added.
    const qint64 change = usagecount::subtract(current, previous);
    return usagecount::add(accrued, change < 0 ? current : change);
}

std::optional<double> accrueCost(std::optional<double> previous, std::optional<double> current,
                                 std::optional<double> accrued)
{
    if (!current || !std::isfinite(*current))
        return accrued;
    const double change = *current - previous.value_or(0);
    // Any finite current cost, even 0, turns an absent total into a figure, and the run then has a
    // reported cost.
    return (change >= 0 ? change : *current) + accrued.value_or(0);
}

} // namespace quillmar::UsageLedgerRules
