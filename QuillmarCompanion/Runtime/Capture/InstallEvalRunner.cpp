// The install check runner's start, watchdog, completion and settlement.

#include "QuillmarCompanion/Runtime/Capture/InstallEvalRunner.h"

#include "QuillmarCompanion/Runtime/Capture/CaptureOutboxService.h"
#include "QuillmarCompanion/Runtime/Ports/ILaunchNotes.h"
#include "QuillmarCompanion/Runtime/Ports/ISandboxSpawn.h"
#include "QuillmarCompanion/Runtime/Ports/ISkillCatalog.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Ports/RegistrationNotes.h"
#include "QuillmarCompanion/Runtime/Support/WorkerFiles.h"

#include "QuillmarCore/Async/ClockTimer.h"

#include "models/Capture/InstallEval.h"
#include "models/Foundation/Clock.h"

namespace quillmar::runtime {

namespace {

// Closing messages that report the container's toolchain preparation, not the check's end.
constexpr QStringView kToolchainReady = u"Toolchain ready";
constexpr QStringView kToolchainFailed = u"Some tools failed to install";

// Passes a worker's finished task on to `completeInstallEval`. The chain may hold this step longer
// than the runner lives, hence the `QPointer`.
class InstallEvalTurnEndStep final : public ITurnEndStep {
public:
    explicit InstallEvalTurnEndStep(InstallEvalRunner* runner) : m_runner(runner) {}
    [[nodiscard]] QString name() const override { return QStringLiteral("completeInstallEval"); }
    QCoro::Task<bool> run(WorkerID worker, WorkerEvent event) override
    {
        const QPointer<InstallEvalRunner> runner = m_runner;
        // Events of another kind, and events after the runner is gone, fall through without a
        // wait.
        if (const auto* finished = event.kind.as<WorkerEventKind::FinishedTask>(); runner && finished)
            co_await runner->completeInstallEval(worker, finished->success, finished->summary);
        // False whether or not a check was completed, so the later steps of the chain still run.
        co_return false;
    }

private:
    QPointer<InstallEvalRunner> m_runner;
};

} // namespace

InstallEvalRunner::InstallEvalRunner(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {}

// Defined here because the header only declares `ClockTimer`, and destroying the `unique_ptr` list
// needs the whole type.
InstallEvalRunner::~InstallEvalRunner() = default;

std::shared_ptr<ITurnEndStep> InstallEvalRunner::turnEndStep()
{
    return std::make_shared<InstallEvalTurnEndStep>(this);
}

double InstallEvalRunner::secondsSince(Date start) const
{
    return m_deps.clock.now().unixSeconds() - start.unixSeconds();
}

QCoro::Task<void> InstallEvalRunner::startInstallEval(InstallEvalStart start)
{
    // Guards the wait on the sandbox: the runner may be destroyed while the worker is starting.
    const QPointer<InstallEvalRunner> self(this);
    const QString name = start.name;
    // Shared between the pending map and this coroutine, so the start time and IDs stay readable
    // below even if the check leaves the map during the spawn.
    auto context = std::make_shared<InstallEvalContext>(
        InstallEvalContext{start.solutionID, start.recipe.runtime, m_deps.clock.now(), false});
    // Stored before the spawn, so a worker that registers or ends while the spawn is still awaited
    // already finds its check.
    m_pending.edit([&](Pending& pending) { pending.insert(name, context); });
    // The registration traces the worker that registers under the name back to this check.
    m_deps.notes->registrationNotes().installEval.set(name, true);
    m_deps.status->setStatusMessage(u"Running install check for " + start.solutionID + u"\u2026");

    SandboxedSpawn spawn = SandboxedSpawn::fromRecipe(name, start.recipe);
    spawn.skills = ensureResultSkill(start.skills, m_deps.skills->builtInSkills());
    spawn.prompt = start.prompt ? *start.prompt : InstallEval::prompt(InstallEval::kDefaultDocumentSchema.toString());
    spawn.metadata = StringMap{{QStringLiteral("recipeID"), start.recipe.id}};
    spawn.credentials = std::move(start.credentials);
    spawn.mcpServers = std::move(start.mcpServers);
    spawn.solutionID = start.solutionID;
    // Stays false when the spawn throws, so an exception and a plain refusal take the same path
    // below.
    bool started = false;
    try {
        // The local shared pointer keeps the sandbox alive for the whole spawn.
        const std::shared_ptr<ISandboxSpawn> sandbox = m_deps.sandbox.shared();
        started = co_await sandbox->spawnSandboxedWorker(std::move(spawn));
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"install check: the worker " + loggable(name) + u" did not start: "
                                              + QString::fromUtf8(error.what());
    }
    // Nothing of `this` may be touched after the wait until this test has passed.
    if (!self)
        co_return;
    if (!started) {
        // A worker that never ran is given a duration of 0, not the time spent trying to start it.
        co_await resolveInstallEval(name, InstallEvalResult::failed(context->solutionID, context->runtime,
                                                                    kNotStarted.toString(), context->startedAt, 0));
        co_return;
    }
    installEvalWatchdog(name);
}

void InstallEvalRunner::installEvalWatchdog(const QString& name)
{
    // Fired timers are cleared here, when the next check starts, and not from their own callback,
    // where a timer would be destroying itself.
    m_watchdogs.remove_if([](const std::unique_ptr<async::ClockTimer>& timer) { return !timer->isActive(); });
    auto& timer = m_watchdogs.emplace_back(std::make_unique<async::ClockTimer>(m_deps.clock));
    const QPointer<InstallEvalRunner> self(this);
    // The name is captured by value, since the caller's string need not last until the timer
    // fires.
    timer->start(kWatchdog, [self, name] {
        if (self)
            QCoro::connect(self->installEvalTimedOut(name), self.data(), [] {});
    });
}

QCoro::Task<void> InstallEvalRunner::installEvalTimedOut(QString name)
{
    // An unknown name gives a null pointer. A check that settled after 90 seconds has left the
    // map, so its timer, firing at 600, finds nothing and ends here.
    const std::shared_ptr<InstallEvalContext> context = m_pending->value(name);
    if (!context || context->resolved)
        co_return;
    co_await resolveInstallEval(name, InstallEvalResult::failed(context->solutionID, context->runtime,
                                                                kTimedOut.toString(), context->startedAt,
                                                                secondsSince(context->startedAt)));
}

// Goes from worker to name through the registration notes, then from name to context through the
// pending checks. Either lookup may come up empty, which means there is nothing to settle.
QCoro::Task<void> InstallEvalRunner::completeInstallEval(WorkerID worker, bool endedNormally,
                                                         std::optional<QString> closingMessage)
{
    const QHash<WorkerID, QString>& byWorker = m_deps.notes->registrationNotes().installEvalNameByWorker;
    const auto mapped = byWorker.constFind(worker);
    if (mapped == byWorker.cend())
        co_return;
    // Copied out of the hash, because `resolveInstallEval` removes this very entry.
    const QString name = *mapped;
    const std::shared_ptr<InstallEvalContext> context = m_pending->value(name);
    if (!context || context->resolved)
        co_return;
    // Compared as prefixes, so text after the phrase does not matter. The check stays pending,
    // with its watchdog running, for the worker's real end.
    if (closingMessage && (closingMessage->startsWith(kToolchainReady) || closingMessage->startsWith(kToolchainFailed)))
        co_return;
    const double duration = secondsSince(context->startedAt);
    // Captures by reference, so it may be used only while this coroutine's locals live; both uses
    // are below.
    const auto failed = [&](QStringView reason) {
        return InstallEvalResult::failed(context->solutionID, context->runtime, reason.toString(), context->startedAt,
                                         duration);
    };
    // Without the capture service there is no output to read, and the check settles as one without
    // a block.
    const std::optional<QString> text = m_deps.capture ? m_deps.capture->pendingAutomationOutput(worker) : std::nullopt;
    std::optional<InstallEvalResult> result;
    if (text) {
        // A block that parses is taken as the result even when the worker ended with an error;
        // `endedNormally` only picks the reason when there is no usable block. For example, no
        // text gives `kNoBlock` after a normal end and `kEndedWithError` after a failed one.
        result = InstallEval::parse(text->toUtf8(), context->solutionID, context->runtime, context->startedAt, duration);
        if (!result)
            result = failed(endedNormally ? kUnreadable : kEndedWithError);
    } else {
        result = failed(endedNormally ? kNoBlock : kEndedWithError);
    }
    co_await resolveInstallEval(name, std::move(*result));
}

// The one place where a check is settled; a failed start, the watchdog and the worker's end all
// lead here, and the first to arrive wins.
QCoro::Task<void> InstallEvalRunner::resolveInstallEval(QString name, InstallEvalResult result)
{
    const std::shared_ptr<InstallEvalContext> context = m_pending->value(name);
    if (!context || context->resolved)
        co_return;
    // Set on the shared context and not only shown by removal from the map, so code still holding
    // the context sees it too.
    context->resolved = true;
    m_pending.edit([&](Pending& pending) { pending.remove(name); });
    RegistrationNotes& notes = m_deps.notes->registrationNotes();
    // The hash is keyed by worker, so finding the name means going over its values; every worker
    // noted under it is dropped.
    notes.installEvalNameByWorker.removeIf([&](QHash<WorkerID, QString>::iterator entry) { return entry.value() == name; });
    (void)notes.installEval.take(name);
    // All bookkeeping is done before this wait, so a second settlement arriving during the report
    // finds no pending check. If the service is gone, the check is settled without a report.
    const QPointer<CaptureOutboxService> capture = m_deps.capture;
    if (capture)
        co_await capture->reportInstallEval(std::move(result));
}

} // namespace quillmar::runtime

#include "moc_InstallEvalRunner.cpp"
