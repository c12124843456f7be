#pragma once
// Worker containers on a Linux machine reached over ssh (a registered runtime host or a
// rented box): makes Docker usable for the login, starts a worker's container with the
// environment that lets it report to this computer's ingest gateway (directly or back through
// a reverse ssh tunnel it opens and later closes), and stops, removes and probes containers.
//
// A value holding no state of its own; operations may run at once for different workers.
// Every remote step is a remote command run with the standard option set. The container's
// environment (the ingest token, API keys) never reaches a command line: it is written as a
// docker env file, copied with scp into a private folder on the host and deleted after the
// start whatever its outcome. What lives on is outside the value: a tunnel's background ssh
// with its control socket in `controlDirectory`, and the container itself.

#include "adapters/Sandbox/ContainerWorkerSpec.h"
#include "adapters/Sandbox/IngestEndpoint.h"
#include "QuillmarCore/Process/CommandRunner.h"
#include "models/Runtime/MountSpec.h"
#include "models/Runtime/RemoteHost.h"
#include "models/Workers/RuntimeHealth.h"

#include <QList>
#include <QString>
#include <qcorotask.h>

#include <utility>

namespace quillmar::remote {

struct VPSRuntimeProvider {
    // Docker's published convenience install script.
    static constexpr char16_t kDefaultDockerInstallScriptURL[] = u"https://get.docker.com";

    RemoteHost host;
    process::CommandRunner runner;
    QString sshPath = QStringLiteral("/usr/bin/ssh");
    QString scpPath = QStringLiteral("/usr/bin/scp");
    // Holds the control sockets of reverse tunnels; kept the user's own, 0700, never a link.
    QString controlDirectory{};
    QString dockerInstallScriptURL = QString::fromUtf16(kDefaultDockerInstallScriptURL);
    // The SHA-256 (hexadecimal) the downloaded install script must have to be run; empty:
    // nothing is downloaded or run, and the user is asked to install Docker on the box. The
    // runtime reads both from the settings "dockerInstallScriptURL" and "dockerInstallScriptSHA256".
    QString dockerInstallScriptSHA256{};
    // Further forwards a worker's reverse tunnel carries beside the ingest gateway's, each a
    // port on the host's loopback and the port of this computer's loopback it leads to (the
    // egress proxy's, for a box that reaches this computer's model server).
    QList<std::pair<int, int>> extraReverseForwards{};

    // "quillmar-tunnels" in the private temporary folder (not created here).
    [[nodiscard]] static QString defaultControlDirectory();

    // Returns once Docker is usable by the login. A host without Docker is asked again once
    // its cloud-init (when it has one) has finished, so a new cloud box's own install counts.
    // Throws `unreachable`, `dockerUnavailable`, `invalidHost` or a runner failure.
    [[nodiscard]] QCoro::Task<> provision() const;

    // Starts the worker's container and returns its name (the spec's). With
    // `openReverseTunnel` the container is told "http://127.0.0.1:<remotePort>", which the
    // tunnel carries to `localIngestPort` here; without it, `ingest.url`. Throws
    // `invalidMount`, `mountSourceMissing`, `tunnelFailed`, `startFailed`, `invalidHost`, a
    // `PathError` for the control folder or a runner failure.
    [[nodiscard]] QCoro::Task<QString> start(sandbox::ContainerWorkerSpec spec, sandbox::IngestEndpoint ingest,
                                             int localIngestPort, int remotePort, QList<MountSpec> mounts,
                                             bool openReverseTunnel) const;

    // Makes the folder `path` on the host (with its parents, private to the login, never a
    // link; a relative path from the login's home) and returns its absolute path as the host
    // names it. Throws `startFailed`, `invalidHost` or a runner failure.
    [[nodiscard]] QCoro::Task<QString> makeFolder(QString path) const;

    // Ends every reverse tunnel recorded for the worker and deletes its socket files. Throws
    // `invalidHost` only, and only when there is something to close.
    [[nodiscard]] QCoro::Task<> closeTunnels(QString workerName) const;
    // Ends the tunnel of every control socket in `controlDirectory`, whoever's, and deletes
    // the socket files: at the program's stop, and at its start for those a run that ended
    // without its stop left. Never fails.
    [[nodiscard]] static QCoro::Task<> closeEveryTunnel(QString controlDirectory, process::CommandRunner runner,
                                                        QString sshPath);

    // Never fail.
    [[nodiscard]] QCoro::Task<> stop(QString name) const;
    [[nodiscard]] QCoro::Task<> destroy(QString name) const;
    [[nodiscard]] QCoro::Task<RuntimeHealth> health(QString name) const;

    // The container start line: "docker run -d --rm --name <name> --network host
    // --env-file <file>", the mounts in order, the image; every variable piece quoted.
    [[nodiscard]] static QString dockerRunCommand(const sandbox::ContainerWorkerSpec& spec, const QString& envFile,
                                                  const QList<MountSpec>& mounts);

    // The exact readiness probe line, and the same after waiting for cloud-init to finish.
    [[nodiscard]] static QString dockerProbeCommand();
    [[nodiscard]] static QString cloudInitSettledProbeCommand();
    // Whether the text is a SHA-256 in hexadecimal (64 digits of either case).
    [[nodiscard]] static bool isInstallScriptPin(const QString& text);
    // The install line: the script fetched over HTTPS into a private folder and run only when
    // its SHA-256 is `sha256`; the folder goes whatever happens. Cloud-init runs it too.
    [[nodiscard]] static QString dockerInstallCommand(const QString& url, const QString& sha256);
    // The tunnel's control socket: the folder, the worker name's `tunnelSocketStem`, the port
    // and ".sock". Closing also takes the sockets earlier builds named after the name itself,
    // with "/" as "_".
    [[nodiscard]] QString controlSocketPath(const QString& workerName, int remotePort) const;
};

} // namespace quillmar::remote
