/*
 * Opens further terminals for a worker, as panes of the Corrandel server or as shells the
 * container engine starts inside the worker's box. The free functions turn a command, a shell and
 * environment entries into launch values, and the TerminalService methods use those to build and
 * record a terminal. A pane is built, started and then passed to registerSurface, which keeps its
 * handle and its list entry in two maps keyed by worker ID. The route into a box only prepares the
 * engine's arguments and leaves the rest to addTerminalSurface.
 */
#include "QuillmarCompanion/Runtime/Terminals/ExtraTerminals.h"

#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalService.h"

#include "adapters/Corrandel/CorrandelSocket.h"
#include "adapters/Terminal/CorrandelWorkerHandle.h"

#include <QDir>
#include <QFileInfo>

namespace quillmar::runtime {

namespace extraterminals {

std::optional<CorrandelPanes> localCorrandelPanes(bool switchedOn)
{
    // The switch is tested first, so while it is off neither the installed program nor the
    // server's socket is looked at.
    if (!switchedOn || !corrandel::CorrandelTerminalBridge::isInstalled()
        || !corrandel::CorrandelSocket::isServerRunning(kCorrandelSession))
        return std::nullopt;
    return CorrandelPanes{corrandel::CorrandelSocket::socketPath(kCorrandelSession),
                          corrandel::CorrandelTerminalBridge::defaultBinary()};
}

QMap<QString, QString> paneEnvironment(const std::optional<QStringList>& entries)
{
    QMap<QString, QString> environment;
    for (const QString& entry : entries.value_or(QStringList{})) {
        // Only the first "=" splits, so "OPTS=a=b" becomes OPTS with the value "a=b". An entry
        // without any "=" has no value to set and is skipped.
        const qsizetype equals = entry.indexOf(u'=');
        if (equals < 0)
            continue;
        environment.insert(entry.left(equals), entry.mid(equals + 1));
    }
    // Only a missing name gets the default: "TERM=" counts as given and stays empty.
    if (!environment.contains(QStringLiteral("TERM")))
        environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm-256color"));
    return environment;
}

QString processMarker(const std::optional<QString>& command, const QString& shell)
{
    if (command) {
        // Empty parts are dropped, so "  npm run dev" gives "npm". A command of nothing but spaces
        // has no first word and falls through to the shell, where "/bin/zsh" gives "zsh".
        const QStringList words = command->split(u' ', Qt::SkipEmptyParts);
        if (!words.isEmpty())
            return words.first();
    }
    return QFileInfo(shell).fileName();
}

QStringList containerArguments(const QString& container, const std::optional<QString>& command)
{
    QStringList arguments{QStringLiteral("exec"), QStringLiteral("-i"), QStringLiteral("-t"), container};
    // The whole command stays one argument because bash -c takes its script as a single string:
    // "npm run dev" is passed as "exec npm run dev". The exec lets the command replace bash
    // instead of running as its child.
    if (command && !command->isEmpty())
        arguments << QStringLiteral("bash") << QStringLiteral("-lc") << u"exec " + *command;
    else
        arguments << QStringLiteral("bash") << QStringLiteral("-l");
    return arguments;
}

} // namespace extraterminals

bool TerminalService::addCorrandelSurface(const WorkerID& workerID, const QString& name,
                                          const terminal::PTYWorkerHandle::Launch& launch, const QString& title,
                                          bool isAgent, const std::optional<QString>& localRoot,
                                          const std::optional<QString>& processMarker,
                                          const std::optional<QString>& adoptPane, const CorrandelPanes& panes)
{
    using namespace extraterminals;
    // The engine or shell path's last component stands in when the caller names no process marker,
    // and the home folder when the launch names no directory.
    terminal::CorrandelWorkerHandle::Launch paneLaunch{
        launch.executable,
        launch.args,
        paneEnvironment(launch.environment),
        launch.currentDirectory.value_or(QDir::homePath()),
        processMarker.value_or(QFileInfo(launch.executable).fileName()),
    };
    const corrandel::CorrandelClient client(panes.socketPath, kCorrandelTimeout);
    const corrandel::CorrandelClient controlClient(panes.socketPath, kCorrandelTimeout);
    terminal::CorrandelWorkerHandle::Link link{
        client,
        corrandel::CorrandelControl(controlClient, name, kPaneRuntimeLabel, kPaneHome),
        corrandel::CorrandelTerminalBridge{panes.program, kCorrandelSession},
    };
    auto handle = std::make_shared<terminal::CorrandelWorkerHandle>(
        m_deps.clock, workerID, name, AgentProvider::external, title, std::move(paneLaunch), std::move(link),
        std::nullopt, localRoot, adoptPane);
    // The handler is set before the terminal starts, so that the first output already has
    // somewhere to go.
    handle->setOnOutput(outputHandler(Route::extra, handle));
    handle->startTerminal();
    registerSurface(workerID, name, Extra{handle, handle}, title, isAgent);
    return true;
}

void TerminalService::registerSurface(const WorkerID& workerID, const QString& name, Extra extra,
                                      const QString& title, bool isAgent)
{
    // A terminal already stored under this name is replaced by the new one.
    m_containerTerminals[workerID].insert(name, std::move(extra));
    QList<TerminalSession>& sessions = m_containerSessions[workerID];
    // Opening a name again must not list it twice; the existing entry then keeps its earlier title
    // and agent flag.
    const bool listed =
        std::any_of(sessions.cbegin(), sessions.cend(), [&](const TerminalSession& session) { return session.id == name; });
    if (!listed)
        sessions.append(TerminalSession{name, title, isAgent});
    changed();
    m_tasks.launch(u"terminal sessions of worker " + workerID.description(), publishTerminalSessions(workerID));
}

void TerminalService::openContainerTerminal(const WorkerID& workerID, const QString& name,
                                            const std::optional<QString>& command, const QString& container)
{
    // Without the engine's program nothing can reach the box: nothing changes.
    const std::optional<QString> engine = m_deps.places.containerEngine ? m_deps.places.containerEngine() : std::nullopt;
    if (!engine || engine->isEmpty())
        return;
    seedMainTerminalSession(workerID);
    // The presence of a command decides both the agent flag and the title; without one the
    // terminal is a numbered or otherwise next shell of this worker.
    const bool isAgent = command.has_value();
    const QString title = isAgent ? capitalised(*command) : nextShellTitle(workerID);
    // No environment and no folder: the box's own apply inside it.
    terminal::PTYWorkerHandle::Launch launch{*engine, extraterminals::containerArguments(container, command),
                                             std::nullopt, std::nullopt};
    (void)addTerminalSurface(workerID, name, std::move(launch), title, isAgent, std::nullopt, container);
}

} // namespace quillmar::runtime
