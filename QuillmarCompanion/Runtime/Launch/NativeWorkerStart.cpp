// The start of the phone's worker from a recipe on this Mac, outside any container, and the
// computer-use decision it and the other starts ask.

#include "QuillmarCompanion/Runtime/Launch/NativeStarts.h"

#include "QuillmarCompanion/Runtime/Ports/ITagLaunchedWorkers.h"
#include "QuillmarCompanion/Runtime/Support/AgentDiscovery.h"
#include "QuillmarCompanion/Runtime/Launch/ComputerUseStaging.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Launch/LocalWorkerRequest.h"
#include "QuillmarCompanion/Runtime/Support/McpConfig.h"
#include "QuillmarCompanion/Runtime/Launch/WorkerAttach.h"
#include "QuillmarCompanion/Runtime/Support/WorkerFiles.h"
#include "QuillmarCompanion/Runtime/Support/WorkerNames.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Launch/WorkerNotebook.h"
#include "QuillmarCompanion/Runtime/Ports/IBuiltInSkills.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Ports/IAnswerSources.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Ports/IStartupState.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"

#include "adapters/Terminal/TerminalInbox.h"

#include "models/Catalog/AgentCatalog.h"
#include "models/Catalog/MCPRegistry.h"
#include "models/Coding/Text.h"
#include "models/Workers/Worker.h"

#include <QDir>
#include <QSet>
#include <QPointer>

#include <algorithm>

namespace quillmar::runtime {

namespace {

using terminal::TerminalInbox;

// Matched in the intent's spawn metadata against the exact text "true"; an absent key or another
// value, "True" among them, starts the worker without computer use.
const QString kComputerUseKey = QStringLiteral("computerUse");
const QString kInboxFolderName = QStringLiteral("inbox");
const QString kOutboxFolderName = QStringLiteral("outbox");

// The catalog option's provider for the runtime and backend, else the runtime's own.
AgentProvider providerOf(const QString& runtime, const std::optional<QString>& backend)
{
    const std::optional<AgentOption> option = AgentCatalog::option(runtime, backend);
    return option ? option->provider : providerForRuntime(runtime);
}

// Asked just before the provider's start, when the folder, the notes and the agent's files are
// already in place. A provider outside the set therefore ends as a failed start, with its notes
// withdrawn.
bool hasNativeStart(AgentProvider provider)
{
    static const QSet<AgentProvider> started{AgentProvider::claudeCode, AgentProvider::acp,       AgentProvider::codexCLI,
                                             AgentProvider::openCode,   AgentProvider::geminiCLI, AgentProvider::grok,
                                             AgentProvider::pi};
    return started.contains(provider);
}

// An earlier folder set aside when it holds anything, then the folder made; failures only logged, as the
// writes into it then fail and are logged themselves.
void prepareBox(const QString& folder)
{
    const QFileInfo info(folder);
    try {
        // `exists` follows a symbolic link, so a link whose target is gone reads as missing; the
        // second test sends that case to be set aside too.
        if (info.exists() || info.isSymLink())
            setAsideNonEmptyFolder(folder);
    } catch (const Error& error) {
        qCWarning(lcRuntime).noquote() << u"native: an earlier " + QFileInfo(folder).fileName()
                                              + u" couldn't be set aside: " + error.message();
    }
    // `mkpath` also succeeds on a folder that is already there, so an empty one left in place
    // passes without a warning.
    if (!QDir().mkpath(folder))
        qCWarning(lcRuntime).noquote() << u"native: the folder " + QFileInfo(folder).fileName()
                                              + u" couldn't be made";
}

// Writes the attachment under its safe name in the inbox; the name it was written under, or
// none (logged).
std::optional<QString> stageAttachment(const QString& inbox, const SpawnAttachment& attachment,
                                       const QString& workerName)
{
    QString reason;
    try {
        TerminalInbox::Destination destination =
            TerminalInbox::createUniqueDestination(inbox, TerminalInbox::safeFileName(attachment.name));
        // A short write fails the size comparison, and the flush brings out an error still waiting
        // in the buffer, such as a full disk, while it can still be reported.
        if (destination.file->write(attachment.data) == attachment.data.size() && destination.file->flush()) {
            destination.file->close();
            // The name is read back from the path made, as a second attachment of the same safe
            // name may have been given another one.
            return QFileInfo(destination.path).fileName();
        }
        // The error text is taken before the close, which can reset it; the partial file is then
        // deleted so that the agent doesn't find a cut-off attachment in its inbox.
        reason = destination.file->errorString();
        destination.file->close();
        QFile::remove(destination.path);
    } catch (const Error& error) {
        reason = error.message();
    }
    qCCritical(lcRuntime).noquote() << u"native: couldn't stage " + loggable(attachment.name) + u" for "
                                           + loggable(workerName) + u": " + reason;
    return std::nullopt;
}

QString failureClause(const ComputerUseBlock& block)
{
    // No default branch, so a compiler that checks enum switches can point out a new kind.
    // `noGate` leaves the switch for the closing sentence, which also answers a value outside the
    // enum.
    switch (block.kind) {
    case ComputerUseBlock::Kind::peekaboo:
        return QStringLiteral("this computer isn't ready to be driven yet");
    case ComputerUseBlock::Kind::agentUnsupported:
        return block.agent + u" can't be given the keyboard";
    case ComputerUseBlock::Kind::notWritten:
        return u"Quillmar couldn't add computer use to " + block.file;
    case ComputerUseBlock::Kind::noGate:
        break;
    }
    return QStringLiteral("Quillmar couldn't gate the actions");
}

// The launch notes one start filed under its worker's key, withdrawn again when it fails.
struct FiledNotes {
    // The hint, contract, inbox names, intent and execution are filed under this slug of the
    // worker's name; the inbox and outbox are filed under the full name below. Withdrawing a note
    // needs the same one it was filed with.
    QString key;
    QString workerName;
    // A flag is set once its note is filed, so a withdrawal leaves alone what this start did not
    // put there.
    bool hint = false;
    bool contract = false;
    bool inboxNames = false;
    bool inbox = false;
    bool outbox = false;
    bool intent = false;
    bool execution = false;

    void withdraw(LaunchService& launch) const
    {
        // The generic parameter lets one lambda serve the differently typed maps, as each edit
        // hands over its own.
        const auto remove = [&](auto& byName) { byName.remove(key); };
        if (hint)
            launch.editPendingSessionHintByName(remove);
        if (contract)
            launch.editPendingNativeContractByName(remove);
        if (inboxNames)
            launch.editPendingInboxNamesByName(remove);
        if (intent)
            launch.editPendingIntentByName(remove);
        if (execution)
            launch.editPendingExecutionByName(remove);
        // Taking the folder is what removes the entry; the path it returns isn't needed.
        if (inbox)
            (void)launch.takePendingInbox(workerName);
        if (outbox)
            (void)launch.takePendingOutbox(workerName);
        qCInfo(lcRuntime).noquote() << u"native: the start of " + loggable(workerName)
                                           + u" failed; its launch notes were withdrawn, its folder stays";
    }
};

} // namespace

// Decides in two passes over one reading of the readiness and endpoint, so the passes differ in
// the program alone. The `runtime::` prefix is needed: without it the name would find this member,
// not the free function.
ComputerUseStaging NativeStarts::stageComputerUse(const QString& workerName, const QString& agent)
{
    const std::optional<computeruse::PeekabooHost::Readiness> readiness = m_deps.startup->peekabooReadiness();
    const std::optional<bridgewrap::BridgeWrap::Endpoint> endpoint = m_deps.gateways->bridgeWrapEndpoint(workerName);
    // The program is looked for only when everything else allows computer use.
    const ComputerUseStaging staged =
        runtime::stageComputerUse(agent, readiness, endpoint, MCPRegistry::servers(), std::nullopt);
    // A block found without the program is the answer as it stands, and the search for the program
    // is spared.
    if (!staged.isReady())
        return staged;
    return runtime::stageComputerUse(agent, readiness, endpoint, MCPRegistry::servers(), screenToolExecutable());
}

bool NativeStarts::folderHeld(const QString& folder) const
{
    // The added slash keeps neighbours apart: for "/w/Ana", "/w/Ana/inbox" lies within and "/w/Ana
    // 2/inbox" does not. Paths are compared as text, so links aren't resolved and letter case
    // counts.
    const auto within = [&folder](const QString& path) { return path == folder || path.startsWith(folder + u'/'); };
    const auto anyWithin = [&within](const auto& folders) {
        return std::any_of(folders.cbegin(), folders.cend(), within);
    };
    const WorkerDirectory& directory = m_deps.fleet->directory();
    const LaunchService& launch = *m_deps.launch;
    // The directory knows the listed workers; the pending maps cover a start that has filed its
    // boxes but whose worker isn't listed yet.
    return anyWithin(directory.inboxByID()) || anyWithin(directory.outboxByID())
           || anyWithin(launch.pendingInboxByName()) || anyWithin(launch.pendingOutboxByName());
}

QCoro::Task<bool> NativeStarts::startNativeWorker(WorkerRecipe recipe, std::optional<QString> name,
                                                  StringMap credentials, QList<MCPServer> mcpServers,
                                                  QList<Skill> skills, std::optional<QString> prompt,
                                                  LaunchIntent intent, std::optional<QString> requestName,
                                                  std::optional<ExecutionSummary> execution)
{
    // Becomes null if this object is destroyed during a wait. It has to be tested after a
    // `co_await` before a member or port is used again; the last wait needs no test, as nothing of
    // this object is used after it.
    QPointer<NativeStarts> self(this);
    LaunchService& launch = *m_deps.launch;

    // 1. and 2. The runtime (a computer-use request may reroute it) and its provider.
    const bool computerUse = intent.spawnMetadata.value(kComputerUseKey) == u"true";
    // The runtime actually started, which may be changed below; `recipe.runtime` stays as the
    // phone asked for it.
    QString runtime = recipe.runtime;
    if (computerUse) {
        const std::optional<AgentOption> option = AgentCatalog::option(recipe.runtime, recipe.backend);
        const std::optional<ComputerUseHarness> harness =
            option ? AgentCatalog::computerUseHarness(*option) : std::nullopt;
        // With no catalog option or no harness the runtime stays as it is, and the computer-use
        // staging further down decides whether the start is refused. A harness implies an option,
        // so reading the option's name here holds.
        if (harness && harness->runtime != recipe.runtime) {
            setStatus(option->name + u" with computer use runs through Claude Code \u2014 its own harness "
                      + u"doesn't drive the keyboard yet.");
            runtime = harness->runtime;
        }
    }
    // Looked up after any reroute, so that the provider belongs to the runtime that will run and
    // not to the one requested.
    const AgentProvider provider = providerOf(runtime, recipe.backend);

    // 3. and 4. The worker's name, key and folder. A folder another worker holds (a listed one,
    // or one whose start is under way) is not shared: the name goes on to "<name> 2", "… 3".
    // A folder no worker holds any more is this name's again, its notebook with it.
    const QString requested = name ? text::trimmed(*name) : QString();
    const QString base = launch.nativeWorkspaceBase();
    // A blank name falls back to the recipe's role: "  " with the role "Engineer" tries
    // "Engineer". There is no wait between this choice and the filing of the outbox, so a second
    // start of the same name finds the folder held and moves on.
    const QString workerName =
        freshWorkerName(requested.isEmpty() ? recipe.role : requested, [&](const QString& candidate) {
            // The candidate is mapped exactly as `folderName` is below, so "A/B" and "A_B" compete
            // for the one folder "A_B". The two mappings have to change together.
            return folderHeld(base + u'/' + QString(candidate).replace(u'/', u'_'));
        });
    const QString key = Worker::nameSlug(workerName);
    const QString folderName = QString(workerName).replace(u'/', u'_');
    const QString shownName = WorkerAttach::statusLine(workerName);
    // Tested before a folder is made or a note filed, so a refusal here has nothing to undo.
    if (!isOwnFolderName(folderName)) {
        qCWarning(lcRuntime).noquote() << u"native: the worker name " + loggable(workerName)
                                              + u" gives no folder name of its own";
        setStatus(u"Couldn't create the folder for " + shownName + u": the name gives no folder name of its own.");
        co_return false;
    }
    const QString folder = base + u'/' + folderName;
    if (const CreatedFolder created = createWorkerFolder(folder); !created.error.isEmpty()) {
        setStatus(u"Couldn't create the folder for " + shownName + u": " + created.error);
        co_return false;
    }
    // From here on notes get filed, so a refusal or failed start has to withdraw them before it
    // returns.
    FiledNotes filed{.key = key, .workerName = workerName};

    // 5. What the phone sent ahead under the request's name.
    const QString inbox = folder + u'/' + kInboxFolderName;
    // Without a request name nothing was sent ahead under one, and the inbox is neither made nor
    // filed.
    if (requestName) {
        const QString requestKey = Worker::nameSlug(*requestName);
        std::optional<PendingSessionHint> hint;
        // The test matters because taking a missing key would yield a default hint, which would
        // then be filed for the worker as if the phone had sent it.
        if (launch.pendingSessionHintByName().contains(requestKey))
            launch.editPendingSessionHintByName([&](LaunchService::SessionHintsByName& byName) {
                // Taken before it is inserted, so the move also holds when both names give the
                // same key: the hint is lifted out and put back.
                hint = byName.take(requestKey);
                byName.insert(key, *hint);
            });
        filed.hint = hint.has_value();
        QList<SpawnAttachment> attachments;
        if (launch.pendingAttachmentsByName().contains(requestKey))
            launch.editPendingAttachmentsByName(
                [&](LaunchService::AttachmentsByName& byName) { attachments = byName.take(requestKey); });
        // Has to come before the staging, or the files just written would themselves be set aside
        // with the earlier ones.
        prepareBox(inbox);
        QStringList staged;
        for (const SpawnAttachment& attachment : std::as_const(attachments)) {
            // An attachment that couldn't be written is left out of the names and does not stop
            // the start.
            if (const std::optional<QString> written = stageAttachment(inbox, attachment, workerName))
                staged.append(*written);
            // Matched on the name the phone gave and filed from the bytes in memory, so the
            // contract reaches the registration even when its file couldn't be written. Of two
            // such attachments the later replaces the earlier.
            if (attachment.name == kContractFileName) {
                launch.editPendingNativeContractByName(
                    [&](LaunchService::NativeContractsByName& byName) { byName.insert(key, attachment.data); });
                filed.contract = true;
            }
        }
        if (!staged.isEmpty()) {
            launch.editPendingInboxNamesByName(
                [&](LaunchService::InboxNamesByName& byName) { byName.insert(key, staged); });
            filed.inboxNames = true;
        }
        launch.setPendingInbox(workerName, inbox);
        filed.inbox = true;
    }

    // 6. to 8. The outbox, the intent and the placement.
    const QString outbox = folder + u'/' + kOutboxFolderName;
    prepareBox(outbox);
    // Filed for every start that gets this far, so it marks the folder as held even when there was
    // no request name and hence no inbox.
    launch.setPendingOutbox(workerName, outbox);
    filed.outbox = true;
    // Trimming serves the test for blankness; the intent keeps the prompt's text as it was given.
    if (prompt && !text::trimmed(*prompt).isEmpty()) {
        launch.editPendingIntentByName([&](LaunchService::IntentsByName& byName) { byName.insert(key, *prompt); });
        filed.intent = true;
    }
    if (execution) {
        launch.editPendingExecutionByName(
            [&](LaunchService::ExecutionsByName& byName) { byName.insert(key, *execution); });
        filed.execution = true;
    }

    // 9. and 10. The skills to stage, and the screen tool's server.
    const IBuiltInSkills& builtIns = m_deps.builtInSkills ? *m_deps.builtInSkills : launch.builtInSkills();
    const QList<Skill> staging =
        launch.ports().skillPacks->skillsForStaging(ensureResultSkill(skills, builtIns), intent.solutionID);
    if (computerUse) {
        // Asked about the rerouted runtime, the one that will start, since it is that agent which
        // has to take the server.
        const ComputerUseStaging staged = stageComputerUse(workerName, runtime);
        if (staged.block) {
            setStatus(staged.block->message());
            m_lastFailureClause = failureClause(*staged.block);
            filed.withdraw(launch);
            co_return false;
        }
        // Joins the requested servers so that it is written with them. It also keeps the list from
        // being empty, so the step below runs even for a worker with no other servers or skills.
        mcpServers.append(*staged.server);
    }

    // 11. The agent's MCP and skill files.
    const AgentEnvironment admitted = admittedCredentials(credentials);
    QList<MCPServerLaunch> admittedServers;
    if (!mcpServers.isEmpty() || !staging.isEmpty()) {
        // A copy, because it is moved into the call while `admitted` is needed again for the
        // provider's start.
        AgentEnvironment entries = admitted;
        const AgentEnvironment environment = co_await launch.workerLaunchEnvironment(std::move(entries));
        if (!self)
            co_return false;
        // Read after the wait, so the files get the endpoint as it is at the moment they are
        // written.
        const std::optional<bridgewrap::BridgeWrap::Endpoint> endpoint = m_deps.gateways->bridgeWrapEndpoint(workerName);
        AgentConfigFiles files = agentConfigFiles(runtime, mcpServers, staging, environment, true, endpoint, folder);
        writeAgentConfigFiles(files.files, folder);
        admittedServers = std::move(files.servers);
    }

    // 12. to 14. The notebook, and the memory of this work.
    const QString notebookInstruction = prepareNotebook(folder);
    std::optional<WorkSessionID> caseID;
    // Looked up under the worker's own key, to which a hint from the request was moved above. The
    // session id is copied out before the next wait, as the iterator might not outlast a change to
    // the map.
    if (const auto hint = launch.pendingSessionHintByName().constFind(key);
        hint != launch.pendingSessionHintByName().cend())
        caseID = hint->sessionID;
    IMemoryContext& memory = *m_deps.memory;
    std::optional<QString> solutionID = intent.solutionID;
    const std::optional<QString> memoryText = co_await memory.workerMemoryContext(std::move(solutionID), caseID);
    if (!self)
        co_return false;
    QString memoryInstruction;
    // Memory is optional: with no text, or when its file can't be staged, the worker starts
    // without the instruction.
    if (memoryText) {
        try {
            const QString memoryFile = stageMemoryFile(folder, *memoryText);
            memoryInstruction = MemoryWake::instructions(memoryFile, inbox, false);
        } catch (const Error& error) {
            qCCritical(lcRuntime).noquote() << u"native: couldn't stage " + kMemoryFileName + u" for "
                                                   + loggable(workerName) + u": " + error.message();
        }
    }

    // 15. to 17. The provider's start.
    StringMap metadata = intent.spawnMetadata;
    // Inserted last, so the intent's own solution replaces an entry of the same key in the spawn
    // metadata.
    if (intent.solutionID)
        metadata.insert(kSolutionIDKey.toString(), *intent.solutionID);
    std::optional<WorkerID> id;
    if (hasNativeStart(provider)) {
        const std::optional<WorkerID> noWorkerID;
        id = co_await startProvider(provider, workerName, recipe.role, folder, recipe.backend, runtime, admitted,
                                    noWorkerID, admittedServers, metadata);
    } else {
        setStatus(shownRuntimeText(runtime) + u" can't run directly on this computer \u2014 it has no native CLI here.");
    }
    if (!self)
        co_return false;
    // Covers both a start that attached nothing and a provider with no native start. After a
    // success the notes stay filed for the worker's registration.
    if (!id) {
        filed.withdraw(launch);
        co_return false;
    }

    // 18. The first message: the prompt, then the two instructions.
    QStringList parts;
    // The order is what the worker reads: task, memory, notebook. Blank parts drop out, so "Fix
    // it" with no memory becomes "Fix it", an empty line, then the notebook text, without a gap
    // for the missing part.
    for (const QString& part : {prompt.value_or(QString()), memoryInstruction, notebookInstruction}) {
        const QString trimmed = text::trimmed(part);
        if (!trimmed.isEmpty())
            parts.append(trimmed);
    }
    const QString message = parts.join(QStringLiteral("\n\n"));
    // The bare prompt goes along as the text for the chat, so the user sees the task without the
    // added instructions.
    if (!message.isEmpty())
        co_await sendFirstMessage(*id, message, prompt.value_or(QString()));
    // Reports that a worker was attached; a first message that failed to go out is logged by
    // `sendFirstMessage` and doesn't change the answer.
    co_return true;
}

} // namespace quillmar::runtime
