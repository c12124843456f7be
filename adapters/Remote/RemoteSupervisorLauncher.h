#pragma once
// Starts a headless supervisor as a Docker container on a Linux host reached over ssh, and
// learns who it is: hands it its identity and the relay address in an env file that lives on
// the host only until the container has started, replaces any older container of the same
// name with one that restarts unless stopped, keeps its workspace root in a 0700 folder of the
// login's home mounted at the same path inside (so the folders it hands the workers it starts
// through the host's engine mean the same there) and gives it the host's Docker socket, then
// reads its log until it prints its pairing block. Also
// removes such a container on request and names the supervisor image and its build context.
//
// The identity carries the supervisor's private keys: it never reaches a command line. Here
// it is written only into a file created 0600 in a 0700 folder of the private temporary
// folder and deleted once the copy step ends; on the host the copy keeps that mode in a 0700
// folder and is deleted right after the start, whatever its outcome.
//
// A value built for each use, keeping nothing between calls. Every remote command is one ssh
// run with the standard option set; two launches for different containers may overlap.

#include "adapters/Remote/RemoteSupervisorError.h"
#include "QuillmarNetworking/Pairing/SupervisorPairing.h"
#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Process/CommandRunner.h"
#include "models/Runtime/RemoteHost.h"
#include "models/Runtime/RemoteImages.h"

#include <qcorotask.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace quillmar {
class Clock;
}

namespace quillmar::remote {

// Where a launch stands, reported before each of its steps.
enum class RemoteSupervisorPhase { deliveringIdentity, starting, waitingForIdentity };
// The one-line status text of a phase.
[[nodiscard]] QString sentence(RemoteSupervisorPhase phase);

struct RemoteSupervisorLauncher {
    using PhaseReport = std::function<QCoro::Task<void>(RemoteSupervisorPhase)>;

    struct Launch {
        // The container's name; through `sanitizedFileName` also its env file's and volume's.
        QString containerName;
        // The relay the supervisor connects to.
        QUrl relayURL;
        // The supervisor's identity in its environment-variable form; holds its private keys.
        QString identityBlob;
        // The log lines that open and close the supervisor's pairing block.
        QString beginMarker = networking::SupervisorPairing::beginMarker.toString();
        QString endMarker = networking::SupervisorPairing::endMarker.toString();

        friend bool operator==(const Launch&, const Launch&) = default;
    };

    static constexpr double announcementTimeout = 90;
    static constexpr char16_t image[] = u"quillmar/supervisor";
    // Relative to the build context's root.
    static constexpr char16_t dockerfile[] = u"containers/supervisor/Dockerfile";
    [[nodiscard]] static QStringList contextPaths();

    RemoteHost host;
    process::CommandRunner runner;
    QString sshPath = QStringLiteral("/usr/bin/ssh");
    QString scpPath = QStringLiteral("/usr/bin/scp");
    // Seconds between two looks at the container's log, and how long to keep looking.
    double pollInterval = 2;
    double announcementBudget = announcementTimeout;
    // What the wait measures and sleeps on; none: the system clock.
    const Clock* clock = nullptr;
    // Where the local env folder is made; empty: the private temporary folder.
    QString temporaryFolder{};

    // The pairing block, from its begin marker to its end marker. Throws the host check's
    // `VPSProviderError`, a `RemoteSupervisorError`, a runner failure, or
    // `AsyncError::cancelled()` when `cancellation` fires during a pause between looks.
    [[nodiscard]] QCoro::Task<QString> launch(Launch spec, PhaseReport phase,
                                              async::CancellationToken cancellation = {}) const;
    // Removes the container; never fails (a host that fails its check is left alone).
    [[nodiscard]] QCoro::Task<> stop(QString containerName) const;

    // The supervisor image's build request, current by the context's content version.
    [[nodiscard]] static RemoteImageBuildRequest imageRequest(const std::optional<QString>& contextVersion);

    // The env file's two lines (the relay URL and the identity), each ended by a line feed.
    [[nodiscard]] static QByteArray envFileText(const Launch& spec);
    // "quillmar/supervisor/<sanitized name>.env", relative to the login's home folder.
    [[nodiscard]] static QString hostEnvFilePath(const QString& containerName);
    // "quillmar/supervisor/<sanitized name>-data", relative to the login's home folder; its
    // absolute path as the host's shell reads it ("$HOME" and the quoted rest); and the
    // supervisor's workspace root in it, "workspace", which the supervisor makes itself.
    [[nodiscard]] static QString hostDataFolder(const QString& containerName);
    [[nodiscard]] static QString hostDataPath(const QString& containerName);
    [[nodiscard]] static QString hostWorkspacePath(const QString& containerName);
    // The start line's words, each variable piece quoted.
    [[nodiscard]] static QStringList dockerRunCommand(const QString& containerName);
    [[nodiscard]] static QString containerRemovalCommand(const QString& containerName);
    // The text from the first begin marker to the end of the first end marker, when the begin
    // marker starts first.
    [[nodiscard]] static std::optional<QString> pairingBlock(const QString& log, const QString& beginMarker,
                                                             const QString& endMarker);
    // The last 6 non-empty lines of a log, joined by line feeds.
    [[nodiscard]] static QString lastLogLines(const QString& log);

    // The steps, each a coroutine over a copy of the launcher. `stageEnvFile` returns the
    // local file's path; `awaitAnnouncement` gives none when the budget ran out.
    [[nodiscard]] static QString stageEnvFile(const RemoteSupervisorLauncher& self, const Launch& spec);
    [[nodiscard]] static QCoro::Task<> deliverIdentity(RemoteSupervisorLauncher self, Launch spec);
    [[nodiscard]] static QCoro::Task<std::optional<QString>> awaitAnnouncement(RemoteSupervisorLauncher self,
                                                                               Launch spec,
                                                                               async::CancellationToken cancellation);
    [[nodiscard]] static QCoro::Task<QString> launchOn(RemoteSupervisorLauncher self, Launch spec,
                                                       PhaseReport phase, async::CancellationToken cancellation);
    [[nodiscard]] static QCoro::Task<> stopOn(RemoteSupervisorLauncher self, QString containerName);
};

} // namespace quillmar::remote
