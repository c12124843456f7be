#pragma once
// The engine over a real run store file, with a dispatcher whose calls are recorded as lines
// (compared whole) and scripted one by one, and a manual clock that also releases the
// dispatches a script holds back.

#include "QuillmarCore/Automation/AutomationEngine.h"
#include "QuillmarCore/Automation/AutomationResultHandling.h"
#include "QuillmarCore/Automation/AutomationRunStore.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "QuillmarCore/AutomationKit/AutomationClock.h"
#include "QuillmarCore/AutomationKit/AutomationEngineError.h"
#include "QuillmarCore/AutomationKit/AutomationJobDispatching.h"
#include "QuillmarCore/AutomationKit/RetryLadder.h"
#include "QuillmarCore/Workflow/WorkflowMachineRunner.h"
#include "QuillmarCore/Workflow/WorkflowMachineSignal.h"

#include "models/Automation/ExecutionRecord.h"
#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"

#include "EventWait.h"
#include "LogCapture.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>

namespace quillmar::automation::enginetesting {

inline QString str(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Lets queued callbacks and resumed tasks run.
inline void spin()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

class ScriptedDispatcher final : public automationkit::AutomationJobDispatching {
public:
    // One dispatch: held until the clock moves when `hold`, then `fail` (when set) throws.
    struct Step {
        bool hold = false;
        std::function<void()> fail;
    };

    // Holds wait on their own clock over `manual`, so the engine's clock records only its own waits.
    explicit ScriptedDispatcher(const ManualClock& manual) : m_clock(manual) {}

    automationkit::RuntimeAvailability availability{true, false, {}, {}, {}, {}};
    // "dispatch <subject> <runtime> <prompt>", one per call.
    QStringList log;
    // Taken one per dispatch; none left: a worker starts at once.
    std::deque<Step> script;
    QList<WorkerID> workers;

    static std::function<void()> invalid(const char* message)
    {
        return [text = str(message)] { throw automationkit::AutomationEngineError::invalid(text); };
    }
    static std::function<void()> cancelled()
    {
        return [] { throw async::AsyncError::cancelled(); };
    }

    // A copy: co_return of a non-const lvalue moves from it.
    QCoro::Task<automationkit::RuntimeAvailability> runtimeAvailability(Automation) override
    {
        co_return std::as_const(availability);
    }
    QCoro::Task<WorkerID> dispatchRun(Automation, AutomationEvent event, QString, std::optional<QString> prompt,
                                      automationkit::SelectedRuntime runtime) override
    {
        log << u"dispatch " + event.subject.value_or(str("-")) + u' ' + runtime.label() + u' '
                + prompt.value_or(str("-"));
        Step step;
        if (!script.empty()) {
            step = script.front();
            script.pop_front();
        }
        if (step.hold)
            co_await m_clock.sleep(1.0, {});
        if (step.fail)
            step.fail();
        workers << WorkerID::random();
        co_return workers.constLast();
    }
    QCoro::Task<WorkerID> dispatchWorkflowStep(Automation, AutomationEvent, WorkflowStep step, std::optional<QString>,
                                               automationkit::SelectedRuntime) override
    {
        log << u"step " + step.stateID + u" #" + QString::number(step.attempt);
        workers << WorkerID::random();
        co_return workers.constLast();
    }

private:
    automationkit::SystemAutomationClock m_clock;
};

// The engine's clock: the manual time, and every wait recorded.
class RecordingClock final : public automationkit::AutomationClock {
public:
    explicit RecordingClock(const ManualClock& manual) : m_inner(manual) {}
    mutable QList<double> sleeps;

    Date now() const override { return m_inner.now(); }
    QCoro::Task<> sleep(double seconds, async::CancellationToken token) const override
    {
        sleeps << seconds;
        co_await m_inner.sleep(seconds, std::move(token));
    }

private:
    automationkit::SystemAutomationClock m_inner;
};

class FixedJitter final : public automationkit::RetryJitter {
public:
    double value = 1.0;
    double factor() const override { return value; }
};

class RecordingObserver final : public workflow::WorkflowMachineObserving {
public:
    QList<workflow::WorkflowMachineSignal> signals_;
    QCoro::Task<> observe(workflow::WorkflowMachineSignal signal) override
    {
        signals_ << signal;
        co_return;
    }
};

// Records each call as a line; approvals answer from the script (none left: refused), and an
// answer of none throws.
class RecordingHandling final : public AutomationResultHandling {
public:
    QStringList log;
    std::deque<std::optional<bool>> approvals;
    WorkflowEvent machineAnswer = WorkflowEvent::approvalApproved;

    QCoro::Task<> notifyRunFinished(Automation, ExecutionRecord record, std::optional<QString> title) override
    {
        log << u"notify " + title.value_or(str("-")) + u" after " + QString::number(record.steps.size());
        co_return;
    }
    QCoro::Task<> writeKnowledge(Automation, ExecutionRecord, JobResult result) override
    {
        log << u"knowledge " + result.summary;
        co_return;
    }
    QCoro::Task<bool> requireApproval(Automation, ExecutionRecord, JobResult) override
    {
        log << str("approval");
        std::optional<bool> answer = false;
        if (!approvals.empty()) {
            answer = approvals.front();
            approvals.pop_front();
        }
        if (!answer)
            throw std::runtime_error("the phone is gone");
        co_return *answer;
    }
    QCoro::Task<WorkflowEvent> machineApproval(Automation, ExecutionRecord, QString stateID,
                                               std::optional<QString>) override
    {
        log << u"machine approval " + stateID;
        co_return machineAnswer;
    }
};

class EngineTest : public ::testing::Test {
public:
    QTemporaryDir folder;
    QString path = folder.filePath(str("automation.db"));
    ManualClock manual;
    std::shared_ptr<RecordingClock> clock = std::make_shared<RecordingClock>(manual);
    std::shared_ptr<ScriptedDispatcher> dispatcher = std::make_shared<ScriptedDispatcher>(manual);
    std::shared_ptr<FixedJitter> jitter = std::make_shared<FixedJitter>();
    std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
    std::shared_ptr<RecordingHandling> handling = std::make_shared<RecordingHandling>();
    // The machines the runner's provider knows; none: no runner is installed.
    std::optional<QMap<QString, WorkflowMachine>> machines;
    // Lookups the provider answers before it forgets every machine.
    qint64 lookupsLeft = -1;
    std::shared_ptr<workflow::WorkflowMachineRunner> runner;
    std::optional<AutomationRunStore> store;
    std::unique_ptr<AutomationEngine> engine;
    QList<ExecutionRecord> updates;
    QList<QList<Automation>> published;
    // Runs on every open, after the wiring and before the engine starts.
    std::function<void()> beforeStart;

    void SetUp() override { open(); }

    void TearDown() override
    {
        engine.reset();
        runner.reset();
        spin();
        if (store)
            store->close();
    }

    // A fresh engine over the store file, wired and started.
    void open()
    {
        store.emplace(quillmar::tests::runWithin(AutomationRunStore::open(path)));
        engine = std::make_unique<AutomationEngine>(store, dispatcher, clock);
        engine->setCallbacks([this](QList<Automation> list) { published << list; },
                             [this](ExecutionRecord record) { updates << record; });
        engine->setRetryJitter(jitter);
        engine->setResultHandling(handling);
        engine->setMachineObserver(observer);
        runner.reset();
        if (machines) {
            runner = std::make_shared<workflow::WorkflowMachineRunner>(
                dispatcher, clock, [this](const QString& id) -> std::optional<WorkflowMachine> {
                    if (lookupsLeft == 0 || !machines->contains(id))
                        return std::nullopt;
                    if (lookupsLeft > 0)
                        --lookupsLeft;
                    return machines->value(id);
                });
            engine->installMachineRunner(runner);
        }
        if (beforeStart)
            beforeStart();
        await(engine->start());
    }

    // The engine gone and the store closed (its writes finished), then both made again.
    void restart()
    {
        engine.reset();
        runner.reset();
        spin();
        store->close();
        open();
    }

    template <typename T>
    T await(QCoro::Task<T> task)
    {
        return quillmar::tests::runWithin(std::move(task));
    }

    // Releases every held dispatch once and lets the engine go on.
    void release()
    {
        manual.advanceSeconds(1);
        spin();
    }

    static Automation automation(const char* id, const char* name = nullptr)
    {
        Automation a;
        a.id = str(id);
        a.name = str(name ? name : id);
        a.trigger = Trigger(str("mail.received"), std::nullopt, std::nullopt);
        a.concurrency = Concurrency::serialize();
        return a;
    }

    static AutomationEvent event(const char* subject, JSONValue data = JSONValue(JSONValue::Object{}))
    {
        AutomationEvent e;
        e.id = uuidText(randomUuid());
        e.source = str("imap://inbox");
        e.type = str("mail.received");
        e.subject = str(subject);
        e.data = std::move(data);
        return e;
    }

    Automation saved(const Automation& a)
    {
        await(engine->save(a));
        return a;
    }

    [[nodiscard]] std::optional<Automation> find(const QString& id) const
    {
        for (const Automation& a : engine->automationList())
            if (a.id == id)
                return a;
        return std::nullopt;
    }

    // The newest record of each run the callbacks reported, in the order runs first appeared.
    [[nodiscard]] QList<ExecutionRecord> runs() const
    {
        QList<ExecutionRecord> out;
        for (const ExecutionRecord& record : updates) {
            const auto it = std::find_if(out.begin(), out.end(), [&](const auto& r) { return r.id == record.id; });
            if (it == out.end())
                out << record;
            else
                *it = record;
        }
        return out;
    }

    static QStringList stepNames(const ExecutionRecord& record)
    {
        QStringList names;
        for (const StepCheckpoint& step : record.steps)
            names << step.step + (step.note ? u'=' + *step.note : QString());
        return names;
    }

    static std::optional<RunVerdict::Kind> kind(const ExecutionRecord& record)
    {
        return record.verdict ? std::optional(record.verdict->kind()) : std::nullopt;
    }
};

} // namespace quillmar::automation::enginetesting
