/*
 * Runs supervisors in containers on this computer and stops them here or on a remote host. A start
 * takes a Pending with fresh ids and keys, finds an engine, prepares the image, passes the
 * identity in as an environment variable, runs the container and polls its log until a pairing
 * blob appears. With Podman, a detached engine service runs beside the container; its pid file
 * lets a later stop find it. Expected failures return as HandoverFailure values. One blob is held
 * at a time, and a callback hears when it changes.
 */
#include "QuillmarCompanion/Runtime/Supervisors/SupervisorHostCenter.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarNetworking/Pairing/SupervisorPairing.h"

#include "adapters/Sandbox/ContainerCommands.h"
#include "adapters/Sandbox/ContainerEngine.h"
#include "adapters/Sandbox/ContainerRunSpec.h"
#include "adapters/Sandbox/ContainerRuntimeProvider.h"
#include "adapters/Sandbox/ContainerSandbox.h"
#include "protocol/Crypto/Ed25519.h"
#include "protocol/Crypto/SecureRandom.h"
#include "protocol/Crypto/X25519.h"

#include "QuillmarCore/Async/ClockTimer.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Error.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <sys/types.h>

namespace quillmar::runtime {

namespace {

constexpr qsizetype kKeySize = 32;
constexpr qsizetype kTailLines = 6;

crypto::SecureBytes freshKey()
{
    QByteArray bytes = crypto::SecureRandom::bytes(kKeySize);
    crypto::SecureBytes key(bytes);
    // Overwrites the plain buffer before it is freed; the key is meant to live on only in the
    // SecureBytes.
    bytes.fill('\0');
    return key;
}

// Rethrows to recover the exception's type, so the pointer must not be null. Error comes before
// std::exception in the handlers so that its message() is used and not what().
QString errorText(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Error& error) {
        return error.message();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

// ---------------------------------------------------------------------------------------
// Pending

SupervisorHostCenter::Pending SupervisorHostCenter::Pending::make(const QString& workerName, QString machineName,
                                                                  QList<SupervisorPeer> peers,
                                                                  std::optional<QByteArray> rootSigningKey)
{
    // Everything random is drawn here, once. authority, trustedPeer and identity must be called on
    // this same Pending, or the worker, the paired devices and the container would hold keys that
    // do not belong together. The container name is not random: the same worker name gives the
    // same one again.
    Pending pending;
    pending.machineID = randomUuid();
    pending.machineName = std::move(machineName);
    pending.deviceID = DeviceID::random();
    pending.containerName = SupervisorHostCenter::containerName(workerName);
    pending.pairingToken = SupervisorHostCenter::mintToken();
    pending.signing = freshKey();
    pending.agreement = freshKey();
    pending.peers = std::move(peers);
    pending.rootSigningKey = std::move(rootSigningKey);
    return pending;
}

QByteArray SupervisorHostCenter::Pending::signingPublicKey() const
{
    // Derived from the private key at each call, so the two halves cannot drift apart.
    return crypto::Ed25519PrivateKey::fromRaw(signing.view()).publicKey();
}

QByteArray SupervisorHostCenter::Pending::agreementPublicKey() const
{
    return crypto::X25519PrivateKey::fromRaw(agreement.view()).publicKey().rawRepresentation();
}

WorkerAdoptionCenter::Authority SupervisorHostCenter::Pending::authority(Date now) const
{
    WorkerTrustStore::Worker::Supervision supervision;
    supervision.machineID = machineID;
    supervision.deviceID = deviceID.rawValue();
    supervision.containerName = containerName;
    supervision.since = now;
    supervision.pairingToken = pairingToken;
    // Agreement key first, then signing key. Both are byte arrays, so a swap would compile and
    // hand over the wrong keys.
    return WorkerAdoptionCenter::Authority{agreementPublicKey(), signingPublicKey(), std::move(supervision)};
}

networking::PairingPeer SupervisorHostCenter::Pending::trustedPeer(Date now) const
{
    networking::PairingPeer peer;
    peer.deviceID = deviceID;
    peer.name = machineName;
    peer.signingKey = signingPublicKey();
    peer.agreementKey = agreementPublicKey();
    peer.pairedAt = now;
    return peer;
}

SupervisorIdentity SupervisorHostCenter::Pending::identity(const QString& relayToken, SupervisorWorkerGrant grant) const
{
    // The result carries both private keys, the relay token and the pairing token, so treat it and
    // its envValue as secrets. The list of workers holds just the one grant.
    return SupervisorIdentity(machineID, machineName, deviceID, signing, agreement, relayToken, pairingToken, peers,
                              {std::move(grant)}, rootSigningKey);
}

// ---------------------------------------------------------------------------------------
// Texts

QString SupervisorHostCenter::HandoverFailure::description() const
{
    switch (kind) {
    case Kind::mintFailed:
        return u"Couldn't mint " + detail + u"'s channel for a supervisor.";
    case Kind::engineUnavailable:
        return u"The container engine wouldn't start: " + detail;
    case Kind::identity:
        return u"Couldn't build the supervisor's identity blob: " + detail;
    case Kind::runFailed:
        return u"The supervisor container wouldn't start: " + detail;
    case Kind::noPairingBlob:
        // failureTail returns an empty text for an empty log, which would leave the sentence
        // hanging, so "(nothing)" stands in.
        return u"The supervisor container started but never printed its pairing blob. Its log said: "
            + (detail.isEmpty() ? QStringLiteral("(nothing)") : detail);
    case Kind::imageUnavailable:
        return u"The supervisor image couldn't be prepared on that server: " + detail;
    case Kind::noRelayURL:
        return QStringLiteral("Supervised workers need a relay URL — set one in Settings first.");
    case Kind::noEngine:
        return QStringLiteral("No container engine on this computer — install Podman or Docker, then try again.");
    case Kind::noBuildContext:
        return QStringLiteral("This app carries no supervisor build context, so a supervisor can't be built on that "
                              "server — reinstall the app.");
    case Kind::localImageUnavailable:
        return u"The supervisor image couldn't be built on this computer: " + detail;
    case Kind::noLocalBuildContext:
        return QStringLiteral("This app carries no supervisor build context, so a supervisor can't be built on this "
                              "computer — reinstall the app.");
    }
    // Reached only by a kind that has no case. The switch has no default, so a compiler can warn
    // when a new kind is left out.
    return {};
}

QString SupervisorHostCenter::imageProgressText(const RemoteImagePhase& phase)
{
    switch (phase.kind) {
    case RemoteImagePhase::Kind::shipping:
        return QStringLiteral("Sending the supervisor's sources to the new server…");
    case RemoteImagePhase::Kind::probing:
        return QStringLiteral("Checking the supervisor image on the new server…");
    case RemoteImagePhase::Kind::building:
        return phase.isRebuild
            ? QStringLiteral("Rebuilding the supervisor on the new server…")
            : QStringLiteral("Building the supervisor on the new server (first time — this takes a while)…");
    }
    return {};
}

QString SupervisorHostCenter::launchPhaseText(remote::RemoteSupervisorPhase phase)
{
    return remote::sentence(phase);
}

// ---------------------------------------------------------------------------------------
// Names, tokens, logs

QString SupervisorHostCenter::containerName(const QString& name)
{
    // The engines take ASCII letters and digits only (as the supervisor's own worker starts
    // fold them), so every other character, a letter of another script too, becomes "-".
    QString sanitised;
    // Walks code points, not UTF-16 units, so a character outside the basic plane becomes one "-"
    // and not two. "Büro 2" turns into "b-ro-2".
    for (const char32_t c : name.toUcs4()) {
        // Each pass appends exactly one character, so the limit is met exactly. It counts the name
        // alone, without the prefix added at the end.
        if (sanitised.size() >= kMaximumNameLength)
            break;
        if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9'))
            sanitised.append(QChar(char16_t(c)));
        else if (c >= U'A' && c <= U'Z')
            sanitised.append(QChar(char16_t(c - U'A' + U'a')));
        else
            sanitised.append(u'-');
    }
    return kContainerPrefix + sanitised;
}

QString SupervisorHostCenter::mintToken() { return crypto::SecureRandom::token(kKeySize); }

QString SupervisorHostCenter::supervisorFolder(const QString& containerName)
{
    return QDir::homePath() + u"/.quillmar/supervisors/" + containerName;
}

QString SupervisorHostCenter::workspacesRoot() const
{
    return workspacesFolder.isEmpty() ? QDir::homePath() + u"/.quillmar/supervisors" : workspacesFolder;
}

QString SupervisorHostCenter::engineFolder(const QString& containerName) const
{
    // A Unix socket path has room for only about a hundred bytes, so the folder is named by 16 hex
    // digits, the first 8 bytes of the digest, however long the container name is. The same name
    // gives the same folder, which is how stopEngineService finds it again.
    const QByteArray digest = QCryptographicHash::hash(containerName.toUtf8(), QCryptographicHash::Sha256).toHex();
    return workspacesRoot() + u"/.engines/" + QString::fromLatin1(digest.left(16));
}

std::optional<QString> SupervisorHostCenter::pairingBlobIn(const QString& log)
{
    // Only the start of the log is searched; a blob that ends beyond this limit is not found.
    const QString looked = log.left(kMaximumLogRead);
    const qsizetype begin = looked.indexOf(networking::SupervisorPairing::beginMarker);
    const qsizetype end = looked.indexOf(networking::SupervisorPairing::endMarker);
    if (begin < 0 || end < 0)
        return std::nullopt;
    // Both armour lines whole: from the start of the begin line to the end of the end line.
    const qsizetype beginLine = looked.lastIndexOf(u'\n', begin) + 1;
    // lastIndexOf gives -1 on the first line, so adding 1 yields 0. With the markers shortened to
    // BEGIN and END, the log "start\nBEGIN\nabc\nEND\n" has beginLine 6, endLine 16 and the stop
    // at 19, and the blob is the 13 characters "BEGIN\nabc\nEND".
    const qsizetype endLine = looked.lastIndexOf(u'\n', end) + 1;
    // Refuses an end marker that comes before the begin marker or shares its line.
    if (beginLine >= endLine)
        return std::nullopt;
    qsizetype stop = looked.indexOf(u'\n', end);
    // The log may end right at the end line, before its newline is written.
    if (stop < 0)
        stop = looked.size();
    QString blob = looked.mid(beginLine, stop - beginLine);
    // Only the last line's carriage return is cut here; those inside the blob are left for read to
    // deal with.
    if (blob.endsWith(u'\r'))
        blob.chop(1);
    // Markers alone are not enough: text between them that does not read as a pairing blob counts
    // as none, and waitForPairingBlob goes on polling.
    if (!networking::SupervisorPairing::read(blob))
        return std::nullopt;
    return blob;
}

QString SupervisorHostCenter::failureTail(const QString& log)
{
    // Taken from the end of the log, where the reason for a failure usually stands. The cut
    // ignores line breaks, so the first line may be a fragment.
    const QStringList lines = log.right(kMaximumLogRead).split(u'\n', Qt::SkipEmptyParts);
    QStringList kept;
    // The lower bound of 0 matters for short logs: ten lines start at index 4 and keep six, three
    // lines start at 0 and are all kept.
    for (const QString& line : lines.mid(qMax<qsizetype>(0, lines.size() - kTailLines))) {
        QString clean;
        for (const QChar c : line) {
            // Drops escape characters and invisible ones such as direction marks, so container
            // output cannot restyle or reorder the message it is quoted in. The printable rest of
            // an escape sequence stays.
            if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)
                clean.append(c);
        }
        kept.append(clean.left(kMaximumTailLine));
    }
    return kept.join(u'\n');
}

// ---------------------------------------------------------------------------------------
// Local supervisors

SupervisorHostCenter::SupervisorHostCenter(process::CommandRunner runner, const Clock& clock)
    : m_runner(std::move(runner)), m_clock(clock)
{
}

std::optional<sandbox::ContainerSandbox> SupervisorHostCenter::sandboxFor() const
{
    // engine is a callback that may be unset. It is asked anew at each call, so the sandbox
    // follows the engine known at that moment.
    if (!engine)
        return std::nullopt;
    const std::optional<sandbox::ContainerEngineStatus> status = engine();
    if (!status || !status->isAvailable())
        return std::nullopt;
    return sandbox::ContainerSandbox::forStatus(*status, m_runner,
                                                sandbox::ContainerCommands::forEngine(status->engine,
                                                                                      status->executablePath));
}

namespace {

// The process id a pid file names, when that process still runs a service on `socket`.
std::optional<qint64> runningService(const QString& pidFile, const QString& socket)
{
    QFile file(pidFile);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool number = false;
    const qint64 pid = file.readAll().trimmed().toLongLong(&number);
    // The result is passed to kill, where 0 and negative numbers address whole process groups and
    // 1 is the init process, so none of these may get through.
    if (!number || pid <= 1)
        return std::nullopt;
    // The system may have given the pid to another program since the file was written, so the
    // command line is checked too. Without a /proc file system the open fails and the service
    // counts as not running.
    QFile command(u"/proc/" + QString::number(pid) + u"/cmdline");
    if (!command.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> words = command.readAll().split('\0');
    const QByteArray target = "unix://" + QFile::encodeName(socket);
    // The arguments are separated by NUL bytes and compared as whole words. Asking for this exact
    // socket also rules out the service of another supervisor.
    if (!words.contains(QByteArrayLiteral("service")) || !words.contains(target))
        return std::nullopt;
    return pid;
}

QString pidFileOf(const QString& folder) { return folder + QStringLiteral("/service.pid"); }

} // namespace

QCoro::Task<std::optional<SupervisorHostCenter::HandoverFailure>> SupervisorHostCenter::ensureImage(
    sandbox::ContainerEngineStatus status)
{
    const sandbox::ContainerRuntimeProvider provider(status, m_runner);
    const QString image = kImage.toString();
    const bool present = co_await provider.imageExists(image);
    const std::optional<QString> context = buildContext ? buildContext() : std::nullopt;
    // Without a build context nothing can be built, so an image already there is used whatever its
    // age, and only a missing one is a failure.
    if (!context) {
        if (present)
            co_return std::nullopt;
        co_return HandoverFailure{HandoverFailure::Kind::noLocalBuildContext, {}};
    }
    std::optional<QString> version;
    if (contextVersion) {
        std::optional<QString> read = co_await contextVersion(*context);
        version = std::move(read);
    }
    if (present) {
        // Without a version to compare, the image there is the one there is.
        if (!version)
            co_return std::nullopt;
        process::CommandResult labelled;
        try {
            const QStringList inspect{QStringLiteral("image"), QStringLiteral("inspect"), QStringLiteral("--format"),
                                      u"{{index .Config.Labels \"" + kContextLabel + u"\"}}", image};
            process::CommandResult read = co_await m_runner.run(*status.executablePath, inspect, 60);
            labelled = std::move(read);
        } catch (...) {
        }
        // The label must equal the context's version; trimming removes the newline after the
        // printed value. A different label or an inspect that exits with an error leads to a
        // rebuild.
        if (labelled.exitCode == 0 && labelled.stdout.trimmed() == *version)
            co_return std::nullopt;
    }
    // Every path that needs no build has returned by now, so the progress text appears only for
    // real builds.
    if (report)
        report(present ? kRebuildText.toString() : kFirstBuildText.toString());
    sandbox::ContainerLabels labels;
    // This is the label the inspect above compares next time. An image built without a version
    // carries none and is built again once a version can be read.
    if (version)
        labels.insert(kContextLabel.toString(), *version);
    std::exception_ptr failure;
    try {
        // The Dockerfile only copies the program over the local base: nothing is downloaded.
        co_await provider.buildImage(image, *context,
                                     QDir(*context).filePath(QString::fromUtf16(remote::RemoteSupervisorLauncher::dockerfile)),
                                     kBuildTimeout, labels, true);
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed rebuild refuses the start even when an older image is present.
    if (failure)
        co_return HandoverFailure{HandoverFailure::Kind::localImageUnavailable, errorText(failure)};
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> SupervisorHostCenter::startEngineService(QString program, QString containerName)
{
    const QString folder = engineFolder(containerName);
    if (!QDir().mkpath(folder))
        co_return std::nullopt;
    // Whoever can open the socket can command the engine, so only the owner may enter the folder.
    // Set at each start, since mkpath leaves an existing folder's permissions alone.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString socket = folder + u'/' + kEngineSocket;
    // A service left by an earlier start is reused only if both its process and its socket are
    // still there.
    if (runningService(pidFileOf(folder), socket) && QFileInfo::exists(socket))
        co_return socket;
    // The loop below takes the file's existence as the sign that the service is up, so a leftover
    // socket would end the wait at once.
    QFile::remove(socket);
    // The --time=0 argument below turns off Podman's idle timeout, after which the service would
    // otherwise exit.
    if (!serveEngine)
        co_return std::nullopt;
    // Detached: the service lives as long as the supervisor's container, past this program.
    const std::optional<qint64> pid = serveEngine(
        program, {QStringLiteral("system"), QStringLiteral("service"), QStringLiteral("--time=0"), u"unix://" + socket});
    if (!pid)
        co_return std::nullopt;
    {
        // Written before the wait, because stopEngineService reads the pid from this file when the
        // wait runs out.
        QFile file(pidFileOf(folder));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(QByteArray::number(*pid));
    }
    const Clock& clock = m_clock;
    const auto deadline = clock.continuousNow() + std::chrono::duration_cast<std::chrono::nanoseconds>(kEngineWait);
    while (!QFileInfo::exists(socket)) {
        // Looked at only while the socket is missing, so one that appears during the last sleep
        // still counts.
        if (clock.continuousNow() >= deadline) {
            stopEngineService(containerName);
            co_return std::nullopt;
        }
        // A sleep that throws is ignored; the deadline still ends the loop.
        try {
            co_await async::sleepFor(clock, std::chrono::milliseconds(200));
        } catch (...) {
        }
    }
    co_return socket;
}

std::optional<qint64> SupervisorHostCenter::startDetached(const QString& program, const QStringList& arguments)
{
    QProcess service;
    service.setProgram(program);
    service.setArguments(arguments);
    // A detached process would otherwise inherit this program's standard streams and hold them
    // open after it ends.
    service.setStandardInputFile(QProcess::nullDevice());
    service.setStandardOutputFile(QProcess::nullDevice());
    service.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    // QProcess does not own a detached process, so destroying this object on return leaves the
    // service running.
    if (!service.startDetached(&pid) || pid <= 0)
        return std::nullopt;
    return pid;
}

void SupervisorHostCenter::stopEngineService(const QString& containerName) const
{
    const QString folder = engineFolder(containerName);
    const QString socket = folder + u'/' + kEngineSocket;
    // Signals the process only if it is still this container's service. With no pid file, as under
    // Docker, nothing is signalled.
    if (const std::optional<qint64> pid = runningService(pidFileOf(folder), socket))
        ::kill(static_cast<pid_t>(*pid), SIGTERM);
    QFile::remove(pidFileOf(folder));
}

QCoro::Task<SupervisorHostCenter::LocalStart> SupervisorHostCenter::startLocalSupervisor(Pending pending,
                                                                                         QUrl relayURL,
                                                                                         QString relayToken,
                                                                                         SupervisorWorkerGrant grant)
{
    std::optional<sandbox::ContainerEngineStatus> status = engine ? engine() : std::nullopt;
    // Detection runs only when no usable engine is known yet, and the status is then read again,
    // as detectEngines returns none itself.
    if ((!status || !status->isAvailable()) && detectEngines) {
        co_await detectEngines();
        status = engine ? engine() : std::nullopt;
    }
    if (!status || !status->isAvailable())
        co_return HandoverFailure{HandoverFailure::Kind::noEngine, {}};
    std::exception_ptr failure;
    try {
        const sandbox::ContainerRuntimeProvider provider(*status, m_runner);
        co_await provider.ensureEngineRunning();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_return HandoverFailure{HandoverFailure::Kind::engineUnavailable, errorText(failure)};

    // No supervisor image yet, or one of another build context: it is built from the installed
    // build context, as a box builds its own, over the worker images' base of this computer.
    if (std::optional<HandoverFailure> refused = co_await ensureImage(*status))
        co_return std::move(*refused);

    // Built before the old container is removed, so a failure up to here leaves a running
    // supervisor of the same name untouched.
    QString identityValue;
    try {
        identityValue = pending.identity(relayToken, std::move(grant)).envValue();
    } catch (...) {
        co_return HandoverFailure{HandoverFailure::Kind::identity, errorText(std::current_exception())};
    }

    const QString folder = workspacesRoot() + u'/' + pending.containerName;
    // The supervisor's workspace root: the program refuses one that others may enter.
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The engine is asked again, since its status may have changed during the waits above.
    const std::optional<sandbox::ContainerSandbox> made = sandboxFor();
    if (!made)
        co_return HandoverFailure{HandoverFailure::Kind::noEngine, {}};
    const sandbox::ContainerSandbox sandbox = *made;
    // An engine refuses a second container of the same name. Errors are ignored because there is
    // often nothing to remove; a real obstacle shows up when the new container is run.
    try {
        co_await sandbox.stopAndRemove(pending.containerName);
    } catch (...) {
    }

    // Podman's own service for the supervisor, through which it starts its workers.
    std::optional<QString> socket;
    // Without a socket the start goes on: the supervisor runs and pairs, but the engine mount and
    // its variable are left out below.
    if (serveEngine && sandbox::container_engine::isPodmanProgram(*status->executablePath)) {
        std::optional<QString> started = co_await startEngineService(*status->executablePath, pending.containerName);
        socket = std::move(started);
        if (!socket)
            qCWarning(lcRuntime).noquote() << u"supervisor " + pending.containerName
                    + u": Podman's service did not open its socket, so it starts no worker here";
    }

    sandbox::ContainerRunSpec spec;
    spec.image = kImage.toString();
    spec.name = pending.containerName;
    // The encoded form keeps spaces and non-ASCII characters escaped, so the variable holds a URL
    // that can be parsed again.
    spec.environment.insert(SupervisorEnv::relayURL.toString(), relayURL.toString(QUrl::FullyEncoded));
    spec.environment.insert(SupervisorEnv::identity.toString(), identityValue);
    // The workspace at the same path inside: the folders it gives its workers mean the same to
    // the engine.
    spec.environment.insert(SupervisorEnv::workspaceRoot.toString(), folder);
    // run must return while the supervisor keeps going; its output is read from the log
    // afterwards.
    spec.detached = true;
    spec.mounts = {folder + u':' + folder};
    if (socket) {
        spec.environment.insert(kDockerSocketVariable.toString(), kEngineMount + u'/' + kEngineSocket);
        // The folder is mounted, not the socket file, so a socket created anew in it later is
        // visible inside the container as well.
        spec.mounts.append(engineFolder(pending.containerName) + u':' + kEngineMount);
    }
    identityValue.fill(u'\0');
    try {
        const QString started = co_await sandbox.run(std::move(spec));
        Q_UNUSED(started);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Without a container the service has no user, and being detached it would not end with
        // this program.
        stopEngineService(pending.containerName);
        co_return HandoverFailure{HandoverFailure::Kind::runFailed, errorText(failure)};
    }

    const std::optional<QString> blob = co_await waitForPairingBlob(sandbox, pending.containerName);
    if (blob) {
        setPairingBlob(*blob, pending.containerName);
        co_return *blob;
    }
    // The log must be read before the container is removed, as it goes with it. If reading fails,
    // the message says "(nothing)".
    QString log;
    try {
        QString read = co_await sandbox.logs(pending.containerName);
        log = std::move(read);
    } catch (...) {
    }
    try {
        co_await sandbox.stopAndRemove(pending.containerName);
    } catch (...) {
    }
    stopEngineService(pending.containerName);
    co_return HandoverFailure{HandoverFailure::Kind::noPairingBlob, failureTail(log)};
}

// The sandbox and the name are taken by value: a coroutine keeps its own copies across
// suspensions, where references could dangle.
QCoro::Task<std::optional<QString>> SupervisorHostCenter::waitForPairingBlob(sandbox::ContainerSandbox sandbox,
                                                                             QString name)
{
    const Clock& clock = m_clock;
    const auto deadline = clock.continuousNow() + std::chrono::duration_cast<std::chrono::nanoseconds>(kBlobWait);
    while (true) {
        // Starts empty in each round, so a log that cannot be read counts as no blob yet and is
        // tried again.
        QString log;
        try {
            QString read = co_await sandbox.logs(name);
            log = std::move(read);
        } catch (...) {
        }
        if (std::optional<QString> blob = pairingBlobIn(log))
            co_return blob;
        // Checked after the log is read, so there is at least one look, and one more after the
        // last sleep. The wait can therefore run past the deadline by about one poll.
        if (clock.continuousNow() >= deadline)
            co_return std::nullopt;
        try {
            co_await async::sleepFor(clock, kBlobPoll);
        } catch (...) {
        }
    }
}

QCoro::Task<SupervisorHostCenter::LocalStop> SupervisorHostCenter::stopLocalSupervisor(QString name)
{
    const std::optional<sandbox::ContainerSandbox> made = sandboxFor();
    if (!made)
        co_return LocalStop::engineUnanswered;
    const sandbox::ContainerSandbox sandbox = *made;
    std::optional<sandbox::ContainerLifecycleState> state;
    try {
        const sandbox::ContainerLifecycleState read = co_await sandbox.state(name);
        state = read;
    } catch (...) {
    }
    // An engine that gives no state is not taken as an absent container: the service and the blob
    // are left alone and the caller is told the engine did not answer.
    if (!state)
        co_return LocalStop::engineUnanswered;
    if (*state == sandbox::ContainerLifecycleState::absent) {
        // Its engine goes with it, when the container went some other way.
        stopEngineService(name);
        co_return LocalStop::absent;
    }
    try {
        co_await sandbox.stopAndRemove(name);
    } catch (...) {
    }
    // The service goes after the container, which may still use it while shutting down.
    stopEngineService(name);
    clearPairingBlob(name);
    co_return LocalStop::stopped;
}

QCoro::Task<void> SupervisorHostCenter::stopRemoteSupervisor(RemoteHost host, QString name)
{
    remote::RemoteSupervisorLauncher launcher{.host = std::move(host), .runner = m_runner};
    try {
        co_await launcher.stop(name);
    } catch (...) {
    }
    // Cleared even when the remote stop throws, so the blob is no longer offered for a supervisor
    // that was to be stopped.
    clearPairingBlob(name);
}

void SupervisorHostCenter::setPairingBlob(QString blob, QString containerName)
{
    // There is a single slot: a blob for another container replaces the one held before.
    m_blob = std::move(blob);
    m_blobAt = m_clock.now();
    m_container = std::move(containerName);
    announce();
}

void SupervisorHostCenter::clearPairingBlob(const QString& containerName)
{
    // Stopping container A must not drop the blob of container B. When no blob is held,
    // m_container is empty and differs from any name, so nothing is announced either.
    if (m_container != containerName)
        return;
    m_blob.reset();
    m_blobAt.reset();
    m_container.reset();
    announce();
}

void SupervisorHostCenter::announce() const
{
    // Called after the blob, its time and its container have all been set or cleared, so a
    // listener does not see a mix of old and new.
    if (m_changed)
        m_changed();
}

} // namespace quillmar::runtime
