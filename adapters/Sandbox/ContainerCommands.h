#pragma once
// One container engine's command-line vocabulary: sub-commands, flags, time-outs, and the
// readers of its inspect and list output. A plain value: every field may be overridden, and
// the function fields may be called from any thread. Docker and Colima share one table;
// Podman, driven as a Docker-family engine, has a copy of it with its own box network, whose
// boxes are confined between their creation and their start.

#include "adapters/Sandbox/ContainerEngine.h"
#include "adapters/Sandbox/ContainerLifecycleState.h"
#include "adapters/Sandbox/ContainerRunSpec.h"
#include "QuillmarCore/Process/CommandResult.h"
#include "models/Coding/Hashing.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quillmar::sandbox {

// One container of a list: its name (or identifier) and the engine's state word.
struct ContainerListEntry {
    QString name;
    QString state;

    QUILLMAR_RECORD_FIELDS(ContainerListEntry, name, state)
};

struct ContainerCommands {
    using ArgumentsFor = std::function<QStringList(const QString& name)>;
    using StateParser = std::function<ContainerLifecycleState(const process::CommandResult&)>;
    using ListParser = std::function<QList<ContainerListEntry>(const process::CommandResult&, const QString& imagePrefix)>;
    using LabelFilter = std::function<QStringList(const ContainerLabels& labels)>;

    QString run = QStringLiteral("run");
    QString stop = QStringLiteral("stop");
    QString start = QStringLiteral("start");
    QString remove = QStringLiteral("rm");
    QStringList detachFlags{QStringLiteral("--detach")};
    QStringList forceRemoveFlags{QStringLiteral("--force")};
    // Part of the vocabulary, but never passed: a run hands its environment over in a file
    // so that no value shows on a command line.
    QString envFlag = QStringLiteral("-e");
    QString envFileFlag = QStringLiteral("--env-file");
    QString volumeFlag = QStringLiteral("-v");
    QString mountFlag = QStringLiteral("--mount");
    QString nameFlag = QStringLiteral("--name");
    QString entrypointFlag = QStringLiteral("--entrypoint");
    QString cpusFlag = QStringLiteral("--cpus");
    QString memoryFlag = QStringLiteral("--memory");
    // One "--label key=value" per label of a run or a build.
    QString labelFlag = QStringLiteral("--label");
    // One "--ulimit name=soft:hard" per resource limit a run passes; empty where the engine
    // takes no limits (Apple Container).
    QString ulimitFlag;
    // Publishes a container port; empty where the engine cannot publish one at a port it
    // picks on a given address (Apple Container).
    QString publishFlag;
    // What a run on the box network adds; nothing where the engine has no such network.
    QStringList boxNetworkFlags;
    // What an image build that downloads nothing adds to go without any network.
    QStringList offlineBuildFlags;
    // What a run with no network at all adds; none where the engine cannot run one, and then
    // such a run is refused before anything runs.
    QStringList noNetworkFlags;
    // What every run and create passes so that the box holds only the capabilities of
    // `container_privileges` and gains none (Docker and Podman); nothing where the engine has
    // no such flags (Apple Container, whose boxes are virtual machines of their own).
    QStringList privilegeFlags;
    // The same for an image build's RUN steps: Podman's builder takes the capabilities but not
    // no-new-privileges. Docker's (BuildKit) takes neither: see `buildsInHolder`.
    QStringList buildPrivilegeFlags;
    // Docker: an image build is not handed to the engine's builder, whose RUN steps hold the
    // engine's default capabilities, but run in a holder box of the program's own
    // (`HeldImageBuild.h`): made with `privilegeFlags`, on no network or held to the egress
    // proxy's port alone, its steps run in it by exec and the holder committed as the image.
    bool buildsInHolder = false;
    // Whether a box on the box network can be held to some ports of this computer's loopback
    // (`ContainerRunSpec::hostPorts`): the box is created, its network given its rules, then
    // started, and again at each start. The address the box reaches the loopback at.
    bool confinesBoxPorts = false;
    QString boxHostAddress;
    // Docker: a box's network namespace exists only once its command runs, so the box is made
    // on the network "none" (its loopback alone), started, given its rules with the "bridge"
    // network's gateway as the host address, and only then moved onto "bridge"; at each start
    // again it is put back on "none" first. A box whose rules cannot be set is removed (killed,
    // at a start again) before it joins a network.
    bool joinsNetworkWhenConfined = false;
    // Podman: an image build can join a network namespace it is given ("--network ns:<path>"),
    // so a build is held to the egress proxy by joining a holder box confined as a box is, at
    // the proxy's port alone. Docker's builder (BuildKit) takes only its own network modes
    // (default, none, host): a Docker build runs in its holder instead (`buildsInHolder`).
    bool buildsInBoxNamespace = false;
    // Names the file a created box's engine writes its process id into once it is
    // initialised, so that the box's namespace is found without asking the engine again;
    // empty where the engine has no such flag (the process id is then inspected).
    QString pidFileFlag;
    // Podman: a detached box held to its ports is made and started by one run whose command
    // waits behind a gate (the engine's init, "--init --init-path", is a shell script that
    // blocks reading a FIFO of the box's own, then runs the box's command as it would have
    // run); the gate opens with the line "go" once the box's rules are set, and never when
    // they cannot be. A start again of such a box sets its rules, starts it and opens the gate.
    bool gatesBoxCommand = false;
    double runTimeout = 120;
    // Stop, start, remove, inspect and logs.
    double opTimeout = 30;
    ArgumentsFor inspectArgs = [](const QString& name) { return QStringList{QStringLiteral("inspect"), name}; };
    ArgumentsFor logsArgs = [](const QString& name) { return QStringList{QStringLiteral("logs"), name}; };
    StateParser parseState = &ContainerCommands::parseInspectState;
    // Every container, stopped ones included.
    QStringList listArgs{QStringLiteral("list"), QStringLiteral("--all")};
    // The listed containers whose image begins with the prefix.
    ListParser parseWorkerList = &ContainerCommands::parseContainerList;
    ArgumentsFor deleteArgs = [](const QString& name) { return QStringList{QStringLiteral("delete"), name}; };
    // The arguments that narrow a list or a prune to the objects carrying every label; none
    // (Apple Container) when the engine cannot select by label, and then a selection by
    // label lists nothing and prunes nothing.
    LabelFilter labelFilterArgs;

    // The tables, each made once and copied.
    [[nodiscard]] static ContainerCommands appleContainer();
    // Its boxes on the box network join it only once confined.
    [[nodiscard]] static ContainerCommands docker();
    // The Docker table whose box network is slirp4netns with the host's loopback reachable at
    // 10.0.2.2 and every other destination unreachable (outgoing connections leave from
    // 127.0.0.1), and no name server.
    [[nodiscard]] static ContainerCommands podman();
    // The Docker table for Docker and Colima (the Podman table when the Docker-family
    // program is named "podman"); the Apple Container table otherwise, no engine included.
    [[nodiscard]] static ContainerCommands forEngine(std::optional<ContainerEngine> engine,
                                                     const std::optional<QString>& program = std::nullopt);

    // A key holding "=", or a line break or NUL in a key or a value, would change what the
    // engine reads; such labels are refused before anything runs.
    [[nodiscard]] static bool areValidLabels(const ContainerLabels& labels);

    // Non-zero exit: absent. Then, in the lower-cased output and error text: a stopped
    // marker ("running": false, "status": "exited" or "stopped", with or without the
    // space) gives stopped, "running" gives running, "stopped" or "exited" gives stopped,
    // anything else unknown.
    [[nodiscard]] static ContainerLifecycleState parseInspectState(const process::CommandResult& result);
    // Apple Container's table: a header line, then space-separated columns; yields
    // (first column, fifth column lower-cased) for lines of more than four columns whose
    // second column (the image) begins with the prefix.
    [[nodiscard]] static QList<ContainerListEntry> parseContainerList(const process::CommandResult& result,
                                                                      const QString& imagePrefix);
    // Name, image and state separated by tabs, no header; yields (name, state) for lines of
    // exactly three columns: "running" for Docker's running and Podman's "Up ..." status text,
    // "stopped" for a box that exited, died or was never started (exited, stopped, dead,
    // created, configured, initialized, with Podman's words after the first), any other state
    // (paused, stopping, restarting, removing, ...) lower-cased as it stands.
    [[nodiscard]] static QList<ContainerListEntry> parseDockerList(const process::CommandResult& result,
                                                                   const QString& imagePrefix);
};

} // namespace quillmar::sandbox
