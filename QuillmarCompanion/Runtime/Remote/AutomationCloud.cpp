// An automation run's worker on a registered host: whether the run can go to a machine with
// no shared disk (its files as inline text, a captured page by reference, no multi-step
// Flow), the host, the start through the remote spawn with the job's skills and the result
// skill, and the wait for the worker's registration, answered exactly once.
//
// The dispatch waits on a one-shot continuation kept with the automation runs under the
// worker's name; the registration, a failed start and the end of the 600 s wait each take it
// out of that map first and answer it only when they found it, so later parties do nothing;
// the start and the wait answer only their own dispatch, never a later one of the same name.
// The start and the wait are tasks nobody awaits; both hold this service weakly, and the wait
// ends unanswered at the program's stop.
//
// Where it is stricter than the plain recipe: a trigger file and the host's key are read only
// as regular files, never through a link (a FIFO cannot hang the read either), the key at most
// 64 KiB; the page address is logged cut and without control characters.

#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"

#include "QuillmarCompanion/Runtime/Ports/AutomationPorts.h"
#include "QuillmarCompanion/Runtime/Ports/ISkillCatalog.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Support/RemoteInboxDelivery.h"
#include "QuillmarCompanion/Runtime/Support/WorkerFiles.h"

#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/Async/Wakeup.h"

#include "models/Automation/AutomationEvent.h"
#include "models/AutomationRules/Automation.h"
#include "models/Coding/Text.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/RegularFile.h"
#include "models/Runtime/RuntimeHostHealth.h"
#include "models/Runtime/SSHKeyPath.h"

#include <QPointer>

#include <algorithm>

namespace quillmar::runtime {

namespace {

constexpr qsizetype kAutomationCloudSlugLength = 40;
constexpr qsizetype kAutomationCloudRunIDLength = 5;
constexpr QStringView kAutomationCloudCaptureType = u"browser.capture.received";
constexpr QStringView kAutomationCloudFileCarrying = u" \u2014 use Automatic or the sandbox for file-carrying automations";
constexpr QStringView kAutomationCloudMultiStep =
    u"this Flow has more than one step, and steps only hand off to each other in a box on this computer today "
    u"\u2014 use Automatic or the sandbox for multi-step Flows";
constexpr QStringView kAutomationCloudNotUsable = u" isn't a verified, usable machine right now";
constexpr QStringView kAutomationCloudNoMachine = u"no verified machine is usable right now";
constexpr QStringView kAutomationCloudNoStart = u"the machine couldn't start a worker (see status)";
constexpr QStringView kAutomationCloudNoClause = u"it couldn't start a worker";
constexpr QStringView kAutomationCloudNeverRegistered = u"the cloud worker never registered (10 min)";
constexpr QStringView kAutomationCloudNotSetUp = u"automations on remote machines aren't set up in this run";

// The captured page's address when the event is a browser capture whose data names one.
std::optional<QString> automationCloudPageAddress(const AutomationEvent& event)
{
    if (event.type != kAutomationCloudCaptureType)
        return std::nullopt;
    const JSONValue::Object* data = event.data.objectValue();
    if (!data)
        return std::nullopt;
    const auto url = data->constFind(QStringLiteral("url"));
    if (url == data->cend())
        return std::nullopt;
    const QString* text = url->stringValue();
    if (!text || text::isBlank(*text))
        return std::nullopt;
    return *text;
}

} // namespace

// What the start task is given.
struct RemoteCloudService::AutomationCloudStart {
    Automation automation;
    QString name;
    VerifiedRuntimeHost host;
    std::optional<QString> prompt;
    std::optional<QString> pageNote;
    QMap<QString, QString> inboxFiles;
    LaunchIntent intent;
    std::shared_ptr<AutomationSpawnContinuation> wait;
};

QString RemoteCloudService::automationCloudWorkerName(const QString& jobName, const QString& runID)
{
    QString run = runID.toLower();
    run.remove(u'-');
    return text::slug(jobName, kAutomationCloudSlugLength, QStringLiteral("job")) + u'-'
           + run.left(kAutomationCloudRunIDLength);
}

QCoro::Task<WorkerID> RemoteCloudService::dispatchAutomationCloud(Automation automation, AutomationEvent event,
                                                                  QString runID, std::optional<QString> prompt,
                                                                  std::optional<QString> serverID)
{
    const QPointer<RemoteCloudService> self(this);
    const AutomationCloudPorts ports = m_automationCloud;
    if (!ports.recordRun || !ports.forgetRun || !ports.storeWait || !ports.takeWait || !ports.jobs || !ports.skills
        || !m_deps.launch)
        throw AutomationEngineError::invalid(kAutomationCloudNotSetUp.toString());

    // The trigger files travel as text, or a captured page by its address, or the run stays.
    QMap<QString, QString> inboxFiles;
    std::optional<QString> pageNote;
    if (!event.attachments.isEmpty()) {
        QList<RemoteInboxDelivery::InboxFile> files;
        for (const EventAttachment& attachment : std::as_const(event.attachments)) {
            if (std::optional<QByteArray> bytes = paths::readRegularFile(attachment.spoolPath))
                files.append(RemoteInboxDelivery::InboxFile{attachment.name, std::move(*bytes)});
        }
        RemoteInboxDelivery::Verdict verdict = RemoteInboxDelivery::verdict(files, RemoteInboxDelivery::byteLimit);
        if (verdict.kind == RemoteInboxDelivery::Verdict::Kind::deliver) {
            inboxFiles = std::move(verdict.files);
        } else if (const std::optional<QString> url = automationCloudPageAddress(event)) {
            pageNote = u"The page couldn't be sent to this machine (" + verdict.reason + u"). Fetch it yourself from "
                       + *url + u'.';
            qCInfo(lcRuntime).noquote() << u"cloud dispatch: sending " + loggable(*url) + u" by reference \u2014 "
                                               + verdict.reason;
        } else {
            throw AutomationEngineError::invalid(verdict.reason + kAutomationCloudFileCarrying);
        }
    }

    if (automation.action.plan)
        throw AutomationEngineError::invalid(kAutomationCloudMultiStep.toString());

    const bool named = serverID && !serverID->isEmpty();
    const std::optional<VerifiedRuntimeHost> host = remoteHostForTarget(RuntimePreference::cloud(serverID));
    if (!host)
        throw AutomationEngineError::invalid(named ? QString(*serverID + kAutomationCloudNotUsable)
                                                   : kAutomationCloudNoMachine.toString());

    const QString name = automationCloudWorkerName(automation.action.jobName, runID);
    ports.recordRun(name, automation.id, runID);

    LaunchIntent intent;
    if (!automation.action.solutionID.isEmpty())
        intent.solutionID = automation.action.solutionID;
    intent.runtimePreference = RuntimePreference::cloud(serverID);
    intent.sourceSurface = LaunchSurface::automation;

    // The answer lands here and wakes the dispatch on a later turn of the event loop; once
    // this service is gone nothing wakes it.
    using Answer = AutomationSpawnContinuation::Answer;
    const auto answer = std::make_shared<std::optional<Answer>>();
    const auto wakeup = std::make_shared<async::Wakeup>(this);
    const auto wait = std::make_shared<AutomationSpawnContinuation>([self, answer, wakeup](Answer given) {
        *answer = std::move(given);
        if (self)
            wakeup->wake();
    });
    ports.storeWait(name, wait);
    AutomationCloudStart start{
        .automation = std::move(automation),
        .name = name,
        .host = *host,
        .prompt = std::move(prompt),
        .pageNote = std::move(pageNote),
        .inboxFiles = std::move(inboxFiles),
        .intent = std::move(intent),
        .wait = wait,
    };
    m_deps.launch(QStringLiteral("cloud automation start"), startAutomationCloudWorker(std::move(start)));
    if (self)
        m_deps.launch(QStringLiteral("cloud automation registration wait"),
                      expireAutomationCloudWait(name, wait, m_automationCloudStop.source.token(), ports.stop));

    while (!*answer)
        co_await wakeup->changed();
    if (const WorkerID* worker = std::get_if<WorkerID>(&**answer))
        co_return *worker;
    throw std::get<AutomationEngineError>(**answer);
}

QCoro::Task<void> RemoteCloudService::startAutomationCloudWorker(AutomationCloudStart start)
{
    const QPointer<RemoteCloudService> self(this);
    const AutomationCloudPorts ports = m_automationCloud;
    const HostSpawnPorts hostPorts = m_deps.hostSpawns;
    const AutomationAction& action = start.automation.action;
    std::optional<QString> clause;
    try {
        // The action's own skills first, a catalog skill of the job's solution only when its id
        // is new, then the result skill.
        const std::optional<Solution> solution = co_await ports.jobs->solutionOfJob(action.jobID);
        if (!self)
            co_return;
        QList<Skill> catalog;
        if (solution) {
            catalog = co_await ports.skills->catalogSkills(solution->skillIDs);
            if (!self)
                co_return;
        }
        QList<Skill> skills = action.skills;
        for (const Skill& skill : std::as_const(catalog)) {
            const bool known = std::any_of(action.skills.cbegin(), action.skills.cend(),
                                           [&skill](const Skill& own) { return own.id == skill.id; });
            if (!known)
                skills.append(skill);
        }
        skills = ensureResultSkill(skills, ports.skills->builtInSkills());

        std::optional<QString> prompt = start.prompt;
        if (start.pageNote)
            prompt = prompt && !prompt->isEmpty() ? QString(*prompt + u"\n\n" + *start.pageNote) : *start.pageNote;

        const std::shared_ptr<IRemoteSpawn> remote = hostPorts.remote;
        const std::optional<QString> key = readHostKey(SSHKeyPath::expand(start.host.identityFile));
        if (!key) {
            if (hostPorts.status)
                hostPorts.status->setStatusMessage(u"Couldn't read the SSH key at " + start.host.identityFile + u'.');
            // A clause an earlier start left is what this failure says.
            if (remote)
                clause = remote->takeLastRemoteFailureClause();
        } else if (remote) {
            RemoteWorkerStart onHost;
            onHost.server = RemoteServerConfig{start.host.address, start.host.port, start.host.user, *key};
            onHost.recipe = action.recipe;
            onHost.name = start.name;
            onHost.mcpServers = action.mcpServers;
            onHost.skills = std::move(skills);
            onHost.prompt = std::move(prompt);
            onHost.intent = start.intent;
            onHost.runtimeHostID = start.host.name();
            onHost.cloudBox = false;
            onHost.workspaceFiles = start.inboxFiles;
            const bool started = co_await remote->spawnOnServer(std::move(onHost));
            if (!self)
                co_return;
            if (!started) {
                clause = remote->takeLastRemoteFailureClause();
                if (clause && clause->isEmpty())
                    clause = std::nullopt;
            }
            if (hostPorts.hosts) {
                const RuntimeHostSignal signal = started ? RuntimeHostSignal::launched()
                                                         : RuntimeHostSignal::failed(clause.value_or(
                                                               kAutomationCloudNoClause.toString()));
                hostPorts.hosts->record(start.host.name(), signal, m_deps.basics.clock.now());
            }
            if (started)
                co_return;
        }
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"cloud dispatch: the worker " + loggable(start.name)
                                              + u" did not start: " + messageOf(error);
    }
    if (!self)
        co_return;
    failAutomationCloudWait(start.name, start.wait,
                            clause && !clause->isEmpty() ? *clause : kAutomationCloudNoStart.toString());
}

QCoro::Task<void> RemoteCloudService::expireAutomationCloudWait(QString name,
                                                               std::shared_ptr<AutomationSpawnContinuation> wait,
                                                               async::CancellationToken gone,
                                                               async::CancellationToken stop)
{
    const QPointer<RemoteCloudService> self(this);
    // Ended by this service going or by the program's stop, whichever comes first.
    const async::CancellationSource ending(gone);
    const async::CancellationRegistration stopping = stop.onCancelled([ending] { ending.cancel(); });
    try {
        co_await async::sleepFor(m_deps.basics.clock, kAutomationCloudRegistrationWait, ending.token());
    } catch (...) {
        // Cancelled: nothing is answered.
        co_return;
    }
    if (!self)
        co_return;
    failAutomationCloudWait(name, wait, kAutomationCloudNeverRegistered.toString());
}

void RemoteCloudService::failAutomationCloudWait(const QString& name,
                                                 const std::shared_ptr<AutomationSpawnContinuation>& wait,
                                                 const QString& sentence)
{
    const AutomationCloudPorts& ports = m_automationCloud;
    if (!ports.takeWait)
        return;
    const std::shared_ptr<AutomationSpawnContinuation> taken = ports.takeWait(name);
    if (!taken)
        return;
    // A later dispatch of the same name waits there now: it is not this one's to answer.
    if (taken != wait) {
        if (ports.storeWait)
            ports.storeWait(name, taken);
        return;
    }
    if (ports.forgetRun)
        ports.forgetRun(name);
    wait->resume(AutomationEngineError::invalid(sentence));
}

} // namespace quillmar::runtime
