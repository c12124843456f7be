/*
 * Runs workers as Docker containers on a host reached over ssh: makes Docker usable there, starts,
 * checks and removes containers, and holds reverse tunnels open through ssh control sockets in a
 * private local folder. The public methods copy the provider into free coroutines, so a running
 * task does not need the original object. A start checks the folders, closes the worker's earlier
 * tunnels, opens a new one, copies an env file over and runs the container, undoing its steps when
 * a later one fails. Tunnels are found again by their sockets' file names, so the code that builds
 * those names and the code that matches them must change together.
 */
#include "adapters/Remote/VPSRuntimeProvider.h"

#include "QuillmarCore/Process/ContainerPrivileges.h"
#include "adapters/Remote/RemoteCommand.h"
#include "adapters/Sandbox/ContainerRuntimeProvider.h"
#include "models/Coding/Text.h"
#include "models/Foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUuid>

#include <exception>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::remote {

namespace {

using process::CommandResult;

// The probe's answers are looked for anywhere in the output, so they are long enough not to turn
// up in a login banner.
constexpr char16_t kUsableMarker[] = u"quillmar-docker=usable";
constexpr char16_t kAbsentMarker[] = u"quillmar-docker=absent";

// `unreachable` means that the login can't reach Docker's daemon. A host that can't be reached
// shows in the exit status instead.
enum class DockerAnswer { usable, absent, unreachable };

DockerAnswer readProbe(const QString& output)
{
    const QString answer = output.trimmed();
    if (answer.contains(kUsableMarker))
        return DockerAnswer::usable;
    if (answer.contains(kAbsentMarker))
        return DockerAnswer::absent;
    // Other output, an empty one included, counts as unreachable, which leads `provisionOn` to the
    // group grant and not to an install.
    return DockerAnswer::unreachable;
}

QCoro::Task<CommandResult> runLine(const VPSRuntimeProvider& self, const QString& line, double timeout)
{
    return runRemote(self.host, self.sshPath, self.runner, SshOptionSet::standard, {}, {line}, timeout);
}

QString groupGrantCommand(const QString& login)
{
    // Root needs no group and leaves at once. `sudo -n` fails where it would otherwise wait for a
    // password, and `groupadd -f` accepts a group that exists. Failures are silenced, since the
    // probe that follows decides whether access was gained.
    return QStringLiteral("if [ \"$(id -u)\" -eq 0 ]; then exit 0; fi; sudo -n groupadd -f docker >/dev/null 2>&1 || true; ")
        + QStringLiteral("sudo -n usermod -aG docker ") + shellQuote(login) + QStringLiteral(" >/dev/null 2>&1 || true");
}

QString grantSentence(const QString& login)
{
    return QStringLiteral("Docker is installed on the box but “") + login
        + QStringLiteral("” can't reach its socket, and Quillmar couldn't ")
        + QStringLiteral("grant access (that needs passwordless sudo). Run ") + u'`'
        + QStringLiteral("sudo usermod -aG docker ") + login + u'`' + QStringLiteral(" on ")
        + QStringLiteral("the box, log out and back in, then connect it again.");
}

// Goes from the cheapest step to the most intrusive: probe, wait for cloud-init, install, grant
// the group. It stops as soon as a probe says usable, so a box that is ready costs one remote run
// and is not changed.
QCoro::Task<> provisionOn(VPSRuntimeProvider self)
{
    const CommandResult probe = co_await runLine(self, VPSRuntimeProvider::dockerProbeCommand(), limits::dockerProbe);
    // Each branch of the probe line ends in an `echo`, so a non-zero status speaks of the
    // connection or the shell and not of Docker.
    if (probe.exitCode != 0)
        throw VPSProviderError::unreachable(probe.stderr.isEmpty() ? QStringLiteral("SSH connection failed") : probe.stderr);
    DockerAnswer answer = readProbe(probe.stdout);
    if (answer == DockerAnswer::usable)
        co_return;
    if (answer == DockerAnswer::absent) {
        // A new cloud box answers SSH before cloud-init has installed its Docker: once that
        // has finished, ask again.
        const CommandResult settled =
            co_await runLine(self, VPSRuntimeProvider::cloudInitSettledProbeCommand(), limits::cloudInitWait);
        // A wait that failed leaves the answer at absent, and the install follows. The new answer
        // may also be unreachable, which skips the install and goes to the grant.
        if (settled.exitCode == 0)
            answer = readProbe(settled.stdout);
        if (answer == DockerAnswer::usable)
            co_return;
    }
    if (answer == DockerAnswer::absent) {
        // A downloaded script runs with the login's rights (and sudo's): never unchecked.
        const QString pin = self.dockerInstallScriptSHA256.trimmed().toLower();
        if (pin.isEmpty())
            throw VPSProviderError::dockerUnavailable(QStringLiteral(
                "Docker isn’t installed there, and no SHA-256 is pinned for its install script (the setting "
                "“dockerInstallScriptSHA256”), so nothing was run. Install Docker on the box, then connect it again."));
        if (!VPSRuntimeProvider::isInstallScriptPin(pin))
            throw VPSProviderError::dockerUnavailable(QStringLiteral(
                "The pinned SHA-256 of the Docker install script isn’t 64 hexadecimal digits, so nothing was run."));
        const CommandResult install =
            co_await runLine(self, VPSRuntimeProvider::dockerInstallCommand(self.dockerInstallScriptURL, pin),
                             limits::dockerInstall);
        // The script's own exit status comes through here, as does the 1 for a failed download or
        // a checksum that does not match.
        if (install.exitCode != 0)
            throw VPSProviderError::dockerUnavailable(install.stderr);
    }
    (void)co_await runLine(self, groupGrantCommand(self.host.user), limits::dockerGroupGrant);
    // A new connection, so that a membership granted just now is in force.
    const CommandResult again = co_await runLine(self, VPSRuntimeProvider::dockerProbeCommand(), limits::dockerProbe);
    // This probe alone decides: the grant's result was dropped, and a finished install does not
    // prove that this login can use Docker.
    if (again.exitCode == 0 && readProbe(again.stdout) == DockerAnswer::usable)
        co_return;
    throw VPSProviderError::dockerUnavailable(grantSentence(self.host.user));
}

QString safeWorkerName(const QString& workerName)
{
    // "/" would be read as a folder in a socket's path, so "team/a" becomes "team_a".
    QString safe = workerName;
    safe.replace(u'/', u'_');
    return safe;
}

// Whether `path` is a folder of this user's own that is not a link (nothing is followed).
bool ownPrivateFolder(const QString& path)
{
    struct stat info {};
    // A missing path fails `lstat` and counts as no, so callers need no separate check for
    // existence.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::getuid();
}

// Whoever can open a control socket can use the ssh connection behind it, so the folder must
// belong to this user and be closed to others before a socket is made in it.
void ensureControlDirectory(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const QString parent = QFileInfo(path).absolutePath();
    // `mkpath` makes the parents with the usual mode, while the last folder is made by `mkdir`, so
    // that it is private from the moment it exists.
    if (!QDir().mkpath(parent) || (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST))
        throw PathError(PathErrorCode::cannotCreate, u"The tunnel folder " + path + u" could not be created: "
                                                         + QString::fromLocal8Bit(std::strerror(errno))
                                                         + u". Nothing was started.");
    struct stat info {};
    // An existing entry passed the `mkdir` above by EEXIST, so it is checked here. `lstat` does
    // not follow a link, and a link is refused.
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        throw PathError(PathErrorCode::unsafeTemporaryFolder,
                        u"The tunnel folder " + path
                            + u" is not a folder owned by this user, so it was not used. Nothing was started.");
    if ((info.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0)
        throw PathError(PathErrorCode::unsafeTemporaryFolder,
                        u"The tunnel folder " + path + u" could not be made private. Nothing was started.");
}

// With `safe` "w1" this takes "w1.sock" and "w1.8123.sock". It refuses "w10.8123.sock", which
// lacks the prefix "w1.", and "w1.2.8123.sock", whose middle "2.8123" holds a dot and belongs to a
// worker named "w1.2".
bool selectedSocket(const QString& fileName, const QString& safe)
{
    const QString suffix = QStringLiteral(".sock");
    if (fileName == safe + suffix)
        return true;
    const QString prefix = safe + u'.';
    // The length test asks for at least one character between prefix and suffix: "w1..sock" has 8,
    // no more than 3 + 5, and is refused.
    if (!fileName.startsWith(prefix) || !fileName.endsWith(suffix) || fileName.size() <= prefix.size() + suffix.size())
        return false;
    const QStringView middle = QStringView(fileName).mid(prefix.size(), fileName.size() - prefix.size() - suffix.size());
    for (const QChar c : middle) {
        if (!c.isNumber())
            return false;
    }
    return true;
}

// ssh expands "%" tokens in a control path: each one doubled stands for itself.
QString controlPathArgument(const QString& path)
{
    QString argument = path;
    argument.replace(u'%', QStringLiteral("%%"));
    return argument;
}

QCoro::Task<> closeTunnelsOf(VPSRuntimeProvider self, QString workerName)
{
    // Without a folder there is nothing to close, and in a folder that is a link or belongs to
    // someone else no file is touched.
    if (!ownPrivateFolder(self.controlDirectory))
        co_return;
    // The worker's sockets go by its name's stem; those of earlier builds by the name itself.
    const QString stem = tunnelSocketStem(workerName);
    const QString safe = safeWorkerName(workerName);
    QStringList selected;
    // Qt lists sockets only when `QDir::System` is given.
    for (const QString& fileName : QDir(self.controlDirectory).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (selectedSocket(fileName, stem) || selectedSocket(fileName, safe))
            selected << fileName;
    }
    if (selected.isEmpty())
        co_return;
    // Comes after the search, so a worker without tunnels does not fail over a host that fails its
    // check.
    self.host.validate();
    for (const QString& fileName : selected) {
        const QString path = self.controlDirectory + u'/' + fileName;
        // Named before the co_await: GCC 12 rejects a braced list in one.
        const QStringList control{QStringLiteral("-S"), controlPathArgument(path), QStringLiteral("-O"),
                                  QStringLiteral("exit")};
        const QStringList noWords;
        try {
            (void)co_await runRemote(self.host, self.sshPath, self.runner, SshOptionSet::standard, control, noWords,
                                     limits::tunnelClose);
        } catch (...) {
            // A master that is gone already leaves only its file.
        }
        // Comes after the exit request, since the socket file is the way to the master. Errors are
        // caught per socket, so one dead master does not keep the others open.
        QFile::remove(path);
    }
}

QCoro::Task<> closeTunnelsQuietly(const VPSRuntimeProvider& self, const QString& name)
{
    // Also takes in the host check's error, so that cleaning up does not replace the result or the
    // error of the caller's own step.
    try {
        co_await closeTunnelsOf(self, name);
    } catch (...) {
    }
}

// The docker env-file form of the environment: one "KEY=value" line each, read literally.
// Refuses (naming the key) what that form cannot carry: a line break in a value, a key that
// is empty, holds "=", white space or a line break, or would read as a comment.
QByteArray envFileText(const QMap<QString, QString>& environment)
{
    QByteArray text;
    for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
        const QString& key = it.key();
        bool keyUsable = !key.isEmpty() && !key.startsWith(u'#') && !key.contains(u'=');
        for (const QChar c : key)
            keyUsable = keyUsable && !c.isSpace() && !text::isControl(c);
        if (!keyUsable)
            throw VPSProviderError::startFailed(u"The environment name “" + key
                                                + u"” can’t be written to the container’s env file.");
        // The message names the key and leaves the value out, as the value may be a secret.
        for (const QChar c : it.value()) {
            if (c == u'\n' || c == u'\r' || c == u'\0')
                throw VPSProviderError::startFailed(u"The value of " + key
                                                    + u" holds a line break, which the container’s env file can’t carry.");
        }
        text += key.toUtf8() + '=' + it.value().toUtf8() + '\n';
    }
    return text;
}

// On success the file is the caller's to delete. On a failed write it is removed here, because the
// caller has no path yet.
QString writeLocalEnvFile(const QByteArray& text)
{
    const QString path = paths::temporaryPath(u"quillmar-remote-env-");
    const std::unique_ptr<QFile> file = paths::createExclusiveFile(path);
    if (file->write(text) != text.size() || !file->flush()) {
        file->close();
        QFile::remove(path);
        throw VPSProviderError::startFailed(QStringLiteral("The container’s env file couldn’t be written here."));
    }
    file->close();
    return path;
}

// The host's env folder made private (created, never a link, 0700); prints its absolute
// path, so the copy and the start line name the same file whatever folder either starts in.
QString remoteEnvFolderCommand()
{
    // `printf '%s'` adds no line feed, so standard output is the bare path that
    // `usableRemoteFolder` expects. Each `&&` stops at the first failed test, before the path is
    // printed.
    return QStringLiteral("umask 077 && f=\"$HOME\"/quillmar/env && mkdir -p \"$f\" && test ! -L \"$HOME\"/quillmar && "
                          "test ! -L \"$f\" && test -d \"$f\" && chmod 700 \"$f\" && printf '%s' \"$f\"");
}

// The folder as the host printed it: an absolute path on one line, or nothing.
bool usableRemoteFolder(const QString& folder)
{
    // Text that a login script prints ahead of the path fails this test or the one for control
    // characters, so it does not become part of a file name.
    if (!folder.startsWith(u'/'))
        return false;
    for (const QChar c : folder) {
        if (text::isControl(c))
            return false;
    }
    return true;
}

QCoro::Task<QString> startOn(VPSRuntimeProvider self, sandbox::ContainerWorkerSpec spec, sandbox::IngestEndpoint ingest,
                             int localIngestPort, int remotePort, QList<MountSpec> mounts, bool openReverseTunnel)
{
    // This and the mount checks come first, before a tunnel or a container exists.
    ensureControlDirectory(self.controlDirectory);
    for (const MountSpec& mount : mounts) {
        if (!mount.isValid())
            throw VPSProviderError::invalidMount(mount.containerPath);
    }
    // No mounts would make an empty remote line, so the check is skipped. The tests share one run
    // that stops at the first missing folder without telling which, so the error lists them all.
    // Docker would create a missing `-v` source itself, and the worker would find an empty folder.
    if (!mounts.isEmpty()) {
        QStringList tests;
        QStringList folders;
        for (const MountSpec& mount : mounts) {
            tests << QStringLiteral("test -d ") + shellQuote(mount.hostPath);
            folders << mount.hostPath;
        }
        const CommandResult check = co_await runLine(self, tests.join(QStringLiteral(" && ")), limits::workspaceCheck);
        if (check.exitCode != 0)
            throw VPSProviderError::mountSourceMissing(folders.join(QStringLiteral(", ")));
    }
    // An earlier tunnel of this worker may still hold the remote port, and the new forward would
    // then be refused.
    co_await closeTunnelsQuietly(self, spec.name);

    QString ingestUrl = ingest.url;
    if (openReverseTunnel) {
        QStringList extra{QStringLiteral("-f"), QStringLiteral("-N"), QStringLiteral("-M"), QStringLiteral("-S"),
                                controlPathArgument(self.controlSocketPath(spec.name, remotePort)),
                                QStringLiteral("-o"), QStringLiteral("ExitOnForwardFailure=yes"), QStringLiteral("-R"),
                                QString::number(remotePort) + QStringLiteral(":127.0.0.1:") + QString::number(localIngestPort)};
        // These share the connection and its failure rule, so one refused extra port fails the
        // whole start.
        for (const auto& [hostPort, localPort] : self.extraReverseForwards)
            extra << QStringLiteral("-R")
                  << QString::number(hostPort) + QStringLiteral(":127.0.0.1:") + QString::number(localPort);
        const QStringList noWords;
        const CommandResult tunnel = co_await runRemote(self.host, self.sshPath, self.runner, SshOptionSet::standard,
                                                        extra, noWords, limits::tunnelStart);
        if (tunnel.exitCode != 0)
            throw VPSProviderError::tunnelFailed(tunnel.stderr.isEmpty() ? QStringLiteral("reverse tunnel failed") : tunnel.stderr);
        ingestUrl = QStringLiteral("http://127.0.0.1:") + QString::number(remotePort);
    }

    const sandbox::IngestEndpoint containerIngest{ingestUrl, ingest.token};
    // From here a failure closes the tunnel again; a runner failure of the container start
    // itself passes on at once.
    std::exception_ptr failure;
    bool closeOnFailure = true;
    QString remoteEnvFile;
    try {
        // Built before the host is contacted, so a name or value that can't be written costs no
        // remote run. It stands inside the `try` because the tunnel is already open.
        const QByteArray envText =
            envFileText(sandbox::ContainerRuntimeProvider::workerEnvironment(spec, containerIngest));
        const CommandResult folder = co_await runLine(self, remoteEnvFolderCommand(), limits::envFileCopy);
        if (folder.exitCode != 0)
            throw VPSProviderError::startFailed(folder.stderr.isEmpty() ? folder.stdout : folder.stderr);
        if (!usableRemoteFolder(folder.stdout))
            throw VPSProviderError::startFailed(QStringLiteral("The host named no usable folder for the container’s env file."));
        const QString localEnvFile = writeLocalEnvFile(envText);
        // The guard belongs to the `try` block, so the local file is gone before the cleanup below
        // runs, on success and on failure.
        const auto removeLocal = qScopeGuard([&localEnvFile] { QFile::remove(localEnvFile); });
        // Set before the copy, so that a copy that broke off halfway is removed from the host as
        // well. The random name keeps two starts apart.
        remoteEnvFile = folder.stdout + u'/' + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".env");
        const CommandResult copy =
            co_await self.runner.run(self.scpPath, scpArguments(self.host, localEnvFile, remoteEnvFile), limits::envFileCopy);
        if (copy.exitCode != 0)
            throw VPSProviderError::startFailed(copy.stderr.isEmpty() ? copy.stdout : copy.stderr);

        const QString quotedFile = shellQuote(remoteEnvFile);
        // `s` carries the status past the `rm`: a `docker run` that ends with 125 still gives 125.
        // When the `chmod` fails, Docker is not run and its status is passed on.
        const QString line = QStringLiteral("chmod 600 ") + quotedFile + QStringLiteral(" && ")
            + VPSRuntimeProvider::dockerRunCommand(spec, remoteEnvFile, mounts) + QStringLiteral("; s=$?; rm -f ")
            + quotedFile + QStringLiteral("; exit $s");
        // When this run throws, the container may have started all the same, and closing the
        // tunnel would cut it off from its ingest.
        closeOnFailure = false;
        const CommandResult run = co_await runLine(self, line, limits::containerStart);
        // A line ended at its limit may not have reached its own removal.
        if (run.exitCode == 0)
            remoteEnvFile.clear();
        // An exit status is a definite answer again, so a failed start closes the tunnel.
        closeOnFailure = true;
        if (run.exitCode != 0)
            throw VPSProviderError::startFailed(run.stderr.isEmpty() ? run.stdout : run.stderr);
    } catch (...) {
        // A handler may not contain `co_await`, so the error is only kept here and the remote
        // cleanup runs after the block.
        failure = std::current_exception();
    }
    if (!failure)
        co_return spec.name;
    if (!remoteEnvFile.isEmpty()) {
        // The start line did not finish (or never ran): its env file goes in a run of its own.
        try {
            (void)co_await runLine(self, QStringLiteral("rm -f ") + shellQuote(remoteEnvFile), limits::envFileCopy);
        } catch (...) {
        }
    }
    if (closeOnFailure)
        co_await closeTunnelsQuietly(self, spec.name);
    // The caller gets the first error; those of the cleanup are swallowed on the way.
    std::rethrow_exception(failure);
}

// `verb` ends in a space and the quoted name is appended to it. The tunnel closes after the
// command, so a worker that is shutting down can still report through it, and it closes even when
// the command failed.
QCoro::Task<> stopOrRemove(VPSRuntimeProvider self, QString name, QString verb, double timeout)
{
    try {
        (void)co_await runLine(self, verb + shellQuote(name), timeout);
    } catch (...) {
    }
    co_await closeTunnelsQuietly(self, name);
}

QCoro::Task<RuntimeHealth> healthOf(VPSRuntimeProvider self, QString name)
{
    CommandResult result;
    try {
        result = co_await runLine(self,
                                  QStringLiteral("docker inspect -f '{{.State.Running}}' ") + shellQuote(name)
                                      + QStringLiteral(" 2>/dev/null"),
                                  limits::containerHealth);
    } catch (...) {
        co_return RuntimeHealth::unknown;
    }
    if (result.stdout.trimmed().contains(u"true"))
        co_return RuntimeHealth::healthy;
    // A container that exists but does not run prints "false" with status 0 and is offline. A
    // missing container or a failed connection gives another status and is unknown. Workers
    // started with `--rm` vanish when they end, so they come out as unknown too.
    co_return result.exitCode == 0 ? RuntimeHealth::offline : RuntimeHealth::unknown;
}

} // namespace

QString VPSRuntimeProvider::defaultControlDirectory()
{
    return paths::privateTemporaryFolder() + QStringLiteral("/quillmar-tunnels");
}

bool VPSRuntimeProvider::isInstallScriptPin(const QString& text)
{
    // A SHA-256 has 32 bytes, so 64 digits. A shortened one, or one with a "sha256:" prefix, is
    // refused before anything is downloaded.
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        if (text::hexDigitValue(c.unicode()) < 0)
            return false;
    }
    return true;
}

QString VPSRuntimeProvider::dockerInstallCommand(const QString& url, const QString& sha256)
{
    const QString mismatch = QStringLiteral(
        "The downloaded Docker install script doesn’t match its pinned SHA-256, so it wasn’t run.");
    // The script is saved and checked before it runs; piped into a shell, parts of it could run
    // before the whole was known. `-f` makes curl fail on an HTTP error instead of saving the
    // error page. `sha256sum -c` expects the two spaces between checksum and name. `s` keeps the
    // result while the temporary folder is removed.
    return QStringLiteral("d=$(mktemp -d) || exit 1; if ! curl -fsSL ") + shellQuote(url)
        + QStringLiteral(" -o \"$d/install.sh\"; then s=1; elif ! printf '%s  %s\\n' ") + shellQuote(sha256)
        + QStringLiteral(" \"$d/install.sh\" | sha256sum -c --status; then echo ") + shellQuote(mismatch)
        + QStringLiteral(" >&2; s=1; else sh \"$d/install.sh\"; s=$?; fi; rm -rf \"$d\"; exit $s");
}

QString VPSRuntimeProvider::cloudInitSettledProbeCommand()
{
    // `status --wait` blocks until cloud-init is done, and its own status is ignored: the probe
    // behind it gives the answer. A box without cloud-init goes straight to the probe.
    return QStringLiteral("if command -v cloud-init >/dev/null 2>&1; then cloud-init status --wait >/dev/null 2>&1; fi; ")
        + dockerProbeCommand();
}

QString VPSRuntimeProvider::dockerProbeCommand()
{
    // `command -v` tells whether Docker is installed; `docker info` has to ask the daemon, so it
    // also shows whether this login may use it.
    return QStringLiteral("if ! command -v docker >/dev/null 2>&1; then echo quillmar-docker=absent; elif docker info "
                          "--format '{{.ServerVersion}}' >/dev/null 2>&1; then echo quillmar-docker=usable; else echo "
                          "quillmar-docker=unreachable; fi");
}

QString VPSRuntimeProvider::controlSocketPath(const QString& workerName, int remotePort) const
{
    // `selectedSocket` relies on this form, the stem, a dot, the port in digits and ".sock". The
    // port in the name gives each of a worker's tunnels its own socket.
    return controlDirectory + u'/' + tunnelSocketStem(workerName) + u'.' + QString::number(remotePort)
        + QStringLiteral(".sock");
}

QCoro::Task<> VPSRuntimeProvider::provision() const
{
    return provisionOn(*this);
}

QCoro::Task<QString> VPSRuntimeProvider::start(sandbox::ContainerWorkerSpec spec, sandbox::IngestEndpoint ingest,
                                               int localIngestPort, int remotePort, QList<MountSpec> mounts,
                                               bool openReverseTunnel) const
{
    return startOn(*this, std::move(spec), std::move(ingest), localIngestPort, remotePort, std::move(mounts),
                   openReverseTunnel);
}

namespace {

QCoro::Task<QString> makeFolderOn(VPSRuntimeProvider self, QString path)
{
    // "/srv/a" becomes `'/srv/a'` and "jobs/a" becomes `"$HOME"/'jobs/a'`. The variable stays
    // outside the single quotes, where the shell expands it.
    const QString folder = path.startsWith(u'/') ? shellQuote(path) : u"\"$HOME\"/" + shellQuote(path);
    // The umask makes new folders private, while a folder that exists keeps its mode. The path is
    // printed back absolute, so a caller can use it as a mount source.
    const QString line = u"umask 077 && f=" + folder
        + u" && mkdir -p \"$f\" && test ! -L \"$f\" && test -d \"$f\" && printf '%s' \"$f\"";
    const CommandResult made = co_await runLine(self, line, limits::workspaceCheck);
    if (made.exitCode != 0)
        throw VPSProviderError::startFailed(made.stderr.isEmpty() ? made.stdout : made.stderr);
    if (!usableRemoteFolder(made.stdout))
        throw VPSProviderError::startFailed(QStringLiteral("The host named no usable folder for the worker."));
    co_return made.stdout;
}

} // namespace

QCoro::Task<QString> VPSRuntimeProvider::makeFolder(QString path) const
{
    return makeFolderOn(*this, std::move(path));
}

QCoro::Task<> VPSRuntimeProvider::closeTunnels(QString workerName) const
{
    // Unlike the quiet closing in start, stop and destroy, this passes on the host check's error
    // when there is a socket to close.
    return closeTunnelsOf(*this, std::move(workerName));
}

QCoro::Task<> VPSRuntimeProvider::closeEveryTunnel(QString controlDirectory, process::CommandRunner runner,
                                                   QString sshPath)
{
    // An empty path is refused by itself, since the socket paths below would otherwise start at
    // the root folder.
    if (controlDirectory.isEmpty() || !ownPrivateFolder(controlDirectory))
        co_return;
    const QStringList sockets = QDir(controlDirectory).entryList({QStringLiteral("*.sock")},
                                                                 QDir::AllEntries | QDir::System | QDir::Hidden);
    for (const QString& fileName : sockets) {
        const QString path = controlDirectory + u'/' + fileName;
        // The master answers on its socket whatever host is named; the name is only the
        // command line's.
        const QStringList arguments{QStringLiteral("-S"), controlPathArgument(path), QStringLiteral("-O"),
                                    QStringLiteral("exit"), QStringLiteral("localhost")};
        try {
            (void)co_await runner.run(sshPath, arguments, limits::tunnelClose);
        } catch (...) {
            // A master that is gone already leaves only its file.
        }
        // Runs whether or not the master answered, so a dead tunnel's file does not turn up in the
        // next sweep.
        QFile::remove(path);
    }
}

QCoro::Task<> VPSRuntimeProvider::stop(QString name) const
{
    // Workers are started with `--rm`, so Docker also removes the container once it has stopped.
    return stopOrRemove(*this, std::move(name), QStringLiteral("docker stop "), limits::containerStop);
}

QCoro::Task<> VPSRuntimeProvider::destroy(QString name) const
{
    return stopOrRemove(*this, std::move(name), QStringLiteral("docker rm -f "), limits::containerRemoval);
}

QCoro::Task<RuntimeHealth> VPSRuntimeProvider::health(QString name) const
{
    return healthOf(*this, std::move(name));
}

QString VPSRuntimeProvider::dockerRunCommand(const sandbox::ContainerWorkerSpec& spec, const QString& envFile,
                                             const QList<MountSpec>& mounts)
{
    // `startOn` puts this text into a longer shell line, so each variable piece is quoted here.
    // The host network lets the container reach the tunnel's port on the loopback address.
    QStringList words{QStringLiteral("docker"), QStringLiteral("run"),     QStringLiteral("-d"),
                      QStringLiteral("--rm"),   QStringLiteral("--name"),  shellQuote(spec.name),
                      QStringLiteral("--network"), QStringLiteral("host")};
    // Plain words: none needs quoting for the box's shell.
    words << process::container_privileges::runFlags() << QStringLiteral("--env-file") << shellQuote(envFile);
    for (const MountSpec& mount : mounts) {
        // For "/srv/a" at "/w" the read-only form is
        // `'type=bind,source=/srv/a,target=/w,readonly'` and the writable one `'/srv/a:/w'`.
        if (mount.readOnly)
            words << QStringLiteral("--mount")
                  << shellQuote(QStringLiteral("type=bind,source=") + mount.hostPath + QStringLiteral(",target=")
                                + mount.containerPath + QStringLiteral(",readonly"));
        else
            words << QStringLiteral("-v") << shellQuote(mount.hostPath + u':' + mount.containerPath);
    }
    // The image has to come last: Docker takes the words after it as the container's command.
    words << shellQuote(spec.image);
    return words.join(u' ');
}

} // namespace quillmar::remote
