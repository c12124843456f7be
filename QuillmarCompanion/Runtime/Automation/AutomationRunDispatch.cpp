/*
 * Starts one automation run and gives back the id of the worker that serves it. spawnAutomationJob
 * passes the pack gate first and then hands the run to one path: a new box, a native worker, a
 * running worker or the cloud function. The boxed path stages files and the plan, records the
 * pending run with AutomationService and sleeps until that service answers through a continuation.
 * The native and running-worker paths send the task themselves through the worker's adapter.
 * Failures travel as exceptions to whoever awaits the run, and a path that needs this object after
 * a wait checks first that it still exists.
 */
#include "QuillmarCompanion/Runtime/Automation/AutomationRunDispatch.h"

#include "QuillmarCompanion/Runtime/Automation/AutomationService.h"
#include "QuillmarCompanion/AutomationSources/AttachmentSpool.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/AutomationPorts.h"
#include "QuillmarCompanion/Runtime/Ports/IAgentAdapter.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"

#include "QuillmarCore/Async/Wakeup.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Automation/RuntimePreference.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Text.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/FileReplace.h"
#include "models/Workers/Worker.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <optional>

#include <variant>

namespace quillmar::runtime {

namespace {

using automationkit::SelectedRuntime;

// Throws, so a caller that must return a value can end a branch here; inside a coroutine the error
// surfaces where the returned task is awaited.
[[noreturn]] void fail(const QString& sentence)
{
    throw AutomationEngineError::invalid(sentence);
}

// The given prompt, else the template, else the job name, trimmed; the template is chosen
// before trimming, so a blank one does not fall through to the job name.
QString taskText(const AutomationAction& action, const std::optional<QString>& prompt)
{
    // Being present is what decides, not having text: a prompt of two spaces gives an empty task
    // although a template exists. An empty task makes dispatchAutomationToWorker fail, while
    // dispatchAutomationNative returns its worker without a first turn.
    if (prompt)
        return text::trimmed(*prompt);
    if (action.promptTemplate)
        return text::trimmed(*action.promptTemplate);
    return text::trimmed(action.jobName);
}

// A run id as one folder name: its letters, digits, "-" and "_"; anything else becomes "_".
QString runFolderName(const QString& runID)
{
    // Characters are replaced one for one, so "a/b:1" becomes "a_b_1" and a letter outside ASCII
    // becomes "_". With no "/" left the result stays a single path component, and an empty id
    // still yields a folder name.
    QString name;
    for (const QChar c : runID)
        name.append(c.isLetterOrNumber() && c.unicode() < 128 ? c : (c == u'-' || c == u'_') ? c : QChar(u'_'));
    if (name.isEmpty() || name == u"." || name == u"..")
        return QStringLiteral("run");
    return name;
}

} // namespace

AutomationRunDispatch::AutomationRunDispatch(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {}

// Names the late-bound ports still missing. The service pointer, the cloud function, the spool
// folder and the box check are not listed, because the code tests those where it uses them.
QStringList AutomationRunDispatch::unboundPorts() const
{
    return unboundNames(m_deps.fleet, m_deps.stores, m_deps.status, m_deps.native, m_deps.packGate);
}

// The status line is optional here: while it is unbound the message is dropped and the run goes
// on.
void AutomationRunDispatch::setStatus(const QString& line)
{
    if (m_deps.status.isBound())
        m_deps.status->setStatusMessage(line);
}

// --- The job starter

QCoro::Task<WorkerID> AutomationRunDispatch::spawnAutomationJob(Automation automation, AutomationEvent event,
                                                                QString runID, std::optional<QString> prompt,
                                                                SelectedRuntime selected)
{
    // The weak pointer lives in the coroutine's own frame, so it can still be read after the
    // gate's wait even when this object is gone. Reading m_deps without that check would touch a
    // destroyed object.
    const QPointer<AutomationRunDispatch> self(this);
    co_await m_deps.packGate->requireHealthyPack(automation);
    if (!self)
        fail(kRuntimeGone.toString());
    // The last argument of the two boxed cases picks the engine: false for the Apple container
    // engine, true for Docker. The existing-worker case passes neither the event nor the run id
    // on, so attachments are not staged there.
    switch (selected.kind()) {
    case SelectedRuntime::Kind::container:
        co_return co_await dispatchAutomationContainer(std::move(automation), std::move(event), std::move(runID),
                                                       std::move(prompt), false);
    case SelectedRuntime::Kind::dockerContainer:
        co_return co_await dispatchAutomationContainer(std::move(automation), std::move(event), std::move(runID),
                                                       std::move(prompt), true);
    case SelectedRuntime::Kind::mac:
        co_return co_await dispatchAutomationNative(std::move(automation), std::move(runID), std::move(prompt));
    // The selection can name this kind without carrying a worker id, so the id is tested before it
    // is dereferenced.
    case SelectedRuntime::Kind::existingWorker:
        if (!selected.worker())
            fail(kWorkerGone.toString());
        co_return co_await dispatchAutomationToWorker(std::move(automation), *selected.worker(), std::move(prompt));
    case SelectedRuntime::Kind::cloud:
        break;
    }
    if (!m_deps.cloud)
        fail(kNoCloud.toString());
    // The function is copied into this coroutine's frame, so what it captured outlives the wait
    // even if the dispatch and its m_deps are destroyed meanwhile.
    const CloudDispatch cloud = m_deps.cloud;
    co_return co_await cloud(std::move(automation), std::move(event), std::move(runID), std::move(prompt),
                             selected.serverID());
}

// --- Boxed runs

QString AutomationRunDispatch::boxedWorkerName(const QString& jobName, const QString& runID)
{
    // A run id "3F2A-91BC" gives the ending "3f2a9". The same name keys the staging folder, the
    // pending run and the waiting continuation, so these must be built from one call's result.
    return Worker::nameSlug(jobName) + u'-' + runID.toLower().remove(u'-').left(5);
}

// Reduces a name from the event to one path component: "a/b/report.pdf" goes to the sanitiser as
// "report.pdf", and "docs/" has an empty last part and is refused.
std::optional<QString> AutomationRunDispatch::stagedName(const QString& attachmentName)
{
    const QString last = attachmentName.section(u'/', -1);
    if (last.isEmpty() || last == u"." || last == u"..")
        return std::nullopt;
    const QString name = automationsources::AttachmentSpool::sanitize(last);
    // The sanitiser's answer is tested again because this is the string that gets joined to the
    // staging folder; a name that turned empty or into a dot name must not become a path.
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/'))
        return std::nullopt;
    return name;
}

std::optional<QString> AutomationRunDispatch::spooledFile(const QString& spoolPath, const QString& spoolFolder)
{
    // A relative path would resolve against the process's working directory, so it is refused
    // before anything is looked up.
    if (spoolFolder.isEmpty() || !QDir::isAbsolutePath(spoolPath))
        return std::nullopt;
    // Both sides are resolved before they are compared, since a link or ".." could make a path
    // look inside the spool when it is not. canonicalFilePath gives an empty string for something
    // that does not exist, which is refused below.
    const QString folder = QFileInfo(spoolFolder).canonicalFilePath();
    const QFileInfo file(spoolPath);
    const QString resolved = file.canonicalFilePath();
    // The added "/" keeps a sibling out: with the folder "/data/spool", the file
    // "/data/spool-old/x" shares the prefix but not the separator.
    if (folder.isEmpty() || resolved.isEmpty() || !resolved.startsWith(folder + u'/'))
        return std::nullopt;
    const QFileInfo target(resolved);
    if (!target.isFile() || target.isSymLink())
        return std::nullopt;
    // The resolved path is returned, not the one given, so the copy reads the file that was
    // checked.
    return resolved;
}

// Copies what passes both checks and goes on after a refusal, so one bad attachment does not stop
// the run. The returned names end up in the prompt and in the worker's staged inputs.
QStringList AutomationRunDispatch::stageAttachments(const QList<EventAttachment>& attachments, const QString& staging)
{
    // Without a spool function the folder is empty, spooledFile then refuses each source, and the
    // run continues with nothing staged.
    const QString spool = m_deps.spoolFolder ? m_deps.spoolFolder() : QString();
    QStringList staged;
    for (const EventAttachment& attachment : attachments) {
        const std::optional<QString> name = stagedName(attachment.name);
        const std::optional<QString> source = spooledFile(attachment.spoolPath, spool);
        bool copied = false;
        if (name && source) {
            const QString destination = staging + u'/' + *name;
            // A link or file left there by an earlier run goes; the copy never follows one.
            QFile::remove(destination);
            copied = QFile::copy(*source, destination);
        }
        // The log tells a refused attachment apart from a copy that failed; the status line below
        // reports both in the same words.
        if (!name || !source)
            qCWarning(lcRuntime).noquote() << u"automation: an attachment named " + loggable(attachment.name)
                                                  + u" was refused: it is not a file of the attachment spool";
        if (copied) {
            // A later file of the same name replaces the earlier one.
            if (!staged.contains(*name))
                staged.append(*name);
            continue;
        }
        setStatus(kNotStaged + attachment.name);
    }
    return staged;
}

// Prepares the folder a box will mount, registers the run under the worker's name, queues the
// start and waits for its answer. The inbox is mounted when a file was staged or the action has a
// plan.
QCoro::Task<WorkerID> AutomationRunDispatch::dispatchAutomationContainer(Automation automation, AutomationEvent event,
                                                                         QString runID, std::optional<QString> prompt,
                                                                         bool docker)
{
    const QPointer<AutomationRunDispatch> self(this);
    // The service is a separate object that may go away on its own, so it has its own weak pointer
    // and is checked again after text recognition.
    const QPointer<AutomationService> service = m_deps.service;
    if (!service)
        fail(kRuntimeGone.toString());
    const AutomationAction& action = automation.action;
    const QString name = boxedWorkerName(action.jobName, runID);
    const QString staging = m_deps.stagingRoot + u'/' + name;
    QStringList mounts;
    QStringList staged;
    const QString inboxMount = staging + kInboxSuffix;

    if (!event.attachments.isEmpty()) {
        QDir().mkpath(staging);
        staged = stageAttachments(event.attachments, staging);
        // The prompt is extended only for files that really arrived. With no prompt given, the job
        // name opens the text, and the paths named are those inside the box, not the staging
        // folder on this computer.
        if (!staged.isEmpty()) {
            mounts.append(inboxMount);
            prompt = prompt.value_or(action.jobName) + u"\n\nThe triggering file(s) are in " + kContainerInbox
                     + u"/: " + staged.join(QStringLiteral(", "));
            QStringList readable;
            for (const QString& file : std::as_const(staged)) {
                if (AutomationService::isOCRCandidate(file, staging))
                    readable.append(file);
            }
            if (!readable.isEmpty()) {
                co_await service->ocrWithTimeLimit(staging, readable);
                if (!self || !service)
                    fail(kRuntimeGone.toString());
            }
        }
    }

    // The digest of the plan as written here is what the worker's plan must match: the box can
    // write its inbox once it starts, so the file is not trusted for itself.
    std::optional<QString> planDigest;
    // The digest is set only after a successful write. If the write fails, the warning is logged
    // and the run continues without a digest.
    if (action.plan) {
        QDir().mkpath(staging);
        const QByteArray planBytes = encodeJson(*action.plan);
        const QString planPath = staging + u'/' + kPlanFile;
        const paths::FileReplace written = paths::replaceFile(planPath, planBytes);
        if (written.written())
            planDigest = QString::fromLatin1(QCryptographicHash::hash(planBytes, QCryptographicHash::Sha256).toHex());
        else
            qCWarning(lcRuntime).noquote() << u"automation: the plan of " + loggable(name)
                                                  + u" was not written: " + written.sentence(planPath);
        // Attachments may already have added this mount, and a second entry would mount the same
        // folder at the same place twice.
        const bool mounted = std::any_of(mounts.cbegin(), mounts.cend(),
                                         [](const QString& mount) { return mount.endsWith(kInboxSuffix); });
        if (!mounted)
            mounts.append(inboxMount);
    }

    // Must come before the start is installed, because the registration claims its automation id,
    // run id and digest from this record by worker name.
    service->recordPendingAutomation(name, PendingAutomationRun{automation.id, runID, planDigest});

    // The answer lands here and wakes the dispatch on a later turn of the event loop.
    using Answer = AutomationSpawnContinuation::Answer;
    // The answer and the wakeup are shared with the continuation, which may outlive this
    // coroutine; the callback therefore captures them by value and not by reference into the
    // frame.
    const auto answer = std::make_shared<std::optional<Answer>>();
    const auto wakeup = std::make_shared<async::Wakeup>(this);
    const auto wait = std::make_shared<AutomationSpawnContinuation>([self, answer, wakeup](Answer given) {
        *answer = std::move(given);
        if (self)
            wakeup->wake();
    });
    const std::shared_ptr<const QString> launchPrompt =
        prompt ? std::make_shared<const QString>(*prompt) : std::shared_ptr<const QString>();
    // The automation is moved away here, and the reference action points into it, so neither may
    // be read below this call.
    service->installAutomationSpawn(wait, std::move(automation), name, launchPrompt,
                                    std::make_shared<const QStringList>(staged),
                                    docker ? sandbox::ContainerEngine::docker : sandbox::ContainerEngine::appleContainer,
                                    mounts);
    // The stored answer, not the wakeup, ends the loop: an answer already there skips the wait,
    // and a wakeup without one waits again.
    while (!*answer)
        co_await wakeup->changed();
    // The answer holds either the worker's id or the error, and the error is thrown on to the
    // awaiting caller.
    if (const WorkerID* worker = std::get_if<WorkerID>(&**answer))
        co_return *worker;
    throw std::get<AutomationEngineError>(**answer);
}

// --- An existing worker

QCoro::Task<WorkerID> AutomationRunDispatch::dispatchAutomationToWorker(Automation automation, WorkerID worker,
                                                                        std::optional<QString> prompt)
{
    const IFleet::Adapters& adapters = m_deps.fleet->adapters();
    const auto attached = adapters.constFind(worker);
    if (attached == adapters.cend() || !attached->adapter)
        fail(kWorkerGone.toString());
    // The shared pointer keeps the adapter alive through the send even if the worker leaves the
    // fleet meanwhile. After that wait the code uses locals only, so this path needs no weak
    // pointer to the dispatch.
    const std::shared_ptr<IAgentAdapter> adapter = attached->adapter;
    const QString task = taskText(automation.action, prompt);
    if (task.isEmpty())
        fail(kNoTask.toString());
    // The turn is announced before the send, since it may begin before the send returns. A failed
    // send takes the announcement back, or a later turn would be matched to it.
    const std::shared_ptr<sessions::SessionManager> sessions = m_deps.stores->sessions();
    if (sessions)
        sessions->expectTurn(sessions::SessionManager::ExpectedTurn::unattributed(), worker);
    std::optional<QString> failure;
    try {
        co_await adapter->send(task);
    } catch (const std::exception& error) {
        failure = messageOf(error);
    }
    if (failure) {
        if (sessions)
            sessions->dropLastExpectedTurn(worker);
        fail(kNotTasked + *failure);
    }
    co_return worker;
}

// --- Native runs

QString AutomationRunDispatch::nativeWorkerFolder(const QString& base, const QString& displayName, const QString& runID)
{
    return base + u'/' + Worker::nameSlug(displayName) + u'/' + runFolderName(runID);
}

QCoro::Task<WorkerID> AutomationRunDispatch::dispatchAutomationNative(Automation automation, QString runID,
                                                                      std::optional<QString> prompt)
{
    const QPointer<AutomationRunDispatch> self(this);
    const AutomationAction& action = automation.action;
    // A plan is refused before any folder is made. With the runtime set to automatic and a reason
    // from boxUnavailable, the sentence ends with that reason; with no reason known, or another
    // runtime set, the general sentence is used.
    if (action.plan) {
        // Set to Automatic or the sandbox, a box was wanted and could not start: the reason is
        // what the user can mend. Set elsewhere, the Flow is told where to set it.
        using Kind = RuntimePreference::Kind;
        const Kind wanted = automation.runtime.kind();
        const bool boxWanted = wanted == Kind::automatic || wanted == Kind::container || wanted == Kind::dockerContainer;
        const std::optional<QString> noBox =
            boxWanted && m_deps.boxUnavailable ? m_deps.boxUnavailable() : std::nullopt;
        fail(noBox ? kFlowNoBox + *noBox : kFlowNotNative.toString());
    }
    INativeAutomationStarts& native = *m_deps.native;
    const WorkerRecipe& recipe = action.recipe;
    const AgentProvider provider = native.providerFor(recipe.runtime, recipe.backend);

    // A job name of spaces would leave the worker nameless, so the recipe's runtime stands in,
    // both as the shown name and in the folder path.
    const QString displayName = text::trimmed(action.jobName).isEmpty() ? recipe.runtime : action.jobName;
    const QString folder = nativeWorkerFolder(native.nativeWorkspaceBase(), displayName, runID);
    // Success is confirmed by looking at the folder itself, because the agent's files and the
    // worker both depend on it.
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        fail(kNoFolder + u"the folder " + folder + u" could not be created");

    const QList<Skill> skills = native.skillsForStaging(action.skills, action.solutionID);
    QList<MCPServerLaunch> servers;
    // With neither servers nor skills there is nothing to write, so the step and its wait are
    // skipped and the worker starts with an empty server list.
    if (!action.mcpServers.isEmpty() || !skills.isEmpty()) {
        servers = co_await native.writeAgentFiles(recipe.runtime, action.mcpServers, skills, displayName, folder);
        if (!self)
            fail(kRuntimeGone.toString());
    }

    StringMap metadata{{kAutomationIDKey.toString(), automation.id}, {kRunIDKey.toString(), runID}};
    if (!action.solutionID.isEmpty())
        metadata.insert(kSolutionIDKey.toString(), action.solutionID);

    // A provider not in this set is refused, so a new one has to be added here before it can be
    // started natively.
    static const QSet<AgentProvider> started{AgentProvider::claudeCode, AgentProvider::codexCLI, AgentProvider::openCode,
                                             AgentProvider::geminiCLI,  AgentProvider::grok,     AgentProvider::pi,
                                             AgentProvider::acp};
    if (!started.contains(provider))
        fail(recipe.runtime + kNotNative);

    NativeAutomationStart start{.provider = provider,
                                .name = displayName,
                                .role = kRole.toString(),
                                .folder = folder,
                                .runtime = recipe.runtime,
                                .backend = recipe.backend,
                                .servers = std::move(servers),
                                .metadata = std::move(metadata)};
    const std::optional<WorkerID> id = co_await m_deps.native->start(std::move(start));
    if (!self)
        fail(kRuntimeGone.toString());
    if (!id)
        fail(kNativeFailed.toString());

    // From here the worker exists, so the run no longer fails: without a task or an adapter its id
    // is returned as it is.
    const QString first = taskText(action, prompt);
    const IFleet::Adapters& adapters = m_deps.fleet->adapters();
    const auto attached = adapters.constFind(*id);
    if (first.isEmpty() || attached == adapters.cend() || !attached->adapter)
        co_return *id;
    const std::shared_ptr<IAgentAdapter> adapter = attached->adapter;
    const std::shared_ptr<sessions::SessionManager> sessions = m_deps.stores->sessions();
    if (sessions)
        sessions->expectTurn(sessions::SessionManager::ExpectedTurn::unattributed(), *id);
    bool sent = true;
    try {
        // Unlike the running-worker path, a failed send is logged and the worker's id is still
        // returned. The expected turn is withdrawn below so that it cannot match a later one.
        co_await adapter->send(first);
    } catch (const std::exception& error) {
        sent = false;
        qCWarning(lcRuntime).noquote() << u"automation: the first prompt to worker " + id->description()
                                              + u" could not be sent: " + loggable(messageOf(error));
    }
    if (!sent && sessions)
        sessions->dropLastExpectedTurn(*id);
    co_return *id;
}

namespace {

// A free coroutine with parameters by value: its frame owns the weak pointer and the arguments, so
// they last until it ends.
QCoro::Task<WorkerID> spawnJobOf(QPointer<AutomationRunDispatch> dispatch, Automation automation,
                                 AutomationEvent event, QString runID, std::optional<QString> prompt,
                                 SelectedRuntime selected)
{
    if (!dispatch)
        fail(AutomationRunDispatch::kRuntimeGone.toString());
    co_return co_await dispatch->spawnAutomationJob(std::move(automation), std::move(event), std::move(runID),
                                                    std::move(prompt), std::move(selected));
}

} // namespace

std::function<QCoro::Task<WorkerID>(Automation, AutomationEvent, QString, std::optional<QString>, SelectedRuntime)>
spawnJobThrough(QPointer<AutomationRunDispatch> dispatch)
{
    // The lambda is not a coroutine itself. If it were, its capture would live in the function
    // object and could be destroyed while the job is still suspended.
    return [dispatch](Automation automation, AutomationEvent event, QString runID, std::optional<QString> prompt,
                      SelectedRuntime selected) {
        return spawnJobOf(dispatch, std::move(automation), std::move(event), std::move(runID), std::move(prompt),
                          std::move(selected));
    };
}

} // namespace quillmar::runtime

#include "moc_AutomationRunDispatch.cpp"
