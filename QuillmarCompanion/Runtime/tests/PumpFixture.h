#pragma once
// A started runtime for the event pump's dispatch: recording fakes for every owner the pump
// reaches (each step of the end-of-turn chain, the container janitors, the workers' journals,
// the hand-off, the container terminals) writing into one call log of their own, and agents
// attached with their pumps started.

#include "AttachFixture.h"
#include "InboundFixture.h"
#include "support/RecordingHandoff.h"
#include "support/RecordingTerminals.h"
#include "support/RecordingWorkerJournal.h"

#include "QuillmarCompanion/Runtime/Fleet/AttachedAgent.h"
#include "QuillmarCompanion/Runtime/Ports/IHandoff.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerJournal.h"
#include "QuillmarCompanion/Runtime/Support/TurnEndChain.h"

#include <QTest>

namespace quillmar::runtime::tests {

// The finished turn's payload as one line: success, summary, retryable, failure kind and hint.
QString finishedArguments(const WorkerEvent& event);

// A step of the chain that writes "<name> <worker> <arguments>" and then does what the test
// set: nothing, throw, end the chain, or wait while `held` is set.
class RecordingStep final : public ITurnEndStep {
public:
    RecordingStep(CallLog log, QString name);
    ~RecordingStep() override;
    QString name() const override;
    QCoro::Task<bool> run(WorkerID worker, WorkerEvent event) override;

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

// The event pump's side of a started runtime fixture: the pump's owners writing into a call
// log of their own, and a HOME of the test's own. A pump fixture derives from `HubFixture`,
// `StartupPieces`, `AttachPieces` and this, in that order.
struct PumpPieces {
    PumpPieces(HubFixture& fixture, StartupPieces& startup, AttachPieces& attach);
    ~PumpPieces();
    PumpPieces(const PumpPieces&) = delete;
    PumpPieces& operator=(const PumpPieces&) = delete;

    // What the pump's owners were asked, in order.
    CallLog pumped;
    std::shared_ptr<FakeSandboxJanitors> janitors;
    std::shared_ptr<RecordingWorkerJournal> journal;
    std::shared_ptr<RecordingHandoff> handoff;
    // Writes each close of a worker's container terminals.
    std::shared_ptr<RecordingTerminals> terminals;
    // The recording steps by slot; the janitor slots keep the runtime's own steps.
    QMap<TurnEndSlot, std::shared_ptr<RecordingStep>> steps;
    quillmar::tests::EnvironmentOverride variables;

    [[nodiscard]] QString home() const;

    // Starts the runtime with a recording step in every slot but the janitors'.
    bool startWithRecordingSteps();

    // The agent attached to the worker, connected, its pump started.
    std::shared_ptr<IAgentAdapter> attach(const WorkerID& worker, const std::shared_ptr<ScriptedAgent>& agent,
                                          RuntimeLifecycle lifecycle = RuntimeLifecycle::connected);

    // The chain's lines for one finished turn of the worker: every recording step in order,
    // the janitors at 10 and 11.
    [[nodiscard]] QStringList chainLines(const WorkerID& worker, const QString& arguments,
                                         int upTo = TurnEndChain::kSteps) const;

private:
    HubFixture& m_fixture;
    AttachPieces& m_attach;
};

struct PumpFixture : HubFixture, StartupPieces, AttachPieces, PumpPieces {
    PumpFixture();
    ~PumpFixture();
};

} // namespace quillmar::runtime::tests
