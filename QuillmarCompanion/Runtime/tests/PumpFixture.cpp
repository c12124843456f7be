/*
 * Puts recording fakes around a started runtime's event pump and gathers what they are asked as
 * lines of one shared list. PumpPieces passes its fakes in through the start-up's environment
 * hook, so it has to be built before the hub starts. Starting with recording steps brings the hub
 * up first and then swaps the chain's steps; attaching an agent comes after that. The expected
 * lines are built in the same format in which the recording steps write theirs.
 */
#include "PumpFixture.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"

namespace quillmar::runtime::tests {

// Missing values become "-" so that each position keeps its meaning: a failed, retryable turn with
// nothing else set reads "failed - retryable - -". An event of another kind gives its case name.
QString finishedArguments(const WorkerEvent& event)
{
    const auto* finished = event.kind.as<WorkerEventKind::FinishedTask>();
    if (!finished)
        return event.kind.caseName();
    const auto text = [](const std::optional<QString>& value) { return value.value_or(QStringLiteral("-")); };
    // One call with all the texts replaces the markers in a single pass, so a "%1" inside a
    // summary stays as it is.
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(finished->success ? u"ok" : u"failed", text(finished->summary),
             finished->retryable ? (*finished->retryable ? u"retryable" : u"final") : u"-", text(finished->failureKind),
             text(finished->failureResetHint));
}

RecordingStep::RecordingStep(CallLog log, QString name) : log(std::move(log)), m_name(std::move(name)) {}
RecordingStep::~RecordingStep() = default;

QString RecordingStep::name() const
{
    return m_name;
}

// The line is logged after the probe but before the throw or the wait, so a step that breaks or
// hangs still shows in the log.
QCoro::Task<bool> RecordingStep::run(WorkerID worker, WorkerEvent event)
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
    // The copy keeps this run's flag alive and unchanged even if a test gives the step a new one.
    const std::shared_ptr<bool> hold = held;
    while (*hold)
        co_await QCoro::sleepFor(std::chrono::milliseconds(2));
    co_return ends;
}

// The call log is the first member, so it exists by the time the fakes are built on it.
PumpPieces::PumpPieces(HubFixture& fixture, StartupPieces& startup, AttachPieces& attach)
    : pumped(std::make_shared<QStringList>())
    , janitors(std::make_shared<FakeSandboxJanitors>(pumped))
    , journal(std::make_shared<RecordingWorkerJournal>(pumped))
    , handoff(std::make_shared<RecordingHandoff>(pumped))
    , terminals(std::make_shared<RecordingTerminals>(pumped))
    , m_fixture(fixture)
    , m_attach(attach)
{
    QDir().mkpath(home());
    variables.set("HOME", home());
    // The hook already set is captured before it is replaced and runs first, so these four fakes
    // have the last word.
    startup.adjustEnvironment = [this, attachSetup = startup.adjustEnvironment](Environment& environment) {
        attachSetup(environment);
        environment.sandboxJanitors = janitors;
        environment.workerJournal = journal;
        environment.handoff = handoff;
        environment.workerTerminals = terminals;
    };
}

PumpPieces::~PumpPieces() = default;

QString PumpPieces::home() const
{
    return m_fixture.folder.filePath(QStringLiteral("home"));
}

bool PumpPieces::startWithRecordingSteps()
{
    // The chain belongs to the hub, so its steps can be replaced once the hub has started.
    if (!m_attach.startHub())
        return false;
    for (int index = 0; index < TurnEndChain::kSteps; ++index) {
        const auto slot = TurnEndSlot(index);
        if (slot == TurnEndSlot::reclaimStoppedContainers || slot == TurnEndSlot::reapOrphanContainers)
            continue;
        auto step = std::make_shared<RecordingStep>(pumped, TurnEndChain::slotName(slot));
        steps.insert(slot, step);
        m_attach.hub->supervision().turnEnd().replace(slot, step);
    }
    return true;
}

std::shared_ptr<IAgentAdapter> PumpPieces::attach(const WorkerID& worker, const std::shared_ptr<ScriptedAgent>& agent,
                                                  RuntimeLifecycle lifecycle)
{
    auto attached = std::make_shared<AttachedAgent>(agent);
    m_attach.hub->fleet().editAdapters([&](FleetService::Adapters& adapters) {
        adapters.insert(worker, AttachedRuntime{attached, lifecycle, RuntimeHealth::unknown});
    });
    // The worker is in the fleet before its pump starts, so an event handled at once finds the
    // adapter there.
    m_attach.hub->supervision().startPump(worker, attached);
    return attached;
}

// The bound is exclusive: 3 gives the lines of slots 0, 1 and 2, which suits a chain that stops
// early.
QStringList PumpPieces::chainLines(const WorkerID& worker, const QString& arguments, int upTo) const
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

PumpFixture::PumpFixture()
    : StartupPieces(static_cast<HubFixture&>(*this)), AttachPieces(*this, *this), PumpPieces(*this, *this, *this)
{
}

PumpFixture::~PumpFixture() = default;

} // namespace quillmar::runtime::tests
