/*
 * Connects a running job to TaskService: keeps its runner so it can be cancelled, and turns its
 * progress into a throttled note on the task. watchMacJob() installs the two callbacks on the
 * request, so it has to come before the request is handed to a runner. onLaunch then files the
 * runner under the task, and each onProgress goes through noteMacJobProgress(), which writes the
 * note and syncs the fleet registry. finishMacJob() drops both records of the task.
 */
#include "QuillmarCompanion/Runtime/Tasks/MacJobs.h"

#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Tasks/TaskService.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Foundation/Clock.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace quillmar::runtime {

namespace {

// Job output as a note may show it: control characters and line or paragraph separators
// gone, at most the limit of characters (a surrogate pair never split).
QString macJobDetailText(const QString& detail)
{
    QString kept;
    kept.reserve(std::min(detail.size(), MacJobs::kDetailLimit + 1));
    for (qsizetype i = 0; i < detail.size() && kept.size() < MacJobs::kDetailLimit; ++i) {
        const QChar c = detail.at(i);
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            continue;
        if (c.isHighSurrogate()) {
            // A high surrogate without its partner is dropped, as is a lone low one further down,
            // so the note stays valid UTF-16.
            if (i + 1 >= detail.size() || !detail.at(i + 1).isLowSurrogate())
                continue;
            // With one place left a pair does not fit, so the text ends one short of the limit.
            if (kept.size() + 2 > MacJobs::kDetailLimit)
                break;
            kept.append(c);
            kept.append(detail.at(++i));
            continue;
        }
        if (c.isLowSurrogate())
            continue;
        kept.append(c);
    }
    return kept;
}

// A free function rather than a coroutine lambda: its parameters are copied into the coroutine
// frame, while a lambda's captures would die with the lambda. The QPointer turns null if the
// service is destroyed first.
QCoro::Task<void> macJobKeepRunner(QPointer<TaskService> self, WorkTaskID task, automation::AutomationProcessRunner runner)
{
    if (self)
        self->addRunningMacJob(task, std::move(runner));
    co_return;
}

QCoro::Task<void> macJobNoteStage(QPointer<TaskService> self, WorkTaskID task, std::optional<double> fraction,
                                  std::optional<QString> label)
{
    if (self)
        co_await self->noteMacJobProgress(task, fraction.value_or(0.0), !fraction, std::move(label));
}

} // namespace

QString MacJobs::progressNote(double fraction, bool indeterminate, const std::optional<QString>& detail)
{
    QString note = kRunningHere.toString();
    // NaN is kept out because clamp() would pass it on and its cast to an integer is undefined.
    // Otherwise 0.426 shows as 43% and 1.7 is held to 100%.
    if (!indeterminate && !std::isnan(fraction)) {
        const double held = std::clamp(fraction, 0.0, 1.0);
        note += u' ' + QString::number(static_cast<qint64>(std::round(held * 100.0))) + u'%';
    }
    if (detail) {
        const QString text = macJobDetailText(*detail);
        if (!text.isEmpty())
            note += u" \u2014 " + text;
    }
    return note;
}

// The first note and a finished one pass regardless of time, so the start and the 100% are not
// lost to the throttle. Others must come at least kProgressInterval after the last accepted note.
bool MacJobs::progressPasses(const std::optional<Date>& lastNoted, Date now, double fraction, bool indeterminate)
{
    if (!lastNoted)
        return true;
    if (!indeterminate && fraction >= 1.0)
        return true;
    return now.unixSeconds() - lastNoted->unixSeconds() >= kProgressInterval;
}

QStringList TaskService::unboundPorts() const { return unboundNames(m_deps.stores, m_deps.fleet); }

Date TaskService::now() const { return (m_deps.clock ? *m_deps.clock : SystemClock::shared()).now(); }

void TaskService::addRunningMacJob(const WorkTaskID& task, automation::AutomationProcessRunner runner)
{
    m_runningMacJobs.insert(task, std::move(runner));
}

void TaskService::finishMacJob(const WorkTaskID& task)
{
    m_runningMacJobs.remove(task);
    // Without this, a later run of the same task would have its first note measured against this
    // run's last one.
    m_macJobProgressNotedAt.remove(task);
}

QCoro::Task<void> TaskService::noteMacJobProgress(WorkTaskID task, double fraction, bool indeterminate,
                                                  std::optional<QString> detail)
{
    const std::shared_ptr<sessions::SessionManager> sessions = m_deps.stores->sessions();
    if (!sessions)
        co_return;
    const Date at = now();
    if (!MacJobs::progressPasses(m_macJobProgressNotedAt.value(task), at, fraction, indeterminate))
        co_return;
    // Recorded before the await below, so progress arriving while the registry syncs is already
    // throttled.
    m_macJobProgressNotedAt.insert(task, at);
    (void)sessions->setTaskRuntimeNote(task, MacJobs::progressNote(fraction, indeterminate, detail), at);
    const std::shared_ptr<IFleet> fleet = m_deps.fleet.shared();
    (void)co_await fleet->syncRegistry(true);
}

bool TaskService::cancelMacJob(const WorkTaskID& task)
{
    const auto found = m_runningMacJobs.constFind(task);
    if (found == m_runningMacJobs.cend())
        return false;
    // Copied out because erase() destroys the stored runner. With the entry gone before cancel()
    // is called, a second cancel finds nothing and returns false; true means the cancel was passed
    // on, not that the command has ended.
    const automation::AutomationProcessRunner runner = *found;
    m_runningMacJobs.erase(found);
    runner.cancel();
    return true;
}

void TaskService::watchMacJob(const WorkTaskID& task, MacJobRequest& request)
{
    // The callbacks may outlive the service, so they capture a QPointer instead of a bare this.
    const QPointer<TaskService> self(this);
    request.onLaunch = [self, task](const automation::AutomationProcessRunner& runner) {
        return macJobKeepRunner(self, task, runner);
    };
    request.onProgress = [self, task](std::optional<double> fraction, std::optional<QString> label) {
        return macJobNoteStage(self, task, fraction, std::move(label));
    };
}

} // namespace quillmar::runtime
