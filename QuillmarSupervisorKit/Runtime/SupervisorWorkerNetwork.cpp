#include "QuillmarSupervisorKit/Runtime/SupervisorWorkerNetwork.h"

#include "adapters/Egress/EgressProxy.h"
#include "adapters/Sandbox/ContainerSandbox.h"

#include "QuillmarCore/Egress/EgressPolicy.h"
#include "QuillmarCore/Process/ContainerPrivileges.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <utility>

namespace quillmar::supervisor {

namespace {

using LaunchError = SupervisorWorkerLauncher::LaunchError;

// Worker containers' names hold no "_" (`SupervisorWorkerLauncher::containerName`), so no
// worker's container is ever another worker's holder.
constexpr char16_t kHolderSuffix[] = u"_net";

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
    QCoro::Task<SupervisorWorkerLauncher::DockerResult> running = launcher.runDocker(arguments, std::move(input));
    const SupervisorWorkerLauncher::DockerResult result = co_await running;
    if (result.status != 0)
        throw LaunchError::unconfined(what + u": " + result.output.trimmed().right(300));
    co_return result.output.trimmed();
}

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
    QStringList found;
    const QString ldd = systemProgram(QStringLiteral("ldd"));
    if (ldd.isEmpty())
        return found;
    QProcess listing;
    listing.start(ldd, files);
    if (!listing.waitForFinished(30000))
        return found;
    static const QRegularExpression library(QStringLiteral("(?:=> )?(/\\S+) \\(0x"));
    for (const QString& line : QString::fromLocal8Bit(listing.readAllStandardOutput()).split(u'\n')) {
        const QRegularExpressionMatch match = library.match(line);
        if (match.hasMatch() && !found.contains(match.captured(1)))
            found.append(match.captured(1));
    }
    return found;
}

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
    const QString program = QFileInfo(restore).canonicalFilePath();
    const QString program6 = QFileInfo(restore6).canonicalFilePath();
    const QString holder = QFileInfo(sleep).canonicalFilePath();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const QStringList programs{program, program6, holder};
    for (const QString& file : programs) {
        QFile binary(file);
        if (!binary.open(QIODevice::ReadOnly))
            throw LaunchError::unconfined(u"the program " + file + u" could not be read");
        hash.addData(&binary);
        hash.addData(QFile::encodeName(file));
    }
    const QString image = SupervisorEngineNetwork::kRulesImagePrefix + QString::fromLatin1(hash.result().toHex().left(16));
    // GCC takes no braced list inside an awaited expression: each command is named first.
    const QStringList inspect = docker({QStringLiteral("image"), QStringLiteral("inspect"), image});
    const SupervisorWorkerLauncher::DockerResult inspected = co_await engine(launcher, inspect);
    if (inspected.status == 0)
        co_return image;

    QTemporaryDir folder;
    const QString root = folder.filePath(QStringLiteral("root"));
    QStringList files = programs;
    const QString moduleFolder = QDir(QStringLiteral("/usr/lib/x86_64-linux-gnu/xtables")).exists()
                                     ? QStringLiteral("/usr/lib/x86_64-linux-gnu/xtables")
                                     : QStringLiteral("/usr/lib/xtables");
    for (const QFileInfo& module : QDir(moduleFolder).entryInfoList({QStringLiteral("*.so")}, QDir::Files))
        files.append(module.filePath());
    bool made = folder.isValid();
    for (const QString& file : files + librariesOf(files))
        made = made && copyInto(root, file);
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

SupervisorWorkerEgress::SupervisorWorkerEgress() = default;
SupervisorWorkerEgress::~SupervisorWorkerEgress() = default;

quint16 SupervisorWorkerEgress::listen(const QString& address)
{
    if (m_proxy && m_address) {
        if (*m_address != address)
            throw LaunchError::unconfined(u"the egress proxy listens on " + *m_address + u", not on " + address);
        return m_port;
    }
    auto proxy = std::make_unique<egressproxy::EgressProxy>();
    try {
        m_port = proxy->start(address);
    } catch (const egressproxy::EgressProxyError& error) {
        throw LaunchError::unconfined(u"the egress proxy could not listen on " + address + u": " + error.message());
    }
    m_proxy = std::move(proxy);
    m_address = address;
    return m_port;
}

QMap<QString, QString> SupervisorWorkerEgress::grant(const QString& workerName, const QUrl& relayURL,
                                                     const QMap<QString, QString>& environment)
{
    if (!m_proxy || !m_address)
        return {};
    egress::EgressPolicy policy;
    policy.denyPrivateNetworks = true;
    QList<int> ports = egressproxy::EgressProxy::kDefaultAllowedPorts;
    // The relay and a model server the start names may be on a private network of the box's.
    const auto allow = [&](const QUrl& url, bool exempt) {
        const QString host = egress::EgressPolicy::normalizeHost(url.host());
        if (host.isEmpty() || policy.allowedHosts.contains(host))
            return;
        policy.allowedHosts.append(host);
        if (exempt)
            policy.privateNetworkAllowedHosts.append(host);
        const bool secure = url.scheme() == u"https" || url.scheme() == u"wss";
        const int port = url.port(secure ? 443 : 80);
        if (!ports.contains(port))
            ports.append(port);
    };
    allow(relayURL, true);
    for (auto it = environment.constBegin(); it != environment.constEnd(); ++it) {
        if (it.key().endsWith(u"_BASE_URL"))
            allow(QUrl(it.value()), true);
    }
    for (const QString& host : kProviderHosts)
        allow(QUrl(u"https://" + host), false);

    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    if (const auto earlier = m_tokens.constFind(workerName); earlier != m_tokens.constEnd())
        m_proxy->unregisterToken(*earlier);
    m_tokens.insert(workerName, token);
    m_proxy->registerToken(token, {workerName, policy, ports});

    QString host = *m_address;
    if (host.contains(u':'))
        host = u'[' + host + u']';
    const QString proxyURL = u"http://quillmar:" + token + u'@' + host + u':' + QString::number(m_port);
    QMap<QString, QString> variables;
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
    const auto found = m_tokens.constFind(workerName);
    if (found == m_tokens.constEnd())
        return;
    if (m_proxy)
        m_proxy->unregisterToken(*found);
    m_tokens.erase(found);
}

// ---- The network

SupervisorEngineNetwork::SupervisorEngineNetwork(Settings settings, std::shared_ptr<SupervisorWorkerEgress> egress)
    : m_settings(std::move(settings)), m_egress(std::move(egress))
{
}

QString SupervisorEngineNetwork::holderName(const QString& container)
{
    return container + kHolderSuffix;
}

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

std::optional<QString> SupervisorEngineNetwork::ownContainer()
{
    const QString named = qEnvironmentVariable("QUILLMAR_SUPERVISOR_CONTAINER").trimmed();
    if (!named.isEmpty())
        return named;
    if (QFileInfo::exists(QStringLiteral("/.dockerenv")) || QFileInfo::exists(QStringLiteral("/run/.containerenv")))
        return QSysInfo::machineHostName();
    return std::nullopt;
}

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
    if (!engineName.match(settings.network).hasMatch())
        throw LaunchError::unconfined(u"the network name " + settings.network + u" is not one the engine takes");
    if (settings.supervisorContainer && !engineName.match(*settings.supervisorContainer).hasMatch())
        throw LaunchError::unconfined(u"the container name " + *settings.supervisorContainer
                                      + u" is not one the engine takes");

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
    QStringList run = docker({QStringLiteral("run"), QStringLiteral("-d"), QStringLiteral("--name"), holder,
                              QStringLiteral("--restart"), QStringLiteral("no"), QStringLiteral("--label"),
                              kHolderLabel + u'=' + container, QStringLiteral("--network"), settings.network});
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
        const QString format = u"{{with index .NetworkSettings.Networks \"" + settings.network
                               + u"\"}}{{.IPAddress}}{{end}}";
        const QStringList inspectSelf =
            docker({QStringLiteral("inspect"), QStringLiteral("--format"), format, *settings.supervisorContainer});
        const SupervisorWorkerLauncher::DockerResult inspected = co_await engine(launcher, inspectSelf);
        if (inspected.status == 0)
            address = firstIPv4(inspected.output);
    }
    if (!address) {
        const QStringList gateway = docker({QStringLiteral("network"), QStringLiteral("inspect"), QStringLiteral("--format"),
                                            QStringLiteral("{{range .IPAM.Config}}{{.Gateway}} {{end}}"), settings.network});
        const QString unread = u"the network " + settings.network + u" could not be read";
        const QString said = co_await engineOutput(launcher, gateway, unread);
        address = firstIPv4(said);
    }
    if (!address)
        throw LaunchError::unconfined(u"the supervisor has no IPv4 address on the network " + settings.network);

    const quint16 port = egress->listen(*address);
    const QList<std::pair<QString, QByteArray>> families = rulesInput(*address, port);
    for (const auto& [family, input] : families) {
        QStringList restore = docker({QStringLiteral("run"), QStringLiteral("--rm"), QStringLiteral("-i"),
                                      QStringLiteral("--network"), u"container:" + holder, QStringLiteral("--cap-drop"),
                                      QStringLiteral("ALL"), QStringLiteral("--cap-add"), QStringLiteral("NET_ADMIN"),
                                      QStringLiteral("--security-opt"), QStringLiteral("no-new-privileges"),
                                      QStringLiteral("--entrypoint"), u"/usr/sbin/" + family + u"-restore", image,
                                      QStringLiteral("-w"), QStringLiteral("--noflush")});
        const QString refused = u"the " + family + u" rules could not be set";
        (void)co_await engineOutput(launcher, restore, refused, input);
    }

    Held held;
    held.runArguments = {QStringLiteral("--network"), u"container:" + holder};
    held.environment = egress->grant(request.name, request.relayURL, request.environment);
    co_return held;
}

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
