#pragma once
// Puts a supervisor into a container: names the container, mints the supervisor's one-time
// token, derives the records that make the new supervisor trusted, starts the supervisor
// container on this computer's engine with its identity, reads the pairing blob the supervisor
// prints, keeps the last blob, and stops supervisor containers here or on a server. It owns
// the sentences of every failed hand-over and of a hand-over's progress on a server.
//
// Under Podman a supervisor of this computer is given an engine of its own: a Podman API
// service (`podman system service`) started for it, detached so that it lives as long as the
// container, its socket in a folder of its own mounted into the container, where the docker
// client of the image reaches it. The service serves this computer's store with this
// computer's engine settings, so the workers the supervisor starts run as this computer's
// boxes are run by the engine. The supervisor's workspace is mounted at the same path inside
// as outside, so the folders it gives its workers mean the same to the engine. Under Docker it
// is given no engine: Docker's socket would hand the supervisor root on this computer.
//
// Secrets: the identity (the supervisor's private keys) reaches the container only through the
// sandbox's env file (created 0600, deleted after the run, never an argument); the pairing blob
// holds a live token and is shown on request only, never logged. The container's log is
// outside text: at most `kMaximumLogRead` characters of it are looked at, and the tail a
// failure shows has its control characters removed and each line cut to `kMaximumTailLine`.
//
// Main thread only.

#include "QuillmarCompanion/Runtime/Ports/ISupervisorPairingBlob.h"
#include "QuillmarCompanion/Runtime/Supervisors/Adoption/WorkerAdoptionCenter.h"

#include "QuillmarNetworking/Pairing/PairingTrustStore.h"

#include "adapters/Remote/RemoteSupervisorLauncher.h"
#include "adapters/Sandbox/ContainerEngineStatus.h"
#include "protocol/Crypto/SecureBytes.h"
#include "protocol/Supervisor/SupervisorIdentity.h"

#include "QuillmarCore/Process/CommandRunner.h"

#include "models/Foundation/Clock.h"
#include "models/Runtime/RemoteImages.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <variant>

namespace quillmar::sandbox {
struct ContainerSandbox;
} // namespace quillmar::sandbox

namespace quillmar::runtime {

class SupervisorHostCenter final : public ISupervisorPairingBlob {
public:
    static constexpr QStringView kContainerPrefix = u"quillmar-supervisor-";
    static constexpr qsizetype kMaximumNameLength = 48;
    static constexpr QStringView kImage = u"quillmar/supervisor";
    // How long a started supervisor has to print its blob, and the pause between two looks.
    static constexpr std::chrono::seconds kBlobWait{30};
    static constexpr std::chrono::seconds kBlobPoll{1};
    static constexpr qsizetype kMaximumLogRead = 64 * 1024;
    static constexpr qsizetype kMaximumTailLine = 300;
    // The label that records, on the supervisor image, the version of the build context it was
    // built from; an image whose label differs from the installed context's version is built
    // again.
    static constexpr QStringView kContextLabel = u"io.quillmar.supervisor-context";
    // Where a supervisor's engine folder appears inside its container, and its socket's name.
    static constexpr QStringView kEngineMount = u"/run/quillmar-engine";
    static constexpr QStringView kEngineSocket = u"engine.sock";
    static constexpr QStringView kDockerSocketVariable = u"QUILLMAR_DOCKER_SOCKET";
    // How long a started engine service has to open its socket.
    static constexpr std::chrono::seconds kEngineWait{30};

    // A supervisor being set up.
    struct Pending {
        QUuid machineID;
        QString machineName;
        DeviceID deviceID;
        QString containerName;
        QString pairingToken;
        // Raw 32-byte Ed25519 and X25519 private keys.
        crypto::SecureBytes signing;
        crypto::SecureBytes agreement;
        QList<SupervisorPeer> peers;
        std::optional<QByteArray> rootSigningKey;

        // Fresh ids, keys and token for the worker's container name.
        [[nodiscard]] static Pending make(const QString& workerName, QString machineName, QList<SupervisorPeer> peers,
                                          std::optional<QByteArray> rootSigningKey);
        [[nodiscard]] QByteArray signingPublicKey() const;
        [[nodiscard]] QByteArray agreementPublicKey() const;
        // The worker's holder: the supervisor's public keys and a supervision since `now`.
        [[nodiscard]] WorkerAdoptionCenter::Authority authority(Date now) const;
        // This computer's trust in the supervisor as a paired device.
        [[nodiscard]] networking::PairingPeer trustedPeer(Date now) const;
        // The identity handed to the container, for the one worker it holds.
        [[nodiscard]] SupervisorIdentity identity(const QString& relayToken, SupervisorWorkerGrant grant) const;
    };

    // Why a hand-over failed; `description` is the sentence the user sees.
    struct HandoverFailure {
        enum class Kind {
            mintFailed,
            engineUnavailable,
            identity,
            runFailed,
            noPairingBlob,
            imageUnavailable,
            noRelayURL,
            noEngine,
            noBuildContext,
            // The image of a supervisor on this computer: none there, and none could be built.
            localImageUnavailable,
            noLocalBuildContext
        };
        Kind kind;
        QString detail;

        [[nodiscard]] QString description() const;
        friend bool operator==(const HandoverFailure&, const HandoverFailure&) = default;
    };
    using LocalStart = std::variant<QString, HandoverFailure>;

    enum class LocalStop { stopped, absent, engineUnanswered };

    std::function<std::optional<sandbox::ContainerEngineStatus>()> engine;
    // Looks for the engines again, for a start that finds none known: the start-up's detection
    // may not have ended yet. None: `engine` alone answers.
    std::function<QCoro::Task<void>()> detectEngines;
    // Where the supervisors' workspaces are made; empty: ~/.quillmar/supervisors.
    QString workspacesFolder;
    // The installed supervisor build context a missing image is built from; unset or none:
    // this app carries none.
    std::function<std::optional<QString>()> buildContext;
    // The version of a build context (its version file, else a hash of its files); unset: the
    // context has none, and an image that is there is used as it is.
    std::function<QCoro::Task<std::optional<QString>>(QString context)> contextVersion;
    // Starts the engine's API service detached: the program, its arguments; the process id, or
    // none when it did not start. Unset: a supervisor of this computer is given no engine.
    std::function<std::optional<qint64>(const QString& program, const QStringList& arguments)> serveEngine;
    // The real one: a detached process with no standard input or output.
    [[nodiscard]] static std::optional<qint64> startDetached(const QString& program, const QStringList& arguments);
    // Where the first build's status goes (the hand-over's status line); unset: nowhere.
    std::function<void(const QString& text)> report;

    static constexpr QStringView kFirstBuildText =
        u"Building the supervisor on this computer (first time \u2014 this takes a while)\u2026";
    static constexpr QStringView kRebuildText = u"Rebuilding the supervisor on this computer after an app update\u2026";
    // Seconds the engine may take to build the image.
    static constexpr double kBuildTimeout = 1800;

    explicit SupervisorHostCenter(process::CommandRunner runner = process::CommandRunner::live(),
                                  const Clock& clock = SystemClock::shared());

    // "quillmar-supervisor-" and the name with ASCII letters lower-cased, every character that
    // is neither an ASCII letter nor a digit made "-", cut to 48.
    [[nodiscard]] static QString containerName(const QString& name);
    // 32 random bytes as base64url without padding.
    [[nodiscard]] static QString mintToken();
    // ~/.quillmar/supervisors/<container>.
    [[nodiscard]] static QString supervisorFolder(const QString& containerName);
    // The folder of the engine service of a supervisor: a short name under the workspaces'
    // folder, as a socket's path must stay short.
    [[nodiscard]] QString engineFolder(const QString& containerName) const;
    // The first blob of the log, from its begin line to its end line, when it reads.
    [[nodiscard]] static std::optional<QString> pairingBlobIn(const QString& log);
    // The last lines of a log a failure shows, made safe to show.
    [[nodiscard]] static QString failureTail(const QString& log);

    [[nodiscard]] QCoro::Task<LocalStart> startLocalSupervisor(Pending pending, QUrl relayURL, QString relayToken,
                                                               SupervisorWorkerGrant grant);
    [[nodiscard]] QCoro::Task<std::optional<QString>> waitForPairingBlob(sandbox::ContainerSandbox sandbox,
                                                                         QString name);
    [[nodiscard]] QCoro::Task<LocalStop> stopLocalSupervisor(QString name);
    // Removes the container on the host; never fails.
    QCoro::Task<void> stopRemoteSupervisor(RemoteHost host, QString name);

    // Records the blob of a supervisor that announced itself.
    void setPairingBlob(QString blob, QString containerName);
    void clearPairingBlob(const QString& containerName);
    [[nodiscard]] const std::optional<QString>& pairingBlobContainer() const { return m_container; }

    // The progress sentences of a hand-over to a server.
    [[nodiscard]] static QString imageProgressText(const RemoteImagePhase& phase);
    [[nodiscard]] static QString launchPhaseText(remote::RemoteSupervisorPhase phase);

    // ISupervisorPairingBlob.
    std::optional<QString> blob() const override { return m_blob; }
    std::optional<Date> startedAt() const override { return m_blobAt; }
    void observe(std::function<void()> changed) override { m_changed = std::move(changed); }

private:
    [[nodiscard]] std::optional<sandbox::ContainerSandbox> sandboxFor() const;
    [[nodiscard]] QString workspacesRoot() const;
    // The supervisor image made current: built when it is missing or its context label is not
    // the installed context's version. The failure when it cannot be.
    [[nodiscard]] QCoro::Task<std::optional<HandoverFailure>> ensureImage(sandbox::ContainerEngineStatus status);
    // The socket of the supervisor's engine service, its own service started when none runs;
    // none when it did not open its socket in time.
    [[nodiscard]] QCoro::Task<std::optional<QString>> startEngineService(QString program, QString containerName);
    // Ends the supervisor's engine service, when one of its own runs.
    void stopEngineService(const QString& containerName) const;
    void announce() const;

    process::CommandRunner m_runner;
    const Clock& m_clock;
    std::optional<QString> m_blob;
    std::optional<Date> m_blobAt;
    std::optional<QString> m_container;
    std::function<void()> m_changed;
};

} // namespace quillmar::runtime
