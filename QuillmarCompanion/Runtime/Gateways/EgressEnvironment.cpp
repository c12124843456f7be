// A boxed worker's proxy variables and its egress token (`GatewayService`).

#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"

#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Support/HostResources.h"

#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarCore/Keychain/StoredToken.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"
#include "models/Coding/Text.h"

#include "QuillmarCore/Egress/EgressPolicy.h"

#include "models/Foundation/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QUrl>
#include <QUuid>

#include <algorithm>

namespace quillmar::runtime {

namespace {

// Writes one object for each box, keyed by its name, such as
// {"b1":{"pinned":[],"port":4100,"token":"t"}}. takeInKeptEgressGrants reads the same keys, so a
// change here must be made there too. A box without an entry in ports would get port 0, which the
// reader skips.
QString keptGrantsJSON(const QHash<QString, QString>& tokens, const QHash<QString, quint16>& ports,
                       const QHash<QString, QList<egress::PinnedEndpoint>>& pinned)
{
    QJsonObject boxes;
    for (auto entry = tokens.cbegin(); entry != tokens.cend(); ++entry) {
        QJsonArray endpoints;
        for (const egress::PinnedEndpoint& endpoint : pinned.value(entry.key()))
            endpoints.append(QJsonObject{{QStringLiteral("host"), endpoint.host},
                                         {QStringLiteral("port"), endpoint.port},
                                         {QStringLiteral("address"), endpoint.address}});
        boxes.insert(entry.key(), QJsonObject{{QStringLiteral("token"), entry.value()},
                                              {QStringLiteral("port"), int(ports.value(entry.key()))},
                                              {QStringLiteral("pinned"), endpoints}});
    }
    return QString::fromUtf8(QJsonDocument(boxes).toJson(QJsonDocument::Compact));
}

} // namespace

// Makes a fresh token for the worker, registers it with the proxy and returns the variables that
// carry it. An empty map means no proxy is running or no defaults are bound, and nothing has been
// registered then.
QMap<QString, QString> GatewayService::egressProxyEnvironment(const QString& workerName,
                                                              std::optional<sandbox::ContainerEngine> engine,
                                                              const QList<egress::PinnedEndpoint>& pinned)
{
    const std::shared_ptr<IEgressProxy> proxy = m_egressProxy.get();
    const std::optional<QString> url = m_egressProxyURL.get();
    if (!proxy || !url || !m_ingressPorts.defaults)
        return {};
    const UserDefaults& defaults = *m_ingressPorts.defaults;
    // The proxy's URL is written from this computer's point of view, so its host is rewritten to
    // one the box can use under its engine.
    const QString address = HostResources::rewriteSandboxHostURL(*url, engine, defaults);

    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    // The map is taken out as a copy, changed and set back whole; until the set, other users of it
    // still see the earlier tokens.
    QHash<QString, QString> tokens = m_egressProxyTokens.get();
    // A second spawn of the same name leaves no earlier token of it accepted.
    if (const auto earlier = tokens.constFind(workerName); earlier != tokens.constEnd())
        proxy->unregisterWorker(*earlier);
    tokens.insert(workerName, token);
    m_egressProxyTokens.set(std::move(tokens));
    // A box reaches the internet through the proxy, never this computer's loopback services,
    // the local network or the private ranges; the ingest gateway is reached directly.
    egress::EgressPolicy policy;
    policy.denyPrivateNetworks = true;
    // Registered before the variables are returned, so the token is already known when the box
    // makes its first request.
    proxy->registerWorker(token, workerName, policy, pinned);

    const qsizetype scheme = address.indexOf(u"://");
    if (scheme < 0)
        return {};
    const QString proxyURL = address.first(scheme + 3) + u"quillmar:" + token + u'@' + address.sliced(scheme + 3);
    const QString noProxy = u"127.0.0.1,localhost," + HostResources::sandboxHostAddress(defaults) + u','
                            + HostResources::kBoxHostName;
    QMap<QString, QString> environment;
    // Programs differ in whether they read the upper-case or the lower-case names, so both are set
    // to the same value.
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"})
        environment.insert(QString::fromLatin1(name), proxyURL);
    environment.insert(QStringLiteral("NO_PROXY"), noProxy);
    environment.insert(QStringLiteral("no_proxy"), noProxy);
    return environment;
}

// Takes back everything a box holds: its claim to a kept grant, the kept grant itself and the live
// token. The keyring is written only when a kept grant was really removed.
void GatewayService::releaseEgressToken(const QString& workerName)
{
    // Matters while the grants of the last run are still being read: without its claim the box is
    // not taken in by takeInKeptEgressGrants, and its stored grant is dropped at the next save.
    m_reclaimedBoxes.remove(workerName);
    if (m_keptEgressGrants.remove(workerName) > 0)
        saveKeptEgressGrants();
    QHash<QString, QString> tokens = m_egressProxyTokens.get();
    const auto found = tokens.constFind(workerName);
    if (found == tokens.constEnd())
        return;
    // Copied before the erase, which makes the iterator invalid; the proxy still needs the text
    // below.
    const QString token = *found;
    tokens.erase(found);
    m_egressProxyTokens.set(std::move(tokens));
    if (const std::shared_ptr<IEgressProxy> proxy = m_egressProxy.get())
        proxy->unregisterWorker(token);
}

// Stores what a box needs to get out again after a restart: its live token, the proxy's present
// port and its pinned endpoints. The box must already have a token from egressProxyEnvironment or
// a returned grant; otherwise nothing is kept.
void GatewayService::keepEgressGrant(const QString& box, const QList<egress::PinnedEndpoint>& pinned)
{
    const QString token = m_egressProxyTokens.get().value(box);
    const std::optional<QString> url = m_egressProxyURL.get();
    // QUrl gives -1 for a URL without a port, the same value as for no URL, so the range test
    // below covers both.
    const int port = url ? QUrl(*url).port() : -1;
    if (token.isEmpty() || port <= 0 || port > 65535)
        return;
    m_keptEgressGrants.insert(box, KeptEgressGrant{token, quint16(port), pinned});
    // May only mark the change as wanted: while the stored grants are unread, the write waits for
    // takeInKeptEgressGrants.
    saveKeptEgressGrants();
}

// Marks the box as one that came back from the last run. The mark decides which stored grants
// survive takeInKeptEgressGrants.
void GatewayService::reclaimEgressGrant(const QString& box)
{
    m_reclaimedBoxes.insert(box);
    // Granted at once only when the stored grants are in and the proxy has its URL. If the read is
    // still to finish, takeInKeptEgressGrants goes through the marked boxes itself.
    if (m_keptGrantsReading == KeptGrantsReading::read && m_egressProxyURL.get())
        grantKeptEgress(box);
}

QHash<QString, quint16> GatewayService::keptEgressGrantPorts() const
{
    QHash<QString, quint16> ports;
    for (auto entry = m_keptEgressGrants.cbegin(); entry != m_keptEgressGrants.cend(); ++entry)
        ports.insert(entry.key(), entry->port);
    return ports;
}

void GatewayService::grantKeptEgress(const QString& box)
{
    // A box with a live token is left alone, so calling this twice for one box neither registers
    // it again nor replaces a newer token.
    const auto kept = m_keptEgressGrants.constFind(box);
    if (kept == m_keptEgressGrants.cend() || m_egressProxyTokens.get().contains(box))
        return;
    const std::shared_ptr<IEgressProxy> proxy = m_egressProxy.get();
    const std::optional<QString> url = m_egressProxyURL.get();
    if (!proxy || !url)
        return;
    // The port is fixed in the variables the box already has. A grant kept with port 4100 is of no
    // use when the proxy now listens on 4101, so the loss is reported and the grant is dropped.
    if (QUrl(*url).port() != int(kept->port)) {
        // The box's variables name the port it was made with, which another program holds now.
        const QString line = u"The box \u201C" + text::loggable(box)
                             + u"\u201D has no way out after the restart: the egress proxy could not get its port "
                             + QString::number(kept->port) + u" back. End it and open a new one.";
        qCWarning(lcRuntime).noquote() << line;
        if (m_ingressPorts.status.isBound())
            m_ingressPorts.status->setStatusMessage(line);
        if (m_ingressPorts.egressLost)
            m_ingressPorts.egressLost(box, line);
        m_keptEgressGrants.erase(kept);
        saveKeptEgressGrants();
        return;
    }
    egress::EgressPolicy policy;
    policy.denyPrivateNetworks = true;
    // Registers the old token and pins again, not new ones, because the box still sends the token
    // from its own variables.
    proxy->registerWorker(kept->token, box, policy, kept->pinned);
    QHash<QString, QString> tokens = m_egressProxyTokens.get();
    // Puts the token back among the live ones, so that releaseEgressToken can find it and a
    // further call here stops early.
    tokens.insert(box, kept->token);
    m_egressProxyTokens.set(std::move(tokens));
    qCInfo(lcRuntime).noquote() << u"egress proxy: the box " + text::loggable(box) + u" has its way out again";
}

// Reads the grants of the last run once per launch and merges them with those kept since. The
// state goes from unread to reading and then to read or unreadable; only read lets
// saveKeptEgressGrants write.
QCoro::Task<void> GatewayService::takeInKeptEgressGrants()
{
    if (m_keptGrantsReading != KeptGrantsReading::unread)
        co_return;
    // Set before the keyring is awaited, so a second call made during the wait returns at the test
    // above.
    m_keptGrantsReading = KeptGrantsReading::reading;
    // The service may be destroyed while the keyring answers, so no member is touched after the
    // wait until this pointer has been checked.
    QPointer<GatewayService> self(this);
    const keychain::StoredTokenRead stored =
        co_await keychain::readStoredToken(networking::CompanionIdentityStore::service, kKeptEgressGrantsKey.toString());
    if (!self)
        co_return;
    QHash<QString, KeptEgressGrant> read;
    // Nothing stored, or no keyring at all, counts as an empty set and not as a failure, so the
    // state still becomes read.
    if (!stored.missing() && !stored.noKeychain()) {
        const QJsonDocument document =
            stored.token ? QJsonDocument::fromJson(stored.token->toUtf8()) : QJsonDocument();
        if (!stored.answered || !document.isObject()) {
            // Left as it is: a later start may read it.
            m_keptGrantsReading = KeptGrantsReading::unreadable;
            // Logs the keyring's code but not the stored text, which holds tokens.
            qCWarning(lcRuntime).noquote()
                << QStringLiteral("egress proxy: the kept box grants could not be read (keyring code %1); no box of "
                                  "the last run gets its way out back this launch")
                       .arg(stored.code);
            co_return;
        }
        const QJsonObject boxes = document.object();
        for (auto box = boxes.constBegin(); box != boxes.constEnd(); ++box) {
            const QJsonObject entry = box.value().toObject();
            const QString token = entry.value(QStringLiteral("token")).toString();
            const int port = entry.value(QStringLiteral("port")).toInt();
            // toString and toInt give an empty text and 0 for missing or mistyped values, so a
            // damaged entry is skipped here and the other boxes are still read.
            if (token.isEmpty() || port <= 0 || port > 65535)
                continue;
            KeptEgressGrant grant{token, quint16(port), {}};
            for (const QJsonValue& value : entry.value(QStringLiteral("pinned")).toArray()) {
                const QJsonObject endpoint = value.toObject();
                egress::PinnedEndpoint pinned{endpoint.value(QStringLiteral("host")).toString(),
                                              endpoint.value(QStringLiteral("port")).toInt(),
                                              endpoint.value(QStringLiteral("address")).toString()};
                // A pin that is incomplete or has a port outside 1 to 65535 is left out by itself;
                // the box keeps its token and its other pins.
                if (!pinned.host.isEmpty() && !pinned.address.isEmpty() && pinned.port > 0 && pinned.port <= 65535)
                    grant.pinned.append(std::move(pinned));
            }
            read.insert(box.key(), std::move(grant));
        }
    }
    // Grants kept in this launch before the read stand beside those of the last run.
    const bool dropped = std::any_of(read.keyBegin(), read.keyEnd(),
                                     [&](const QString& box) { return !m_reclaimedBoxes.contains(box); });
    // Only boxes that were reclaimed are taken in. Where this launch has already kept a grant for
    // the same name, that one wins, since it was made from the live token.
    for (auto entry = read.cbegin(); entry != read.cend(); ++entry)
        if (m_reclaimedBoxes.contains(entry.key()) && !m_keptEgressGrants.contains(entry.key()))
            m_keptEgressGrants.insert(entry.key(), entry.value());
    // Set before the loop below, because grantKeptEgress may drop a grant and save, and saving is
    // held back in any other state.
    m_keptGrantsReading = KeptGrantsReading::read;
    // Walks a copy of the names, so a change to m_reclaimedBoxes during a grant does not disturb
    // the loop.
    for (const QString& box : QStringList(m_reclaimedBoxes.cbegin(), m_reclaimedBoxes.cend()))
        grantKeptEgress(box);
    // The boxes of the last run that did not come back have no grant to keep.
    if (dropped || m_keptGrantsWanted)
        saveKeptEgressGrants();
}

// Asks for a write without waiting for it. At most one writer runs at a time, and further requests
// only set the flag that makes it go round again.
void GatewayService::saveKeptEgressGrants()
{
    // Set before the test below, so a request that cannot be served now is remembered for the
    // running writer or for the end of the read.
    m_keptGrantsWanted = true;
    // Never over grants that were not read.
    if (m_keptGrantsReading != KeptGrantsReading::read || m_keptGrantsWriting)
        return;
    // Set before the writer starts and cleared by the writer at its end, which keeps a second one
    // from starting in between.
    m_keptGrantsWriting = true;
    // Runs on by itself; it holds this weakly.
    auto writing = writeKeptEgressGrants(QPointer<GatewayService>(this));
}

// Writes until no change is outstanding. If two changes arrive during one write, the loop makes a
// single further write that holds both.
QCoro::Task<void> GatewayService::writeKeptEgressGrants(QPointer<GatewayService> self)
{
    const QString service = networking::CompanionIdentityStore::service;
    const QString account = kKeptEgressGrantsKey.toString();
    while (self && self->m_keptGrantsWanted && self->m_keptGrantsReading == KeptGrantsReading::read) {
        // Cleared before the grants are copied. A change made during the write sets it again and
        // brings another round; clearing it after the write would lose that change.
        self->m_keptGrantsWanted = false;
        QHash<QString, QString> tokens;
        QHash<QString, quint16> ports;
        QHash<QString, QList<egress::PinnedEndpoint>> pinned;
        // Copies the grants out before the wait, so what is written is one consistent state even
        // if the map changes meanwhile.
        for (auto entry = self->m_keptEgressGrants.cbegin(); entry != self->m_keptEgressGrants.cend(); ++entry) {
            tokens.insert(entry.key(), entry->token);
            ports.insert(entry.key(), entry->port);
            pinned.insert(entry.key(), entry->pinned);
        }
        const QByteArray json = keptGrantsJSON(tokens, ports, pinned).toUtf8();
        const keychain::KeychainStatus written = co_await keychain::writeItem(service, account, json);
        // The service may have gone during the write, and the loop's body still uses it below.
        if (!self)
            co_return;
        // A refusal is logged once, however many writes fail. The failed write is not repeated by
        // itself; the next change to the grants brings a new attempt.
        if (!written.isSuccess() && !self->m_keptGrantsRefusalLogged) {
            self->m_keptGrantsRefusalLogged = true;
            qCWarning(lcRuntime).noquote()
                << u"egress proxy: the keyring refused the kept box grants; a box of this launch gets no way out "
                   u"after a restart: "
                       + written.errorText;
        }
    }
    // Nothing is awaited between the loop's last test and this line, so no request on the same
    // thread can fall between them and go unserved.
    if (self)
        self->m_keptGrantsWriting = false;
}

// Opens a way out for one image build, limited to the given hosts, and returns the proxy URL that
// carries its token. closeImageBuildProxy with the same name withdraws the token and hands back
// the refusals.
std::optional<QString> GatewayService::openImageBuildProxy(const QString& buildName, const QString& hostAddress,
                                                          const QStringList& allowedHosts)
{
    const std::shared_ptr<IEgressProxy> proxy = m_egressProxy.get();
    const std::optional<QString> url = m_egressProxyURL.get();
    // An empty allow list would allow every host.
    if (!proxy || !url || hostAddress.isEmpty() || allowedHosts.isEmpty())
        return std::nullopt;
    const int port = QUrl(*url).port();
    if (port <= 0 || port > 65535)
        return std::nullopt;
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    // A name used again has its earlier token withdrawn first, since the insert below would
    // overwrite the only record of it kept here.
    if (const auto earlier = m_imageBuildTokens.constFind(buildName); earlier != m_imageBuildTokens.constEnd())
        proxy->unregisterWorker(*earlier);
    m_imageBuildTokens.insert(buildName, token);
    {
        // Starts the build with an empty list, so refusals of an earlier build of the same name
        // are not reported for this one. The lock ends with this block, before the proxy is
        // called.
        QMutexLocker lock(&m_imageBuildRefusals->mutex);
        m_imageBuildRefusals->hostsByBuild.insert(buildName, {});
    }
    // Only the package hosts the build needs, and never this computer or the local network.
    egress::EgressPolicy policy;
    policy.allowedHosts = allowedHosts;
    policy.denyPrivateNetworks = true;
    proxy->registerWorker(token, buildName, policy, {});
    return u"http://quillmar:" + token + u'@' + hostAddress + u':' + QString::number(port);
}

// Ends the build's access and returns the hosts recorded as refused. The list is handed over even
// when no token is found, and a second call for the same name returns an empty one.
QStringList GatewayService::closeImageBuildProxy(const QString& buildName)
{
    if (const auto found = m_imageBuildTokens.constFind(buildName); found != m_imageBuildTokens.constEnd()) {
        // The token's entry is erased below even when the proxy is already gone, so no stale token
        // stays behind.
        if (const std::shared_ptr<IEgressProxy> proxy = m_egressProxy.get())
            proxy->unregisterWorker(*found);
        m_imageBuildTokens.erase(found);
    }
    QMutexLocker lock(&m_imageBuildRefusals->mutex);
    // Takes the list out of the map while the lock is held, so reading it and forgetting it are
    // one step for anyone else using the mutex.
    return m_imageBuildRefusals->hostsByBuild.take(buildName);
}

} // namespace quillmar::runtime
