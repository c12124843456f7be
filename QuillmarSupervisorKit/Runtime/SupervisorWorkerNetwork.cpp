/*
 * Puts each worker container behind the supervisor's egress proxy, inside a network namespace kept
 * open by a small holder container. `SupervisorEngineNetwork::hold` drives the engine through the
 * rules image, the network, the holder, the proxy's address and port and the packet rules naming
 * them; the worker's grant comes last. `SupervisorWorkerEgress` owns the proxy and the grants,
 * each a set of hosts and ports reached with a token derived from the worker's name. `listen` has
 * to come before `grant`; after a restart `resume` listens again for the grants kept on disk, on
 * the kept address and, if it can be had, the kept port.
 */
#include "QuillmarSupervisorKit/Runtime/SupervisorWorkerNetwork.h"

#include "adapters/Egress/EgressProxy.h"
#include "adapters/Sandbox/ContainerSandbox.h"

#include "QuillmarSupervisorKit/Runtime/SupervisorFiles.h"

#include "QuillmarCore/Egress/EgressPolicy.h"
#include "QuillmarCore/Process/ContainerPrivileges.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <utility>

namespace quillmar::supervisor {

using namespace Qt::StringLiterals;

namespace {

using LaunchError = SupervisorWorkerLauncher::LaunchError;

// Worker containers' names hold no "_" (`SupervisorWorkerLauncher::containerName`), so no
// worker's container is ever another worker's holder.
constexpr char16_t kHolderSuffix[] = u"_net";

// Looks on PATH first, then in the usual system folders, since a PATH without the sbin folders
// would hide the iptables programs. Empty when neither search finds the program.
QString systemProgram(const QString& name)
{
    const QString found = QStandardPaths::findExecutable(name);
    if (!found.isEmpty())
        return found;
    return QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                 QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
}

// The engine's answer, or its refusal as the reason `what` could not be done.
QCoro::Task<QString> engineOutput(SupervisorWorkerLauncher launcher, QStringList arguments, QString what,
                                  QByteArray input = {})
{
    // Unlike `engine`, this turns a non-zero status into a throw. The detail keeps the last 300
    // characters: the output ends with standard error, so that tail is where the engine's reason
    // stands.
    QCoro::Task<SupervisorWorkerLauncher::DockerResult> running = launcher.runDocker(arguments, std::move(input));
    const SupervisorWorkerLauncher::DockerResult result = co_await running;
    if (result.status != 0)
        throw LaunchError::unconfined(what + u": " + result.output.trimmed().right(300));
    co_return result.output.trimmed();
}

// Hands back a non-zero status as it is, for steps where failure is an answer (an image not there,
// a network already joined) and the caller picks the next step.
QCoro::Task<SupervisorWorkerLauncher::DockerResult> engine(SupervisorWorkerLauncher launcher, QStringList arguments)
{
    QCoro::Task<SupervisorWorkerLauncher::DockerResult> running = launcher.runDocker(std::move(arguments));
    co_return co_await running;
}

QStringList docker(std::initializer_list<QString> words)
{
    QStringList arguments{QStringLiteral("docker")};
    for (const QString& word : words)
        arguments.append(word);
    return arguments;
}

// The first IPv4 address of a text of addresses, without the prefix length.
std::optional<QString> firstIPv4(const QString& text)
{
    for (QString word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        word = word.section(u'/', 0, 0);
        QHostAddress address;
        if (address.setAddress(word) && address.protocol() == QAbstractSocket::IPv4Protocol)
            return address.toString();
    }
    return std::nullopt;
}

// The libraries `ldd` names for `files`, each once.
QStringList librariesOf(const QStringList& files)
{
    // Without `ldd`, or when it takes more than 30 seconds, the list is empty rather than an
    // error.
    QStringList found;
    const QString ldd = systemProgram(QStringLiteral("ldd"));
    if (ldd.isEmpty())
        return found;
    QProcess listing;
    listing.start(ldd, files);
    if (!listing.waitForFinished(30000))
        return found;
    // Takes both forms that carry a path: "libc.so.6 => /lib/libc.so.6 (0x...)" and the loader's
    // bare "/lib64/ld-linux-x86-64.so.2 (0x...)". The kernel's "linux-vdso.so.1 (0x...)" has no
    // slash and no file to copy, so it does not match.
    static const QRegularExpression library(QStringLiteral("(?:=> )?(/\\S+) \\(0x"));
    for (const QString& line : QString::fromLocal8Bit(listing.readAllStandardOutput()).split(u'\n')) {
        const QRegularExpressionMatch match = library.match(line);
        if (match.hasMatch() && !found.contains(match.captured(1)))
            found.append(match.captured(1));
    }
    return found;
}

// Copies a file to the same absolute path under `root`, so the links and library paths that hold
// on this box hold in the image too. A file already there counts as done, because `QFile::copy`
// refuses to overwrite and one file can be listed twice.
bool copyInto(const QString& root, const QString& source)
{
    const QString target = root + source;
    return QDir().mkpath(QFileInfo(target).path()) && (QFileInfo::exists(target) || QFile::copy(source, target));
}

// The rules image, imported from this supervisor's own programs when the engine lacks it.
QCoro::Task<QString> ensureRulesImage(SupervisorWorkerLauncher launcher)
{
    const QString restore = systemProgram(QStringLiteral("iptables-restore"));
    const QString restore6 = systemProgram(QStringLiteral("ip6tables-restore"));
    const QString sleep = systemProgram(QStringLiteral("sleep"));
    if (restore.isEmpty() || restore6.isEmpty() || sleep.isEmpty())
        throw LaunchError::unconfined(QStringLiteral(
            "iptables-restore, ip6tables-restore and sleep are needed beside the supervisor (its image gets them from "
            "scripts/make-sandbox-base)"));
    // The real files are copied, not the links to them: `iptables-restore` is commonly a link to
    // one binary serving several commands. The command names are linked again further down.
    const QString program = QFileInfo(restore).canonicalFilePath();
    const QString program6 = QFileInfo(restore6).canonicalFilePath();
    const QString holder = QFileInfo(sleep).canonicalFilePath();
    // The image's name is derived from the content and path of the three programs, so an upgraded
    // or moved program asks for a new image instead of reusing the one imported before.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const QStringList programs{program, program6, holder};
    for (const QString& file : programs) {
        QFile binary(file);
        if (!binary.open(QIODevice::ReadOnly))
            throw LaunchError::unconfined(u"the program " + file + u" could not be read");
        hash.addData(&binary);
        hash.addData(QFile::encodeName(file));
    }
    // Sixteen hex digits, 64 bits of the SHA-256, are kept in the name.
    const QString image = SupervisorEngineNetwork::kRulesImagePrefix + QString::fromLatin1(hash.result().toHex().left(16));
    // GCC takes no braced list inside an awaited expression: each command is named first.
    const QStringList inspect = docker({QStringLiteral("image"), QStringLiteral("inspect"), image});
    const SupervisorWorkerLauncher::DockerResult inspected = co_await engine(launcher, inspect);
    if (inspected.status == 0)
        co_return image;

    // The folder lives as long as this coroutine's frame, and is deleted on return and on a throw
    // alike. The tarball in it therefore stays readable until the import has been awaited.
    QTemporaryDir folder;
    const QString root = folder.filePath(QStringLiteral("root"));
    QStringList files = programs;
    // iptables loads its match and target modules by name while running, so `ldd` does not list
    // them for the programs. They are added by hand, before `librariesOf` runs, so that their own
    // libraries are copied as well.
    const QString moduleFolder = QDir(QStringLiteral("/usr/lib/x86_64-linux-gnu/xtables")).exists()
                                     ? QStringLiteral("/usr/lib/x86_64-linux-gnu/xtables")
                                     : QStringLiteral("/usr/lib/xtables");
    for (const QFileInfo& module : QDir(moduleFolder).entryInfoList({QStringLiteral("*.so")}, QDir::Files))
        files.append(module.filePath());
    // Once `made` is false, every later step is skipped through the short circuit, and a single
    // check after them reports the failure.
    bool made = folder.isValid();
    for (const QString& file : files + librariesOf(files))
        made = made && copyInto(root, file);
    // `/run` is where iptables keeps its lock file. The links give the copied binaries their
    // command names back, which a binary serving several commands reads to know which one it is; a
    // link is skipped when the real file already has that path.
    made = made && QDir().mkpath(root + u"/run") && QDir().mkpath(root + u"/usr/sbin")
           && QDir().mkpath(root + u"/usr/bin")
           && (QFileInfo::exists(root + u"/usr/sbin/iptables-restore")
               || QFile::link(program, root + u"/usr/sbin/iptables-restore"))
           && (QFileInfo::exists(root + u"/usr/sbin/ip6tables-restore")
               || QFile::link(program6, root + u"/usr/sbin/ip6tables-restore"))
           && (QFileInfo::exists(root + u"/usr/bin/sleep") || QFile::link(holder, root + u"/usr/bin/sleep"));
    if (!made)
        throw LaunchError::unconfined(QStringLiteral("the rules image could not be made"));
    const QString tarball = folder.filePath(QStringLiteral("root.tar"));
    QProcess tar;
    // Packing "." from inside `root` makes the entries relative, so the top of the archive becomes
    // the top of the image's file system. A missing `tar` ends in the same throw, as the process
    // then never starts.
    tar.start(systemProgram(QStringLiteral("tar")), {QStringLiteral("-C"), root, QStringLiteral("-cf"), tarball,
                                                     QStringLiteral(".")});
    if (!tar.waitForFinished(120000) || tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0)
        throw LaunchError::unconfined(QStringLiteral("the rules image could not be packed"));
    const QStringList import = docker({QStringLiteral("import"), tarball, image});
    const QString importFailure = QStringLiteral("the rules image could not be imported");
    (void)co_await engineOutput(launcher, import, importFailure);
    co_return image;
}

} // namespace

// ---- The proxy

const QStringList SupervisorWorkerEgress::kProviderHosts{
    QStringLiteral("api.anthropic.com"), QStringLiteral("api.openai.com"), QStringLiteral("chatgpt.com"),
    QStringLiteral("generativelanguage.googleapis.com"), QStringLiteral("openrouter.ai")};

namespace {

// The message of the HMAC that derives the token key. Changing the text changes every derived key,
// and with it the tokens that workers already started carry in their proxy variables.
constexpr char kTokenLabel[] = "quillmar supervisor worker egress token";

QJsonArray textArray(const QStringList& texts)
{
    QJsonArray array;
    for (const QString& text : texts)
        array.append(text);
    return array;
}

// The strings of `value`; none when it is not an array of strings only.
std::optional<QStringList> textsOf(const QJsonValue& value)
{
    // A key missing from the object arrives here as an undefined value and gives none too. An
    // empty array is valid and gives an empty list.
    if (!value.isArray())
        return std::nullopt;
    QStringList texts;
    for (const QJsonValue& entry : value.toArray()) {
        if (!entry.isString())
            return std::nullopt;
        texts.append(entry.toString());
    }
    return texts;
}

// A port of 1 to 65535; none for anything else.
std::optional<quint16> portOf(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The range is tested before the cast, since converting a double too large for `qint64` is
    // undefined. 443.5 becomes 443 in the cast, differs from itself and is turned away, as is
    // 70000 by the range.
    if (number < 1 || number > 65535 || number != double(qint64(number)))
        return std::nullopt;
    return quint16(number);
}

} // namespace

SupervisorWorkerEgress::SupervisorWorkerEgress() : SupervisorWorkerEgress(Keeping{}) {}

// Reads the kept address, port and grants but opens no proxy: nothing listens until `resume` or
// `listen` is called.
SupervisorWorkerEgress::SupervisorWorkerEgress(Keeping keeping) : m_keeping(std::move(keeping))
{
    // A random key lasts only as long as this object. Tokens match again after a restart only when
    // the caller passes the same key each time, such as one from `tokenKeyFrom`.
    if (m_keeping.tokenKey.isEmpty()) {
        QByteArray key(32, Qt::Uninitialized);
        // `fillRange` writes whole 32-bit words, eight for these 32 bytes, so the key's size has
        // to stay a multiple of four.
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(key.data()), key.size() / 4);
        m_keeping.tokenKey = key;
    }
    if (!m_keeping.folder)
        return;
    const SupervisorFiles::Read read =
        SupervisorFiles::readNoFollow(QDir(*m_keeping.folder).filePath(kFileName.toString()));
    // No file is the normal state of a first start, so it is not logged.
    if (!read.exists)
        return;
    QJsonParseError parsed;
    const QJsonDocument document = QJsonDocument::fromJson(read.text, &parsed);
    if (!read.error.isEmpty() || parsed.error != QJsonParseError::NoError || !document.isObject()) {
        log(u"could not read " + kFileName + u": the workers started before reach nothing until they are deleted "
            u"and started again");
        return;
    }
    const QJsonObject root = document.object();
    // Kept apart from `m_address`, which is set only once a proxy listens. `listen` and `resume`
    // use the kept values as what to try first.
    if (root.value(u"address").isString())
        m_keptAddress = root.value(u"address").toString();
    m_keptPort = portOf(root.value(u"port")).value_or(0);
    const QJsonObject workers = root.value(u"workers").toObject();
    for (auto it = workers.constBegin(); it != workers.constEnd(); ++it) {
        const QJsonObject entry = it.value().toObject();
        const std::optional<QStringList> hosts = textsOf(entry.value(u"hosts"));
        const std::optional<QStringList> privateHosts = textsOf(entry.value(u"privateHosts"));
        const std::optional<quint16> rulesPort = portOf(entry.value(u"rulesPort"));
        // Starts as an empty list, so an empty array is a valid grant of no ports, while a value
        // that is no array or holds one bad port clears the optional and drops the whole entry.
        std::optional<QList<int>> ports = QList<int>();
        if (!entry.value(u"ports").isArray())
            ports.reset();
        for (const QJsonValue& port : entry.value(u"ports").toArray()) {
            const std::optional<quint16> read = portOf(port);
            if (!read || !ports) {
                ports.reset();
                break;
            }
            ports->append(*read);
        }
        if (!hosts || !privateHosts || !ports || !rulesPort) {
            // Granted nothing, the worker reaches nothing: it stays held, never loosened.
            log(u"the kept grant of " + it.key() + u" does not read, so it reaches nothing until it is deleted and "
                u"started again");
            // An entry skipped here is not in `m_grants`, so the next `save` writes the file
            // without it.
            continue;
        }
        m_grants.insert(it.key(), Grant{*hosts, *privateHosts, *ports, *rulesPort});
    }
}

SupervisorWorkerEgress::~SupervisorWorkerEgress() = default;

QByteArray SupervisorWorkerEgress::tokenKeyFrom(QByteArrayView signingKey)
{
    return QMessageAuthenticationCode::hash(QByteArray(kTokenLabel), signingKey.toByteArray(), QCryptographicHash::Sha256);
}

// None until a proxy listens; a port merely kept from an earlier run is not reported.
std::optional<quint16> SupervisorWorkerEgress::port() const
{
    if (!m_proxy)
        return std::nullopt;
    return m_port;
}

void SupervisorWorkerEgress::log(const QString& line) const
{
    if (m_keeping.log)
        m_keeping.log(line);
}

// Depends on nothing but the name and the key, so with the same key a worker started before a
// restart is known again without its token being written to disk.
QString SupervisorWorkerEgress::tokenFor(const QString& workerName) const
{
    // 128 bits of the HMAC, as many as a random token's, in hex: a proxy URL's user part holds
    // it as it stands, and its Basic credentials stay short.
    return QString::fromLatin1(QMessageAuthenticationCode::hash(workerName.toUtf8(), m_keeping.tokenKey,
                                                                QCryptographicHash::Sha256)
                                   .left(16)
                                   .toHex());
}

// Rewrites the whole file from `m_grants`. A failed write is logged and not thrown: the grants in
// memory go on working, and only a later restart would miss them.
void SupervisorWorkerEgress::save()
{
    if (!m_keeping.folder)
        return;
    QJsonObject workers;
    for (auto it = m_grants.constBegin(); it != m_grants.constEnd(); ++it) {
        QJsonArray ports;
        for (const int port : it->ports)
            ports.append(port);
        workers.insert(it.key(), QJsonObject{{u"hosts"_s, textArray(it->hosts)},
                                             {u"privateHosts"_s, textArray(it->privateHosts)},
                                             {u"ports"_s, ports},
                                             {u"rulesPort"_s, int(it->rulesPort)}});
    }
    QJsonObject root{{u"workers"_s, workers}};
    // Before a proxy listens the kept values are written back, so a `release` at that point does
    // not lose the address and port that `resume` needs.
    if (const std::optional<QString> address = m_address ? m_address : m_keptAddress)
        root.insert(u"address"_s, *address);
    // Port 0 stands for none and is left out; the constructor reads the missing key back as 0.
    if (const quint16 port = m_proxy ? m_port : m_keptPort)
        root.insert(u"port"_s, int(port));
    const QString path = QDir(*m_keeping.folder).filePath(kFileName.toString());
    if (!SupervisorFiles::writeOwnerOnly(*m_keeping.folder, path,
                                         QJsonDocument(root).toJson(QJsonDocument::Indented)))
        log(u"could not write " + kFileName + u": after a restart the workers started now may reach nothing until "
            u"they are deleted and started again");
}

// Starts the proxy on the first call and returns the same port afterwards. There is one proxy for
// all workers, and their rules and variables name its address, so a call with another address is
// refused instead of moving it.
quint16 SupervisorWorkerEgress::listen(const QString& address)
{
    if (m_proxy && m_address) {
        if (*m_address != address)
            throw LaunchError::unconfined(u"the egress proxy listens on " + *m_address + u", not on " + address);
        return m_port;
    }
    auto proxy = std::make_unique<egressproxy::EgressProxy>();
    std::optional<QString> keptFailure;
    // The kept port is tried first because the rules inside holders still running name it, and
    // nothing here rewrites the rules of a holder already set up.
    if (m_keptPort != 0) {
        try {
            m_port = proxy->start(address, m_keptPort);
        } catch (const egressproxy::EgressProxyError& error) {
            keptFailure = error.message();
            // A proxy is started once: another one tries any port.
            proxy = std::make_unique<egressproxy::EgressProxy>();
        }
    }
    if (m_keptPort == 0 || keptFailure) {
        try {
            m_port = proxy->start(address);
        } catch (const egressproxy::EgressProxyError& error) {
            throw LaunchError::unconfined(u"the egress proxy could not listen on " + address + u": " + error.message());
        }
    }
    m_proxy = std::move(proxy);
    m_address = address;
    // A new proxy knows no tokens. Grants read from disk were never registered, as `registerGrant`
    // does nothing without a proxy, so all of them are registered now.
    for (auto it = m_grants.constBegin(); it != m_grants.constEnd(); ++it)
        registerGrant(it.key(), *it);
    QStringList cutOff;
    // If 41000 was kept but is taken and the proxy gets 41733, a worker with `rulesPort` 41000 can
    // only send to a port where this proxy does not answer. Such workers are named in the log.
    for (auto it = m_grants.constBegin(); it != m_grants.constEnd(); ++it) {
        if (it->rulesPort != m_port)
            cutOff.append(it.key());
    }
    if (!cutOff.isEmpty())
        log(u"the egress proxy for the workers listens on port " + QString::number(m_port)
            + (keptFailure ? u", as its port " + QString::number(m_keptPort) + u" could not be had again ("
                                 + *keptFailure + u")"
                           : QString())
            + u": the workers started before whose rules name another port (" + cutOff.join(u", ")
            + u") reach nothing, the relay included, until they are deleted and started again");
    // Records the address and port now in use, so the next run tries these first.
    save();
    return m_port;
}

// Returns how many kept workers can reach the proxy again, which may be fewer than the grants when
// the port changed. Failing to listen is logged and gives 0, so one bad kept address does not stop
// the caller.
qsizetype SupervisorWorkerEgress::resume()
{
    if (m_grants.isEmpty() || m_proxy)
        return 0;
    const QStringList names = m_grants.keys();
    if (!m_keptAddress) {
        log(u"the workers started before (" + names.join(u", ")
            + u") reach nothing until they are deleted and started again: the egress proxy's address was not kept");
        return 0;
    }
    try {
        (void)listen(*m_keptAddress);
    } catch (const LaunchError& error) {
        log(u"the workers started before (" + names.join(u", ") + u") reach nothing until they are deleted and started "
            u"again: " + error.payload());
        return 0;
    }
    return std::count_if(m_grants.cbegin(), m_grants.cend(), [&](const Grant& grant) { return grant.rulesPort == m_port; });
}

void SupervisorWorkerEgress::registerGrant(const QString& workerName, const Grant& grant)
{
    // The grant is not lost: it stays in `m_grants`, and `listen` registers it when the proxy
    // starts.
    if (!m_proxy)
        return;
    egress::EgressPolicy policy;
    // Private addresses are denied by default, with the hosts in `privateHosts` as the exceptions.
    // A provider's host name is therefore no way into the box's private network.
    policy.denyPrivateNetworks = true;
    policy.allowedHosts = grant.hosts;
    policy.privateNetworkAllowedHosts = grant.privateHosts;
    const QString token = tokenFor(workerName);
    if (const auto earlier = m_tokens.constFind(workerName); earlier != m_tokens.constEnd() && *earlier != token)
        m_proxy->unregisterToken(*earlier);
    m_tokens.insert(workerName, token);
    m_proxy->registerToken(token, {workerName, policy, grant.ports});
}

QMap<QString, QString> SupervisorWorkerEgress::grant(const QString& workerName, const QUrl& relayURL,
                                                     const QMap<QString, QString>& environment)
{
    // Without a proxy there is no address or port to hand out, so nothing is recorded and the map
    // is empty. `hold` calls `listen` first.
    if (!m_proxy || !m_address)
        return {};
    Grant granted;
    // Hosts and ports are kept as two separate lists, not as pairs. The port is stored with the
    // grant because a later run has to know which one this worker's rules name.
    granted.ports = egressproxy::EgressProxy::kDefaultAllowedPorts;
    granted.rulesPort = m_port;
    // The relay and a model server the start names may be on a private network of the box's.
    const auto allow = [&](const QUrl& url, bool exempt) {
        // A URL without a host, such as an empty variable's, grants nothing.
        const QString host = egress::EgressPolicy::normalizeHost(url.host());
        if (host.isEmpty() || granted.hosts.contains(host))
            return;
        granted.hosts.append(host);
        if (exempt)
            granted.privateHosts.append(host);
        const bool secure = url.scheme() == u"https" || url.scheme() == u"wss";
        const int port = url.port(secure ? 443 : 80);
        if (!granted.ports.contains(port))
            granted.ports.append(port);
    };
    allow(relayURL, true);
    for (auto it = environment.constBegin(); it != environment.constEnd(); ++it) {
        if (it.key().endsWith(u"_BASE_URL"))
            allow(QUrl(it.value()), true);
    }
    // Added last and without the exemption. A host the relay or a base URL has already named is
    // skipped by `allow` and keeps the exemption it got there.
    for (const QString& host : kProviderHosts)
        allow(QUrl(u"https://" + host), false);

    m_grants.insert(workerName, granted);
    registerGrant(workerName, granted);
    save();

    // The colons of an IPv6 address would run into the port's, so a URL needs it in brackets:
    // "::1" becomes "[::1]".
    QString host = *m_address;
    if (host.contains(u':'))
        host = u'[' + host + u']';
    // `registerGrant` has to run before this line, as it is what puts the worker's token into
    // `m_tokens`.
    const QString proxyURL =
        u"http://quillmar:" + m_tokens.value(workerName) + u'@' + host + u':' + QString::number(m_port);
    QMap<QString, QString> variables;
    // Programs differ in which spelling they read (curl takes `http_proxy` in lower case only), so
    // both are set.
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"})
        variables.insert(QString::fromLatin1(name), proxyURL);
    // The worker's own relay link takes the proxy from a variable of its own, so that a worker
    // elsewhere, whose proxy is for its agents alone, still links directly.
    variables.insert(QStringLiteral("QUILLMAR_RELAY_PROXY"), proxyURL);
    // Nothing is reached around the proxy.
    variables.insert(QStringLiteral("NO_PROXY"), QString());
    variables.insert(QStringLiteral("no_proxy"), QString());
    return variables;
}

void SupervisorWorkerEgress::release(const QString& workerName)
{
    // The token is taken from the proxy before the entry is erased, since erasing invalidates
    // `found`. From then on the proxy no longer knows the token, even while the container still
    // runs.
    if (const auto found = m_tokens.constFind(workerName); found != m_tokens.constEnd()) {
        if (m_proxy)
            m_proxy->unregisterToken(*found);
        m_tokens.erase(found);
    }
    // The file is written only when a grant was there, so releasing an unknown worker touches
    // nothing.
    if (m_grants.remove(workerName) > 0)
        save();
}

// ---- The network

SupervisorEngineNetwork::SupervisorEngineNetwork(Settings settings, std::shared_ptr<SupervisorWorkerEgress> egress)
    : m_settings(std::move(settings)), m_egress(std::move(egress))
{
}

// For example, the container "builder-1" gets the holder "builder-1_net".
QString SupervisorEngineNetwork::holderName(const QString& container)
{
    return container + kHolderSuffix;
}

// Builds one input text per rules program: "*filter", a line for each rule in the order given,
// then "COMMIT". Only the last entry is compared, so the rules of one program have to follow one
// another; a mixed list would give the same program a second entry.
QList<std::pair<QString, QByteArray>> SupervisorEngineNetwork::rulesInput(const QString& address, quint16 port)
{
    QList<std::pair<QString, QByteArray>> families;
    for (const sandbox::BoxNetworkRule& rule : sandbox::ContainerSandbox::boxNetworkRules(address, {port})) {
        if (families.isEmpty() || families.last().first != rule.program)
            families.append({rule.program, QByteArrayLiteral("*filter\n")});
        families.last().second += rule.arguments.join(u' ').toUtf8() + '\n';
    }
    for (auto& [family, input] : families)
        input += "COMMIT\n";
    return families;
}

// The environment variable wins. Otherwise the marker files of Docker and Podman tell that this is
// a container, whose host name is by default its short id, which the engine takes as a name. None
// means the supervisor runs directly on the box.
std::optional<QString> SupervisorEngineNetwork::ownContainer()
{
    const QString named = qEnvironmentVariable("QUILLMAR_SUPERVISOR_CONTAINER").trimmed();
    if (!named.isEmpty())
        return named;
    if (QFileInfo::exists(QStringLiteral("/.dockerenv")) || QFileInfo::exists(QStringLiteral("/run/.containerenv")))
        return QSysInfo::machineHostName();
    return std::nullopt;
}

// The order matters: the holder must run before rules can be set in its namespace, the proxy must
// listen before the rules can name its port, and the grant is made only once the rules stand. A
// throw on the way means the caller gets no `Held`, and so no namespace to start the worker in.
QCoro::Task<SupervisorWorkerNetwork::Held> SupervisorEngineNetwork::hold(SupervisorWorkerLauncher launcher,
                                                                         SupervisorWorkerLauncher::Request request)
{
    // Kept alive for the whole hold, whoever holds this network.
    const Settings settings = m_settings;
    const std::shared_ptr<SupervisorWorkerEgress> egress = m_egress;
    const std::shared_ptr<std::optional<QString>> cachedImage = m_rulesImage;
    if (!egress)
        throw LaunchError::unconfined(QStringLiteral("this supervisor has no egress proxy for its workers"));
    // Both go to the engine's client as words of their own: nothing it could read as an option.
    static const QRegularExpression engineName(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_.-]*$"));
    // The first character must be a letter or a digit, so "quillmar-net" passes and "--privileged"
    // is refused.
    if (!engineName.match(settings.network).hasMatch())
        throw LaunchError::unconfined(u"the network name " + settings.network + u" is not one the engine takes");
    if (settings.supervisorContainer && !engineName.match(*settings.supervisorContainer).hasMatch())
        throw LaunchError::unconfined(u"the container name " + *settings.supervisorContainer
                                      + u" is not one the engine takes");

    // Filled only after success, so a failed import is tried again at the next start, while later
    // holds skip the check. The value sits behind a shared pointer and can still be written after
    // the await if this network object is gone.
    if (!*cachedImage) {
        QCoro::Task<QString> ensuring = ensureRulesImage(launcher);
        *cachedImage = co_await ensuring;
    }
    const QString image = **cachedImage;

    const QStringList inspectNetwork = docker({QStringLiteral("network"), QStringLiteral("inspect"), settings.network});
    const SupervisorWorkerLauncher::DockerResult network = co_await engine(launcher, inspectNetwork);
    if (network.status != 0) {
        const QStringList create = docker({QStringLiteral("network"), QStringLiteral("create"), settings.network});
        const SupervisorWorkerLauncher::DockerResult created = co_await engine(launcher, create);
        // Another start may have made it meanwhile.
        if (created.status != 0) {
            // Only a network still missing now is a failure, and the message carries what the
            // create command said, not this second look.
            const SupervisorWorkerLauncher::DockerResult again = co_await engine(launcher, inspectNetwork);
            if (again.status != 0)
                throw LaunchError::unconfined(u"the network " + settings.network
                                              + u" could not be made: " + created.output.trimmed().right(300));
        }
    }

    const QString container = SupervisorWorkerLauncher::containerName(request.name);
    const QString holder = holderName(container);
    // What a crashed start left of this worker's holder goes first.
    const QStringList removeHolder = docker({QStringLiteral("rm"), QStringLiteral("-f"), holder});
    (void)co_await engine(launcher, removeHolder);
    // The engine must not restart the holder: it would come back with a new namespace that has
    // none of the rules. The label records which worker's container it belongs to.
    QStringList run = docker({QStringLiteral("run"), QStringLiteral("-d"), QStringLiteral("--name"), holder,
                              QStringLiteral("--restart"), QStringLiteral("no"), QStringLiteral("--label"),
                              kHolderLabel + u'=' + container, QStringLiteral("--network"), settings.network});
    // The holder does nothing but sleep, without capabilities: its process keeps the namespace,
    // and the rules set in it, alive for the worker to join. An imported image has no entry point
    // of its own, so it is named here.
    run << QStringList{QStringLiteral("--cap-drop"), QStringLiteral("ALL"), QStringLiteral("--security-opt"),
                       QStringLiteral("no-new-privileges"), QStringLiteral("--entrypoint"), QStringLiteral("/usr/bin/sleep"),
                       image, QStringLiteral("infinity")};
    const QString holderFailure = QStringLiteral("the worker's network holder could not be started");
    (void)co_await engineOutput(launcher, run, holderFailure);

    // The address the workers reach the supervisor at: its container's on the network, else
    // (no container, or one on its host's network, whose host name names no container) the
    // network's gateway, where the proxy can listen only when the supervisor shares the
    // network namespace that holds the gateway.
    std::optional<QString> address;
    if (settings.supervisorContainer) {
        const QStringList join = docker({QStringLiteral("network"), QStringLiteral("connect"), settings.network,
                                         *settings.supervisorContainer});
        const SupervisorWorkerLauncher::DockerResult joined = co_await engine(launcher, join);
        Q_UNUSED(joined); // Joined before, or not joinable: the address below says which.
        // Prints the container's address on this network, or nothing when it is not joined, and
        // then the gateway is tried. The name check above lets no quote through, so the name
        // cannot end the template's string early.
        const QString format = u"{{with index .NetworkSettings.Networks \"" + settings.network
                               + u"\"}}{{.IPAddress}}{{end}}";
        const QStringList inspectSelf =
            docker({QStringLiteral("inspect"), QStringLiteral("--format"), format, *settings.supervisorContainer});
        // Asked through `engine`, not `engineOutput`: a host name the engine does not know gives a
        // non-zero status and leads to the gateway instead of ending the start.
        const SupervisorWorkerLauncher::DockerResult inspected = co_await engine(launcher, inspectSelf);
        if (inspected.status == 0)
            address = firstIPv4(inspected.output);
    }
    if (!address) {
        // A network can have several address ranges, so the gateways come as words with spaces
        // between them and `firstIPv4` picks the first IPv4 one.
        const QStringList gateway = docker({QStringLiteral("network"), QStringLiteral("inspect"), QStringLiteral("--format"),
                                            QStringLiteral("{{range .IPAM.Config}}{{.Gateway}} {{end}}"), settings.network});
        const QString unread = u"the network " + settings.network + u" could not be read";
        const QString said = co_await engineOutput(launcher, gateway, unread);
        address = firstIPv4(said);
    }
    if (!address)
        throw LaunchError::unconfined(u"the supervisor has no IPv4 address on the network " + settings.network);

    // Throws when the proxy already listens on another address, for instance because the
    // supervisor's address on the network has changed since the first worker.
    const quint16 port = egress->listen(*address);
    const QList<std::pair<QString, QByteArray>> families = rulesInput(*address, port);
    for (const auto& [family, input] : families) {
        // The rules are set by a short-lived container that shares the holder's namespace. It
        // alone gets NET_ADMIN, so the holder cannot change its own rules. "-i" lets the rules
        // come in on standard input, and a program "iptables" becomes
        // "/usr/sbin/iptables-restore".
        QStringList restore = docker({QStringLiteral("run"), QStringLiteral("--rm"), QStringLiteral("-i"),
                                      QStringLiteral("--network"), u"container:" + holder, QStringLiteral("--cap-drop"),
                                      QStringLiteral("ALL"), QStringLiteral("--cap-add"), QStringLiteral("NET_ADMIN"),
                                      QStringLiteral("--security-opt"), QStringLiteral("no-new-privileges"),
                                      QStringLiteral("--entrypoint"), u"/usr/sbin/" + family + u"-restore", image,
                                      QStringLiteral("-w"), QStringLiteral("--noflush")});
        const QString refused = u"the " + family + u" rules could not be set";
        (void)co_await engineOutput(launcher, restore, refused, input);
    }

    // The flags make the worker share the holder's namespace, and so its rules, instead of getting
    // a network of its own. The variables point its programs at the proxy, the one way out those
    // rules leave.
    Held held;
    held.runArguments = {QStringLiteral("--network"), u"container:" + holder};
    held.environment = egress->grant(request.name, request.relayURL, request.environment);
    co_return held;
}

// The grant is withdrawn before the engine is asked, so the worker loses its access even if
// removing the holder fails. The launcher and the name are taken by value because the coroutine's
// frame has to own them while it waits.
QCoro::Task<> SupervisorEngineNetwork::release(SupervisorWorkerLauncher launcher, QString workerName)
{
    if (m_egress)
        m_egress->release(workerName);
    const QString holder = holderName(SupervisorWorkerLauncher::containerName(workerName));
    try {
        const QStringList removal = docker({QStringLiteral("rm"), QStringLiteral("-f"), holder});
        (void)co_await engine(launcher, removal);
    } catch (const std::exception&) {
        // A holder that is gone already is no failure.
    }
}

} // namespace quillmar::supervisor
