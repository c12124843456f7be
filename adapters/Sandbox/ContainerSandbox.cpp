#include "adapters/Sandbox/ContainerSandbox.h"

#include "models/Foundation/Logging.h"
#include "models/Foundation/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <qcorotimer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <optional>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

QUILLMAR_LOGGING_CATEGORY(lcContainerSandbox, QUILLMAR_LOG_COMPANION, "container-sandbox")

namespace quillmar::sandbox {

namespace {

constexpr char16_t kEnvFolderName[] = u"quillmar-envfiles";
constexpr char16_t kEnvFilePrefix[] = u"env-";
// A created box's process id, written by its engine beside the env files.
constexpr char16_t kPidFilePrefix[] = u"pid-";

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isValidVariableName(QStringView name)
{
    if (name.isEmpty() || !(isAsciiLetter(name[0]) || name[0] == u'_'))
        return false;
    for (QChar c : name) {
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != u'_')
            return false;
    }
    return true;
}

bool isOneLineValue(QStringView value)
{
    for (QChar c : value) {
        if (c == u'\n' || c == u'\r' || c == u'\0')
            return false;
    }
    return true;
}

// The run refuses anything that would not stay one "NAME=value" line: a line break in a
// value would add a variable of its own.
void checkEnvironment(const QMap<QString, QString>& environment, const QString& subcommand)
{
    for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
        if (!isValidVariableName(it.key()))
            throw ContainerError::commandFailed(subcommand, QStringLiteral("an environment variable name is not valid"));
        // The value is a secret: the message names the variable only.
        if (!isOneLineValue(it.value())) {
            throw ContainerError::commandFailed(
                subcommand, u"the value of " + it.key() + u" holds a line break or a NUL character");
        }
    }
}

// "host:container" with both parts present and exactly one colon: anything more would be
// read by the engine as mount options.
bool isPlainVolume(QStringView mount)
{
    const qsizetype colon = mount.indexOf(u':');
    return colon > 0 && colon < mount.size() - 1 && mount.indexOf(u':', colon + 1) < 0;
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Set once the first env file of this process has been asked for.
std::atomic<bool> staleEnvFilesSwept{false};

// The number a kernel setting's file holds; none when it cannot be read.
std::optional<quint64> kernelNumber(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const quint64 value = file.read(64).trimmed().toULongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

BoxLimit processLimit(int resource, const QString& ceilingFile)
{
    BoxLimit limit;
    limit.ceiling = kernelNumber(ceilingFile);
    struct rlimit values {};
    if (::getrlimit(resource, &values) != 0)
        return limit;
    const auto value = [](rlim_t raw) {
        return raw == RLIM_INFINITY ? std::nullopt : std::optional(quint64(raw));
    };
    limit.soft = value(values.rlim_cur);
    limit.hard = value(values.rlim_max);
    return limit;
}

QCoro::Task<process::CommandResult> runEngine(ContainerSandbox self, QStringList arguments, double timeout)
{
    co_return co_await self.runner.run(self.executable, std::move(arguments), timeout);
}

// A box whose start again could not be finished is killed, and its failure goes on.
QCoro::Task<> killAndRethrow(ContainerSandbox self, QString name, std::exception_ptr failure)
{
    const QStringList kill{QStringLiteral("kill"), name};
    (void)co_await runEngine(self, kill, self.commands.opTimeout);
    std::rethrow_exception(failure);
}

// The label a confined box carries: the loopback ports it may reach, so that a later start of
// the stopped box confines it again.
constexpr char16_t kHostPortsLabel[] = u"com.quillmar.box.hostPorts";
// The label of a confined Docker box's host address (`ContainerRunSpec::hostAddress`).
constexpr char16_t kHostAddressLabel[] = u"com.quillmar.box.hostAddress";
// The label of a box whose command waits behind its gate at every start.
constexpr char16_t kGateLabel[] = u"com.quillmar.box.gate";

// Docker's network of its boxes, and its network of none.
const QString kBridgeNetwork = QStringLiteral("bridge");
const QString kNoNetwork = QStringLiteral("none");

QString portList(const QList<quint16>& ports)
{
    QStringList texts;
    for (const quint16 port : ports)
        texts.append(QString::number(port));
    return texts.join(u',');
}

// The ports of a label's text; none when any part is not a port.
std::optional<QList<quint16>> portsOf(const QString& text)
{
    QList<quint16> ports;
    if (text.isEmpty())
        return ports;
    for (const QString& part : text.split(u',')) {
        bool ok = false;
        const uint port = part.toUInt(&ok);
        if (!ok || port == 0 || port > 65535)
            return std::nullopt;
        ports.append(quint16(port));
    }
    return ports;
}

QString systemProgram(const QString& name)
{
    const QString found = QStandardPaths::findExecutable(name);
    if (!found.isEmpty())
        return found;
    return QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                 QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
}

ContainerError confinementFailure(const QString& why)
{
    return ContainerError::commandFailed(QStringLiteral("run"), u"the box network could not be confined: " + why);
}

// The rule a restore's error names by its input line ("Error occurred at line: N", or
// "line N failed" from the older tables), when the line is one of the rules; none otherwise.
std::optional<qsizetype> refusedRuleLine(const QString& error, qsizetype rules)
{
    static const QRegularExpression line(QStringLiteral("line:? (\\d+)"));
    const QRegularExpressionMatch match = line.match(error);
    if (!match.hasMatch())
        return std::nullopt;
    // Line 1 is the table's header, the rules follow it.
    const qsizetype index = match.captured(1).toLongLong() - 2;
    return index >= 0 && index < rules ? std::optional(index) : std::nullopt;
}

// What a restore said, without its pointers to the line and to its help.
QString restoreError(const QString& error)
{
    QStringList kept;
    for (const QString& line : error.split(u'\n', Qt::SkipEmptyParts)) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty() && !trimmed.startsWith(u"Error occurred at line") && !trimmed.startsWith(u"Try `"))
            kept.append(trimmed);
    }
    return kept.join(u' ');
}

// The image of a Docker box's rules helper: this computer's own iptables-restore and
// ip6tables-restore with the libraries and extensions they load, and nothing else, so that
// what sets a box's rules is never a program of the box's image. Its tag names the program it
// was made from, so that a changed iptables makes a new one.
const QString kRulesImagePrefix = QStringLiteral("localhost/quillmar-box-rules:");

// The libraries `ldd` names for `files`, each once.
QCoro::Task<QStringList> librariesOf(ContainerSandbox self, QStringList files)
{
    const QString ldd = systemProgram(QStringLiteral("ldd"));
    QStringList found;
    if (ldd.isEmpty())
        co_return found;
    const process::CommandResult listed = co_await self.runner.run(ldd, files, self.commands.opTimeout);
    static const QRegularExpression library(QStringLiteral("(?:=> )?(/\\S+) \\(0x"));
    for (const QString& line : listed.stdout.split(u'\n')) {
        const QRegularExpressionMatch match = library.match(line);
        if (match.hasMatch() && !found.contains(match.captured(1)))
            found.append(match.captured(1));
    }
    co_return found;
}

// Copies `source` to the same path under `root`, with its folders; whether it was copied.
bool copyInto(const QString& root, const QString& source)
{
    const QString target = root + source;
    return QDir().mkpath(QFileInfo(target).path()) && (QFileInfo::exists(target) || QFile::copy(source, target));
}

// The rules helper's image, imported from this computer's own programs when the engine lacks it.
QCoro::Task<QString> ensureRulesImage(ContainerSandbox self)
{
    const QString restore = systemProgram(QStringLiteral("iptables-restore"));
    const QString restore6 = systemProgram(QStringLiteral("ip6tables-restore"));
    if (restore.isEmpty() || restore6.isEmpty())
        throw confinementFailure(QStringLiteral("iptables-restore is needed (scripts/install-deps installs it)"));
    const QString program = QFileInfo(restore).canonicalFilePath();
    const QString program6 = QFileInfo(restore6).canonicalFilePath();
    QFile binary(program);
    if (!binary.open(QIODevice::ReadOnly))
        throw confinementFailure(u"the program " + program + u" could not be read");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&binary);
    hash.addData(QFile::encodeName(program6));
    const QString image = kRulesImagePrefix + QString::fromLatin1(hash.result().toHex().left(16));
    const QStringList inspect{QStringLiteral("image"), QStringLiteral("inspect"), QStringLiteral("--format"),
                              QStringLiteral("{{.Id}}"), image};
    if ((co_await runEngine(self, inspect, self.commands.opTimeout)).exitCode == 0)
        co_return image;

    QTemporaryDir folder(ContainerSandbox::envFileFolder() + u"/rules-XXXXXX");
    const QString root = folder.filePath(QStringLiteral("root"));
    QStringList files{program, program6};
    const QString moduleFolder = QDir(QStringLiteral("/usr/lib/x86_64-linux-gnu/xtables")).exists()
                                     ? QStringLiteral("/usr/lib/x86_64-linux-gnu/xtables")
                                     : QStringLiteral("/usr/lib/xtables");
    for (const QFileInfo& module : QDir(moduleFolder).entryInfoList({QStringLiteral("*.so")}, QDir::Files))
        files.append(module.filePath());
    bool made = folder.isValid();
    const QStringList libraries = co_await librariesOf(self, files);
    for (const QString& file : files + libraries)
        made = made && copyInto(root, file);
    made = made && QDir().mkpath(root + u"/run") && QDir().mkpath(root + u"/usr/sbin")
           && QFile::link(program, root + u"/usr/sbin/iptables-restore")
           && QFile::link(program6, root + u"/usr/sbin/ip6tables-restore");
    if (!made)
        throw confinementFailure(QStringLiteral("the rules helper's image could not be made"));
    const QString tarball = folder.filePath(QStringLiteral("root.tar"));
    const QString tar = systemProgram(QStringLiteral("tar"));
    const QStringList pack{QStringLiteral("-C"), root, QStringLiteral("-cf"), tarball, QStringLiteral(".")};
    if (tar.isEmpty() || (co_await self.runner.run(tar, pack, self.commands.runTimeout)).exitCode != 0)
        throw confinementFailure(QStringLiteral("the rules helper's image could not be packed"));
    const QStringList import{QStringLiteral("import"), tarball, image};
    const process::CommandResult imported = co_await runEngine(self, import, self.commands.runTimeout);
    if (imported.exitCode != 0)
        throw confinementFailure(u"the rules helper's image could not be imported: " + imported.stderr.trimmed());
    co_return image;
}

// Whether the box whose process is `pid` runs as this user's own (a rootless engine's box,
// whose namespaces this user may enter), not as another user's.
bool boxProcessIsOurs(qint64 pid)
{
    struct stat info {};
    const QByteArray path = "/proc/" + QByteArray::number(pid);
    return ::stat(path.constData(), &info) == 0 && info.st_uid == ::geteuid();
}

// Whether the box whose process is `pid` is one of a rootless engine of this user's: its process
// runs as this user, or (its image's user another) in a user namespace this user owns, whose
// namespaces this user may enter; another user's process, root's engine's, is not readable here.
bool boxOfOwnEngine(qint64 pid)
{
    if (boxProcessIsOurs(pid))
        return true;
    struct stat box {};
    struct stat own {};
    const QByteArray path = "/proc/" + QByteArray::number(pid) + "/ns/user";
    return ::stat(path.constData(), &box) == 0 && ::stat("/proc/self/ns/user", &own) == 0 && box.st_ino != own.st_ino;
}

// The network namespace of the box whose process is `pid` held to `ports` of `host` by default
// deny: its output may go only to its own loopback, as replies of connections made to it, and
// as TCP to `host` at those ports; anything else, IPv4 or IPv6, is refused at once. The rules
// are set from outside the box, whose processes cannot change them (no NET_ADMIN): as root
// through nsenter, rootless through the engine's user namespace (Podman's own "unshare", or
// the namespace of the box's process for Docker). Each family's rules go in with one restore,
// all or none of them; the rule a restore refuses is named.
QCoro::Task<> applyBoxNetworkRules(ContainerSandbox self, qint64 pid, QString host, QList<quint16> ports,
                                   std::optional<QString> box = std::nullopt)
{
    const QString nsenter = systemProgram(QStringLiteral("nsenter"));
    if (nsenter.isEmpty())
        throw confinementFailure(QStringLiteral("nsenter is needed (scripts/install-deps installs it)"));
    const bool rootless = ::geteuid() != 0;
    const bool podmanUnshare = rootless && !self.commands.joinsNetworkWhenConfined;
    // A user who reaches a Docker engine of root's (in its group) cannot enter the box's
    // namespace: a helper box of the rules image joins it, with NET_ADMIN alone, and restores
    // the rules there.
    std::optional<QString> helperImage;
    if (rootless && box && self.commands.joinsNetworkWhenConfined && !boxOfOwnEngine(pid))
        helperImage = co_await ensureRulesImage(self);
    // The families in the order of their rules, each with its rules.
    QList<std::pair<QString, QList<BoxNetworkRule>>> families;
    for (const BoxNetworkRule& rule : ContainerSandbox::boxNetworkRules(host, ports)) {
        if (families.isEmpty() || families.last().first != rule.program)
            families.append({rule.program, {}});
        families.last().second.append(rule);
    }
    // Every restore made ready (and its program found) before any runs.
    struct Restore {
        QString program;
        QStringList arguments;
        process::CommandOptions options;
    };
    QList<Restore> restores;
    for (const auto& [family, rules] : std::as_const(families)) {
        const QString restore = systemProgram(family + u"-restore");
        if (restore.isEmpty())
            throw confinementFailure(family + u"-restore is needed (scripts/install-deps installs it)");
        QByteArray input = "*filter\n";
        for (const BoxNetworkRule& rule : rules) {
            // One word per argument: a blank or a quote would change how the restore splits it.
            static const QRegularExpression unsafe(QStringLiteral("[\\s\"']"));
            for (const QString& word : rule.arguments) {
                if (word.isEmpty() || word.contains(unsafe))
                    throw confinementFailure(u"the rule \"" + rule.program + u' ' + rule.arguments.join(u' ')
                                             + u"\" holds a word that cannot be set");
            }
            input += rule.arguments.join(u' ').toUtf8() + '\n';
        }
        input += "COMMIT\n";
        Restore made;
        if (helperImage) {
            made.program = self.executable;
            made.arguments = {QStringLiteral("run"), QStringLiteral("--rm"), QStringLiteral("--interactive"),
                              QStringLiteral("--network"), u"container:" + *box, QStringLiteral("--cap-drop"),
                              QStringLiteral("ALL"), QStringLiteral("--cap-add"), QStringLiteral("NET_ADMIN"),
                              QStringLiteral("--security-opt"), QStringLiteral("no-new-privileges"),
                              QStringLiteral("--entrypoint"), u"/usr/sbin/" + family + u"-restore", *helperImage,
                              QStringLiteral("-w"), QStringLiteral("--noflush")};
            made.options.standardInput = std::move(input);
            restores.append(std::move(made));
            continue;
        }
        if (rootless && !podmanUnshare)
            made.arguments << QStringLiteral("-U") << QStringLiteral("--preserve-credentials");
        made.arguments << QStringLiteral("-t") << QString::number(pid) << QStringLiteral("-n") << restore
                       << QStringLiteral("-w") << QStringLiteral("--noflush");
        made.program = podmanUnshare ? self.executable : nsenter;
        if (podmanUnshare)
            made.arguments = QStringList{QStringLiteral("unshare"), nsenter} + made.arguments;
        made.options.standardInput = std::move(input);
        restores.append(std::move(made));
    }
    // The families' tables are apart: their restores run at once, and are seen in order.
    std::vector<QCoro::Task<process::CommandResult>> running;
    running.reserve(std::size_t(restores.size()));
    for (Restore& restore : restores)
        running.push_back(self.runner.run(restore.program, restore.arguments, self.commands.opTimeout,
                                          std::move(restore.options)));
    QList<process::CommandResult> results;
    for (QCoro::Task<process::CommandResult>& task : running)
        results.append(co_await std::move(task));
    for (qsizetype index = 0; index < results.size(); ++index) {
        const process::CommandResult& applied = results[index];
        if (applied.exitCode == 0)
            continue;
        const auto& [family, rules] = families[index];
        const QString said = restoreError(applied.stderr);
        if (const std::optional<qsizetype> refused = refusedRuleLine(applied.stderr, rules.size())) {
            const BoxNetworkRule& rule = rules[*refused];
            throw confinementFailure(u"the rule \"" + rule.program + u' ' + rule.arguments.join(u' ')
                                     + u"\" was refused: " + said);
        }
        throw confinementFailure(u"the " + family + u" rules were refused: " + said);
    }
}

// The process id a box's engine wrote into `file` when it initialised the box; none when the
// file holds no process id. The file is removed once read.
std::optional<qint64> writtenPid(const QString& file)
{
    QFile written(file);
    const QByteArray text = written.open(QIODevice::ReadOnly) ? written.read(32).trimmed() : QByteArray();
    written.close();
    QFile::remove(file);
    bool ok = false;
    const qint64 pid = text.toLongLong(&ok);
    return ok && pid > 0 ? std::optional(pid) : std::nullopt;
}

// A gated box's gate: a folder of its own in the private folder ("gate-<key>", the key kept in
// the box's gate label), bind-mounted read-only into the box, holding the box's entry (the
// engine's init) and the FIFO it reads.
constexpr char16_t kGatePrefix[] = u"gate-";
const QString kGateTarget = QStringLiteral("/run/quillmar/gate");
// Only the shell's builtins: the entry blocks opening the FIFO until the program opens it to
// write, and runs the box's command (the engine passes "--" and the box's own argv) only when
// the first line it reads is "go". The read-only mount keeps the box from replacing the entry or
// the FIFO, not from opening the FIFO to write (a FIFO's open is no write to its file system,
// and the box's root keeps DAC_OVERRIDE for apt-get): what keeps the gate shut is that, until
// "go", the entry is the only process in the box. The box's command waits behind it, the run
// passes "--no-healthcheck" so that no healthcheck of the image is run into the box, and
// nothing of this program runs a command in a box (exec) before its start has returned, which
// is after "go". Once "go" is read nothing reads the FIFO again, and at a start again every
// process of the box has ended and the gate is made anew.
constexpr char kGateEntry[] = "#!/bin/sh\n"
                              "read -r line < /run/quillmar/gate/go || exit 126\n"
                              "[ \"$line\" = go ] || exit 126\n"
                              "[ \"$1\" = -- ] && shift\n"
                              "exec \"$@\"\n";

struct BoxGate {
    QString folder;
    QString entry() const { return folder + u"/entry"; }
    QString fifo() const { return folder + u"/go"; }
};

// A new gate's key: a folder no other run uses.
QString newGateKey()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Whether a gate label's value is a key of ours, so that it names a folder in the private one.
bool isGateKey(const QString& key)
{
    static const QRegularExpression form(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"));
    return form.match(key).hasMatch();
}

// The gate of `key` made anew, closed: what a crashed run of the key left is removed.
BoxGate makeGate(const QString& key, const QString& subcommand)
{
    BoxGate gate{ContainerSandbox::envFileFolder() + u'/' + kGatePrefix + key};
    QDir(gate.folder).removeRecursively();
    QFile::remove(gate.folder);
    const QByteArray folder = QFile::encodeName(gate.folder);
    // Its box may run as another user: it may pass the folder and read the FIFO and its entry;
    // no one else reaches them through the private folder.
    bool made = ::mkdir(folder.constData(), 0700) == 0 && ::chmod(folder.constData(), 0711) == 0;
    if (made) {
        QFile entry(gate.entry());
        made = entry.open(QIODevice::WriteOnly | QIODevice::NewOnly)
            && entry.write(kGateEntry, qint64(sizeof kGateEntry - 1)) == qint64(sizeof kGateEntry - 1) && entry.flush();
        entry.close();
        made = made && ::chmod(QFile::encodeName(gate.entry()).constData(), 0755) == 0
            && ::mkfifo(QFile::encodeName(gate.fifo()).constData(), 0600) == 0
            && ::chmod(QFile::encodeName(gate.fifo()).constData(), 0644) == 0;
    }
    if (!made) {
        const QString why = systemError();
        QDir(gate.folder).removeRecursively();
        throw ContainerError::commandFailed(subcommand, u"the box's gate could not be made: " + why);
    }
    return gate;
}

void removeGate(const BoxGate& gate)
{
    QDir(gate.folder).removeRecursively();
}

// What a gated run adds after its subcommand: the box's entry behind the gate, and its gate.
QStringList gateArguments(const BoxGate& gate)
{
    return {QStringLiteral("--init"),
            QStringLiteral("--init-path"),
            gate.entry(),
            QStringLiteral("--no-healthcheck"),
            QStringLiteral("--mount"),
            u"type=bind,source=" + gate.folder + u",target=" + kGateTarget + u",readonly"};
}

// The gate's mount alone, for an engine whose init cannot be named per box (Docker's comes
// from its daemon): there the entry stands in for the box's entrypoint instead.
QStringList gateMountArguments(const BoxGate& gate)
{
    return {QStringLiteral("--mount"), u"type=bind,source=" + gate.folder + u",target=" + kGateTarget + u",readonly"};
}

// A JSON list of words as the engine prints it ("null" for none); none when it is no such list.
std::optional<QStringList> jsonWords(const QByteArray& text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text);
    if (document.isNull() && text.trimmed() == "null")
        return QStringList();
    if (!document.isArray())
        return std::nullopt;
    QStringList words;
    for (const QJsonValue& value : document.array()) {
        if (!value.isString())
            return std::nullopt;
        words.append(value.toString());
    }
    return words;
}

bool processAlive(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// Opens the gate of the box whose process is `pid`: "go" is written once its entry reads the
// FIFO. The FIFO is opened without blocking, again until the entry has it open, for `timeout`
// seconds at most and while the box's process lives; whether the gate opened.
QCoro::Task<bool> openGate(BoxGate gate, qint64 pid, double timeout)
{
    const QByteArray fifo = QFile::encodeName(gate.fifo());
    QElapsedTimer waited;
    waited.start();
    for (int round = 0;; ++round) {
        const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            const bool written = ::write(fd, "go\n", 3) == 3;
            ::close(fd);
            co_return written;
        }
        if (errno != ENXIO && errno != EINTR)
            co_return false;
        if (waited.elapsed() > qint64(timeout * 1000) || (pid > 0 && !processAlive(pid)))
            co_return false;
        co_await QCoro::sleepFor(std::chrono::milliseconds(round < 50 ? 1 : 10));
    }
}

// The same, refusing the start of `subcommand` when the gate did not open: the box's command
// never reached its gate, so nothing of it may run unheld.
QCoro::Task<void> openGateOrRefuse(BoxGate gate, qint64 pid, double timeout, QString subcommand)
{
    if (!co_await openGate(std::move(gate), pid, timeout))
        throw ContainerError::startRefused(subcommand, QStringLiteral("the box's command did not wait at its gate"));
}

// The process id in `file`, waited for while its box's run is in time: a detached run has
// started its box once it returns, so it is there at once.
QCoro::Task<std::optional<qint64>> awaitWrittenPid(QString file, double timeout)
{
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(file) && waited.elapsed() < qint64(timeout * 1000))
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    co_return writtenPid(file);
}

// Podman: the created box is initialised (its network made, its command not yet run), and its
// namespace given the rules. The initialisation is where the engine's runtime makes the
// container, limits and all: its failure is the engine's, thrown as a refused start of
// `subcommand`. The box's process is read from `pidFile` when its creation named one, and
// inspected otherwise.
QCoro::Task<qint64> confineBoxNetwork(ContainerSandbox self, QString name, QList<quint16> ports, QString subcommand,
                                std::optional<QString> pidFile = std::nullopt)
{
    // Named before the co_await: GCC 12 rejects a braced list in one.
    const QStringList init{QStringLiteral("init"), name};
    const process::CommandResult initialized = co_await runEngine(self, init, self.commands.opTimeout);
    if (initialized.exitCode != 0) {
        if (pidFile)
            QFile::remove(*pidFile);
        throw ContainerError::startRefused(subcommand, initialized.stderr);
    }
    std::optional<qint64> pid = pidFile ? writtenPid(*pidFile) : std::nullopt;
    if (!pid) {
        const QStringList inspect{QStringLiteral("inspect"), QStringLiteral("--format"),
                                  QStringLiteral("{{.State.Pid}}"), name};
        const process::CommandResult inspected = co_await runEngine(self, inspect, self.commands.opTimeout);
        bool ok = false;
        const qint64 found = inspected.stdout.trimmed().toLongLong(&ok);
        if (inspected.exitCode != 0 || !ok || found <= 0)
            throw confinementFailure(QStringLiteral("its process was not found"));
        pid = found;
    }
    co_await applyBoxNetworkRules(self, *pid, self.commands.boxHostAddress, ports);
    co_return *pid;
}

// The first IPv4 address among the words of `text`.
std::optional<QString> firstIPv4(const QString& text)
{
    for (const QString& word : text.simplified().split(u' ', Qt::SkipEmptyParts)) {
        const QStringList octets = word.trimmed().split(u'.');
        const bool ipv4 = octets.size() == 4 && std::all_of(octets.cbegin(), octets.cend(), [](const QString& octet) {
            bool number = false;
            const uint value = octet.toUInt(&number);
            return number && !octet.isEmpty() && octet.size() <= 3 && octet[0].isDigit() && value <= 255;
        });
        if (ipv4)
            return word.trimmed();
    }
    return std::nullopt;
}

// Docker: its box network is the engine's bridge network, and a box's namespace exists only
// once its command runs. So the box runs with no network (its loopback alone) until its rules
// are set, with the bridge's gateway as the host address, and is joined to the bridge only
// then: it never has a network its rules do not hold.
QCoro::Task<qint64> joinBridgeConfined(ContainerSandbox self, QString name, QList<quint16> ports,
                                       std::optional<QString> hostAddress)
{
    const QStringList inspect{QStringLiteral("inspect"), QStringLiteral("--format"), QStringLiteral("{{.State.Pid}}"),
                              name};
    const process::CommandResult inspected = co_await runEngine(self, inspect, self.commands.opTimeout);
    bool ok = false;
    const qint64 pid = inspected.stdout.trimmed().toLongLong(&ok);
    if (inspected.exitCode != 0 || !ok || pid <= 0)
        throw confinementFailure(QStringLiteral("its process was not found"));
    std::optional<QString> host;
    // A box this user's own, who is not root, is a rootless engine's: its bridge, and that
    // bridge's gateway, lie in the engine's own network namespace, and the box reaches this
    // computer through it at this computer's own addresses alone.
    if (::geteuid() != 0 && boxOfOwnEngine(pid)) {
        host = hostAddress ? firstIPv4(*hostAddress) : std::nullopt;
        if (!host || *host != hostAddress->trimmed() || host->startsWith(u"127."))
            throw confinementFailure(QStringLiteral("a rootless Docker engine's boxes reach this computer only at an "
                                                    "IPv4 address of its own network, where the gateway listens "
                                                    "(companion.sandboxHostAddress), and none such was given"));
    } else {
        const QStringList bridge{QStringLiteral("network"), QStringLiteral("inspect"), QStringLiteral("--format"),
                                 QStringLiteral("{{range .IPAM.Config}}{{.Gateway}} {{end}}"), kBridgeNetwork};
        const process::CommandResult gateway = co_await runEngine(self, bridge, self.commands.opTimeout);
        host = gateway.exitCode == 0 ? firstIPv4(gateway.stdout) : std::nullopt;
        if (!host)
            throw confinementFailure(QStringLiteral("the engine's bridge network has no IPv4 gateway"));
    }
    co_await applyBoxNetworkRules(self, pid, *host, ports, name);
    const QList<QStringList> steps{{QStringLiteral("network"), QStringLiteral("disconnect"), kNoNetwork, name},
                                   {QStringLiteral("network"), QStringLiteral("connect"), kBridgeNetwork, name}};
    for (const QStringList& step : steps) {
        const process::CommandResult changed = co_await runEngine(self, step, self.commands.opTimeout);
        if (changed.exitCode != 0)
            throw confinementFailure(u"it could not join the " + kBridgeNetwork + u" network: " + changed.stderr.trimmed());
    }
    co_return pid;
}

// Docker, before a start again: a box left on the bridge network is taken off it and put on
// none, so that it starts with no network again.
QCoro::Task<> leaveBridge(ContainerSandbox self, QString name)
{
    const QStringList inspect{QStringLiteral("inspect"), QStringLiteral("--format"),
                              QStringLiteral("{{range $name, $settings := .NetworkSettings.Networks}}{{$name}} {{end}}"),
                              name};
    const process::CommandResult inspected = co_await runEngine(self, inspect, self.commands.opTimeout);
    if (inspected.exitCode != 0)
        throw confinementFailure(QStringLiteral("its networks could not be read"));
    const QStringList networks = inspected.stdout.simplified().split(u' ', Qt::SkipEmptyParts);
    QList<QStringList> steps;
    for (const QString& network : networks) {
        // A name the engine would read as an option is not passed: the box stays stopped.
        if (network.startsWith(u'-'))
            throw confinementFailure(u"it is on a network named \"" + network + u"\"");
        if (network != kNoNetwork)
            steps.append({QStringLiteral("network"), QStringLiteral("disconnect"), network, name});
    }
    if (!networks.contains(kNoNetwork))
        steps.append({QStringLiteral("network"), QStringLiteral("connect"), kNoNetwork, name});
    for (const QStringList& step : std::as_const(steps)) {
        const process::CommandResult changed = co_await runEngine(self, step, self.commands.opTimeout);
        if (changed.exitCode != 0)
            throw confinementFailure(u"it could not be taken off its network: " + changed.stderr.trimmed());
    }
}

// Create and confine: Podman's box is left initialised, its command not run; Docker's runs on
// no network until its rules are in place. A box that cannot be confined is removed.
QCoro::Task<> createConfined(ContainerSandbox self, ContainerRunSpec spec, std::optional<QString> envFile)
{
    const bool joinsLater = self.commands.joinsNetworkWhenConfined;
    spec.detached = false;
    spec.labels.insert(QString::fromUtf16(kHostPortsLabel), portList(*spec.hostPorts));
    if (joinsLater && spec.hostAddress)
        spec.labels.insert(QString::fromUtf16(kHostAddressLabel), *spec.hostAddress);
    // Docker: the box's command runs from its start, while the box is still on no network, so
    // it waits behind a gate until the box has joined the bridge under its rules. The gate's
    // entry stands in for the image's entrypoint and is given the box's own argv after "--".
    std::optional<BoxGate> gate;
    if (joinsLater) {
        QStringList words;
        if (spec.entrypoint) {
            words = QStringList{*spec.entrypoint} + spec.command;
        } else {
            const QStringList inspect{QStringLiteral("image"), QStringLiteral("inspect"), QStringLiteral("--format"),
                                      QStringLiteral("{{json .Config.Entrypoint}}\t{{json .Config.Cmd}}"), spec.image};
            const process::CommandResult inspected = co_await runEngine(self, inspect, self.commands.opTimeout);
            const QStringList parts = inspected.stdout.trimmed().split(u'\t');
            const std::optional<QStringList> entry = parts.size() == 2 ? jsonWords(parts[0].toUtf8()) : std::nullopt;
            const std::optional<QStringList> command = parts.size() == 2 ? jsonWords(parts[1].toUtf8()) : std::nullopt;
            if (inspected.exitCode != 0 || !entry || !command)
                throw ContainerError::startRefused(self.commands.run, inspected.exitCode != 0
                                                                          ? inspected.stderr
                                                                          : QStringLiteral("the image's entrypoint could not be read"));
            words = *entry + (spec.command.isEmpty() ? *command : spec.command);
        }
        if (words.isEmpty())
            throw ContainerError::startRefused(self.commands.run, QStringLiteral("the box has no command to run"));
        const QString key = newGateKey();
        spec.labels.insert(QString::fromUtf16(kGateLabel), key);
        gate = makeGate(key, self.commands.run);
        spec.entrypoint = kGateTarget + u"/entry";
        spec.command = QStringList{QStringLiteral("--")} + words;
    }
    const auto removeFolder = qScopeGuard([&gate] {
        if (gate)
            removeGate(*gate);
    });
    QStringList arguments = ContainerSandbox::runArguments(self.commands, spec, envFile);
    arguments[0] = QStringLiteral("create");
    if (joinsLater) {
        arguments = arguments.mid(0, 1) + QStringList{QStringLiteral("--network"), kNoNetwork} + gateMountArguments(*gate)
                    + arguments.mid(1);
    }
    std::optional<QString> pidFile;
    if (!joinsLater && !self.commands.pidFileFlag.isEmpty()) {
        pidFile = ContainerSandbox::envFileFolder() + u'/' + kPidFilePrefix
                  + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        arguments.insert(1, *pidFile);
        arguments.insert(1, self.commands.pidFileFlag);
    }
    const process::CommandResult created =
        co_await self.runner.run(self.executable, arguments, self.commands.runTimeout);
    if (created.exitCode != 0)
        throw ContainerError::startRefused(self.commands.run, created.stderr);
    std::exception_ptr failure;
    try {
        if (joinsLater) {
            const QStringList start{self.commands.start, spec.name};
            const process::CommandResult started = co_await runEngine(self, start, self.commands.opTimeout);
            if (started.exitCode != 0)
                throw ContainerError::startRefused(self.commands.run, started.stderr);
            const qint64 pid = co_await joinBridgeConfined(self, spec.name, *spec.hostPorts, spec.hostAddress);
            co_await openGateOrRefuse(*gate, pid, self.commands.opTimeout, self.commands.run);
        } else {
            co_await confineBoxNetwork(self, spec.name, *spec.hostPorts, self.commands.run, pidFile);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (pidFile)
            QFile::remove(*pidFile);
        const QStringList remove = QStringList{self.commands.remove} + self.commands.forceRemoveFlags + QStringList{spec.name};
        const process::CommandResult removed = co_await runEngine(self, remove, self.commands.opTimeout);
        Q_UNUSED(removed);
        std::rethrow_exception(failure);
    }
}

// Podman, detached: one run makes and starts the box, whose command waits behind its gate; the
// box's process is read from the file the run names, its rules set, and only then is the gate
// opened. A box whose process is not found, whose rules cannot be set, or whose entry never
// reaches its gate is removed, its gate never opened.
QCoro::Task<QString> runGated(ContainerSandbox self, ContainerRunSpec spec, std::optional<QString> envFile)
{
    spec.labels.insert(QString::fromUtf16(kHostPortsLabel), portList(*spec.hostPorts));
    const QString key = newGateKey();
    spec.labels.insert(QString::fromUtf16(kGateLabel), key);
    const BoxGate gate = makeGate(key, self.commands.run);
    // The box holds its own mounts of the gate once it runs.
    const auto removeFolder = qScopeGuard([&gate] { removeGate(gate); });
    const QString pidFile = ContainerSandbox::envFileFolder() + u'/' + kPidFilePrefix
                            + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QStringList arguments = ContainerSandbox::runArguments(self.commands, spec, envFile);
    arguments = arguments.mid(0, 1) + QStringList{self.commands.pidFileFlag, pidFile} + gateArguments(gate)
                + arguments.mid(1);
    QElapsedTimer began;
    began.start();
    const process::CommandResult ran = co_await self.runner.run(self.executable, arguments, self.commands.runTimeout);
    if (ran.exitCode != 0) {
        QFile::remove(pidFile);
        // A box this run made but the engine would not start is removed, so that its name is
        // free; a box of the name that was there before (the run refused for it) is left.
        const QStringList inspect{QStringLiteral("inspect"), QStringLiteral("--format"), QStringLiteral("{{.PidFile}}"),
                                  spec.name};
        const process::CommandResult made = co_await runEngine(self, inspect, self.commands.opTimeout);
        if (made.exitCode == 0 && made.stdout.trimmed() == pidFile) {
            const QStringList remove =
                QStringList{self.commands.remove} + self.commands.forceRemoveFlags + QStringList{spec.name};
            (void)co_await runEngine(self, remove, self.commands.opTimeout);
        }
        throw ContainerError::startRefused(self.commands.run, ran.stderr);
    }
    std::exception_ptr failure;
    try {
        const double left = std::max(0.0, self.commands.runTimeout - double(began.elapsed()) / 1000);
        const std::optional<qint64> pid = co_await awaitWrittenPid(pidFile, left);
        if (!pid)
            throw confinementFailure(QStringLiteral("its process was not found"));
        co_await applyBoxNetworkRules(self, *pid, self.commands.boxHostAddress, *spec.hostPorts);
        co_await openGateOrRefuse(gate, *pid, self.commands.opTimeout, self.commands.run);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        QFile::remove(pidFile);
        const QStringList remove = QStringList{self.commands.remove} + self.commands.forceRemoveFlags + QStringList{spec.name};
        (void)co_await runEngine(self, remove, self.commands.opTimeout);
        std::rethrow_exception(failure);
    }
    co_return spec.name;
}

// Create, confine, start: the box's command never runs before its rules are in place. A box
// that cannot be confined, or that the engine made but would not start, is removed.
QCoro::Task<QString> runConfined(ContainerSandbox self, ContainerRunSpec spec, std::optional<QString> envFile)
{
    const bool detached = spec.detached;
    const bool joinsLater = self.commands.joinsNetworkWhenConfined;
    if (detached && self.commands.gatesBoxCommand && !joinsLater && !self.commands.pidFileFlag.isEmpty())
        co_return co_await runGated(self, std::move(spec), std::move(envFile));
    co_await createConfined(self, spec, envFile);
    if (joinsLater) {
        // Already running: a run that waits for the box's end waits for it here.
        if (detached)
            co_return spec.name;
        const QStringList wait{QStringLiteral("wait"), spec.name};
        (void)co_await runEngine(self, wait, self.commands.runTimeout);
        const QStringList logs = self.commands.logsArgs(spec.name);
        const process::CommandResult logged = co_await runEngine(self, logs, self.commands.opTimeout);
        const QString output = logged.stdout.trimmed();
        co_return output.isEmpty() ? spec.name : output;
    }
    QStringList start{self.commands.start};
    if (!detached)
        start.append(QStringLiteral("--attach"));
    start.append(spec.name);
    const process::CommandResult started =
        co_await runEngine(self, start, detached ? self.commands.opTimeout : self.commands.runTimeout);
    // An attached start ends with the box's command, whose failure is its own. A box the
    // engine would not start is removed, so that its name is free for the next try.
    if (started.exitCode != 0 && !detached)
        throw ContainerError::commandFailed(self.commands.run, started.stderr);
    if (started.exitCode != 0) {
        const QStringList remove = QStringList{self.commands.remove} + self.commands.forceRemoveFlags + QStringList{spec.name};
        (void)co_await runEngine(self, remove, self.commands.opTimeout);
        throw ContainerError::startRefused(self.commands.run, started.stderr);
    }
    const QString output = detached ? QString() : started.stdout.trimmed();
    co_return output.isEmpty() ? spec.name : output;
}

// The port of 127.0.0.1 a box could not be given because something else held it, in the
// engine's words: a rootless port helper's "rootlessport listen tcp 127.0.0.1:N: bind: address
// already in use", Podman's own as root "cannot listen on the TCP port: listen tcp4
// 127.0.0.1:N: bind: …" (Docker's proxy words it the same), or pasta's "Failed to bind port N
// (Address already in use) for option '-t 127.0.0.1/N-N:…'". None for any other failure.
std::optional<quint16> takenLoopbackPort(const QString& stderr)
{
    static const QRegularExpression forms[] = {
        QRegularExpression(QStringLiteral("listen tcp[46]? 127\\.0\\.0\\.1:(\\d+): bind: address already in use"),
                           QRegularExpression::CaseInsensitiveOption),
        QRegularExpression(
            QStringLiteral("failed to bind port (\\d+) \\(address already in use\\) for option '-t 127\\.0\\.0\\.1/"),
            QRegularExpression::CaseInsensitiveOption),
    };
    for (const QRegularExpression& form : forms) {
        const QRegularExpressionMatch match = form.match(stderr);
        bool ok = false;
        const uint port = match.hasMatch() ? match.captured(1).toUInt(&ok) : 0;
        if (ok && port > 0 && port <= 65535)
            return quint16(port);
    }
    return std::nullopt;
}

// Every port a run publishes is published at a port of 127.0.0.1 the engine picks
// (`runArguments`): the engine finds one free, and its port helper binds it only a moment
// later, when the box's network is made; another program may take it in between. A box that
// could not start for that alone is made again, with a port picked anew, this many times in
// all. A box started again keeps the ports picked when it was made, so its start is never
// tried again here: a port taken since is reported as it is.
constexpr int kPickedPortAttempts = 3;

// The picked port a refused start lost, if that alone refused it; none otherwise.
std::optional<quint16> lostPickedPort(const ContainerError& error, const ContainerRunSpec& spec,
                                      const ContainerCommands& commands)
{
    if (error.code() != ContainerErrorCode::startRefused || commands.publishFlag.isEmpty() || spec.loopbackPorts.isEmpty())
        return std::nullopt;
    return takenLoopbackPort(error.stderr());
}

QCoro::Task<QString> runOnce(ContainerSandbox self, ContainerRunSpec spec, std::optional<QString> envFile)
{
    if (spec.network == ContainerNetwork::box && spec.hostPorts && self.commands.confinesBoxPorts)
        co_return co_await runConfined(self, std::move(spec), std::move(envFile));
    const QStringList arguments = ContainerSandbox::runArguments(self.commands, spec, envFile);
    const process::CommandResult result =
        co_await self.runner.run(self.executable, arguments, self.commands.runTimeout);
    // A detached run ends once its box has started; a run that waits ends with its command.
    if (result.exitCode == 0) {
        const QString output = result.stdout.trimmed();
        co_return output.isEmpty() ? spec.name : output;
    }
    if (!spec.detached)
        throw ContainerError::commandFailed(self.commands.run, result.stderr);
    const ContainerError refused = ContainerError::startRefused(self.commands.run, result.stderr);
    // The engine binds a box's ports only once it has made the box, so a box of the name that
    // was there before (a run refused for its name) never fails this way: the box is this
    // run's, and it goes, so that its name is free for the next run.
    if (lostPickedPort(refused, spec, self.commands)) {
        const QStringList remove = QStringList{self.commands.remove} + self.commands.forceRemoveFlags + QStringList{spec.name};
        (void)co_await runEngine(self, remove, self.commands.opTimeout);
    }
    throw refused;
}

QCoro::Task<QString> runContainer(ContainerSandbox self, ContainerRunSpec spec)
{
    ContainerSandbox::checkRunSpec(spec, self.commands.run);
    // A box meant to have no network never gets the engine's.
    if (spec.network == ContainerNetwork::none && self.commands.noNetworkFlags.isEmpty())
        throw ContainerError::commandFailed(self.commands.run, QStringLiteral("this engine cannot run a box without a network"));
    std::optional<QString> envFile;
    if (!spec.environment.isEmpty()) {
        if (!staleEnvFilesSwept.exchange(true))
            ContainerSandbox::removeEnvFilesOlderThan(2 * self.commands.runTimeout);
        envFile = ContainerSandbox::writeEnvFile(spec.environment);
    }
    const auto removeFile = qScopeGuard([&envFile] {
        if (envFile)
            ContainerSandbox::removeEnvFile(*envFile);
    });
    // Every way of running a box removes the box it made when its ports could not be bound,
    // before it throws: the next try finds its name free.
    for (int attempt = 1;; ++attempt) {
        try {
            co_return co_await runOnce(self, spec, envFile);
        } catch (const ContainerError& error) {
            const std::optional<quint16> lost = lostPickedPort(error, spec, self.commands);
            if (attempt == kPickedPortAttempts || !lost)
                throw;
            qCInfo(lcContainerSandbox).noquote()
                << "run:" << spec.name << "lost the port" << *lost << "picked for it before it was bound; made again";
        }
    }
}

QCoro::Task<QStringList> prepareTerminalIn(ContainerSandbox self, ContainerRunSpec spec)
{
    ContainerSandbox::checkRunSpec(spec, self.commands.run);
    // A terminal's box is never left on a network its rules do not hold.
    if (spec.network != ContainerNetwork::box || !spec.hostPorts || !self.commands.confinesBoxPorts)
        throw confinementFailure(QStringLiteral("this engine cannot hold a box to its ports"));
    spec.terminal = true;
    std::optional<QString> envFile;
    if (!spec.environment.isEmpty()) {
        if (!staleEnvFilesSwept.exchange(true))
            ContainerSandbox::removeEnvFilesOlderThan(2 * self.commands.runTimeout);
        envFile = ContainerSandbox::writeEnvFile(spec.environment);
    }
    // The engine has read the file once the box is made.
    const auto removeFile = qScopeGuard([&envFile] {
        if (envFile)
            ContainerSandbox::removeEnvFile(*envFile);
    });
    co_await createConfined(self, spec, envFile);
    if (self.commands.joinsNetworkWhenConfined)
        co_return QStringList{QStringLiteral("attach"), spec.name};
    co_return QStringList{self.commands.start, QStringLiteral("--attach"), QStringLiteral("--interactive"), spec.name};
}

// Podman: the holder is created and initialised with its rules set, its command never run;
// its namespace lives as long as the holder does.
QCoro::Task<QString> prepareBuildNamespaceIn(ContainerSandbox self, ContainerRunSpec spec)
{
    ContainerSandbox::checkRunSpec(spec, self.commands.run);
    if (!self.commands.buildsInBoxNamespace || spec.network != ContainerNetwork::box || !spec.hostPorts
        || !self.commands.confinesBoxPorts)
        throw confinementFailure(QStringLiteral("this engine cannot hold an image build to its ports"));
    spec.environment.clear();
    co_await createConfined(self, spec, std::nullopt);
    const QStringList inspect{QStringLiteral("inspect"), QStringLiteral("--format"), QStringLiteral("{{.State.Pid}}"),
                              spec.name};
    const process::CommandResult inspected = co_await runEngine(self, inspect, self.commands.opTimeout);
    bool ok = false;
    const qint64 pid = inspected.stdout.trimmed().toLongLong(&ok);
    if (inspected.exitCode != 0 || !ok || pid <= 0)
        throw confinementFailure(QStringLiteral("the build's network holder has no process"));
    co_return u"/proc/" + QString::number(pid) + u"/ns/net";
}

QCoro::Task<> runSubcommandIn(ContainerSandbox self, QStringList arguments)
{
    const process::CommandResult result = co_await runEngine(self, arguments, self.commands.opTimeout);
    if (result.exitCode != 0)
        throw ContainerError::commandFailed(arguments.value(0), result.stderr);
}

void checkName(const QString& name, const QString& subcommand)
{
    if (!ContainerSandbox::isValidContainerName(name))
        throw ContainerError::commandFailed(subcommand, QStringLiteral("the container name is not valid"));
}

// "<subcommand> <flags> <name>", the name checked first.
QCoro::Task<> namedSubcommand(ContainerSandbox self, QString subcommand, QStringList flags, QString name)
{
    checkName(name, subcommand);
    // Named before the co_await: GCC 12 rejects a braced list in one.
    const QStringList arguments = QStringList{subcommand} + flags + QStringList{name};
    co_await runSubcommandIn(self, arguments);
}

QCoro::Task<> stopAndRemoveIn(ContainerSandbox self, QString name)
{
    try {
        co_await self.stop(name);
    } catch (...) {
        // A container that is not running, or already gone, is still removed below.
    }
    co_await self.remove(name, RemovalForce::forced);
}

QCoro::Task<ContainerLifecycleState> stateIn(ContainerSandbox self, QString name)
{
    // No container can carry such a name: nothing is asked.
    if (!ContainerSandbox::isValidContainerName(name))
        co_return ContainerLifecycleState::absent;
    const process::CommandResult result =
        co_await runEngine(self, self.commands.inspectArgs(name), self.commands.opTimeout);
    co_return self.commands.parseState(result);
}

QCoro::Task<QString> logsIn(ContainerSandbox self, QString name)
{
    checkName(name, QStringLiteral("logs"));
    const process::CommandResult result = co_await runEngine(self, self.commands.logsArgs(name), self.commands.opTimeout);
    co_return result.stdout + result.stderr;
}

} // namespace

BoxLimits BoxLimits::ofThisProcess()
{
    BoxLimits limits;
    limits.openFiles = processLimit(RLIMIT_NOFILE, QStringLiteral("/proc/sys/fs/nr_open"));
    limits.processes = processLimit(RLIMIT_NPROC, QStringLiteral("/proc/sys/kernel/pid_max"));
    return limits;
}

ContainerSandbox::ContainerSandbox(QString executable, process::CommandRunner runner, ContainerCommands commands)
    : executable(std::move(executable)), runner(std::move(runner)), commands(std::move(commands))
{
}

std::optional<ContainerSandbox> ContainerSandbox::forStatus(const ContainerEngineStatus& status,
                                                            process::CommandRunner runner, ContainerCommands commands)
{
    if (!status.executablePath)
        return std::nullopt;
    return ContainerSandbox(*status.executablePath, std::move(runner), std::move(commands));
}

QCoro::Task<QString> ContainerSandbox::run(ContainerRunSpec spec) const
{
    return runContainer(*this, std::move(spec));
}

QCoro::Task<QStringList> ContainerSandbox::prepareTerminal(ContainerRunSpec spec) const
{
    return prepareTerminalIn(*this, std::move(spec));
}

QCoro::Task<> ContainerSandbox::stop(QString name) const
{
    return namedSubcommand(*this, commands.stop, {}, std::move(name));
}

namespace {

// A box whose command has just ended stays "stopped" (or "stopping") until its engine has
// cleaned it up and torn its network down; a network made anew before that is taken away by
// the late clean-up, with the box's new process. Waits for the clean-up, ten seconds at most.
QCoro::Task<> awaitCleanedUp(ContainerSandbox self, QString name)
{
    // Named before the co_await: GCC 12 rejects a braced list in one.
    const QStringList inspect{QStringLiteral("inspect"), QStringLiteral("--format"), QStringLiteral("{{.State.Status}}"),
                              name};
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        const process::CommandResult inspected = co_await runEngine(self, inspect, self.commands.opTimeout);
        const QString status = inspected.stdout.trimmed();
        if (inspected.exitCode != 0 || (status != u"stopped" && status != u"stopping"))
            co_return;
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    }
}

// A box confined when it was made is confined again before its command runs: a start makes
// its network anew.
QCoro::Task<> startIn(ContainerSandbox self, QString name)
{
    if (self.commands.confinesBoxPorts && ContainerSandbox::isValidContainerName(name)) {
        co_await awaitCleanedUp(self, name);
        const QString format = u"{{index .Config.Labels \"" + QString::fromUtf16(kHostPortsLabel)
                               + u"\"}} {{index .Config.Labels \"" + QString::fromUtf16(kGateLabel)
                               + u"\"}} {{index .Config.Labels \"" + QString::fromUtf16(kHostAddressLabel) + u"\"}}";
        const QStringList inspect{QStringLiteral("inspect"), QStringLiteral("--format"), format, name};
        const process::CommandResult labelled = co_await runEngine(self, inspect, self.commands.opTimeout);
        const QStringList read = labelled.stdout.simplified().split(u' ');
        const QString text = read.value(0);
        const bool gated = (self.commands.gatesBoxCommand || self.commands.joinsNetworkWhenConfined) && isGateKey(read.value(1));
        const QString labelledAddress = read.value(2);
        const std::optional<QString> hostAddress =
            labelledAddress.isEmpty() || labelledAddress == u"<no value>" ? std::nullopt : std::optional(labelledAddress);
        if (labelled.exitCode == 0 && !text.isEmpty() && text != u"<no value>") {
            const std::optional<QList<quint16>> ports = portsOf(text);
            if (!ports)
                throw ContainerError::commandFailed(self.commands.start,
                                                    QStringLiteral("the box's ports label is not a list of ports"));
            if (gated && self.commands.joinsNetworkWhenConfined) {
                // Docker: it starts again with no network, its command behind its gate made
                // anew, which opens once it has joined the bridge under its rules.
                const BoxGate gate = makeGate(read.value(1), self.commands.start);
                const auto removeFolder = qScopeGuard([&gate] { removeGate(gate); });
                co_await leaveBridge(self, name);
                co_await namedSubcommand(self, self.commands.start, {}, name);
                std::exception_ptr failure;
                try {
                    const qint64 pid = co_await joinBridgeConfined(self, name, *ports, hostAddress);
                    co_await openGateOrRefuse(gate, pid, self.commands.opTimeout, self.commands.start);
                } catch (...) {
                    failure = std::current_exception();
                }
                if (failure)
                    co_await killAndRethrow(self, name, failure);
                co_return;
            }
            if (gated) {
                // Its gate made anew where its mounts expect it: its entry waits there again.
                const BoxGate gate = makeGate(read.value(1), self.commands.start);
                const auto removeFolder = qScopeGuard([&gate] { removeGate(gate); });
                std::exception_ptr failure;
                try {
                    const qint64 pid = co_await confineBoxNetwork(self, name, *ports, self.commands.start);
                    co_await namedSubcommand(self, self.commands.start, {}, name);
                    co_await openGateOrRefuse(gate, pid, self.commands.opTimeout, self.commands.start);
                } catch (...) {
                    failure = std::current_exception();
                }
                if (failure)
                    co_await killAndRethrow(self, name, failure);
                co_return;
            }
            if (!self.commands.joinsNetworkWhenConfined) {
                co_await confineBoxNetwork(self, name, *ports, self.commands.start);
            } else {
                // It starts again with no network; a box that cannot be confined is killed
                // before it joins one.
                co_await leaveBridge(self, name);
                co_await namedSubcommand(self, self.commands.start, {}, name);
                std::exception_ptr failure;
                try {
                    co_await joinBridgeConfined(self, name, *ports, hostAddress);
                } catch (...) {
                    failure = std::current_exception();
                }
                if (failure)
                    co_await killAndRethrow(self, name, failure);
                co_return;
            }
        }
    }
    co_await namedSubcommand(self, self.commands.start, {}, std::move(name));
}

} // namespace

QCoro::Task<> ContainerSandbox::start(QString name) const
{
    return startIn(*this, std::move(name));
}

QCoro::Task<> ContainerSandbox::remove(QString name, RemovalForce force) const
{
    return namedSubcommand(*this, commands.remove,
                           force == RemovalForce::forced ? commands.forceRemoveFlags : QStringList(), std::move(name));
}

QCoro::Task<> ContainerSandbox::stopAndRemove(QString name) const
{
    return stopAndRemoveIn(*this, std::move(name));
}

QCoro::Task<ContainerLifecycleState> ContainerSandbox::state(QString name) const
{
    return stateIn(*this, std::move(name));
}

QCoro::Task<QString> ContainerSandbox::logs(QString name) const
{
    return logsIn(*this, std::move(name));
}

QCoro::Task<QString> ContainerSandbox::prepareBuildNamespace(ContainerRunSpec spec) const
{
    return prepareBuildNamespaceIn(*this, std::move(spec));
}

namespace {

QCoro::Task<> joinBridgeHeldIn(ContainerSandbox self, QString name, QList<quint16> ports, QString hostAddress)
{
    if (!self.commands.joinsNetworkWhenConfined || !ContainerSandbox::isValidContainerName(name) || ports.isEmpty())
        throw ContainerError::commandFailed(QStringLiteral("run"),
                                            QStringLiteral("this engine cannot hold a box to its ports that way"));
    const std::optional<QString> address = hostAddress;
    (void)co_await joinBridgeConfined(self, std::move(name), std::move(ports), address);
}

} // namespace

QCoro::Task<> ContainerSandbox::joinBridgeHeld(QString name, QList<quint16> ports, QString hostAddress) const
{
    return joinBridgeHeldIn(*this, std::move(name), std::move(ports), std::move(hostAddress));
}

QCoro::Task<> ContainerSandbox::runSubcommand(QStringList arguments) const
{
    return runSubcommandIn(*this, std::move(arguments));
}

QList<BoxNetworkRule> ContainerSandbox::boxNetworkRules(const QString& hostAddress, const QList<quint16>& ports)
{
    const auto rule = [](const char* program, std::initializer_list<const char*> words) {
        BoxNetworkRule made{QString::fromLatin1(program), {}};
        for (const char* word : words)
            made.arguments.append(QString::fromLatin1(word));
        return made;
    };
    QList<BoxNetworkRule> rules;
    for (const char* program : {"iptables", "ip6tables"}) {
        const bool v4 = std::strcmp(program, "iptables") == 0;
        rules.append(rule(program, {"-A", "OUTPUT", "-o", "lo", "-j", "ACCEPT"}));
        rules.append(rule(program, {"-A", "OUTPUT", "-m", "conntrack", "--ctstate", "ESTABLISHED,RELATED", "-j",
                                    "ACCEPT"}));
        if (v4) {
            for (const quint16 port : ports) {
                BoxNetworkRule accepted = rule(program, {"-A", "OUTPUT", "-d"});
                accepted.arguments << hostAddress << QStringLiteral("-p") << QStringLiteral("tcp")
                                   << QStringLiteral("--dport") << QString::number(port) << QStringLiteral("-j")
                                   << QStringLiteral("ACCEPT");
                rules.append(accepted);
            }
        }
        rules.append(rule(program, {"-A", "OUTPUT", "-p", "tcp", "-j", "REJECT", "--reject-with", "tcp-reset"}));
        rules.append(rule(program, {"-A", "OUTPUT", "-j", "REJECT", "--reject-with",
                                    v4 ? "icmp-port-unreachable" : "icmp6-port-unreachable"}));
    }
    return rules;
}

QStringList ContainerSandbox::ulimitArguments(const ContainerCommands& commands, const BoxLimits& limits)
{
    QStringList arguments;
    if (commands.ulimitFlag.isEmpty())
        return arguments;
    for (const auto& [name, limit] : {std::pair{"nofile", limits.openFiles}, std::pair{"nproc", limits.processes}}) {
        std::optional<quint64> hard = limit.hard;
        if (limit.ceiling && (!hard || *hard > *limit.ceiling))
            hard = limit.ceiling;
        if (!hard)
            continue;
        const quint64 soft = limit.soft ? std::min(*limit.soft, *hard) : *hard;
        arguments << commands.ulimitFlag
                  << QLatin1String(name) + u'=' + QString::number(soft) + u':' + QString::number(*hard);
    }
    return arguments;
}

QStringList ContainerSandbox::runArguments(const ContainerCommands& commands, const ContainerRunSpec& spec,
                                           const std::optional<QString>& envFile, const BoxLimits& limits)
{
    QStringList arguments{commands.run};
    if (spec.detached)
        arguments << commands.detachFlags;
    if (spec.terminal)
        arguments << QStringLiteral("--interactive") << QStringLiteral("--tty") << QStringLiteral("--rm");
    arguments << commands.nameFlag << spec.name;
    arguments << commands.privilegeFlags;
    if (spec.cpus)
        arguments << commands.cpusFlag << QString::number(*spec.cpus);
    if (spec.memory)
        arguments << commands.memoryFlag << *spec.memory;
    arguments << ulimitArguments(commands, limits);
    for (auto it = spec.labels.cbegin(); it != spec.labels.cend(); ++it)
        arguments << commands.labelFlag << it.key() + u'=' + it.value();
    if (spec.network == ContainerNetwork::box)
        arguments << commands.boxNetworkFlags;
    else if (spec.network == ContainerNetwork::none)
        arguments << commands.noNetworkFlags;
    // Loopback only: a published port is never reachable from another computer.
    if (!commands.publishFlag.isEmpty()) {
        for (const int port : spec.loopbackPorts)
            arguments << commands.publishFlag << u"127.0.0.1::" + QString::number(port);
    }
    for (const QString& mount : spec.mounts)
        arguments << commands.volumeFlag << mount;
    for (const QString& mount : spec.readOnlyMounts) {
        const qsizetype colon = mount.indexOf(u':');
        if (colon < 0)
            continue;
        const QStringView host = QStringView(mount).first(colon);
        const QStringView target = QStringView(mount).sliced(colon + 1);
        // A comma or a quote would change how the engine splits the mount's fields.
        const auto usable = [](QStringView part) {
            return !part.isEmpty() && !part.contains(u',') && !part.contains(u'"');
        };
        if (!usable(host) || !usable(target))
            continue;
        arguments << commands.mountFlag
                  << QString(u"type=bind,source=" + host.toString() + u",target=" + target.toString() + u",readonly");
    }
    if (envFile)
        arguments << commands.envFileFlag << *envFile;
    if (spec.entrypoint)
        arguments << commands.entrypointFlag << *spec.entrypoint;
    arguments << spec.image;
    arguments << spec.command;
    return arguments;
}

void ContainerSandbox::checkRunSpec(const ContainerRunSpec& spec, const QString& subcommand)
{
    if (!isValidImage(spec.image))
        throw ContainerError::commandFailed(subcommand, QStringLiteral("the image name is not valid"));
    checkName(spec.name, subcommand);
    if (!ContainerCommands::areValidLabels(spec.labels))
        throw ContainerError::commandFailed(subcommand, QStringLiteral("a label is not valid"));
    for (const QString& mount : spec.mounts) {
        if (!isPlainVolume(mount)) {
            throw ContainerError::commandFailed(
                subcommand, u"the mount \"" + mount + u"\" is not a host path, a colon and a container path");
        }
    }
    for (const int port : spec.loopbackPorts) {
        if (port < 1 || port > 65535)
            throw ContainerError::commandFailed(subcommand, u"the port " + QString::number(port) + u" is no port");
    }
    checkEnvironment(spec.environment, subcommand);
}

bool ContainerSandbox::isValidContainerName(QStringView name)
{
    if (name.isEmpty() || !(isAsciiLetter(name[0]) || isAsciiDigit(name[0])))
        return false;
    for (QChar c : name) {
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != u'_' && c != u'.' && c != u'-')
            return false;
    }
    return true;
}

bool ContainerSandbox::isValidImage(QStringView image)
{
    return !image.isEmpty() && !image.startsWith(u'-');
}

QString ContainerSandbox::envFileFolder()
{
    const QString path = paths::privateTemporaryFolder() + u'/' + kEnvFolderName;
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        throw PathError(PathErrorCode::cannotCreate,
                        u"The folder " + path + u" could not be created: " + systemError() + u". Nothing was written.");
    }
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        throw PathError(PathErrorCode::unsafeTemporaryFolder,
                        u"The folder " + path
                            + u" is not a folder owned by this user, so it was not used. Nothing was written.");
    }
    if ((info.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        throw PathError(PathErrorCode::unsafeTemporaryFolder,
                        u"The folder " + path + u" could not be made private: " + systemError()
                            + u". Nothing was written.");
    }
    return path;
}

QString ContainerSandbox::writeEnvFile(const QMap<QString, QString>& environment)
{
    checkEnvironment(environment, QStringLiteral("run"));
    // QMap keeps its keys in ascending order.
    QString text;
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        text += it.key() + u'=' + it.value() + u'\n';

    const QString path = envFileFolder() + u'/' + kEnvFilePrefix
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    std::unique_ptr<QFile> file;
    try {
        file = paths::createExclusiveFile(path);
    } catch (const PathError&) {
        throw ContainerError::commandFailed(QStringLiteral("run"), QStringLiteral("could not create env file"));
    }
    const QByteArray bytes = text.toUtf8();
    if (file->write(bytes) != bytes.size() || !file->flush()) {
        const QString reason = file->errorString();
        file->close();
        removeEnvFile(path);
        throw PathError(PathErrorCode::cannotCreate,
                        u"The env file " + path + u" could not be written: " + reason + u". Nothing was run.");
    }
    file->close();
    return path;
}

void ContainerSandbox::removeEnvFile(const QString& path)
{
    QFile::remove(path);
}

void ContainerSandbox::removeEnvFilesOlderThan(double seconds)
{
    QString folder;
    try {
        folder = envFileFolder();
    } catch (const PathError&) {
        return;
    }
    const QDateTime limit = QDateTime::currentDateTimeUtc().addMSecs(-qint64(seconds * 1000));
    const QDir dir(folder);
    // A box's process id file is left where its box was started again or removed running.
    const QFileInfoList files = dir.entryInfoList({QStringView(kEnvFilePrefix) + u'*', QStringView(kPidFilePrefix) + u'*'},
                                                     QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& info : files) {
        if (!info.isSymLink() && info.lastModified().toUTC() < limit)
            QFile::remove(info.filePath());
    }
    // A gate left by a crashed run; a start again of its box makes it anew.
    for (const QFileInfo& info : dir.entryInfoList({QStringView(kGatePrefix) + u'*'}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!info.isSymLink() && info.lastModified().toUTC() < limit)
            QDir(info.filePath()).removeRecursively();
    }
}

} // namespace quillmar::sandbox
