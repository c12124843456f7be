#pragma once
// Turns a request for a cloud box into a Linux server that answers SSH with a fresh key: the
// key pair made here with ssh-keygen, the box's cloud-init user data, the server asked of the
// provider, then a wait for its public IPv4 address and one for SSH with the new key. The
// result pairs the provider's instance with the `RemoteHost` the rest of the system uses.
//
// What a creation leaves behind whatever its outcome — the key files, and once the provider
// accepted it the server — is never deleted here: a time-out names the instance so that the
// caller can decide.
//
// An immutable value holding no state between calls; several creations may run at once and
// share only the provider and the runner. Both waits probe first and test their deadline
// after a failed probe, on the clock's continuous time.

#include "adapters/Cloud/CloudHostProvider.h"
#include "adapters/Cloud/CloudInitUserData.h"
#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Process/CommandRunner.h"
#include "models/Runtime/RemoteHost.h"

#include <qcorotask.h>

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace quillmar {
class Clock;
}

namespace quillmar::cloud {

class CloudHostFactory {
public:
    // The stages of a creation, in order.
    enum class Stage { generatingKey, creating, waitingForAddress, waitingForSSH };
    // The status text shown while the stage lasts.
    [[nodiscard]] static QString sentence(Stage stage);

    // Called at the start of each stage reached, on the creating task; must be safe to call
    // from any thread.
    using StageCallback = std::function<void(Stage)>;

    struct CreatedHost {
        // The server as last described, with its IPv4 address.
        CloudInstance instance;
        // That address, port 22, the spec's user (not the instance's), the private key and the
        // known-hosts file.
        RemoteHost host;

        friend bool operator==(const CreatedHost&, const CreatedHost&) = default;
    };

    // The ssh probe's time limit in seconds, and what a ready box prints.
    static constexpr double kSSHProbeLimit = 25;
    static constexpr double kKeygenLimit = 60;
    static constexpr char16_t kReadyMarker[] = u"quillmar-ssh-ready";

    // `clock`: what the waits measure and sleep on; none: the system clock. `dockerInstall`:
    // the pinned install script the box's user data fetches (none pinned: the distribution's
    // package). `knownHostsFile`: where ssh keeps the box's host key (empty: ssh's own); the
    // line an earlier box left for the new box's address is removed from it before the SSH wait.
    CloudHostFactory(std::shared_ptr<const CloudHostProvider> provider, process::CommandRunner runner,
                     QString sshKeygenPath, QString sshPath, CloudInitUserData::DockerInstall dockerInstall = {},
                     const Clock* clock = nullptr, QString knownHostsFile = {});

    // A new server that accepts SSH with a key made at `privateKeyPath` (the public one at
    // that path + ".pub"). Timeouts and the poll interval are in seconds. Throws
    // `CloudProvisionError` (`invalidSpecField`, `keyGenerationFailed`, `timedOut`), the
    // provider's errors, a `PathError` for the key folder, a runner failure of ssh-keygen,
    // or `AsyncError::cancelled()` when `cancellation` fires during a pause.
    [[nodiscard]] QCoro::Task<CreatedHost> create(CloudHostSpec spec, QString privateKeyPath, QStringList prefetchImages,
                                                  double addressTimeout, double sshTimeout, double pollInterval,
                                                  StageCallback onStage = {},
                                                  async::CancellationToken cancellation = {}) const;

    // The steps of a creation. `generateKey` returns the public-key line.
    [[nodiscard]] QCoro::Task<QString> generateKey(QString privateKeyPath) const;
    [[nodiscard]] QCoro::Task<CloudInstance> waitForAddress(CloudInstance instance, QString region, double timeout,
                                                            double interval,
                                                            async::CancellationToken cancellation = {}) const;
    [[nodiscard]] QCoro::Task<> waitForSSH(RemoteHost host, QString instanceID, double timeout, double interval,
                                           async::CancellationToken cancellation = {}) const;

    // The provider's, unchanged.
    [[nodiscard]] QString providerID() const;
    [[nodiscard]] CloudHostSpec defaultSpec(const QString& name) const;
    [[nodiscard]] QCoro::Task<> destroy(QString instanceID, QString region) const;

    // The ssh probe's arguments for a host.
    [[nodiscard]] static QStringList sshProbeArguments(const RemoteHost& host);

private:
    // The coroutines run on a copy, so that the value they were called on may go first.
    [[nodiscard]] static QCoro::Task<CreatedHost> createOn(CloudHostFactory self, CloudHostSpec spec,
                                                           QString privateKeyPath, QStringList prefetchImages,
                                                           double addressTimeout, double sshTimeout,
                                                           double pollInterval, StageCallback onStage,
                                                           async::CancellationToken cancellation);
    [[nodiscard]] static QCoro::Task<QString> generateKeyOn(CloudHostFactory self, QString privateKeyPath);
    [[nodiscard]] static QCoro::Task<CloudInstance> waitForAddressOn(CloudHostFactory self, CloudInstance instance,
                                                                     QString region, double timeout, double interval,
                                                                     async::CancellationToken cancellation);
    [[nodiscard]] static QCoro::Task<> waitForSSHOn(CloudHostFactory self, RemoteHost host, QString instanceID,
                                                    double timeout, double interval,
                                                    async::CancellationToken cancellation);
    [[nodiscard]] const Clock& clock() const;

    std::shared_ptr<const CloudHostProvider> m_provider;
    process::CommandRunner m_runner;
    QString m_sshKeygenPath;
    QString m_sshPath;
    CloudInitUserData::DockerInstall m_dockerInstall;
    const Clock* m_clock;
    QString m_knownHostsFile;
};

} // namespace quillmar::cloud
