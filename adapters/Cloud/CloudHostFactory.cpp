/*
 * Creates a cloud box in a fixed order: make a key pair, render user data around its public half,
 * ask the provider for the server, poll until an address appears, then probe with ssh until a
 * command runs there. The public methods only forward to static coroutines that take the factory
 * by value, and creation chains those same coroutines, each step feeding the next. Both waits
 * swallow failures of a single attempt and end by success, deadline or cancelled pause. Nothing
 * made by an earlier step is undone when a later one throws.
 */
#include "adapters/Cloud/CloudHostFactory.h"

#include "adapters/Remote/KnownHosts.h"

#include "adapters/Cloud/CloudProvisionError.h"
#include "adapters/Remote/RemoteCommand.h"
#include "QuillmarCore/Async/ClockTimer.h"
#include "models/Coding/Text.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/stat.h>

namespace quillmar::cloud {

namespace {

using process::CommandResult;

// The path is handed to ssh-keygen as an argument of its own, where a leading hyphen could be read
// as an option: "-box" is refused, "/keys/-box" is accepted. An empty path or one with a line
// break is refused too.
bool isAcceptableKeyPath(const QString& path)
{
    if (path.isEmpty() || path.startsWith(u'-'))
        return false;
    for (const QChar c : path) {
        if (text::isLineBreak(c))
            return false;
    }
    return true;
}

// Each missing folder on the way to `folder` is made with mode 0700; existing ones are left.
void makeKeyFolder(const QString& folder)
{
    // Walks up from the folder to the nearest ancestor that exists, putting each missing one in
    // front. With only "/home/a" present, "/home/a/keys/box" gives "/home/a/keys", then
    // "/home/a/keys/box", so that every parent is made before its child.
    QStringList missing;
    QString current = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    while (!QFileInfo::exists(current)) {
        missing.prepend(current);
        const QString parent = QFileInfo(current).path();
        // The root is its own parent; without this stop the walk would never end if even the root
        // were reported missing.
        if (parent == current)
            break;
        current = parent;
    }
    for (const QString& path : missing) {
        // EEXIST is accepted because another creation may make the same folder between the walk
        // above and this call.
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
            throw PathError(PathErrorCode::cannotCreate, u"The folder " + path + u" could not be created: "
                                                             + QString::fromLocal8Bit(std::strerror(errno)) + u'.');
    }
    // An existing path ends the walk even when it is a plain file, and EEXIST does not tell a file
    // from a folder, so the kind is checked last.
    if (!QFileInfo(folder).isDir())
        throw PathError(PathErrorCode::cannotCreate, u"The folder " + folder + u" could not be created: not a folder.");
}

// The public key as one trimmed text, without the line end of the file. A file that cannot be
// opened, is not valid UTF-8 or holds only white space gives nothing, which leaves the choice of
// error to the caller.
std::optional<QString> readPublicKeyFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString key = text::trimmed(decoder(file.readAll()));
    // The decoder knows of an error only once it has decoded, so this test has to follow the
    // conversion above.
    if (decoder.hasError() || key.isEmpty())
        return std::nullopt;
    return key;
}

// Seconds to whole nanoseconds, dropping any smaller fraction: 0.25 becomes 250,000,000. The
// result has to fit the nanosecond count.
std::chrono::nanoseconds factoryWaitDuration(double seconds)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

} // namespace

QString CloudHostFactory::sentence(Stage stage)
{
    switch (stage) {
    case Stage::generatingKey:
        return QStringLiteral("Generating an SSH key for the new server…");
    case Stage::creating:
        return QStringLiteral("Asking the provider to create the server…");
    case Stage::waitingForAddress:
        return QStringLiteral("Waiting for the server to get an address…");
    case Stage::waitingForSSH:
        return QStringLiteral("Waiting for the server to accept SSH…");
    }
    // Reached only by a value outside the enumerators. As the switch has no default case, a
    // compiler that checks enum switches can point out a new stage without a sentence.
    return {};
}

CloudHostFactory::CloudHostFactory(std::shared_ptr<const CloudHostProvider> provider, process::CommandRunner runner,
                                   QString sshKeygenPath, QString sshPath,
                                   CloudInitUserData::DockerInstall dockerInstall, const Clock* clock,
                                   QString knownHostsFile)
    : m_provider(std::move(provider)), m_runner(std::move(runner)), m_sshKeygenPath(std::move(sshKeygenPath)),
      m_sshPath(std::move(sshPath)), m_dockerInstall(std::move(dockerInstall)), m_clock(clock),
      m_knownHostsFile(std::move(knownHostsFile))
{
}

// The clock is borrowed, not owned: one passed to the constructor has to outlive every wait
// started from this factory or a copy of it.
const Clock& CloudHostFactory::clock() const
{
    return m_clock ? *m_clock : SystemClock::shared();
}

QString CloudHostFactory::providerID() const
{
    return m_provider->providerID();
}

CloudHostSpec CloudHostFactory::defaultSpec(const QString& name) const
{
    return m_provider->defaultSpec(name);
}

QCoro::Task<> CloudHostFactory::destroy(QString instanceID, QString region) const
{
    return m_provider->destroy(std::move(instanceID), std::move(region));
}

// The remote command prints the marker that waitForSSHOn looks for, so both have to use the same
// constant. The marker is also free of characters a remote shell would interpret.
QStringList CloudHostFactory::sshProbeArguments(const RemoteHost& host)
{
    return remote::sshArguments(host, remote::SshOptionSet::standard, {},
                                {QStringLiteral("echo ") + QString::fromUtf16(kReadyMarker)});
}

QCoro::Task<CloudHostFactory::CreatedHost> CloudHostFactory::create(CloudHostSpec spec, QString privateKeyPath,
                                                                    QStringList prefetchImages, double addressTimeout,
                                                                    double sshTimeout, double pollInterval,
                                                                    StageCallback onStage,
                                                                    async::CancellationToken cancellation) const
{
    return createOn(*this, std::move(spec), std::move(privateKeyPath), std::move(prefetchImages), addressTimeout,
                    sshTimeout, pollInterval, std::move(onStage), std::move(cancellation));
}

QCoro::Task<QString> CloudHostFactory::generateKey(QString privateKeyPath) const
{
    return generateKeyOn(*this, std::move(privateKeyPath));
}

QCoro::Task<CloudInstance> CloudHostFactory::waitForAddress(CloudInstance instance, QString region, double timeout,
                                                            double interval,
                                                            async::CancellationToken cancellation) const
{
    return waitForAddressOn(*this, std::move(instance), std::move(region), timeout, interval, std::move(cancellation));
}

QCoro::Task<> CloudHostFactory::waitForSSH(RemoteHost host, QString instanceID, double timeout, double interval,
                                           async::CancellationToken cancellation) const
{
    return waitForSSHOn(*this, std::move(host), std::move(instanceID), timeout, interval, std::move(cancellation));
}

QCoro::Task<CloudHostFactory::CreatedHost> CloudHostFactory::createOn(CloudHostFactory self, CloudHostSpec spec,
                                                                      QString privateKeyPath,
                                                                      QStringList prefetchImages,
                                                                      double addressTimeout, double sshTimeout,
                                                                      double pollInterval, StageCallback onStage,
                                                                      async::CancellationToken cancellation)
{
    // Captures the callback by reference, which holds across suspensions because coroutine
    // parameters live in the frame.
    const auto report = [&onStage](Stage stage) {
        if (onStage)
            onStage(stage);
    };
    report(Stage::generatingKey);
    // The key comes first because the user data carries its public half; a failure here means the
    // provider is never asked for a server. The path is copied, not moved, since the host below
    // needs it again.
    const QString publicKey = co_await generateKeyOn(self, privateKeyPath);
    const QString userData = CloudInitUserData::render(spec.username, publicKey, prefetchImages, self.m_dockerInstall);

    report(Stage::creating);
    const CloudInstance created = co_await self.m_provider->create(spec, userData);

    report(Stage::waitingForAddress);
    // From here on the server exists, so a time-out or cancellation leaves it with the provider.
    const CloudInstance addressed =
        co_await waitForAddressOn(self, created, spec.region, addressTimeout, pollInterval, cancellation);

    // The address can be dereferenced because waitForAddressOn returns only an instance with a
    // non-empty one. The user is the spec's, as that is the name the user data was rendered for.
    const RemoteHost host{*addressed.ipv4, 22, spec.username, privateKeyPath, self.m_knownHostsFile};
    // The address may have been an earlier box's: its key is not this box's.
    if (!host.knownHostsFile.isEmpty())
        (void)remote::KnownHosts::forget(host.knownHostsFile, host.host, host.port);
    report(Stage::waitingForSSH);
    co_await waitForSSHOn(self, host, addressed.instanceID, sshTimeout, pollInterval, cancellation);
    co_return CreatedHost{addressed, host};
}

QCoro::Task<QString> CloudHostFactory::generateKeyOn(CloudHostFactory self, QString privateKeyPath)
{
    // Checked before anything is removed or created, so a refused path leaves the disk as it was.
    if (!isAcceptableKeyPath(privateKeyPath))
        throw CloudProvisionError::invalidSpecField(QStringLiteral("private key path"));
    const QString publicKeyPath = privateKeyPath + QStringLiteral(".pub");
    // ssh-keygen would stop to ask before overwriting.
    QFile::remove(privateKeyPath);
    // The public file goes as well, so that an earlier pair's key is not read back after the run.
    QFile::remove(publicKeyPath);
    makeKeyFolder(QFileInfo(privateKeyPath).path());

    // Given -f, ssh-keygen writes the private key to that path and the public one beside it with
    // ".pub" added, which is the file read back below.
    const QStringList arguments{QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"), QString(),
                                QStringLiteral("-C"), QStringLiteral("quillmar-cloud-host"), QStringLiteral("-f"),
                                privateKeyPath};
    const CommandResult result = co_await self.m_runner.run(self.m_sshKeygenPath, arguments, kKeygenLimit);
    if (result.exitCode != 0)
        throw CloudProvisionError::keyGenerationFailed(
            result.stderr.isEmpty() ? QStringLiteral("ssh-keygen exited ") + QString::number(result.exitCode)
                                    : result.stderr);
    if (const std::optional<QString> key = readPublicKeyFile(publicKeyPath))
        co_return *key;
    const QString printed = text::trimmed(result.stdout);
    if (!printed.isEmpty())
        co_return printed;
    throw CloudProvisionError::keyGenerationFailed(QStringLiteral("ssh-keygen wrote no public key"));
}

QCoro::Task<CloudInstance> CloudHostFactory::waitForAddressOn(CloudHostFactory self, CloudInstance instance,
                                                              QString region, double timeout, double interval,
                                                              async::CancellationToken cancellation)
{
    // An address already in the creation's answer ends the wait without a call to the provider.
    if (instance.ipv4 && !instance.ipv4->isEmpty())
        co_return instance;
    const Clock& clock = self.clock();
    // Fixed once, so time spent inside describe calls counts against the timeout as well as the
    // pauses.
    const auto deadline = clock.continuousNow() + factoryWaitDuration(timeout);
    while (true) {
        // Declared inside the loop so that a failed call leaves it empty instead of showing the
        // previous round's answer.
        std::optional<CloudInstance> described;
        try {
            described = co_await self.m_provider->describe(instance.instanceID, region);
        } catch (...) {
            // A describe that fails is one without an address; the wait goes on.
        }
        if (described && described->ipv4 && !described->ipv4->isEmpty())
            co_return *described;
        // Tested after the attempt, so a timeout of 0 still describes once. With timeout 10,
        // interval 4 and instant answers, the attempts fall at 0, 4, 8 and 12 seconds, and the one
        // at 12 ends the wait.
        if (clock.continuousNow() >= deadline)
            throw CloudProvisionError::timedOut(QStringLiteral("got an address"), instance.instanceID);
        // The pause stands outside the try block, so a cancellation leaves the loop instead of
        // being taken for a failed attempt.
        if (interval > 0)
            co_await async::sleepFor(clock, factoryWaitDuration(interval), cancellation);
    }
}

QCoro::Task<> CloudHostFactory::waitForSSHOn(CloudHostFactory self, RemoteHost host, QString instanceID,
                                             double timeout, double interval, async::CancellationToken cancellation)
{
    const Clock& clock = self.clock();
    // A deadline of its own: time used waiting for the address is not deducted.
    const auto deadline = clock.continuousNow() + factoryWaitDuration(timeout);
    const QStringList arguments = sshProbeArguments(host);
    const QString marker = QString::fromUtf16(kReadyMarker);
    while (true) {
        bool ready = false;
        try {
            // A probe under way is not cut short by the deadline, only by its own limit: with a
            // timeout of 60, one started at 59 seconds may run until 84.
            const CommandResult probe = co_await self.m_runner.run(self.m_sshPath, arguments, kSSHProbeLimit);
            // Both are required: exit code 0 and the marker, which shows that the command really
            // ran. The marker is searched for, not compared, because a login may print other text
            // around it.
            ready = probe.exitCode == 0 && probe.stdout.contains(marker);
        } catch (...) {
            // ssh that cannot start yet is a failed probe like any other.
        }
        if (ready)
            co_return;
        if (clock.continuousNow() >= deadline)
            throw CloudProvisionError::timedOut(QStringLiteral("accepted SSH"), instanceID);
        if (interval > 0)
            co_await async::sleepFor(clock, factoryWaitDuration(interval), cancellation);
    }
}

} // namespace quillmar::cloud
