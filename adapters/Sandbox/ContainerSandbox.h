#pragma once
// Runs a container engine's program for single container operations: turns a run request
// into an argument vector, hands the environment over in a private env file, and reports an
// engine's refusal as `ContainerError`. A plain value holding no state between calls; every
// operation works on its own copy, so a sandbox may be copied and used from any task.
//
// Names and images are positional arguments of the engine, so a name or image that could be
// read as an option is refused before anything runs, as are environment entries that would
// not stay one line of the env file, labels the engine would read otherwise, and read-write
// mounts that would carry mount options.
//
// Env files live in "quillmar-envfiles" inside the user's private temporary folder (0700,
// owned by the user, never a link), each created exclusively with mode 0600 and deleted once
// its run command has ended. The first run of a process that writes one also deletes files
// left there by runs that crashed.

#include "adapters/Sandbox/ContainerCommands.h"
#include "adapters/Sandbox/ContainerEngineStatus.h"
#include "adapters/Sandbox/ContainerError.h"
#include "adapters/Sandbox/ContainerLifecycleState.h"
#include "adapters/Sandbox/ContainerRunSpec.h"
#include "QuillmarCore/Process/CommandRunner.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <qcorotask.h>

#include <optional>

namespace quillmar::sandbox {

enum class RemovalForce { normal, forced };

// One rule of a box's network: "iptables" or "ip6tables" and its arguments, set in the box's
// network namespace.
struct BoxNetworkRule {
    QString program;
    QStringList arguments;
};

// A resource limit of this process a box is started within: its soft and hard values (none
// for unlimited) and the system's own ceiling for it (none when it cannot be read).
struct BoxLimit {
    std::optional<quint64> soft;
    std::optional<quint64> hard;
    std::optional<quint64> ceiling;
};

// The limits a box's run passes: its open files and its processes. An engine's own defaults
// may lie above what this process may have, and then the engine cannot start the box.
struct BoxLimits {
    BoxLimit openFiles;
    BoxLimit processes;

    // This process's limits (getrlimit), with the kernel's ceilings: "fs/nr_open" for open
    // files, "kernel/pid_max" for processes (a count above it means nothing, and an engine
    // may cap its own limit there).
    [[nodiscard]] static BoxLimits ofThisProcess();
};

struct ContainerSandbox {
    // The engine's program, an absolute path.
    QString executable;
    process::CommandRunner runner;
    ContainerCommands commands;

    ContainerSandbox(QString executable, process::CommandRunner runner, ContainerCommands commands);
    // None when the status has no program.
    [[nodiscard]] static std::optional<ContainerSandbox> forStatus(const ContainerEngineStatus& status,
                                                                   process::CommandRunner runner,
                                                                   ContainerCommands commands);

    // Runs the container within the table's run time-out and returns the engine's output
    // trimmed, or the request's name when it printed nothing. Throws `ContainerError`
    // ("run") for a refused request or a non-zero exit (a refused start, `startRefused`, when
    // the engine would not make or start a detached or confined box), and passes the
    // runner's failure on. A box that could not start only because a port of 127.0.0.1 the
    // engine picked for it was taken before the engine bound it is removed and made again,
    // three tries in all; any other refusal ends the run at once.
    [[nodiscard]] QCoro::Task<QString> run(ContainerRunSpec spec) const;
    // A box for a terminal (`ContainerRunSpec::terminal`) on the box network, held to its
    // host ports as a detached run's box is, and made ready for a terminal to attach to: Podman's
    // initialised with its rules set and its command not run yet, Docker's started on no network
    // and joined to its bridge once its rules are set. Returns the engine's arguments that attach
    // a terminal to it (and, on Podman, start it). Throws `ContainerError` ("run") for a refused
    // request, an engine that cannot hold a box to its ports, or a box that could not be made or
    // confined (removed, its failed rule named).
    [[nodiscard]] QCoro::Task<QStringList> prepareTerminal(ContainerRunSpec spec) const;
    // A network namespace an image build joins (`ContainerCommands::buildsInBoxNamespace`):
    // the spec's box, on the box network and held to its host ports as a box is, made and
    // initialised but never started; returns its namespace's path ("/proc/<pid>/ns/net"),
    // which lives until the holder is removed (the caller's part, also after a failure).
    // Throws `ContainerError` ("run") for a refused request, an engine that cannot hold a
    // build that way, or a holder that could not be made or confined (removed, its failed
    // rule named).
    [[nodiscard]] QCoro::Task<QString> prepareBuildNamespace(ContainerRunSpec spec) const;
    // Docker (`ContainerCommands::joinsNetworkWhenConfined`): the running box `name`, made on
    // the network "none", given the rules that hold it to TCP at `ports` of the bridge's
    // gateway (of `hostAddress` under a rootless engine) and only then joined to the bridge. Throws `ContainerError` ("run") for an engine
    // that does not join that way or a box whose rules could not be set (left running on
    // none: the caller removes it).
    [[nodiscard]] QCoro::Task<> joinBridgeHeld(QString name, QList<quint16> ports, QString hostAddress) const;
    [[nodiscard]] QCoro::Task<> stop(QString name) const;
    [[nodiscard]] QCoro::Task<> start(QString name) const;
    [[nodiscard]] QCoro::Task<> remove(QString name, RemovalForce force) const;
    // Stops (any failure ignored), then removes by force; the removal's failure is thrown.
    [[nodiscard]] QCoro::Task<> stopAndRemove(QString name) const;
    // Never throws for the engine's answer, only for the runner's failure.
    [[nodiscard]] QCoro::Task<ContainerLifecycleState> state(QString name) const;
    // Standard output followed by standard error, whatever the exit code.
    [[nodiscard]] QCoro::Task<QString> logs(QString name) const;
    // Runs the program with `arguments` and the operation time-out; a non-zero exit throws
    // `ContainerError` named after the first argument.
    [[nodiscard]] QCoro::Task<> runSubcommand(QStringList arguments) const;

    // The argument vector of a run; `envFile` is the env file's path when there is one.
    // Read-only mounts that are not "host:container" with both parts free of "," and '"'
    // are left out. The run passes `limits` (`ulimitArguments`).
    [[nodiscard]] static QStringList runArguments(const ContainerCommands& commands, const ContainerRunSpec& spec,
                                                  const std::optional<QString>& envFile,
                                                  const BoxLimits& limits = BoxLimits::ofThisProcess());
    // "--ulimit nofile=S:H" and "--ulimit nproc=S:H": each hard value the least of the limit's
    // hard value and its ceiling, its soft value no more than that; a limit with neither a
    // hard value nor a ceiling is left to the engine, as is every limit where the table has
    // no ulimit flag.
    [[nodiscard]] static QStringList ulimitArguments(const ContainerCommands& commands, const BoxLimits& limits);
    // The OUTPUT rules, in order, that hold a box to TCP at `ports` of `hostAddress`: its own
    // loopback and replies pass, every other packet (IPv4 and IPv6) is refused at once, TCP
    // with a reset, anything else with an ICMP port-unreachable.
    [[nodiscard]] static QList<BoxNetworkRule> boxNetworkRules(const QString& hostAddress,
                                                               const QList<quint16>& ports);
    // Throws `ContainerError` with `subcommand` for a request that must not run.
    static void checkRunSpec(const ContainerRunSpec& spec, const QString& subcommand);
    // A name an engine takes as a name: a letter or digit, then letters, digits, "_", "." or "-".
    [[nodiscard]] static bool isValidContainerName(QStringView name);
    // Not empty and not starting with "-".
    [[nodiscard]] static bool isValidImage(QStringView image);

    // The env-file folder, created (0700) and checked; throws `PathError`.
    [[nodiscard]] static QString envFileFolder();
    // Writes "NAME=value" lines in name order to a new file and returns its path. Throws
    // `ContainerError` ("run") when a name or value cannot be written safely or the file
    // cannot be created, and `PathError` when the folder or the write fails.
    [[nodiscard]] static QString writeEnvFile(const QMap<QString, QString>& environment);
    // Deletes an env file; failures are ignored.
    static void removeEnvFile(const QString& path);
    // Deletes env files last changed more than `seconds` ago.
    static void removeEnvFilesOlderThan(double seconds);
};

} // namespace quillmar::sandbox
