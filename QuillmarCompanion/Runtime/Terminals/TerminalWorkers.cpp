/*
 * Turns a request for a terminal worker into a running adapter attached to the companion. Pure
 * helpers work out the launch (title, arguments, environment, program path), and the service's
 * coroutine gathers their input, picks a Corrandel pane or a pseudo-terminal of its own, and hands
 * the adapter to the attach step. Refusals come first, so a bad command or a missing program ends
 * the opening before an adapter exists or a folder is tagged. The coroutine holds the service only
 * weakly, so it checks after its own awaits that the service is still there before touching
 * members again.
 */
#include "QuillmarCompanion/Runtime/Terminals/TerminalWorkers.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalMetadata.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalReads.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalService.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalSignals.h"

#include "adapters/Corrandel/CorrandelSocket.h"
#include "adapters/Framework/AgentAdapter.h"
#include "adapters/Terminal/CorrandelWorkerHandle.h"
#include "adapters/Terminal/PTYWorkerHandle.h"

#include "models/Coding/Text.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <exception>

namespace quillmar::runtime {

namespace terminalworkers {

// Builds the launch from its arguments and the file system alone, without opening anything. The
// order matters: the marker needs the executable, and the metadata needs the resolved folder.
Plan plan(AgentProvider provider, const QString& command, const QString& name, const QString& folder,
          const QString& shell, const QMap<QString, QString>& base, const QMap<QString, QString>& credentials)
{
    Plan planned;
    const QString trimmedCommand = text::trimmed(command);
    const QString trimmedName = text::trimmed(name);
    planned.title = !trimmedName.isEmpty()      ? trimmedName
                    : !trimmedCommand.isEmpty() ? trimmedCommand
                                                : kShellTitle.toString();
    planned.runtimeName = runtimeName(provider, trimmedCommand);
    planned.executable = shell.isEmpty() ? kFallbackShell.toString() : shell;
    // canonicalFilePath gives an empty string for a path that does not exist, so the folder is
    // then kept as given. The resolved form is what the inbox, the tag maps and the metadata
    // share, so a folder reached through a link counts as the same folder.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    planned.folder = canonical.isEmpty() ? folder : canonical;

    planned.environment = base;
    // Inserting over the base lets a credential replace a variable of the same name. TERM is
    // looked at afterwards, so a value from either source is kept and only a missing or empty one
    // is filled in.
    for (auto entry = credentials.cbegin(); entry != credentials.cend(); ++entry)
        planned.environment.insert(entry.key(), entry.value());
    if (planned.environment.value(QStringLiteral("TERM")).isEmpty())
        planned.environment.insert(QStringLiteral("TERM"), kTerminalType.toString());

    // Without a command the shell runs interactively as a login shell, and claudeCode stays false
    // even when the provider is Claude Code, so a plain shell never gets its folder tagged.
    if (trimmedCommand.isEmpty()) {
        planned.args = {QStringLiteral("-il")};
        planned.processMarker = QFileInfo(planned.executable).fileName();
    } else {
        // One argument: the login shell replaces itself with the agent.
        planned.args = {QStringLiteral("-ilc"), u"exec " + trimmedCommand};
        // For "claude --resume" the marker is "claude". It stays the word as typed even when the
        // opening later puts an absolute path into the arguments.
        planned.processMarker = trimmedCommand.split(u' ', Qt::SkipEmptyParts).value(0);
        planned.claudeCode = provider == AgentProvider::claudeCode;
    }
    planned.metadata = TerminalMetadata::terminalWorkerMetadata(TerminalHost::folder(planned.folder), std::nullopt,
                                                                trimmedCommand, std::nullopt);
    return planned;
}

// For an external provider the name comes from the program's file name: "/usr/bin/htop -d 5" gives
// "htop". Any other provider is named by its display name, whatever the command says.
QString runtimeName(AgentProvider provider, const QString& command)
{
    const QString trimmed = text::trimmed(command);
    if (trimmed.isEmpty())
        return kShellTitle.toString();
    if (provider == AgentProvider::external)
        return QFileInfo(trimmed.split(u' ', Qt::SkipEmptyParts).value(0)).fileName();
    return displayName(provider);
}

// An empty command passes, since it stands for the login shell.
std::optional<QString> commandRefusal(const QString& command)
{
    if (std::any_of(command.begin(), command.end(), text::isControl))
        return QStringLiteral("the command holds a control character");
    return std::nullopt;
}

// Only the first word is looked up and replaced; the rest is carried over unchanged with its
// leading space. With "claude --resume" found at "/opt/my tools/claude", the result is "'/opt/my
// tools/claude' --resume".
std::optional<QString> withProgramPath(const QString& command, const std::optional<QString>& discovered,
                                       const QString& searchPath)
{
    const QString trimmed = text::trimmed(command);
    const qsizetype space = trimmed.indexOf(u' ');
    const QString program = space < 0 ? trimmed : trimmed.left(space);
    const QString rest = space < 0 ? QString() : trimmed.mid(space);
    if (program.isEmpty())
        return std::nullopt;
    QString found;
    // A program given with a slash is checked as it stands and never searched for, so a wrong path
    // fails here instead of falling back to another program of the same name.
    if (program.contains(u'/')) {
        const QFileInfo given(program);
        if (given.isFile() && given.isExecutable())
            found = program;
    } else if (discovered && QFileInfo(*discovered).fileName() == program && QFileInfo(*discovered).isExecutable()) {
        found = *discovered;
    } else {
        found = QStandardPaths::findExecutable(program, searchPath.split(u':', Qt::SkipEmptyParts));
    }
    if (found.isEmpty())
        return std::nullopt;
    // Words are split at spaces by the shell: a path with any other character than these is quoted.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+@%,:=-]+$"));
    // Inside single quotes the shell takes everything literally except the quote itself, so each
    // one is written as '\'' (close, escaped quote, reopen). Only the program is quoted; the
    // arguments keep the meaning the shell gives them.
    if (!plain.match(found).hasMatch())
        found = u'\'' + QString(found).replace(u'\'', QStringLiteral("'\\''")) + u'\'';
    return found + rest;
}

// Control characters are dropped before the cut, so they do not use up the limit: 205 characters
// with 5 control characters among them come out as the full 200.
QString statusLine(const QString& line)
{
    QString kept;
    kept.reserve(line.size());
    for (const QChar c : line) {
        if (!text::isControl(c))
            kept.append(c);
    }
    return text::prefixCharacters(kept, kStatusCharacters);
}

} // namespace terminalworkers

namespace {

// Gives the "KEY=value" form the pseudo-terminal launch takes, in the map's key order.
QStringList environmentEntries(const QMap<QString, QString>& environment)
{
    QStringList entries;
    entries.reserve(environment.size());
    for (auto entry = environment.cbegin(); entry != environment.cend(); ++entry)
        entries.append(entry.key() + u'=' + entry.value());
    return entries;
}

} // namespace

// Returns the attached worker's id, or none when the opening was refused, the service went away
// before the attach, or the attach gave none. The parameters are taken by value because the
// coroutine outlives its caller's arguments once it suspends.
QCoro::Task<std::optional<WorkerID>> TerminalService::openTerminalWorker(AgentProvider provider, QString command,
                                                                        QString name, TerminalHost host,
                                                                        std::optional<QString> agentID,
                                                                        std::optional<QString> modelProvider,
                                                                        StringMap environment)
{
    using namespace terminalworkers;
    // This refers into the service's own dependencies, so it may be used after an await only once
    // the service is known to be alive.
    const TerminalWorkerStarts& starts = m_deps.workerStarts;
    const auto setStatus = [&starts](const QString& line) {
        if (starts.status)
            starts.status(statusLine(line));
    };
    // This check comes before the sandbox branch, so commands for a box pass through it too. It
    // looks at the trimmed text, as the launch helpers trim the command themselves.
    if (const std::optional<QString> why = commandRefusal(text::trimmed(command))) {
        qCWarning(lcRuntime).noquote() << u"terminals: no terminal worker \u201c" + loggable(text::trimmed(name))
                                              + u"\u201d opened: " + *why;
        setStatus(u"Couldn't open the terminal worker: " + *why + u'.');
        co_return std::nullopt;
    }
    // A box keeps its terminal where the container engine puts it.
    if (host.containerImage)
        co_return co_await openSandboxTerminalWorker(provider, std::move(command), std::move(name),
                                                     *host.containerImage, std::move(agentID),
                                                     std::move(modelProvider), std::move(environment));
    // These two are called without a further check below, so both must be set. The other hooks are
    // optional and are tested where they are used.
    if (!starts.launchEnvironment || !starts.attach) {
        qCWarning(lcRuntime).noquote() << u"terminals: no terminal worker opened \u2014 nothing attaches it";
        co_return std::nullopt;
    }

    // A weak pointer lets the service be destroyed while the opening waits; a strong one would
    // keep it alive until the last await returned.
    const std::weak_ptr<TerminalService> self = weak_from_this();
    TerminalWorkerStarts::Environment base = co_await starts.launchEnvironment(std::move(environment));
    if (!self.lock())
        co_return std::nullopt;
    const QString agent = agentID.value_or(kDefaultAgent.toString());
    const TerminalWorkerStarts::Environment credentials =
        starts.credentials ? starts.credentials(agent, modelProvider, base) : TerminalWorkerStarts::Environment{};
    const std::optional<QString> shell = m_deps.shell ? m_deps.shell() : std::nullopt;
    Plan planned = plan(provider, command, name, host.macDirectory, shell.value_or(QString()), base, credentials);
    // The agent is found before anything opens, the way the rest of the program finds it.
    if (!text::trimmed(command).isEmpty()) {
        std::optional<QString> discovered;
        if (starts.agentProgram) {
            discovered = co_await starts.agentProgram(provider);
            if (!self.lock())
                co_return std::nullopt;
        }
        // The search uses the PATH the worker will be launched with, credentials included, and
        // takes the companion's own only when that environment has none.
        const QString searchPath = planned.environment.value(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        const std::optional<QString> resolved = withProgramPath(command, discovered, searchPath);
        if (!resolved) {
            const QString program = planned.processMarker;
            qCWarning(lcRuntime).noquote() << u"terminals: no terminal worker opened: " + loggable(program)
                                                  + u" was not found";
            setStatus(u"Couldn't open the terminal worker: \u201c" + program
                      + u"\u201d was not found on this computer.");
            co_return std::nullopt;
        }
        // Replaces the arguments from the plan, which still name the program as typed. The exec
        // stays, so the agent takes the shell's place.
        planned.args = {QStringLiteral("-ilc"), u"exec " + *resolved};
    }
    // The id is made before the adapter because the signal variables, the tag map and the attach
    // request must all name the same worker.
    const WorkerID workerID = WorkerID::random();
    const QString mainName = TerminalReads::kMainSession;
    // Without a folder the terminal takes no files and starts where the companion runs.
    const bool hasFolder = !planned.folder.isEmpty();
    std::optional<terminal::TerminalInbox::Location> inbox;
    if (hasFolder)
        inbox = terminal::TerminalInbox::Location{QDir(planned.folder).filePath(kInboxFolder.toString()),
                                                  kInboxFolder.toString(), false};
    const std::optional<QString> root = hasFolder ? std::optional(planned.folder) : std::nullopt;

    std::shared_ptr<adapters::AgentAdapter> adapter;
    StringMap metadata = planned.metadata;
    const std::optional<CorrandelPanes> panes = m_deps.places.corrandel ? m_deps.places.corrandel() : std::nullopt;
    // With a Corrandel server at hand the worker gets a pane there; otherwise the companion runs
    // the pseudo-terminal itself. Both branches add the signal variables before the environment is
    // moved into the launch, and set the output handler before the attach.
    if (panes) {
        TerminalSignals::EnvironmentMap paneEnvironment = planned.environment;
        if (m_signals)
            m_signals->addTerminalSignalEnvironment(paneEnvironment, workerID, mainName);
        // A pane needs a starting directory, so a worker without a folder starts in the home
        // directory; the pseudo-terminal launch takes the empty root as it is.
        terminal::CorrandelWorkerHandle::Launch launch{planned.executable, planned.args, std::move(paneEnvironment),
                                                       root.value_or(QDir::homePath()),
                                                       planned.processMarker};
        const corrandel::CorrandelClient client(panes->socketPath, extraterminals::kCorrandelTimeout);
        const corrandel::CorrandelClient controlClient(panes->socketPath, extraterminals::kCorrandelTimeout);
        terminal::CorrandelWorkerHandle::Link link{
            client,
            corrandel::CorrandelControl(controlClient, mainName, rawValue(provider), extraterminals::kPaneHome),
            corrandel::CorrandelTerminalBridge{panes->program, extraterminals::kCorrandelSession},
        };
        auto handle = std::make_shared<terminal::CorrandelWorkerHandle>(m_deps.clock, workerID, mainName, provider,
                                                                         planned.runtimeName, std::move(launch),
                                                                         std::move(link), inbox, root);
        handle->setOnOutput(outputHandler(Route::ownPane, handle));
        // Overrides the "pty" that the plan put in, so that the attach request and the log line
        // name the terminal really used.
        metadata.insert(QStringLiteral("terminal"), QStringLiteral("corrandel"));
        adapter = handle;
    } else {
        std::optional<QStringList> entries = environmentEntries(planned.environment);
        if (m_signals)
            m_signals->applyNotifyEnvironment(entries, workerID, mainName);
        terminal::PTYWorkerHandle::Launch launch{planned.executable, planned.args, std::move(entries), root};
        auto handle = std::make_shared<terminal::PTYWorkerHandle>(m_deps.clock, workerID, mainName, provider,
                                                                   planned.runtimeName, std::move(launch), inbox, root);
        handle->setOnOutput(outputHandler(Route::ownPTY, handle));
        adapter = handle;
    }

    const bool tagged = planned.claudeCode && hasFolder;
    // A flag another start of the folder wrote is not this opening's to remove.
    bool flagWritten = false;
    // The maps and the flag are filled before the attach is awaited, so whatever runs during that
    // wait already finds them.
    if (tagged) {
        if (starts.tagFlagPath) {
            const QFileInfo flag(starts.tagFlagPath(planned.folder));
            // This must be read before writeTagFlag, or the flag would always seem to have been
            // there. exists() follows links and is false for a dangling one, so isSymLink() is
            // needed to count that as already present.
            flagWritten = !flag.exists() && !flag.isSymLink();
        }
        if (starts.tagLaunched)
            starts.tagLaunched(planned.folder, workerID);
        if (starts.tagPreferredName)
            starts.tagPreferredName(planned.folder, planned.title);
        if (starts.writeTagFlag)
            starts.writeTagFlag(planned.folder);
    }
    qCInfo(lcRuntime).noquote() << u"terminals: opening terminal worker " + workerID.description() + u" ("
                                       + metadata.value(QStringLiteral("terminal")) + u", "
                                       + loggable(planned.processMarker) + u") with "
                                       + QString::number(planned.environment.size()) + u" variables";

    // The attach always gets some folder: the worker's own, else the configured temporary one,
    // else the system's.
    TerminalAttachRequest request{
        .name = planned.title,
        .role = terminalworkers::kRole.toString(),
        .folder = hasFolder                ? planned.folder
                  : starts.temporaryFolder ? starts.temporaryFolder()
                                           : QDir::tempPath(),
        .backend = std::nullopt,
        .workerID = workerID,
        .metadata = std::move(metadata),
    };
    const std::optional<WorkerID> attached = co_await starts.attach(std::move(adapter), std::move(request));
    // Once the service is gone its hooks and members cannot be touched, so the result is passed on
    // as it is.
    if (!self.lock())
        co_return attached;
    if (!attached && tagged) {
        // Only what this opening wrote goes; the preferred name stays for a later start.
        if (starts.forgetTagLaunched)
            starts.forgetTagLaunched(workerID);
        if (flagWritten && starts.removeTagFlag) {
            // A flag that cannot be removed is only logged; letting the exception out would skip
            // the change notice below and replace the plain empty result.
            try {
                starts.removeTagFlag(planned.folder);
            } catch (const std::exception& error) {
                qCInfo(lcRuntime).noquote() << u"terminals: the tag flag of a failed terminal worker stays: "
                                                   + QString::fromUtf8(error.what());
            }
        }
    }
    changed();
    co_return attached;
}

} // namespace quillmar::runtime
