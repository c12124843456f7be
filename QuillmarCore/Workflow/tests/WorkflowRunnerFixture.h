/*
 * Lets tests drive the workflow runner without real jobs or people. The host and the dispatcher
 * each append one text line per call to their own `log`, so a test can compare the order and the
 * arguments of calls as plain strings. The dispatcher can also be given queued failures and a
 * delay, and the clock takes its time from a hand-set source. `spin` runs the Qt event loop so
 * that queued work can proceed before a test reads what was recorded.
 */
#pragma once
// The runner's stand-ins: a host and a dispatcher that record every call as one line (their
// logs compared whole), and a clock on a `ManualClock` that also records each sleep.

#include "QuillmarCore/Workflow/WorkflowMachineHosting.h"
#include "QuillmarCore/Workflow/WorkflowMachineRunner.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "QuillmarCore/AutomationKit/AutomationClock.h"
#include "QuillmarCore/AutomationKit/AutomationJobDispatching.h"

#include "models/Foundation/Clock.h"

#include <QCoreApplication>
#include <QStringList>

#include <functional>
#include <memory>
#include <stdexcept>

namespace quillmar::workflow::tests {

inline QString str(const char* utf8) { return QString::fromUtf8(utf8); }

class RecordingHost final : public WorkflowMachineHosting {
public:
    QStringList log;
    // Every journalled entry with the state the runner reported after it, in order.
    QList<WorkflowJournalEntry> entries;
    QList<WorkflowRunState> states;

    QCoro::Task<> runNeedsHuman(QString, Automation, QString stateID, std::optional<QString> prompt,
                                bool isApproval) override
    {
        // An absent prompt is logged as "-", while one that is present but empty leaves nothing
        // after the last space, so the two stay distinguishable.
        log << u"human " + stateID + (isApproval ? u" approval " : u" person ") + prompt.value_or(str("-"));
        co_return;
    }
    QCoro::Task<> runEnteredState(QString, Automation, QString stateID, WorkflowRunState) override
    {
        log << u"entered " + stateID;
        co_return;
    }
    QCoro::Task<> runFinished(QString, Automation, WorkflowOutcome outcome, std::optional<QString> error) override
    {
        log << u"finished " + rawValue(outcome) + u' ' + error.value_or(str("-"));
        co_return;
    }
    QCoro::Task<> runJournaled(QString, WorkflowJournalEntry entry, WorkflowRunState state) override
    {
        log << u"journaled " + rawValue(entry.event) + u" -> " + state.value + (state.isFinal ? u" (final)" : u"");
        // Both lists grow in the same call, so `entries[i]` and `states[i]` belong together.
        entries << entry;
        states << state;
        co_return;
    }
};

class RecordingDispatcher final : public automationkit::AutomationJobDispatching {
public:
    automationkit::RuntimeAvailability availability{true, false, {}, {}, {}, {}};
    QStringList log;
    // Taken one per dispatch, each throwing its error; none left: a worker is started.
    QList<std::function<void()>> failures;
    QList<WorkerID> workers;
    // When set, each dispatch takes this long on that clock before it answers.
    const automationkit::AutomationClock* holdOn = nullptr;
    double holdSeconds = 0;

    QCoro::Task<automationkit::RuntimeAvailability> runtimeAvailability(Automation) override { co_return availability; }
    QCoro::Task<WorkerID> dispatchRun(Automation, AutomationEvent, QString, std::optional<QString>,
                                      automationkit::SelectedRuntime) override
    {
        // With no co_await or co_return here this is an ordinary function, so the error leaves the
        // call itself and is not stored in a task.
        throw std::logic_error("the runner never dispatches a plain run");
    }
    QCoro::Task<WorkerID> dispatchWorkflowStep(Automation, AutomationEvent, WorkflowStep step,
                                               std::optional<QString> prompt,
                                               automationkit::SelectedRuntime runtime) override
    {
        // Logged before the hold and before any failure, so a dispatch that is still waiting or
        // that fails has its line too.
        log << u"dispatch " + step.stateID + u" #" + QString::number(step.attempt) + u' ' + runtime.label() + u' '
                + prompt.value_or(str("-"));
        if (holdOn)
            co_await holdOn->sleep(holdSeconds, {});
        // Taken off the list before it is called, so a retry meets the next entry. A throw leaves
        // before a worker is added, so `workers` holds successful dispatches only.
        if (!failures.isEmpty())
            failures.takeFirst()();
        workers << WorkerID::random();
        co_return workers.constLast();
    }
};

class RecordingClock final : public automationkit::AutomationClock {
public:
    ManualClock manual;
    // Mutable because `sleep` is const in the interface yet has to record.
    mutable QList<double> sleeps;

    Date now() const override { return manual.now(); }
    QCoro::Task<> sleep(double seconds, async::CancellationToken token) const override
    {
        // Noted before the wait, so a sleep that is still pending or gets cancelled is listed as
        // well.
        sleeps << seconds;
        co_await m_inner.sleep(seconds, std::move(token));
    }

private:
    // Built from `manual`, which must stay declared above it, since members are constructed in
    // declaration order.
    automationkit::SystemAutomationClock m_inner{manual};
};

// One pass may post events that need another, hence several passes. It handles what is pending and
// does not wait for work that is not yet due.
inline void spin()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace quillmar::workflow::tests
