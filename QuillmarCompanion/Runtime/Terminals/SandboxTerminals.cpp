/*
 * Opens worker terminals that run inside a container box and lists folders of a box's workspace. A
 * request gathers its title and credentials first; then the engine, the image and the mounts are
 * settled, the box is made or its run arguments are built, and a Corrandel pane or pseudo-terminal
 * handle is handed to the launchAdapter port. The ports set by setSandboxTerminals supply whatever
 * comes from outside the service, and each operation holds its own reference to them while it is
 * suspended. After a suspension the service may be gone, so a weak reference is checked before its
 * members are used again. The free functions hold the text, argument and parsing rules and keep no
 * state.
 */
#include "QuillmarCompanion/Runtime/Terminals/SandboxTerminals.h"

#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkspaceLeases.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Support/HostResources.h"
#include "QuillmarCompanion/Runtime/Terminals/ExtraTerminals.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalMetadata.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalReads.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalService.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalSignals.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalWorkers.h"

#include "adapters/Framework/AgentAdapter.h"
#include "adapters/Sandbox/ContainerRuntimeProvider.h"
#include "adapters/Sandbox/ContainerCommands.h"
#include "adapters/Sandbox/ContainerSandbox.h"
#include "adapters/Terminal/CorrandelWorkerHandle.h"
#include "adapters/Terminal/PTYWorkerHandle.h"
#include "models/Coding/Text.h"
#include "models/Foundation/Error.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <vector>

namespace quillmar::runtime {

namespace sandboxterminals {

QString missingKeyLine(const std::optional<QString>& agentID)
{
    return u"No " + agentID.value_or(QStringLiteral("agent"))
           + u" key saved \u2014 this box will ask you to sign in, and will forget it when it exits. Settings \u203a "
             u"Agent API keys.";
}

QString boxFailureLine(const QString& reason)
{
    return u"Couldn't open the sandboxed terminal: " + reason;
}

QString containerName(const WorkerID& workerID)
{
    // The name follows from the worker ID alone, so it can be worked out again for the same
    // worker; the first eight characters of the ID are used, in lower case.
    return kContainerPrefix + workerID.description().left(8).toLower();
}

StringMap containerEnvironment(const StringMap& credentials)
{
    StringMap environment = credentials;
    // Inserted after the credentials are copied, so the box's own TERM and HOST win over entries
    // of the same names.
    environment.insert(QStringLiteral("TERM"), kTerminalType);
    environment.insert(QStringLiteral("HOST"), kBoxHost);
    return environment;
}

QList<MountSpec> workspaceMounts(const QString& workspaceRoot)
{
    const QDir root(workspaceRoot);
    return {
        MountSpec{root.filePath(QStringLiteral("work")), kWorkMount, false},
        MountSpec{root.filePath(QStringLiteral("inbox")), kInboxMount, false},
        MountSpec{root.filePath(QStringLiteral("outbox")), kOutboxMount, false},
    };
}

MountSpec scratchMount(const QString& scratchFolder)
{
    return MountSpec{scratchFolder, kScratchMount, false};
}

QStringList engineArguments(const QString& containerName, const StringMap& environment, const QList<MountSpec>& mounts,
                            const QString& image, const QString& script)
{
    QStringList arguments{QStringLiteral("run"),  QStringLiteral("-i"),     QStringLiteral("-t"),
                          QStringLiteral("--rm"), QStringLiteral("--name"), containerName,
                          QStringLiteral("--entrypoint"), QStringLiteral("/bin/sh")};
    // The name only: the engine takes the value from its own environment, so no credential
    // shows in the process list.
    for (auto entry = environment.cbegin(); entry != environment.cend(); ++entry) {
        // An empty value is left out entirely. engineProcessEnvironment uses the same test, and
        // the two must agree: a name passed here without a value makes the engine look it up in
        // its own environment.
        if (!entry.value().isEmpty())
            arguments << QStringLiteral("-e") << entry.key();
    }
    for (const MountSpec& mount : mounts)
        arguments << QStringLiteral("-v") << mount.volumeArgument();
    // Everything before the image is an option of the engine; everything after it goes to the
    // entrypoint, so the box runs /bin/sh -lc with the script as one argument.
    arguments << image << QStringLiteral("-lc") << script;
    return arguments;
}

QString script(const QString& command, const std::function<QString(QString)>& launchScript)
{
    if (command.isEmpty())
        return kShellScript;
    // Without a port to build the script, the command replaces the shell through exec.
    return launchScript ? launchScript(command) : u"exec " + command;
}

std::optional<QString> listingCommand(const QString& path)
{
    QString cleaned;
    cleaned.reserve(path.size());
    // The path ends up between double quotes in a shell line, so only letters, digits, space and
    // "/._-" are kept. Quotes, "$", backticks and backslashes fall away: "src/$(id)" becomes
    // "src/id". A name holding other characters is therefore looked up in its shortened form.
    for (const QChar c : path) {
        if (c.isLetterOrNumber() || c == u'/' || c == u'.' || c == u'_' || c == u'-' || c == u' ')
            cleaned.append(c);
    }
    const QStringList pieces = cleaned.split(u'/', Qt::SkipEmptyParts);
    // Tested after the cleaning, because dropping characters can join two dots: ".$." turns into
    // "..". Only a whole component counts, so "a..b" is still accepted.
    if (pieces.contains(QStringLiteral("..")))
        return std::nullopt;
    // The leading "./" keeps the path relative to the workspace and stops a name that begins with
    // "-" from being read as an option of find. An empty path lists the workspace folder itself,
    // and "/src" becomes ".//src". The depth limits give the folder's direct entries without the
    // folder. Each is printed as type, size and name with tabs between, the form parseListing
    // reads.
    return u"cd \"${QUILLMAR_WORKSPACE:-/app}\" && find \"./" + cleaned
           + u"\" -maxdepth 1 -mindepth 1 -printf '%y\\t%s\\t%f\\n' 2>/dev/null";
}

QList<TerminalTreeEntry> parseListing(const QString& output)
{
    QList<TerminalTreeEntry> entries;
    for (const QString& line : output.split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype first = line.indexOf(u'\t');
        const qsizetype second = first < 0 ? -1 : line.indexOf(u'\t', first + 1);
        // A line without two tabs is not a full record, such as the rest of a file name that
        // contains a line break.
        if (second < 0)
            continue;
        TerminalTreeEntry entry;
        // The name is everything after the second tab, so tabs inside it survive: type "f", size
        // "120" and a name "a<tab>b" still give that whole name.
        entry.name = line.mid(second + 1);
        if (entry.name == u".DS_Store")
            continue;
        // Only type "d" counts as a folder; a symbolic link is listed as a file, even when it
        // leads to one.
        entry.isDirectory = line.left(first) == u"d";
        bool ok = false;
        const qint64 size = line.mid(first + 1, second - first - 1).toLongLong(&ok);
        // An unreadable size becomes 0 and does not cost the entry its place in the list.
        entry.size = ok ? size : 0;
        entries.append(std::move(entry));
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Folders come before files, then names in order without regard to case. The sort is stable,
    // so names that differ only in case, such as "Notes" and "notes", stay in the order find
    // printed them.
    std::stable_sort(entries.begin(), entries.end(), [&](const TerminalTreeEntry& left, const TerminalTreeEntry& right) {
        if (left.isDirectory != right.isDirectory)
            return left.isDirectory;
        // Folded first: a collator of the C locale compares code points whatever its case rule.
        return collator.compare(left.name.toCaseFolded(), right.name.toCaseFolded()) < 0;
    });
    return entries;
}

} // namespace sandboxterminals

namespace {

QString temporaryFolderOf(const SandboxTerminalPorts& ports)
{
    const QString folder = ports.temporaryFolder ? ports.temporaryFolder() : QString();
    // A missing port and an empty answer are treated alike: both give the system's temporary
    // folder.
    return folder.isEmpty() ? QDir::tempPath() : folder;
}

// The scratch inbox of one terminal: a private folder under the inbox root. A failure is
// only logged; the engine is given the mount all the same and makes the folder itself.
void makeScratchFolder(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    // A folder left from before is accepted at this point and examined below. mkdir makes one
    // level only, so a missing inbox root ends here with a warning.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        qCWarning(lcRuntime).noquote() << u"terminals: the scratch inbox " + text::loggable(folder)
                                              + u" could not be made: " + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    struct stat info {};
    // chmod follows symbolic links, so the entry is first confirmed to be a real folder owned by
    // this user. The chmod then brings an older folder to 0700, which mkdir would not have done
    // for one that existed.
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        qCWarning(lcRuntime).noquote() << u"terminals: the scratch inbox " + text::loggable(folder)
                                              + u" is not a folder of this user";
        return;
    }
    ::chmod(path.constData(), 0700);
}

// The engine program's own environment on this computer: the companion's, with the box's
// variables (credentials among them) over it, for the engine to copy into the box.
QStringList engineProcessEnvironment(const StringMap& boxEnvironment)
{
    // A box variable replaces the companion's variable of the same name. An empty one leaves the
    // companion's value here, but since engineArguments does not name it either, that value is not
    // asked for in the box.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto entry = boxEnvironment.cbegin(); entry != boxEnvironment.cend(); ++entry) {
        if (!entry.value().isEmpty())
            environment.insert(entry.key(), entry.value());
    }
    return environment.toStringList();
}

} // namespace

void TerminalService::setSandboxTerminals(SandboxTerminalPorts ports)
{
    // A new object replaces the old one instead of changing it, so an operation already under way
    // carries on with the ports it started with.
    m_sandbox = std::make_shared<SandboxTerminalPorts>(std::move(ports));
}

void TerminalService::setSandboxStatus(const QString& line) const
{
    // Does nothing until the ports are set and include a status display, so callers need no test
    // of their own.
    if (m_sandbox && m_sandbox->setStatus)
        m_sandbox->setStatus(line);
}

QCoro::Task<std::optional<WorkerID>> TerminalService::openSandboxTerminalWorker(
    AgentProvider provider, QString command, QString name, QString image, std::optional<QString> agentID,
    std::optional<QString> modelProvider, StringMap environment)
{
    // This copy keeps the ports alive across the wait below, even if setSandboxTerminals runs
    // meanwhile.
    const std::shared_ptr<SandboxTerminalPorts> ports = m_sandbox;
    SandboxTerminalRequest request;
    request.provider = provider;
    request.workerID = WorkerID::random();
    request.command = text::trimmed(command);
    const QString trimmedName = text::trimmed(name);
    // The title is the trimmed name, else the command, else "Shell": a blank name with the command
    // "npm test" gives "npm test".
    request.title = !trimmedName.isEmpty() ? trimmedName
                    : !request.command.isEmpty() ? request.command
                                                 : QStringLiteral("Shell");
    request.image = std::move(image);
    request.agentID = agentID;
    // Without this port the credentials stay empty and the passed environment is not used; a
    // request with a command then shows the missing-key line further on.
    if (ports && ports->credentialEnvironment) {
        const std::weak_ptr<TerminalService> self = weak_from_this();
        request.credentials =
            co_await ports->credentialEnvironment(std::move(agentID), std::move(modelProvider), std::move(environment));
        // The service may have been destroyed while the credentials were fetched; nothing of it
        // may be touched then.
        if (!self.lock())
            co_return std::nullopt;
    }
    co_return co_await openContainerTerminalWorker(std::move(request));
}

QCoro::Task<std::optional<WorkerID>> TerminalService::openContainerTerminalWorker(SandboxTerminalRequest request)
{
    using namespace sandboxterminals;
    // An empty set of ports stands in when none was set, so the code below tests single ports and
    // not the pointer as well. Such a call ends at the engine check.
    const std::shared_ptr<SandboxTerminalPorts> ports = m_sandbox ? m_sandbox : std::make_shared<SandboxTerminalPorts>();
    const std::weak_ptr<TerminalService> self = weak_from_this();
    const WorkerID workerID = request.workerID;

    // This is a notice, not a refusal: the terminal still opens, and the user can sign in inside
    // it. A plain shell has no agent that needs a key, so it gets no notice.
    if (!request.command.isEmpty() && request.credentials.isEmpty())
        setSandboxStatus(missingKeyLine(request.agentID));
    const std::optional<sandbox::ContainerEngineStatus> engine = ports->engine ? ports->engine() : std::nullopt;
    // The engine's path is needed to run anything, so an engine that is known but has no program
    // counts as none.
    if (!engine || !engine->executablePath || engine->executablePath->isEmpty()) {
        setSandboxStatus(kNoEngineLine);
        co_return std::nullopt;
    }
    // Docker proper's box reaches this computer at the bridge's gateway only: with the gateway
    // and the proxy on the loopback no box is started that would reach neither.
    const QString hostAddress = ports->sandboxHostAddress ? ports->sandboxHostAddress()
                                                          : HostResources::kDefaultSandboxHostAddress.toString();
    if (HostResources::dockerBoxesMissLoopback(engine->engine, *engine->executablePath, hostAddress)) {
        setSandboxStatus(HostResources::kDockerOnLoopback.toString());
        co_return std::nullopt;
    }
    // The image may come from the phone: one the engine could read as an option runs nothing.
    if (!sandbox::ContainerSandbox::isValidImage(request.image)) {
        qCWarning(lcRuntime).noquote() << u"terminals: no sandbox terminal opened: the image "
                                              + text::loggable(request.image) + u" is not a valid image name";
        setSandboxStatus(kRefusedImageLine);
        co_return std::nullopt;
    }

    const StringMap boxEnvironment = containerEnvironment(request.credentials);
    const QString box = containerName(workerID);
    // The name is recorded before the box exists and taken back below if making the box fails.
    if (m_deps.preview)
        m_deps.preview->setContainerName(workerID, box);

    const std::optional<WorkSessionID> session =
        ports->adHocSession ? ports->adHocSession(box, request.title) : std::nullopt;
    std::optional<workspaces::SessionWorkspace> workspace;
    // A workspace is leased for a session only; without a session or a lease port the terminal
    // goes on to the scratch inbox.
    if (session && ports->leases) {
        workspace = co_await ports->leases->leaseWorkspace(*session, box, workerID);
        if (!self.lock())
            co_return std::nullopt;
    }

    QList<MountSpec> mounts;
    std::optional<terminal::TerminalInbox::Location> inbox;
    if (workspace) {
        // One unusable mount rejects all three. They share the same root, so a ":" in it would
        // spoil each volume argument.
        mounts = workspaceMounts(workspace->root);
        // A volume argument splits at ":" and its options at ",": such a folder is not mounted.
        if (std::all_of(mounts.cbegin(), mounts.cend(), [](const MountSpec& mount) { return mount.isValid(); })) {
            // The inbox is described by its two paths, the one on this computer and the one the
            // same folder has inside the box.
            inbox = terminal::TerminalInbox::Location{QDir(workspace->root).filePath(QStringLiteral("inbox")),
                                                      kInboxMount, false};
        } else {
            qCWarning(lcRuntime).noquote() << u"terminals: the workspace " + text::loggable(workspace->root)
                                                  + u" cannot be mounted into a box; the terminal gets a scratch inbox";
            // Clearing both sends the code into the scratch branch below, as if no workspace had
            // been leased, and leaves no half-valid mounts for the engine.
            mounts.clear();
            workspace.reset();
        }
    }
    // A separate test and not an else, since the workspace may have just been dropped above.
    if (!workspace) {
        const std::optional<QString> root = ports->inboxRoot ? ports->inboxRoot() : std::nullopt;
        if (root) {
            // The folder is named after the worker ID, which gives each terminal its own inbox
            // under the shared root.
            const QString scratch = QDir(*root).filePath(workerID.description());
            const MountSpec mount = scratchMount(scratch);
            // Validity is checked before the folder is made, so a path the engine cannot mount
            // leaves nothing behind on disk.
            if (mount.isValid()) {
                makeScratchFolder(scratch);
                mounts.append(mount);
                inbox = terminal::TerminalInbox::Location{scratch, kScratchMount, true};
            } else {
                qCWarning(lcRuntime).noquote() << u"terminals: the scratch inbox " + text::loggable(scratch)
                                                      + u" cannot be mounted into a box; the terminal takes no files";
            }
        }
        // Shown in every case without a workspace, whether or not a scratch inbox could be
        // mounted.
        setSandboxStatus(kNoWorkspaceLine);
    }

    const QString program = *engine->executablePath;
    const sandbox::ContainerSandbox boxes(program, ports->runner.value_or(process::CommandRunner::live()),
                                          sandbox::ContainerCommands::forEngine(engine->engine, engine->executablePath));
    // Where the engine can hold the box to its ports, it is made and confined here, and the
    // terminal only attaches to it.
    const bool confined = boxes.commands.confinesBoxPorts;
    QStringList arguments;
    if (confined) {
        // Asked for before the box is made because its ports and variables go into the run
        // specification. From here on, a path that gives up the box also has to release this
        // reach.
        const SandboxTerminalReach reach =
            ports->reach ? ports->reach(box, engine->engine, boxEnvironment) : SandboxTerminalReach{};
        sandbox::ContainerRunSpec spec;
        spec.image = request.image;
        spec.name = box;
        for (auto entry = boxEnvironment.cbegin(); entry != boxEnvironment.cend(); ++entry) {
            if (!entry.value().isEmpty())
                spec.environment.insert(entry.key(), entry.value());
        }
        // Added after the box's variables, so a value from the reach wins where both set the same
        // name. Unlike the loop above, this one passes empty values on.
        for (auto entry = reach.environment.cbegin(); entry != reach.environment.cend(); ++entry)
            spec.environment.insert(entry.key(), entry.value());
        for (const MountSpec& mount : std::as_const(mounts))
            spec.mounts.append(mount.volumeArgument());
        spec.entrypoint = QStringLiteral("/bin/sh");
        // The same entrypoint, shell option and script as engineArguments uses, so a command
        // starts alike in both kinds of box.
        spec.command = {QStringLiteral("-lc"), script(request.command, ports->launchScript)};
        spec.network = sandbox::ContainerNetwork::box;
        spec.hostPorts = reach.hostPorts;
        spec.hostAddress = hostAddress;
        if (ports->ownerLabels)
            spec.labels = ports->ownerLabels();
        // The error is kept as text and handled after the try block, so that the check for a
        // vanished service comes before any use of its members.
        std::optional<QString> failure;
        try {
            arguments = co_await boxes.prepareTerminal(std::move(spec));
        } catch (const Error& error) {
            failure = error.message();
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        if (!self.lock())
            co_return std::nullopt;
        if (failure) {
            qCWarning(lcRuntime).noquote() << u"terminals: no sandbox terminal opened: its box " + box
                                                  + u" could not be made: " + *failure;
            // Undoes what was set up for a box that now does not exist: first its reach, then the
            // name recorded for previews.
            if (ports->releaseReach)
                ports->releaseReach(box);
            if (m_deps.preview)
                m_deps.preview->setContainerName(workerID, std::nullopt);
            setSandboxStatus(boxFailureLine(*failure));
            co_return std::nullopt;
        }
    } else {
        // Here no box exists yet: these are the arguments of the engine's run command, and the box
        // comes into being when the terminal executes them.
        arguments =
            engineArguments(box, boxEnvironment, mounts, request.image, script(request.command, ports->launchScript));
    }
    // The box's variables ride in the engine program's environment only where the engine
    // copies them from there.
    const StringMap engineCarried = confined ? StringMap{} : boxEnvironment;
    StringMap metadata =
        TerminalMetadata::terminalWorkerMetadata(TerminalHost::container(request.image), box, request.command, session);

    // The runtime column names the agent, not the worker.
    const QString runtime = terminalworkers::runtimeName(request.provider, request.command);
    std::shared_ptr<adapters::AgentAdapter> adapter;
    // The places are asked anew for each terminal: with a server the terminal becomes a pane,
    // without one a pseudo-terminal of this process.
    if (const std::optional<CorrandelPanes> panes = m_deps.places.corrandel ? m_deps.places.corrandel() : std::nullopt) {
        // The pane's own environment: the terminal type and the box's variables, which the
        // engine hands on, and the terminal-signal variables.
        QMap<QString, QString> paneEnvironment{{QStringLiteral("TERM"), sandboxterminals::kTerminalType}};
        for (auto entry = engineCarried.cbegin(); entry != engineCarried.cend(); ++entry) {
            if (!entry.value().isEmpty())
                paneEnvironment.insert(entry.key(), entry.value());
        }
        // Added last, after the box's variables have been copied into the pane's environment.
        if (m_signals)
            m_signals->addTerminalSignalEnvironment(paneEnvironment, workerID, TerminalReads::kMainSession);
        // Marks the worker as living in a pane; the pseudo-terminal branch leaves this key unset.
        // It has to happen before the metadata is moved into the attach values.
        metadata.insert(QStringLiteral("terminal"), QStringLiteral("corrandel"));
        using namespace extraterminals;
        const corrandel::CorrandelClient client(panes->socketPath, kCorrandelTimeout);
        const corrandel::CorrandelClient controlClient(panes->socketPath, kCorrandelTimeout);
        terminal::CorrandelWorkerHandle::Link link{
            client,
            corrandel::CorrandelControl(controlClient, TerminalReads::kMainSession, rawValue(request.provider),
                                        kPaneHome),
            corrandel::CorrandelTerminalBridge{panes->program, kCorrandelSession},
        };
        // The box's name is given as the process marker, because the engine program's name would
        // be the same for every box. Unlike an extra terminal, this handle is not started here but
        // handed to the launchAdapter port.
        auto handle = std::make_shared<terminal::CorrandelWorkerHandle>(
            m_deps.clock, workerID, TerminalReads::kMainSession, request.provider, runtime,
            terminal::CorrandelWorkerHandle::Launch{program, arguments, std::move(paneEnvironment),
                                                    ports->homeFolder.isEmpty() ? QDir::homePath() : ports->homeFolder,
                                                    box},
            std::move(link), inbox, std::nullopt);
        handle->setOnOutput(outputHandler(Route::ownPane, handle));
        adapter = handle;
    } else {
        // A pseudo-terminal gets the companion's whole environment with the box's variables over
        // it, while the pane above is given only the variables collected for it.
        std::optional<QStringList> environment = engineProcessEnvironment(engineCarried);
        if (m_signals)
            m_signals->applyNotifyEnvironment(environment, workerID, TerminalReads::kMainSession);
        auto handle = std::make_shared<terminal::PTYWorkerHandle>(
            m_deps.clock, workerID, TerminalReads::kMainSession, request.provider, runtime,
            terminal::PTYWorkerHandle::Launch{program, arguments, std::move(environment), std::nullopt}, inbox,
            std::nullopt);
        handle->setOnOutput(outputHandler(Route::ownPTY, handle));
        adapter = handle;
    }

    // A confined box no terminal attached to is removed.
    const auto dropBox = [&]() -> QCoro::Task<void> {
        // Without confinement the box would only have been made by the terminal's own run command,
        // so there is nothing to remove.
        if (!confined)
            co_return;
        // A failed removal is only logged, so the reach below is released in either case.
        try {
            co_await boxes.remove(box, sandbox::RemovalForce::forced);
        } catch (const std::exception& error) {
            qCWarning(lcRuntime).noquote() << u"terminals: the unattached box " + box
                                                  + u" could not be removed: " + QString::fromUtf8(error.what());
        }
        if (ports->releaseReach)
            ports->releaseReach(box);
    };
    // Without this port nothing can take the handle over, and a box made above would be left with
    // no terminal.
    if (!ports->launchAdapter) {
        co_await dropBox();
        co_return std::nullopt;
    }
    SandboxTerminalAttach attach{
        .name = request.title,
        .role = sandboxterminals::kRole,
        .folder = temporaryFolderOf(*ports),
        .backend = kBackend,
        .workerID = workerID,
        .metadata = std::move(metadata),
    };
    // An empty result means the terminal was not attached. It is passed on to the caller as it is,
    // after the unused box has been given up.
    const std::optional<WorkerID> attached = co_await ports->launchAdapter(std::move(adapter), std::move(attach));
    if (!attached && self.lock())
        co_await dropBox();
    co_return attached;
}

// Each way of failing gives an empty list: no engine, a refused path, an error or no output. A
// caller cannot tell these from an empty folder; only the error is logged.
QCoro::Task<QList<TerminalTreeEntry>> TerminalService::containerWorkspaceListing(QString containerName, QString path)
{
    using namespace sandboxterminals;
    const std::shared_ptr<SandboxTerminalPorts> ports = m_sandbox;
    const std::optional<sandbox::ContainerEngineStatus> engine =
        ports && ports->engine ? ports->engine() : std::nullopt;
    if (!engine)
        co_return {};
    // The command is built before the engine is contacted, so a path with a ".." component never
    // reaches the box.
    const std::optional<QString> command = listingCommand(path);
    if (!command)
        co_return {};
    const sandbox::ContainerRuntimeProvider provider(*engine, ports->runner.value_or(process::CommandRunner::live()));
    QStringList arguments;
    arguments << QStringLiteral("sh") << QStringLiteral("-lc") << *command;
    std::optional<QString> output;
    try {
        // The timeout bounds the wait for a box that does not answer. No member is used after this
        // wait, so unlike the opening methods this one needs no check that the service still
        // exists.
        output = co_await provider.exec(std::move(containerName), std::move(arguments), kListingTimeout);
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"terminals: a box's folder listing failed: " + QString::fromUtf8(error.what());
        co_return {};
    }
    if (!output)
        co_return {};
    co_return parseListing(*output);
}

} // namespace quillmar::runtime
