/*
 * Runs a launch as a chain of separate ssh and scp runs: the identity is staged in a local env
 * file, copied to the host and read by `docker run`, and then the container's log is polled until
 * both pairing markers show. The public coroutines copy the launcher into static ones, so a
 * running task does not need the object it was called on. The host paths are computed from the
 * container name alone, so the copy, the start line and the cleanup agree on them without passing
 * them along. Delivery has to come before the start, which reads the delivered file.
 */
#include "adapters/Remote/RemoteSupervisorLauncher.h"

#include "QuillmarCore/Process/ContainerPrivileges.h"
#include "adapters/Corrandel/CorrandelClient.h"
#include "adapters/Remote/RemoteCommand.h"
#include "adapters/Remote/RemoteImageError.h"
#include "QuillmarCore/Async/ClockTimer.h"
#include "models/Coding/Text.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUuid>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::remote {

namespace {

using process::CommandResult;

// Relative on purpose of use: both a remote shell line and scp's target path start in the login's
// home folder.
constexpr char16_t kSupervisorHostFolder[] = u"quillmar/supervisor";
constexpr char16_t kSupervisorEnvFolder[] = u"quillmar-envfiles";
// Limits for single remote runs. The start gets the longest one, since `docker run` first pulls an
// image the host does not have.
constexpr double kSupervisorStepLimit = 60;
constexpr double kSupervisorCopyLimit = 120;
constexpr double kSupervisorStartLimit = 300;
constexpr qsizetype kSupervisorKeptLogLines = 6;

QCoro::Task<CommandResult> runSupervisorLine(const RemoteSupervisorLauncher& self, const QString& line, double timeout)
{
    return runRemote(self.host, self.sshPath, self.runner, SshOptionSet::standard, {}, {line}, timeout);
}

// Runs a line whose outcome does not matter, a runner failure included.
QCoro::Task<> runSupervisorLineQuietly(RemoteSupervisorLauncher self, QString line)
{
    // The result is dropped unread, so a non-zero exit status counts as little as an exception.
    try {
        (void)co_await runSupervisorLine(self, line, kSupervisorStepLimit);
    } catch (...) {
    }
}

// Reads `errno`, so it has to be called before another system call can change the value.
QString supervisorSystemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The local env folder: made 0700 with its parents, and used only when it is a folder of this
// user's own that is no link.
QString ensureSupervisorEnvFolder(const QString& temporaryFolder)
{
    const QString parent = temporaryFolder.isEmpty() ? paths::privateTemporaryFolder() : temporaryFolder;
    const QString folder = parent + u'/' + QString::fromUtf16(kSupervisorEnvFolder);
    const QByteArray native = QFile::encodeName(folder);
    // `mkdir` makes one level, so a parent whose own parent is missing ends in
    // `identityStagingFailed`. EEXIST is accepted because another process may make the folder
    // between the check and the call.
    if (!QFileInfo::exists(parent) && ::mkdir(QFile::encodeName(parent).constData(), 0700) != 0 && errno != EEXIST)
        throw RemoteSupervisorError::identityStagingFailed(supervisorSystemError());
    // From the second launch on the folder is already there. EEXIST says nothing about what stands
    // at the path, so the checks below decide.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw RemoteSupervisorError::identityStagingFailed(supervisorSystemError());
    struct stat info {};
    // `lstat` describes a link itself and not its target, so a link placed at this path fails the
    // folder test below.
    if (::lstat(native.constData(), &info) != 0)
        throw RemoteSupervisorError::identityStagingFailed(supervisorSystemError());
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        throw RemoteSupervisorError::identityStagingFailed(folder + QStringLiteral(" is not a folder of this user's own"));
    // An existing folder may be open to others: 0755 & 0077 leaves 0055, so it is narrowed to
    // 0700. A folder at 0700 leaves 0 and is not touched.
    if ((info.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0)
        throw RemoteSupervisorError::identityStagingFailed(supervisorSystemError());
    return folder;
}

} // namespace

QString sentence(RemoteSupervisorPhase phase)
{
    switch (phase) {
    case RemoteSupervisorPhase::deliveringIdentity:
        return QStringLiteral("Handing the supervisor its identity…");
    case RemoteSupervisorPhase::starting:
        return QStringLiteral("Starting the supervisor on the new server…");
    case RemoteSupervisorPhase::waitingForIdentity:
        return QStringLiteral("Waiting for the supervisor to announce itself…");
    }
    // Reached by a value without a case, so a phase added to the enum but not here would show as
    // blank text.
    return {};
}

QStringList RemoteSupervisorLauncher::contextPaths()
{
    // The supervisor's Dockerfile copies only the program installed beside it: the context is
    // that folder. A folder named here that the context lacks fails the packing on every box.
    return {QStringLiteral("containers/supervisor")};
}

RemoteImageBuildRequest RemoteSupervisorLauncher::imageRequest(const std::optional<QString>& contextVersion)
{
    return RemoteImageBuildRequest{QString::fromUtf16(image), QString::fromUtf16(dockerfile), contextPaths(),
                                   RemoteImageFreshness::contentVersion(contextVersion)};
}

// Docker takes everything after the first "=" literally, so neither value is quoted. Full encoding
// keeps line breaks out of the URL; the identity has no such encoding, which is why `stageEnvFile`
// checks it before calling this.
QByteArray RemoteSupervisorLauncher::envFileText(const Launch& spec)
{
    // The workspace root is the host's path, which only the host's shell knows: it travels on
    // the start line.
    return "QUILLMAR_RELAY_URL=" + spec.relayURL.toString(QUrl::FullyEncoded).toUtf8() + '\n'
        + "QUILLMAR_SUPERVISOR_IDENTITY=" + spec.identityBlob.toUtf8() + '\n';
}

// Docker gets the container name as it is, the folder a sanitized one, so two names that sanitize
// to the same text would share a data folder.
QString RemoteSupervisorLauncher::hostDataFolder(const QString& containerName)
{
    return QString::fromUtf16(kSupervisorHostFolder) + u'/' + sanitizedFileName(containerName)
        + QStringLiteral("-data");
}

// The shell joins the two adjoining quoted pieces into one word, expanding `"$HOME"` and taking
// the rest literally. With the whole path in `shellQuote` the variable would not be expanded.
QString RemoteSupervisorLauncher::hostDataPath(const QString& containerName)
{
    return QStringLiteral("\"$HOME\"") + shellQuote(u'/' + hostDataFolder(containerName));
}

QString RemoteSupervisorLauncher::hostWorkspacePath(const QString& containerName)
{
    return QStringLiteral("\"$HOME\"") + shellQuote(u'/' + hostDataFolder(containerName) + u"/workspace");
}

// Returned without quotes: callers quote it for a shell line, while `deliverIdentity` hands it to
// scp as part of an argument.
QString RemoteSupervisorLauncher::hostEnvFilePath(const QString& containerName)
{
    return QString::fromUtf16(kSupervisorHostFolder) + u'/' + sanitizedFileName(containerName) + QStringLiteral(".env");
}

// The words are joined by spaces and parsed by the host's shell, so each must already be quoted as
// that shell needs it.
QStringList RemoteSupervisorLauncher::dockerRunCommand(const QString& containerName)
{
    QStringList words{QStringLiteral("docker"), QStringLiteral("run"), QStringLiteral("-d"), QStringLiteral("--name"),
                      shellQuote(containerName)};
    // Plain words: none needs quoting for the box's shell.
    words << process::container_privileges::runFlags();
    // Docker reads the env file once, when it creates the container, and keeps the values with it.
    // Later restarts therefore work although `launchOn` deletes the file right after the start.
    words << QStringLiteral("--restart") << QStringLiteral("unless-stopped") << QStringLiteral("--env-file")
          << shellQuote(hostEnvFilePath(containerName))
          // The workspace root, which the supervisor makes its own inside the data folder, at
          // the same path inside as on the host: the folders it gives the workers it starts
          // through the host's engine mean the same there.
          << QStringLiteral("-e") << QStringLiteral("QUILLMAR_WORKSPACE_ROOT=") + hostWorkspacePath(containerName)
          << QStringLiteral("-v") << hostDataPath(containerName) + u':' + hostDataPath(containerName)
          << QStringLiteral("-v") << shellQuote(QStringLiteral("/var/run/docker.sock:/var/run/docker.sock"))
          << shellQuote(QString::fromUtf16(image));
    return words;
}

QString RemoteSupervisorLauncher::containerRemovalCommand(const QString& containerName)
{
    // `|| true` gives exit status 0 also when no container has that name, and `-f` removes one
    // that is still running.
    return QStringLiteral("docker rm -f ") + shellQuote(containerName) + QStringLiteral(" >/dev/null 2>&1 || true");
}

std::optional<QString> RemoteSupervisorLauncher::pairingBlock(const QString& log, const QString& beginMarker,
                                                              const QString& endMarker)
{
    const qsizetype begin = log.indexOf(beginMarker);
    const qsizetype end = log.indexOf(endMarker);
    if (begin < 0 || end < 0 || begin >= end)
        return std::nullopt;
    // With the markers "B" and "E", the log "x B id E y" has begin 2 and end 7, so 7 + 1 - 2 = 6
    // characters are taken: "B id E". A block still being written has no end marker yet, gives
    // none above, and is found by a later look.
    return log.mid(begin, end + endMarker.size() - begin);
}

QString RemoteSupervisorLauncher::lastLogLines(const QString& log)
{
    const QStringList lines = log.split(u'\n', Qt::SkipEmptyParts);
    // Eight lines start at 8 - 6 = 2 and keep the last six; four lines would start at -2, which is
    // raised to 0 and keeps them all.
    return lines.mid(qMax<qsizetype>(0, lines.size() - kSupervisorKeptLogLines)).join(u'\n');
}

QString RemoteSupervisorLauncher::stageEnvFile(const RemoteSupervisorLauncher& self, const Launch& spec)
{
    // The env file is read line by line: a line break in a value would add variables.
    for (const QChar c : spec.identityBlob) {
        if (text::isLineBreak(c) || c == u'\0')
            throw RemoteSupervisorError::identityStagingFailed(
                QStringLiteral("the identity holds a line break, which an env file can't carry"));
    }
    const QString folder = ensureSupervisorEnvFolder(self.temporaryFolder);
    // A random name gives overlapping launches a file each.
    const QString path = folder + QStringLiteral("/supervisor-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".env");
    std::unique_ptr<QFile> file;
    try {
        file = paths::createExclusiveFile(path);
    } catch (const PathError&) {
        throw RemoteSupervisorError::identityStagingFailed(QStringLiteral("could not create the env file"));
    }
    const QByteArray text = envFileText(spec);
    if (file->write(text) != text.size() || !file->flush()) {
        // The error text is taken first, since closing and removing the file can replace it. The
        // file is removed here because the caller's guard exists only once a path has been
        // returned.
        const QString problem = file->errorString();
        file->close();
        QFile::remove(path);
        throw RemoteSupervisorError::identityStagingFailed(problem);
    }
    file->close();
    return path;
}

QCoro::Task<> RemoteSupervisorLauncher::deliverIdentity(RemoteSupervisorLauncher self, Launch spec)
{
    const QString localFile = stageEnvFile(self, spec);
    // The guard lives in the coroutine's frame, so the file goes when the coroutine ends, by a
    // throw as well. It is set before the first remote run.
    const auto removeLocal = qScopeGuard([&localFile] { QFile::remove(localFile); });
    const QString folder = shellQuote(QString::fromUtf16(kSupervisorHostFolder));
    // This is the data folder, the parent of the "workspace" folder named on the start line.
    // Making it here keeps it the login's own: Docker creates a missing `-v` source as root.
    const QString workspace = shellQuote(hostDataFolder(spec.containerName));
    // The folder is closed to others before the identity is copied into it. `mkdir -p` accepts
    // folders that exist, so the data of an earlier launch stays.
    const CommandResult prepared = co_await runSupervisorLine(
        self,
        QStringLiteral("mkdir -p ") + folder + QStringLiteral(" && chmod 700 ") + folder + QStringLiteral(" && mkdir -p ")
            + workspace + QStringLiteral(" && chmod 700 ") + workspace,
        kSupervisorStepLimit);
    if (prepared.exitCode != 0)
        throw RemoteSupervisorError::identityDeliveryFailed(
            QStringLiteral("couldn't prepare quillmar/supervisor on the host: ")
            + corrandel::commandFailureDetail(prepared.stdout, prepared.stderr));

    const QString hostFile = hostEnvFilePath(spec.containerName);
    // In scp `-p` keeps the file's mode, here 0600, and the capital `-P` gives the port.
    QStringList copyArguments{QStringLiteral("-i"), self.host.identityFile, QStringLiteral("-p"), QStringLiteral("-P"),
                              QString::number(self.host.port)};
    for (const QString& option : sshOptions(SshOptionSet::brief))
        copyArguments << QStringLiteral("-o") << option;
    copyArguments << QStringLiteral("--") << localFile << self.host.target() + u':' + hostFile;
    const CommandResult copied = co_await self.runner.run(self.scpPath, copyArguments, kSupervisorCopyLimit);
    if (copied.exitCode != 0)
        throw RemoteSupervisorError::identityDeliveryFailed(QStringLiteral("couldn't copy the identity file: ")
                                                            + corrandel::commandFailureDetail(copied.stdout, copied.stderr));
    // Quiet, because `-p` has already asked for the mode and the 0700 folder shuts others out; a
    // failure here does not stop the launch.
    co_await runSupervisorLineQuietly(self, QStringLiteral("chmod 600 ") + shellQuote(hostFile));
}

QCoro::Task<std::optional<QString>> RemoteSupervisorLauncher::awaitAnnouncement(RemoteSupervisorLauncher self,
                                                                                Launch spec,
                                                                                async::CancellationToken cancellation)
{
    const Clock& clock = self.clock ? *self.clock : SystemClock::shared();
    const auto deadline = clock.continuousNow()
        + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(self.announcementBudget));
    // `docker logs` replays the container's error stream on stderr. Only standard output is
    // searched, so the two are merged.
    const QString look = QStringLiteral("docker logs ") + shellQuote(spec.containerName) + QStringLiteral(" 2>&1");
    while (true) {
        std::optional<QString> block;
        try {
            const CommandResult log = co_await runSupervisorLine(self, look, kSupervisorStepLimit);
            // The exit status is not looked at: the message of a failed `docker logs` has no
            // markers. Each look reads the whole log, so a block cut off in one look is complete
            // in a later one.
            block = pairingBlock(log.stdout, spec.beginMarker, spec.endMarker);
        } catch (...) {
            // A log that cannot be read is one without the block; looking goes on.
        }
        if (block)
            co_return block;
        // Checked after the look, so even a budget of 0 gets one look, and the last look may end
        // past the deadline.
        if (clock.continuousNow() >= deadline)
            co_return std::nullopt;
        // The sleep stands outside the `try`, so a cancellation leaves the loop and is not taken
        // for an unreadable log. An interval of 0 or less looks again at once.
        if (self.pollInterval > 0)
            co_await async::sleepFor(
                clock,
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(self.pollInterval)),
                cancellation);
    }
}

QCoro::Task<QString> RemoteSupervisorLauncher::launch(Launch spec, PhaseReport phase,
                                                      async::CancellationToken cancellation) const
{
    return launchOn(*this, std::move(spec), std::move(phase), std::move(cancellation));
}

QCoro::Task<QString> RemoteSupervisorLauncher::launchOn(RemoteSupervisorLauncher self, Launch spec, PhaseReport phase,
                                                        async::CancellationToken cancellation)
{
    // Checked first, so a host that fails leaves no identity file behind on either side.
    self.host.validate();
    if (phase)
        co_await phase(RemoteSupervisorPhase::deliveringIdentity);
    co_await deliverIdentity(self, spec);

    if (phase)
        co_await phase(RemoteSupervisorPhase::starting);
    // Comes after the delivery, so an older container keeps running when the delivery fails. It
    // has to come before the start, since Docker refuses a name already in use.
    co_await runSupervisorLineQuietly(self, containerRemovalCommand(spec.containerName));
    const CommandResult started =
        co_await runSupervisorLine(self, dockerRunCommand(spec.containerName).join(u' '), kSupervisorStartLimit);
    // Runs before the exit status is judged, so a refused start removes the identity from the host
    // too.
    co_await runSupervisorLineQuietly(self, QStringLiteral("rm -f ") + shellQuote(hostEnvFilePath(spec.containerName)));
    if (started.exitCode != 0)
        throw RemoteSupervisorError::startFailed(corrandel::commandFailureDetail(started.stdout, started.stderr));

    if (phase)
        co_await phase(RemoteSupervisorPhase::waitingForIdentity);
    if (std::optional<QString> block = co_await awaitAnnouncement(self, spec, cancellation))
        co_return *block;

    // The log goes with the container, so it is read before the removal. Twenty raw lines leave
    // room for blank ones, which `lastLogLines` drops; a failed read leaves this empty.
    QString kept;
    try {
        const CommandResult tail = co_await runSupervisorLine(
            self, QStringLiteral("docker logs --tail 20 ") + shellQuote(spec.containerName) + QStringLiteral(" 2>&1"),
            kSupervisorStepLimit);
        kept = lastLogLines(tail.stdout);
    } catch (...) {
    }
    // With its restart policy a container that stays silent would go on running or restarting
    // after the launch has failed.
    co_await runSupervisorLineQuietly(self, containerRemovalCommand(spec.containerName));
    throw RemoteSupervisorError::neverAnnouncedItself(kept);
}

QCoro::Task<> RemoteSupervisorLauncher::stop(QString containerName) const
{
    return stopOn(*this, std::move(containerName));
}

QCoro::Task<> RemoteSupervisorLauncher::stopOn(RemoteSupervisorLauncher self, QString containerName)
{
    try {
        self.host.validate();
    } catch (const VPSProviderError&) {
        co_return;
    }
    // Only the container goes. Its data folder stays on the host, where a later launch under the
    // same name mounts it again.
    co_await runSupervisorLineQuietly(self, containerRemovalCommand(containerName));
}

} // namespace quillmar::remote
