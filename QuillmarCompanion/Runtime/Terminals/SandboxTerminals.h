#pragma once
// Terminal workers inside a local container ("sandbox terminals"): a terminal on this
// computer runs the container engine's program, which runs an interactive shell in a new box
// of the asked image, removed when its command ends. With the pure rules of such a launch
// (the box's name, its environment, the engine's arguments and the script the box's shell
// runs) and of listing a folder of a box's workspace.
//
// On an engine that can hold a box to some ports of this computer (Podman, Docker), the box is
// held as every worker's box is: made on the box network and confined before its command runs
// (`ContainerSandbox::prepareTerminal`), reaching only the ingest gateway's and the egress
// proxy's ports, with the proxy's variables to go out by; the terminal then attaches to it. A
// box that cannot be confined is removed and no terminal opens, the failed rule on the status
// line.
//
// Credentials never reach a command line: a confined box gets them in the engine's private
// env file; otherwise the engine is told only "-e NAME", and the value lies in the engine
// program's own environment, from which the engine copies it into the box.
// An image name (it may come from the phone) that an engine could read as an option is
// refused, and a workspace folder whose path a volume argument cannot carry is not mounted.

#include "QuillmarCompanion/Runtime/Ports/IWorkerTerminals.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalWorkers.h"

#include "QuillmarCore/Process/CommandRunner.h"
#include "adapters/Sandbox/ContainerEngineStatus.h"
#include "adapters/Sandbox/ContainerRunSpec.h"
#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"
#include "models/Runtime/MountSpec.h"
#include "models/Workers/AgentProvider.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar::adapters {
class AgentAdapter;
}

namespace quillmar::runtime {

class IWorkspaceLeases;

// What a sandbox terminal worker needs from the attach step: what any terminal worker does.
using SandboxTerminalAttach = TerminalAttachRequest;

// What a terminal's box may reach of this computer: the variables that send its traffic
// through the egress proxy (with a token of its own) and the ports of this computer it may
// reach, the ingest gateway's and the egress proxy's.
struct SandboxTerminalReach {
    StringMap environment;
    QList<quint16> hostPorts;
};

// The rest of the runtime as sandbox terminals reach it. Every member may be left empty; an
// empty one answers none (no engine, no session, no lease, no attach).
struct SandboxTerminalPorts {
    // The engine for local boxes and its program, usable; none when there is none.
    std::function<std::optional<sandbox::ContainerEngineStatus>()> engine;
    // Runs the engine's program for the folder listing; none: the live runner.
    std::optional<process::CommandRunner> runner;
    // The agent's credential variables over the launch environment with `extra` over it.
    std::function<QCoro::Task<StringMap>(std::optional<QString> agentID, std::optional<QString> modelProvider,
                                         StringMap extra)>
        credentialEnvironment;
    // The ad-hoc session for `key`, named `name` and owned by this computer; none without a
    // session manager or when none was made.
    std::function<std::optional<WorkSessionID>(QString key, QString name)> adHocSession;
    // The session's durable workspace leased to the box; none: never.
    std::shared_ptr<IWorkspaceLeases> leases;
    // What the box named `boxName`, on `engine`, with `boxEnvironment`, may reach; none: no
    // port of this computer and no way out. Its environment is laid over the box's (a model
    // server granted through the proxy replaces its variable there).
    std::function<SandboxTerminalReach(QString boxName, std::optional<sandbox::ContainerEngine> engine,
                                       StringMap boxEnvironment)>
        reach;
    // The address the ingest gateway and the egress proxy listen on for boxes
    // ("companion.sandboxHostAddress"); none: the default loopback.
    std::function<QString()> sandboxHostAddress;
    // The box named `boxName` is gone (or was never started): what `reach` gave it is let go.
    std::function<void(QString boxName)> releaseReach;
    // The labels a box of this program's carries, so that the quit and the janitors find it;
    // none: no labels.
    std::function<sandbox::ContainerLabels()> ownerLabels;
    // The shell command the box runs for a non-empty command (Claude Code behind its
    // first-run answers, anything else behind "exec ").
    std::function<QString(QString command)> launchScript;
    std::function<void(QString line)> setStatus;
    std::function<QCoro::Task<std::optional<WorkerID>>(std::shared_ptr<adapters::AgentAdapter> adapter,
                                                       SandboxTerminalAttach request)>
        launchAdapter;
    // The folder scratch inboxes are made in; none: there is none to use.
    std::function<std::optional<QString>()> inboxRoot;
    // The companion's temporary folder: the attach step's workspace of a box's terminal (asked
    // for only when one opens, so composing makes no folder).
    std::function<QString()> temporaryFolder;
    // The user's home folder: a pane's working folder (a box has none here).
    QString homeFolder;
};

// One sandbox terminal worker to open: steps common to every terminal worker have given its
// id, title, trimmed command and credential environment.
struct SandboxTerminalRequest {
    AgentProvider provider = AgentProvider::external;
    WorkerID workerID;
    QString title;
    // Trimmed; empty: a login shell.
    QString command;
    QString image;
    // Variable name → value; entries with an empty value are not passed.
    StringMap credentials;
    std::optional<QString> agentID;
};

namespace sandboxterminals {

inline const QString kContainerPrefix = QStringLiteral("quillmar-preview-");
inline const QString kBoxHost = QStringLiteral("0.0.0.0");
inline const QString kTerminalType = QStringLiteral("xterm-256color");
inline const QString kWorkMount = QStringLiteral("/app/work");
inline const QString kInboxMount = QStringLiteral("/app/inbox");
inline const QString kOutboxMount = QStringLiteral("/app/outbox");
inline const QString kScratchMount = QStringLiteral("/inbox");
inline const QString kBackend = QStringLiteral("sandbox:local");
inline const QString kRole = QStringLiteral("Terminal");
inline const QString kShellScript = QStringLiteral("exec bash -l 2>/dev/null || exec sh -l");
inline constexpr double kListingTimeout = 30;

inline const QString kNoEngineLine =
    QStringLiteral("No container engine \u2014 install Podman or Docker to run a sandboxed terminal.");
inline const QString kNoWorkspaceLine = QStringLiteral(
    "This sandbox terminal has no durable workspace \u2014 its files are deleted when the box exits.");
inline const QString kRefusedImageLine = QStringLiteral("That image name can't be used for a sandboxed terminal.");
// "Couldn't open the sandboxed terminal: <the engine's or the confinement's reason>"
[[nodiscard]] QString boxFailureLine(const QString& reason);
// "No <agent> key saved — this box will ask you to sign in, and will forget it when it exits. …"
[[nodiscard]] QString missingKeyLine(const std::optional<QString>& agentID);

// "quillmar-preview-" and the first 8 characters of the worker id's UUID text, lower-cased.
[[nodiscard]] QString containerName(const WorkerID& workerID);
// The credentials with TERM "xterm-256color" and HOST "0.0.0.0" over them.
[[nodiscard]] StringMap containerEnvironment(const StringMap& credentials);

// The three mounts of a leased workspace's work, inbox and outbox folders, or the scratch
// inbox alone.
[[nodiscard]] QList<MountSpec> workspaceMounts(const QString& workspaceRoot);
[[nodiscard]] MountSpec scratchMount(const QString& scratchFolder);

// The engine's arguments: "run", "-i", "-t", "--rm", "--name", the name, "--entrypoint",
// "/bin/sh", then "-e" NAME for every entry whose value is not empty (map order), "-v" and
// each mount's volume argument, the image, "-lc" and the script.
[[nodiscard]] QStringList engineArguments(const QString& containerName, const StringMap& environment,
                                          const QList<MountSpec>& mounts, const QString& image, const QString& script);
// The script for a command: the launch script for a non-empty one, else a login shell.
[[nodiscard]] QString script(const QString& command, const std::function<QString(QString)>& launchScript);

// The shell command listing one folder of the workspace (relative to QUILLMAR_WORKSPACE, "/app"
// when unset): the path cleaned to letters, digits, "/", ".", "_", "-" and space; none when a
// piece of it is "..".
[[nodiscard]] std::optional<QString> listingCommand(const QString& path);
// The entries of a listing's output ("type\tsize\tname" lines): ".DS_Store" and short lines
// left out, folders first, then by name (localized, case-insensitive).
[[nodiscard]] QList<TerminalTreeEntry> parseListing(const QString& output);

} // namespace sandboxterminals

} // namespace quillmar::runtime
