/*
 * Runs a task's fixed command either in a cloud sandbox or on this computer, and records the
 * result in the session store. runCommandJob reads the sandbox settings, picks a place with
 * placement and hands over to executeCommandJob, which checks everything that can stop the job
 * before it records a start. A command bound for this computer must have its hash in m_approved;
 * otherwise askApproval parks the task in m_pending until resolve gets the answer and launches
 * runApproved, which goes through runCommandJob again. m_pending and m_resuming together form the
 * list of held tasks that keepAwaiting writes to the defaults and resumeAwaitingJobs reads back at
 * start-up. These are coroutines, so this object or the session manager may be gone after a
 * co_await, and both are looked up again before use.
 */
#include "QuillmarCompanion/Runtime/Tasks/CommandJobs.h"

#include "QuillmarCompanion/Runtime/Ports/IApprovalAsk.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/Ports/ICredentialVault.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Ports/IMacJobRunner.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Tasks/MacJobRunner.h"
#include "QuillmarCompanion/Runtime/Tasks/MacJobs.h"
#include "QuillmarCompanion/Runtime/Tasks/TaskService.h"

#include "adapters/Cloud/CloudJobRunner.h"

#include "QuillmarCore/AutomationKit/RuntimeSelector.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Tasks/TaskRefusal.h"
#include "QuillmarCore/Workspaces/SessionWorkspace.h"

#include "models/Approvals/ApprovalRequest.h"
#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Sessions/Commands/ExecutionSummary.h"

#include <QCryptographicHash>

#include <algorithm>
#include <exception>

namespace quillmar::runtime {

namespace {

// Declared ahead of its definition because sandboxSettings below already needs it.
void logFailure(const QString& what, const std::exception_ptr& failure);

// Takes the vault and the name by value, so the coroutine frame owns both while it is suspended. A
// null vault answers as if the secret were not stored.
QCoro::Task<std::optional<QString>> vaultSecret(std::shared_ptr<ICredentialVault> vault, QString name)
{
    if (!vault)
        co_return std::nullopt;
    co_return co_await vault->byokSecret(std::move(name));
}

QCoro::Task<std::optional<cloud::CloudflareSandboxConfig>> sandboxSettings(std::shared_ptr<ICredentialVault> vault)
{
    // A failure to load counts as having no settings: it is logged, and the job is then placed on
    // this computer instead of being stopped by the exception.
    try {
        co_return co_await cloud::CloudflareSandboxConfig::load(
            [vault](QString name) { return vaultSecret(vault, std::move(name)); });
    } catch (...) {
        logFailure(QStringLiteral("the cloud sandbox settings were not readable"), std::current_exception());
    }
    co_return std::nullopt;
}

RuntimePreference executedRuntime(CommandJobs::Place place)
{
    if (place == CommandJobs::Place::mac)
        return RuntimePreference::mac();
    return RuntimePreference::cloud(QStringLiteral("cloudflare"));
}

// The same place as executedRuntime gives, but as label text for the run record and the log. Both
// name the cloud side "cloudflare", so a change to one belongs in the other too.
QString runText(CommandJobs::Place place)
{
    return place == CommandJobs::Place::mac ? automationkit::SelectedRuntime::mac().label()
                                            : automationkit::SelectedRuntime::cloud(QStringLiteral("cloudflare")).label();
}

// The command line as the approval card shows it: each word that a reader could take apart
// quoted, so that the words are the ones the job is given.
QString shownCommandLine(const QStringList& argv)
{
    QStringList shown;
    for (const QString& word : argv) {
        // Braces count as plain, so an unfilled placeholder such as {in} is shown bare. An empty
        // word becomes '' and stays visible, and it's becomes 'it'\''s', the usual shell way to
        // put a quote inside single quotes.
        const bool plain = !word.isEmpty() && std::all_of(word.cbegin(), word.cend(), [](QChar c) {
            return c.isLetterOrNumber() || QStringView(u"-_./=:,+@%{}").contains(c);
        });
        shown.append(plain ? word : u'\'' + QString(word).replace(QStringLiteral("'"), QStringLiteral("'\\''")) + u'\'');
    }
    return shown.join(u' ');
}

// The hash is hex and holds no space, so the last space always separates the two parts and two
// different pairs cannot give the same entry.
QString approvalEntry(const QString& contractID, const QString& hash) { return contractID + u' ' + hash; }

// What the job's outputs may be called: a file name of the "out" folder and nothing else.
bool outputNamesArePlain(const QStringList& outputs)
{
    // An empty list passes, so a contract that names no outputs is not turned away here.
    return std::all_of(outputs.cbegin(), outputs.cend(), [](const QString& name) { return MacJobRunner::isPlainName(name); });
}

// The runtime note of a job that starts, with the reason it does not run where it was asked.
QString startNote(CommandJobs::Place place, const std::optional<QString>& reason)
{
    QString note = place == CommandJobs::Place::mac ? MacJobs::kRunningHere.toString() : CommandJobs::kRunningInCloud;
    // With a reason the note reads, for example, "Running here text (no cloud runtime is
    // connected.)", the reason in brackets with its own full stop.
    if (reason)
        note += u" (" + *reason + u".)";
    return note;
}

QString dispatchNote(qsizetype inputs)
{
    if (inputs == 0)
        return QStringLiteral("no inputs");
    return u"staged " + QString::number(inputs) + u" input(s)";
}

void logFailure(const QString& what, const std::exception_ptr& failure)
{
    qCWarning(lcRuntime).noquote() << u"command job: " + what + u": " + describeFailure(failure);
}

void logRunFailure(const QString& runtime, const QString& error)
{
    qCCritical(lcRuntime).noquote() << u"deterministic run (" + runtime + u") failed: " + error;
}

void logUnplainOutput(const QString& contractID)
{
    qCWarning(lcRuntime).noquote() << u"command job: contract " + contractID
                                          + u" names an output that is not a plain file name; it does not run";
}

// The question put to the user before a contract's command first runs here: the command line
// in full, for a job that was not written on this computer.
ApprovalRequest commandApproval(const QString& title, const QStringList& argv, Date at)
{
    ApprovalRequest request;
    request.id = randomUuid();
    // No worker takes part in a command job, so the request gets a fresh random worker id of its
    // own. The request id set above is what resolve later looks up in m_pending.
    request.workerID = WorkerID(randomUuid());
    request.title = u"Run the command of \u201c" + title + u"\u201d on this computer";
    request.detail = shownCommandLine(argv);
    request.risk = RiskLevel::caution;
    request.createdAt = at;
    return request;
}

} // namespace

CommandJobs::CommandJobs(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps))
{
    // Approvals from earlier runs are loaded once, here. Afterwards m_approved is what gets asked,
    // and resolve writes it back whole. Without defaults the set starts empty.
    if (m_deps.defaults) {
        const QStringList kept = m_deps.defaults->stringList(kApprovedKey);
        m_approved = QSet<QString>(kept.cbegin(), kept.cend());
    }
}

// Names just the ports the code uses without a check. The clock, defaults, catalog, vault,
// macJobs, refreshOutbox and launch may stay unset, since each is tested for null where it is
// used.
QStringList CommandJobs::unboundPorts() const
{
    return unboundNames(m_deps.stores, m_deps.fleet, m_deps.ask, m_deps.gateway, m_deps.macRunner);
}

Date CommandJobs::now() const { return (m_deps.clock ? *m_deps.clock : SystemClock::shared()).now(); }

// Picks the place without checking that the job can run there. A preference for this computer or a
// container always gives this computer with no reason. The others give the sandbox when it is
// configured, else this computer. A reason is set just when an explicit cloud wish is not met, so
// an automatic choice falls back silently.
CommandJobs::Placement CommandJobs::placement(const RuntimePreference& preference, bool sandboxConfigured)
{
    const Place preferred = sandboxConfigured ? Place::cloudSandbox : Place::mac;
    switch (preference.kind()) {
    case RuntimePreference::Kind::cloud: {
        const std::optional<QString>& server = preference.serverID();
        // A named server is never used for command jobs, so the reason is given even when the
        // sandbox is configured and the job does run in the cloud.
        if (server && !server->isEmpty())
            return {preferred, u"command jobs can't run on " + *server + u" \u2014 they run in the cloud sandbox or on this computer"};
        return {preferred, sandboxConfigured ? std::nullopt : std::optional<QString>(kNoCloud)};
    }
    case RuntimePreference::Kind::automatic:
    case RuntimePreference::Kind::existingWorker:
        return {preferred, std::nullopt};
    case RuntimePreference::Kind::mac:
    case RuntimePreference::Kind::container:
    case RuntimePreference::Kind::dockerContainer:
        break;
    }
    return {Place::mac, std::nullopt};
}

QStringList CommandJobs::inputNames(const WorkTask& task)
{
    QStringList names;
    for (const QString& attachment : task.attachments) {
        // For "cases/7/scan.pdf" this gives "scan.pdf"; a path that ends in a slash gives an empty
        // name and is dropped. The order is kept, which matters because placeholders takes the
        // first name as the main input.
        QString name = attachment.section(u'/', -1);
        if (!name.isEmpty())
            names.append(std::move(name));
    }
    return names;
}

QHash<QString, QString> CommandJobs::placeholders(const QStringList& inputs, const JobContract& contract, Date dispatched)
{
    const QStringList outputs = contract.outputFilenames();
    QHash<QString, QString> values;
    // Only the first input and the first output get a placeholder. Inputs a.pdf and b.pdf with no
    // declared output give in = "inbox/a.pdf" and out = "outbox/report.md"; with no input, in is
    // the folder "inbox" itself.
    values.insert(QStringLiteral("in"), inputs.isEmpty() ? QStringLiteral("inbox") : QString(u"inbox/" + inputs.first()));
    values.insert(QStringLiteral("out"), u"outbox/" + outputs.value(0, QStringLiteral("report.md")));
    values.insert(QStringLiteral("store"), QStringLiteral("outbox"));
    values.insert(QStringLiteral("ingestedAt"), dates::iso8601SecondsString(dispatched).value_or(QString()));
    return values;
}

double CommandJobs::macTimeLimit(const JobContract& contract)
{
    // An estimate can lengthen the limit but never shorten it: 900 gives 900, while 120, 600 or no
    // estimate give 600.
    if (contract.estimate && contract.estimate->seconds && *contract.estimate->seconds > kMinimumTimeLimit)
        return static_cast<double>(*contract.estimate->seconds);
    return kMinimumTimeLimit;
}

QString CommandJobs::commandHash(const JobExecutor::Deterministic& command)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Each word with its length in front, so that no two command lines hash alike.
    for (const QString& word : QStringList{command.command} + command.args) {
        // The length counts UTF-8 bytes, not characters. The words "ab", "c" are hashed as
        // "2:ab1:c" and "a", "bc" as "1:a2:bc", where plain joining would give "abc" for both. A
        // change to this format makes the stored approvals stop matching, so their commands are
        // asked about again.
        const QByteArray bytes = word.toUtf8();
        hash.addData(QByteArray(QByteArray::number(bytes.size()) + ':'));
        hash.addData(bytes);
    }
    return QString::fromLatin1(hash.result().toHex());
}

bool CommandJobs::isApproved(const QString& contractID, const QString& hash) const
{
    return m_approved.contains(approvalEntry(contractID, hash));
}

QCoro::Task<void> CommandJobs::syncRegistry()
{
    // The local shared pointer keeps the fleet alive while the call is suspended.
    const std::shared_ptr<IFleet> fleet = m_deps.fleet.shared();
    (void)co_await fleet->syncRegistry(true);
}

void CommandJobs::launch(QString name, QCoro::Task<void> task) const
{
    if (m_deps.launch)
        m_deps.launch(std::move(name), std::move(task));
}

QCoro::Task<void> CommandJobs::runCommandJob(WorkTask task, WorkSessionID session, Date now)
{
    // Becomes null if this object is destroyed while the coroutine is suspended. Members may be
    // touched after a co_await only once this has been checked.
    const QPointer<CommandJobs> self(this);
    if (!m_deps.stores->sessions())
        co_return;
    const std::optional<cloud::CloudflareSandboxConfig> settings = co_await sandboxSettings(m_deps.vault);
    if (!self)
        co_return;
    const Placement placed = placement(task.runtimePreference(), settings.has_value());
    const bool started = co_await executeCommandJob(task, session, now, placed, settings);
    if (!self || started)
        co_return;
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager)
        co_return;
    // A job held for the user's word on its command says so, not that it cannot run here.
    bool awaitsApproval = false;
    // executeCommandJob returns a bare false for every reason, so m_pending tells the cases apart:
    // a task listed under an open question is refused as awaiting approval, any other as not able
    // to run.
    for (const Waiting& waiting : std::as_const(m_pending)) {
        for (const auto& held : waiting.tasks)
            awaitsApproval = awaitsApproval || held.first == task.id;
    }
    const auto kind = awaitsApproval ? tasks::TaskRefusal::Kind::commandAwaitsApproval
                                     : tasks::TaskRefusal::Kind::deterministicNeedsCloud;
    (void)manager->recordRefusal(task.id, tasks::TaskRefusal::of(kind), now);
    co_await syncRegistry();
}

// The result turns on the first recorded change. Up to the status change to running, each exit
// returns false and the caller records a refusal. After it, each exit returns true, even when the
// run fails or is cancelled, so that no refusal is written over a recorded run.
QCoro::Task<bool> CommandJobs::executeCommandJob(WorkTask task, WorkSessionID session, Date now, Placement placed,
                                                 std::optional<cloud::CloudflareSandboxConfig> settings)
{
    const QPointer<CommandJobs> self(this);
    if (!m_deps.stores->sessions())
        co_return false;
    const std::optional<QString> contractID = task.contractID();
    const std::shared_ptr<ICatalogMirror> catalog = m_deps.catalog ? m_deps.catalog() : nullptr;
    if (!contractID || !catalog)
        co_return false;
    std::optional<JobContract> found;
    try {
        found = co_await catalog->jobContract(*contractID);
    } catch (...) {
        logFailure(QStringLiteral("the catalog did not answer"), std::current_exception());
    }
    if (!self || !found)
        co_return false;
    const JobContract contract = *std::move(found);
    const JobExecutor::Deterministic* command = contract.executor.asDeterministic();
    if (!command || command->command.isEmpty() || m_deps.applicationSupport.isEmpty())
        co_return false;
    const QStringList outputs = contract.outputFilenames();
    if (!outputNamesArePlain(outputs)) {
        logUnplainOutput(contract.id);
        co_return false;
    }
    // Not reached through runCommandJob, where placement chooses the sandbox only when settings
    // exist. It covers direct callers and guarantees that settings holds a value in the cloud
    // branch below. A reason already set is kept.
    if (placed.place == Place::cloudSandbox && !settings) {
        placed.place = Place::mac;
        if (!placed.fallbackReason)
            placed.fallbackReason = kNoCloud;
    }

    const QStringList inputs = inputNames(task);
    // Resolved before anything is recorded, so a command whose placeholders cannot be filled
    // leaves the task's status and run history as they were.
    const std::optional<ResolvedJobCommand> resolved = contract.executor.resolvedCommand(placeholders(inputs, contract, now));
    if (!resolved)
        co_return false;
    const QStringList argv = QStringList{resolved->command} + resolved->args;

    // A command from the catalog runs on this computer only once the user said it may.
    if (placed.place == Place::mac) {
        // Hashes the contract's command with its placeholders unfilled. The filled one holds the
        // input name and the dispatch time, so its hash would change from run to run and the user
        // would be asked every time.
        const QString hash = commandHash(*command);
        if (!isApproved(contract.id, hash)) {
            QString key = approvalEntry(contract.id, hash);
            // The question shows the same unfilled words that were hashed, so what the user reads
            // is what the approval covers.
            QStringList written{command->command};
            written.append(command->args);
            co_await askApproval(std::move(key), task.id, session, contract.name, std::move(written));
            co_return false;
        }
    }

    std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!self || !manager)
        co_return false;
    (void)manager->setTaskStatus(task.id, WorkTaskStatus::running, std::nullopt, now);
    (void)manager->setTaskRuntimeNote(task.id, startNote(placed.place, placed.fallbackReason), now);
    // Ties together the run, its checkpoints and its verdict; each later call about this run
    // passes the same id.
    const QString runID = uuidText(randomUuid());
    const QString runtime = runText(placed.place);
    (void)manager->startRun(session, std::nullopt, ExecutorKind::deterministic, runtime, runID, now);
    co_await syncRegistry();
    if (!self)
        co_return true;

    const workspaces::SessionWorkspace workspace = workspaces::SessionWorkspace::make(session, m_deps.applicationSupport);
    try {
        workspace.createFolders();
    } catch (...) {
        // The runner says what it then cannot read or save.
        logFailure(QStringLiteral("the case folders were not all made"), std::current_exception());
    }
    manager = m_deps.stores->sessions();
    if (!manager)
        co_return true;
    (void)manager->appendCheckpoint(runID, QStringLiteral("dispatch"), dispatchNote(inputs.size()), now);

    QStringList produced;
    std::optional<QString> error;
    if (placed.place == Place::mac) {
        MacJobRequest request{.inputs = inputs, .arguments = argv, .outputs = outputs, .onLaunch = {},
                              .onProgress = {}, .timeout = macTimeLimit(contract)};
        const QPointer<TaskService> macJobs = m_deps.macJobs;
        // Has to come before the request is moved into run. Both callbacks are still empty at this
        // point, and finishMacJob below ends the watch once the runner has returned.
        if (macJobs)
            macJobs->watchMacJob(task.id, request);
        const std::shared_ptr<IMacJobRunner> runner = m_deps.macRunner.shared();
        JobRunOutcome outcome = co_await runner->run(workspace, std::move(request));
        if (!self)
            co_return true;
        if (macJobs)
            macJobs->finishMacJob(task.id);
        manager = m_deps.stores->sessions();
        if (!manager)
            co_return true;
        // A task cancelled during the run keeps that status. Without this check a stopped job
        // would go on to be marked failed or done. Its outputs and its error are dropped, and the
        // run is closed as cancelled.
        if (const std::optional<WorkTask> current = manager->task(task.id); current && current->status == WorkTaskStatus::cancelled) {
            // The parameter now is the dispatch time and hides the method of that name, so this->
            // is needed to read the clock again.
            const Date at = this->now();
            (void)manager->finishRun(runID, RunVerdict::cancelled(), std::nullopt, std::nullopt, at);
            (void)manager->setTaskRuntimeNote(task.id, std::nullopt, at);
            co_await syncRegistry();
            co_return true;
        }
        produced = std::move(outcome.produced);
        error = std::move(outcome.failure);
    } else {
        // The deletion is launched on its own, so the job's result does not wait for it. The
        // lambda checks self because it may be called after this object is gone.
        const cloud::CloudJobRunner::DeletionLauncher deletion = [self](QCoro::Task<void> deleting) {
            if (self)
                self->launch(QStringLiteral("cloud sandbox deletion"), std::move(deleting));
        };
        const cloud::CloudJobRunner runner(
            cloud::CloudflareSandboxClient(*settings, m_deps.clock ? *m_deps.clock : SystemClock::shared()), workspace,
            deletion);
        cloud::JobRunResult result = co_await runner.run(inputs, argv, outputs);
        if (!self)
            co_return true;
        produced = std::move(result.produced);
        error = std::move(result.error);
    }

    manager = m_deps.stores->sessions();
    if (!manager)
        co_return true;
    // Comes before the error check, so a job that fails after writing some outputs still has them
    // listed as artifacts.
    if (!produced.isEmpty()) {
        const Date at = this->now();
        (void)manager->addTaskArtifacts(task.id, produced, at);
        (void)manager->appendCheckpoint(runID, QStringLiteral("artifacts"), produced.join(QStringLiteral(", ")), at);
        if (m_deps.refreshOutbox)
            m_deps.refreshOutbox(session);
    }
    if (error) {
        const Date at = this->now();
        (void)manager->finishRun(runID, RunVerdict::failed(), std::nullopt, error, at);
        (void)manager->setTaskRuntimeNote(task.id, std::nullopt, at);
        (void)manager->setTaskStatus(task.id, WorkTaskStatus::failed, error, at);
        logRunFailure(runtime, *error);
        co_await syncRegistry();
        co_return true;
    }
    const Date at = this->now();
    (void)manager->finishRun(runID, RunVerdict::succeeded(), std::nullopt, std::nullopt, at);
    ExecutionSummary summary;
    summary.runtime = executedRuntime(placed.place);
    summary.statedRuntime = task.runtimePreference();
    summary.fallbackReason = placed.fallbackReason;
    // Counts from dispatch to the end of the job, the run itself included: a dispatch at 12:00:00
    // that ends at 12:00:42 gives 42.
    summary.launchLatency = at.secondsSince(now);
    summary.workspaceSource = WorkspaceSource::none;
    (void)manager->setTaskExecution(task.id, summary, at);
    (void)manager->setTaskStatus(task.id, WorkTaskStatus::done, std::nullopt, at);
    co_await syncRegistry();
    co_return true;
}

// --- The approval of a contract's command on this computer

QCoro::Task<void> CommandJobs::askApproval(QString key, WorkTaskID task, WorkSessionID session, QString title,
                                           QStringList argv)
{
    // One question per command: a second task of the same command waits for the same answer.
    for (Waiting& waiting : m_pending) {
        if (waiting.key == key) {
            waiting.tasks.append({task, session});
            keepAwaiting();
            co_return;
        }
    }
    ApprovalRequest request = commandApproval(title, argv, now());
    // Entered before the request is sent, so that an answer arriving while the send is still
    // suspended finds its entry in resolve.
    m_pending.insert(request.id, Waiting{.key = key, .tasks = {{task, session}}});
    keepAwaiting();
    qCInfo(lcRuntime).noquote() << QStringLiteral("command job: asked to approve a contract's command on this computer");
    const std::shared_ptr<IApprovalAsk> ask = m_deps.ask.shared();
    try {
        co_await ask->askAdapterApproval(std::move(request), PolicyVerdict::ask, nullptr);
    } catch (...) {
        logFailure(QStringLiteral("the approval request was not sent"), std::current_exception());
    }
}

// Returns true for an answer to one of the questions held here, whichever way it went; for an
// unknown id the gateway's own result is passed on.
bool CommandJobs::resolve(const QUuid& requestID, ApprovalDecision::Verdict verdict)
{
    const auto found = m_pending.constFind(requestID);
    if (found == m_pending.cend())
        return m_deps.gateway->resolve(requestID, verdict);
    // Copied out because the erase on the next line invalidates the iterator, while the key and
    // the tasks are still needed.
    const Waiting waiting = *found;
    m_pending.erase(found);
    // A refusal is not remembered: with the entry erased, the question no longer keeps its tasks
    // in the defaults, and a later run of the same command asks again.
    if (verdict != ApprovalDecision::Verdict::approve) {
        keepAwaiting();
        qCInfo(lcRuntime).noquote() << u"command job: the command was not approved; its tasks keep waiting";
        return true;
    }
    // Must come before the launches below, since each run checks isApproved again and would
    // otherwise ask the same question once more.
    m_approved.insert(waiting.key);
    if (m_deps.defaults) {
        QStringList kept(m_approved.cbegin(), m_approved.cend());
        // A QSet has no fixed order; sorting keeps the stored list the same for the same
        // approvals.
        kept.sort();
        m_deps.defaults->setStringList(kApprovedKey, kept);
        // The approval is on disk before anything it allows runs.
        m_deps.defaults->sync();
    }
    // Held until their run begins, so a stop before it runs them at the next start.
    for (const auto& held : waiting.tasks)
        m_resuming.insert(held.first);
    // Written once the tasks have moved from m_pending to m_resuming, so the stored list never
    // lacks them in between.
    keepAwaiting();
    for (const auto& [task, session] : waiting.tasks)
        launch(QStringLiteral("approved command job"), runApproved(task, session));
    return true;
}

// Rewrites the whole list from the two members, so it has to follow changes to either. The set
// merges a task found in both: with A and B in a question and B in m_resuming, A and B are stored
// once each.
void CommandJobs::keepAwaiting() const
{
    if (!m_deps.defaults)
        return;
    QSet<WorkTaskID> held = m_resuming;
    for (const Waiting& waiting : m_pending) {
        for (const auto& task : waiting.tasks)
            held.insert(task.first);
    }
    QStringList kept;
    for (const WorkTaskID& task : std::as_const(held))
        kept.append(uuidText(task.rawValue()));
    kept.sort();
    if (kept.isEmpty())
        m_deps.defaults->remove(kAwaitingKey);
    else
        m_deps.defaults->setStringList(kAwaitingKey, kept);
    m_deps.defaults->sync();
}

QCoro::Task<void> CommandJobs::resumeAwaitingJobs()
{
    const QPointer<CommandJobs> self(this);
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!m_deps.defaults || !manager)
        co_return;
    const QString awaiting = tasks::TaskRefusal::of(tasks::TaskRefusal::Kind::commandAwaitsApproval).sentence();
    QList<WorkTask> held;
    for (const QString& text : m_deps.defaults->stringList(kAwaitingKey)) {
        // Text that is not a UUID gives a null id and is skipped; the rewrite below then drops it
        // from the stored list.
        const QUuid id(text);
        if (id.isNull())
            continue;
        // Only a task still waiting for the answer: one the user changed meanwhile is theirs.
        const std::optional<WorkTask> task = manager->task(WorkTaskID(id));
        // The stored error is compared with the refusal sentence word for word, so tasks held
        // under an earlier wording are no longer recognised once that sentence changes.
        if (task && task->status == WorkTaskStatus::waiting && task->error == awaiting)
            held.append(*task);
    }
    // The ones not held any more go; the others stay kept until their new question is asked.
    for (const WorkTask& task : std::as_const(held))
        m_resuming.insert(task.id);
    keepAwaiting();
    if (!held.isEmpty())
        qCInfo(lcRuntime).noquote() << u"command job: asking again about the commands of " + QString::number(held.size())
                                           + u" task(s) the last run left waiting for an answer";
    for (const WorkTask& task : std::as_const(held)) {
        // One task at a time, each awaited before the next starts. A task whose command has been
        // approved since then runs at once, without a question.
        co_await runCommandJob(task, task.sessionID, now());
        if (!self)
            co_return;
        // If the command was asked about, m_pending now holds the task and keeps it in the list.
        // If not, the write after the loop drops it.
        m_resuming.remove(task.id);
    }
    keepAwaiting();
}

QCoro::Task<void> CommandJobs::runApproved(WorkTaskID task, WorkSessionID session)
{
    // Taken off the list before the run starts, so that a stop in the middle of the run does not
    // start the command a second time at the next launch.
    m_resuming.remove(task);
    keepAwaiting();
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager)
        co_return;
    // Only a task still waiting for the answer: one the user changed meanwhile is theirs.
    const std::optional<WorkTask> current = manager->task(task);
    if (!current || current->status != WorkTaskStatus::waiting)
        co_return;
    // No member is used after this await, so no check that the object still exists is needed here;
    // runCommandJob makes its own.
    co_await runCommandJob(*current, std::move(session), now());
}

} // namespace quillmar::runtime
