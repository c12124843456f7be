#pragma once
// A started runtime for the event pump's dispatch: recording fakes for every owner the pump
// reaches (each step of the end-of-turn chain, the container janitors, the workers' journals,
// the hand-off, the container terminals) writing into one call log of their own, and agents
// attached with their pumps started.

#include "AttachFixture.h"
#include "InboundFixture.h"
#include "support/RecordingTerminals.h"

#include "QuillmarCompanion/Runtime/Fleet/AttachedAgent.h"
#include "QuillmarCompanion/Runtime/Ports/IHandoff.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerJournal.h"
#include "QuillmarCompanion/Runtime/Support/TurnEndChain.h"

#include <QTest>

namespace quillmar::runtime::tests {

// The finished turn's payload as one line: success, summary, retryable, failure kind and hint.
inline QString finishedArguments(const WorkerEvent& event)
{
    const auto* finished = event.kind.as<WorkerEventKind::FinishedTask>();
    if (!finished)
        return event.kind.caseName();
    const auto text = [](const std::optional<QString>& value) { return value.value_or(QStringLiteral("-")); };
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(finished->success ? u"ok" : u"failed", text(finished->summary),
             finished->retryable ? (*finished->retryable ? u"retryable" : u"final") : u"-", text(finished->failureKind),
             text(finished->failureResetHint));
}

// A step of the chain that writes "<name> <worker> <arguments>" and then does what the test
// set: nothing, throw, end the chain, or wait while `held` is set.
class RecordingStep final : public ITurnEndStep {
public:
    RecordingStep(CallLog log, QString name) : log(std::move(log)), m_name(std::move(name)) {}
    QString name() const override { return m_name; }
    QCoro::Task<bool> run(WorkerID worker, WorkerEvent event) override
    {
        QString line = m_name + u' ' + shortID(worker) + u' ' + finishedArguments(event);
        ++runs;
        if (probe) {
            QCoro::Task<QString> probing = probe(worker);
            const QString seen = co_await probing;
            line += u" | " + seen;
        }
        log->append(line);
        if (throws)
            throw Error(0, m_name + u" broke");
        const std::shared_ptr<bool> hold = held;
        while (*hold)
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        co_return ends;
    }

    CallLog log;
    bool throws = false;
    bool ends = false;
    std::shared_ptr<bool> held = std::make_shared<bool>(false);
    int runs = 0;
    // What the step saw when it ran, appended to its line.
    std::function<QCoro::Task<QString>(WorkerID)> probe;

private:
    QString m_name;
};

// Workers listed in `contexts` have a knowledge context; a write names the worker, the kinds
// of the events and the task's title.
class RecordingJournal final : public IWorkerJournal {
public:
    explicit RecordingJournal(CallLog log) : log(std::move(log)) {}
    bool openWorkerContext(const Worker&, const QString&) override { return false; }
    std::optional<QString> contextDirectory(const WorkerID& worker) const override
    {
        if (!contexts.contains(worker))
            return std::nullopt;
        return QStringLiteral("/journals/") + shortID(worker);
    }
    std::optional<QString> sessionWorkspaceRoot(const WorkSessionID&) const override { return std::nullopt; }
    void writeHistory(const WorkerID& worker, const QList<WorkerEvent>& events, Date now) override
    {
        QStringList kinds;
        for (const WorkerEvent& event : events)
            kinds.append(event.kind.caseName());
        log->append(u"writeHistory " + shortID(worker) + u" [" + kinds.join(u',') + u"] at " +
                    QString::number(now.unixSeconds()));
    }
    void writeCurrentTask(const WorkerID& worker, const std::optional<WorkerTask>& task,
                          const QList<WorkerEvent>& events) override
    {
        log->append(u"writeCurrentTask " + shortID(worker) + u' ' + (task ? task->title : QStringLiteral("(none)")) +
                    u' ' + QString::number(events.size()));
    }
    void forget(const WorkerID& worker) override { log->append(u"forget " + shortID(worker)); }

    CallLog log;
    QSet<WorkerID> contexts;
};

class RecordingHandoff final : public IHandoff {
public:
    explicit RecordingHandoff(CallLog log) : log(std::move(log)) {}
    std::optional<QString> currentAgent(const WorkSession&) override { return std::nullopt; }
    QCoro::Task<void> receiveHandoffAck(QString label, WorkerID worker) override
    {
        log->append(u"receiveHandoffAck " + shortID(worker) + u' ' + label.left(40));
        co_return;
    }
    QCoro::Task<void> checkUsageLimitResets(Date now) override
    {
        log->append(u"checkUsageLimitResets @" + QString::number(now.unixSeconds(), 'f', 0));
        co_return;
    }
    CallLog log;
};

struct PumpFixture : AttachFixture {
    // What the pump's owners were asked, in order.
    CallLog pumped = std::make_shared<QStringList>();
    std::shared_ptr<FakeSandboxJanitors> janitors = std::make_shared<FakeSandboxJanitors>(pumped);
    std::shared_ptr<RecordingJournal> journal = std::make_shared<RecordingJournal>(pumped);
    std::shared_ptr<RecordingHandoff> handoff = std::make_shared<RecordingHandoff>(pumped);
    std::shared_ptr<RecordingTerminals> terminals = std::make_shared<RecordingTerminals>(pumped);
    // The recording steps by slot; the janitor slots keep the runtime's own steps.
    QMap<TurnEndSlot, std::shared_ptr<RecordingStep>> steps;
    quillmar::tests::EnvironmentOverride variables;

    PumpFixture()
    {
        QDir().mkpath(home());
        variables.set("HOME", home());
        const std::function<void(Environment&)> base = adjustEnvironment;
        adjustEnvironment = [this, base](Environment& environment) {
            base(environment);
            environment.sandboxJanitors = janitors;
            environment.workerJournal = journal;
            environment.handoff = handoff;
            environment.workerTerminals = terminals;
        };
    }

    [[nodiscard]] QString home() const { return folder.filePath(QStringLiteral("home")); }

    // Starts the runtime with a recording step in every slot but the janitors'.
    bool startWithRecordingSteps()
    {
        if (!startHub())
            return false;
        for (int index = 0; index < TurnEndChain::kSteps; ++index) {
            const auto slot = TurnEndSlot(index);
            if (slot == TurnEndSlot::reclaimStoppedContainers || slot == TurnEndSlot::reapOrphanContainers)
                continue;
            auto step = std::make_shared<RecordingStep>(pumped, TurnEndChain::slotName(slot));
            steps.insert(slot, step);
            hub->supervision().turnEnd().replace(slot, step);
        }
        return true;
    }

    // The agent attached to the worker, connected, its pump started.
    std::shared_ptr<IAgentAdapter> attach(const WorkerID& worker, const std::shared_ptr<ScriptedAgent>& agent,
                                          RuntimeLifecycle lifecycle = RuntimeLifecycle::connected)
    {
        auto attached = std::make_shared<AttachedAgent>(agent);
        hub->fleet().editAdapters([&](FleetService::Adapters& adapters) {
            adapters.insert(worker, AttachedRuntime{attached, lifecycle, RuntimeHealth::unknown});
        });
        hub->supervision().startPump(worker, attached);
        return attached;
    }

    // The chain's lines for one finished turn of the worker: every recording step in order,
    // the janitors at 10 and 11.
    [[nodiscard]] QStringList chainLines(const WorkerID& worker, const QString& arguments, int upTo = TurnEndChain::kSteps) const
    {
        QStringList lines;
        for (int index = 0; index < upTo; ++index) {
            const auto slot = TurnEndSlot(index);
            if (slot == TurnEndSlot::reclaimStoppedContainers)
                lines.append(QStringLiteral("reclaimStoppedContainers periodic"));
            else if (slot == TurnEndSlot::reapOrphanContainers)
                lines.append(QStringLiteral("reapOrphanContainers periodic"));
            else
                lines.append(TurnEndChain::slotName(slot) + u' ' + shortID(worker) + u' ' + arguments);
        }
        return lines;
    }
};

} // namespace quillmar::runtime::tests
