// The ingest gateway and egress proxy start-up steps of `GatewayService`, with their tokens.

#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"

#include "QuillmarCompanion/Runtime/Fleet/BridgeWorkerIndex.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/Gateways/CapabilityService.h"
#include "QuillmarCompanion/Runtime/Gateways/TagInstall.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"
#include "QuillmarCompanion/Runtime/Support/HostResources.h"

#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"

#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarCore/Keychain/StoredToken.h"

#include "models/Foundation/Error.h"
#include "models/Foundation/UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QMutexLocker>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <exception>
#include <utility>

namespace quillmar::runtime {

namespace {

// A map of tokens to worker names, or none when any value is not text.
std::optional<QHash<QString, QString>> workerTokenMapOf(const QByteArray& json)
{
    // Text that does not parse gives a null document, so this one test turns away broken JSON and
    // arrays alike.
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    QHash<QString, QString> tokens;
    for (auto entry = object.begin(); entry != object.end(); ++entry) {
        // One bad value refuses the whole map. A partial map would count as read, and the next
        // save would then overwrite the stored entries that were skipped.
        if (!entry.value().isString())
            return std::nullopt;
        tokens.insert(entry.key(), entry.value().toString());
    }
    return tokens;
}

// The address boxes reach this computer on; a blank setting counts as none.
QString sandboxAddress(const UserDefaults& defaults)
{
    return HostResources::sandboxHostAddress(defaults);
}

} // namespace

// The catalog and the refusal handler are not listed, because the code using them tests for them
// and goes on without: no catalog means no model routes.
QStringList GatewayService::unboundIngressPorts() const
{
    const IngressPorts& p = m_ingressPorts;
    QStringList names = unboundNames(p.status, p.ingest, p.egress, p.speech, p.adoption);
    if (!p.defaults)
        names.prepend(QStringLiteral("GatewayService.ingress.defaults"));
    if (!p.reattachIndex)
        names.append(QStringLiteral("GatewayService.ingress.reattachIndex"));
    if (!p.callbacks)
        names.append(QStringLiteral("GatewayService.ingress.callbacks"));
    return names;
}

// One line per decision, such as `[Egress] deny worker=box1 host=somehost — reason`.
QString GatewayService::egressAuditLine(const EgressAuditEvent& event)
{
    return u"[Egress] " + (event.allowed ? QStringLiteral("allow") : QStringLiteral("deny")) + u" worker=" + loggable(event.workerName)
        + u" host=" + loggable(event.host) + u" \u2014 " + loggable(event.reason);
}

// The box is named only when the caller passes one, which the wiring does for a box that is not a
// listed worker yet.
QString GatewayService::egressRefusalText(const EgressAuditEvent& event, const std::optional<QString>& box)
{
    const QString whose = box ? u" for the box \u201c" + loggable(*box) + u"\u201d" : QString();
    return u"The egress proxy refused " + loggable(event.host) + whose + u": " + event.reason + u'.';
}

QString GatewayService::bindHost() const
{
    // With sandboxes on, the boxes reach this computer on the sandbox host address alone; the
    // servers never listen on every interface, so the local network cannot reach them.
    const UserDefaults& defaults = *m_ingressPorts.defaults;
    // A missing setting counts as off. Both servers ask for the host as they start, so a changed
    // setting takes effect with their next start.
    if (!defaults.boolValue(kSandboxesEnabledKey.toString(), false))
        return QStringLiteral("127.0.0.1");
    return sandboxAddress(defaults);
}

// Looks in the settings, then in the keychain, and mints last. No value means a stored token may
// exist but could not be read, and the caller must go on without one.
QCoro::Task<std::optional<QString>> GatewayService::resolveIngestToken()
{
    UserDefaults& defaults = *m_ingressPorts.defaults;
    const QString service = networking::CompanionIdentityStore::service;
    const QString account = kIngestTokenKey.toString();
    // A token an older version kept in the settings file moves into the keychain once.
    if (defaults.contains(account)) {
        // An empty result falls through to the keychain read below.
        const std::optional<QString> legacy = co_await TagInstall::storedIngestToken(defaults);
        if (legacy && !legacy->isEmpty())
            co_return legacy;
    }
    const keychain::StoredTokenRead stored = co_await keychain::readStoredToken(service, account);
    if (stored.token)
        co_return stored.token;
    // Minted only where no item is there: a locked keychain, or an item that is not a token,
    // may still hold the token every installed hook and worker sends.
    if (!stored.missing() && !stored.noKeychain()) {
        qCCritical(lcRuntime).noquote()
            << QStringLiteral("ingest token: the stored token could not be read (keyring code %1); it is left as it "
                              "is, and the gateway takes no token of its own until a start reads it")
                   .arg(stored.code);
        co_return std::nullopt;
    }
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    // The token is returned whether or not the write succeeded. If it was refused, the next launch
    // finds no item and mints a different one, so whoever holds this token is tied to this launch.
    const keychain::KeychainStatus kept = co_await keychain::writeItem(service, account, token.toUtf8());
    if (!kept.isSuccess())
        qCWarning(lcRuntime).noquote() << u"ingest token: keyring refused it, this launch keeps one in memory: "
                + kept.errorText;
    co_return token;
}

// Tells three outcomes apart: nothing stored, a map read, or something stored that cannot be used.
// The caller merges the first two and opens the map for writing; the last keeps the stored item
// from being overwritten.
QCoro::Task<GatewayService::StoredWorkerTokens> GatewayService::storedWorkerIngestTokens()
{
    using Reading = StoredWorkerTokens::Reading;
    UserDefaults& defaults = *m_ingressPorts.defaults;
    const QString key = kWorkerIngestTokensKey.toString();
    const QString service = networking::CompanionIdentityStore::service;
    std::optional<QHash<QString, QString>> map;
    // A map an older version kept in the settings file moves into the keychain once.
    if (defaults.contains(key)) {
        const QByteArray legacy = defaults.stringValue(key).toUtf8();
        const keychain::KeychainStatus moved = co_await keychain::writeItem(service, key, legacy);
        // The settings entry is removed only after the keychain has taken the map, so one copy
        // exists throughout. After a refusal the entry stays and the next start tries again.
        if (moved.isSuccess()) {
            defaults.remove(key);
            qCInfo(lcRuntime) << "worker ingest tokens: moved from the settings file into the keyring";
        } else {
            qCWarning(lcRuntime).noquote() << u"worker ingest tokens: could not move them into the keyring: "
                    + moved.errorText;
        }
        // Taken from the settings text itself, so the tokens hold for this launch even when the
        // move was refused.
        map = workerTokenMapOf(legacy);
    } else {
        const keychain::StoredTokenRead stored = co_await keychain::readStoredToken(service, key);
        if (stored.missing() || stored.noKeychain())
            co_return StoredWorkerTokens{Reading::none, {}};
        // An item that may be there but gave no answer is kept apart from a missing one, which was
        // returned above as `none`.
        if (!stored.answered) {
            qCCritical(lcRuntime).noquote()
                << QStringLiteral("worker ingest tokens: the stored map could not be read (keyring code %1); none is "
                                  "accepted and it is left as it is until a start reads it")
                       .arg(stored.code);
            co_return StoredWorkerTokens{Reading::unreadable, {}};
        }
        // An answer without a token leaves the map unset, and the check below treats it as
        // unreadable.
        if (stored.token)
            map = workerTokenMapOf(stored.token->toUtf8());
    }
    if (!map) {
        qCWarning(lcRuntime) << "worker ingest tokens: the stored map holds a value that is not text; none is "
                                "accepted this launch and it is left as it is";
        co_return StoredWorkerTokens{Reading::unreadable, {}};
    }
    co_return StoredWorkerTokens{Reading::read, std::move(*map)};
}

// Sets the gateway up completely before it listens: token, capability handler, worker lookup,
// callbacks, then the accepted tokens. Only then does it ask for a port and publish the addresses.
// Adoption comes last and runs in every case, with no gateway or a failed one too.
QCoro::Task<void> GatewayService::startIngestGateway()
{
    IngressPorts& ports = m_ingressPorts;
    UserDefaults& defaults = *ports.defaults;
    // The service can be destroyed during any `co_await` below, so this is tested before members
    // are touched again.
    QPointer<GatewayService> self(this);

    std::shared_ptr<IIngestGateway> gateway;
    if (ports.ingest->available()) {
        const std::optional<QString> token = co_await resolveIngestToken();
        if (!self)
            co_return;
        // Without its token the gateway refuses every request but those of the worker tokens.
        m_ingestToken = token.value_or(QString());
        gateway = ports.ingest->create(m_ingestToken, kIngestApprovalDeadline);
    }
    if (!gateway) {
        qCInfo(lcRuntime) << "ingest gateway: none in this build; workers outside this process cannot reach it";
    } else {
        // The wiring's function returns null when the stores are gone or their path fails; the
        // routes then stay empty and the gateway still starts.
        const std::shared_ptr<ICatalogMirror> catalog = ports.catalog ? ports.catalog() : nullptr;
        QList<ModelRoute> routes;
        if (catalog)
            routes = co_await catalog->modelRoutes();
        if (!self)
            co_return;
        m_capabilityService = std::make_shared<CapabilityService>(
            CapabilityService::Deps{.defaults = defaults, .routes = std::move(routes), .speech = ports.speech.shared()});
        // The handler holds the capability service weakly, so the gateway does not prolong its
        // life. A later start replaces the service, and a handler of the earlier gateway then
        // answers with the shutdown failure.
        gateway->setHostCapability(
            [service = std::weak_ptr<CapabilityService>(m_capabilityService)](
                QString body, CapabilityRequester requester) -> QCoro::Task<QString> {
                // The strong reference sits in the coroutine's frame and keeps the service alive
                // until the request is answered, even if a restart replaces it meanwhile. The
                // capture is read only here, before the first suspension.
                const std::shared_ptr<CapabilityService> alive = service.lock();
                if (!alive)
                    co_return CapabilityService::encodeResponse(
                        CapabilityResponse::failure(QStringLiteral("The companion is shutting down.")));
                co_return co_await alive->handleJSON(std::move(body), std::move(requester));
            });
        // The index is captured as its own shared pointer, so the lookup does not reach through
        // the service.
        gateway->setResolveWorkerID([index = ports.reattachIndex](const QString& name) -> std::optional<WorkerID> {
            if (!index)
                return std::nullopt;
            return index->lookup(name);
        });
        gateway->setCallbacks(ports.callbacks ? ports.callbacks() : IngestCallbacks{});

        const StoredWorkerTokens workerTokens = co_await storedWorkerIngestTokens();
        if (!self)
            co_return;
        // Tokens minted in this launch (before a sandbox switch's restart, say) stand beside
        // the stored ones; a name keeps its newest token alone.
        QHash<QString, QString> accepted = m_workerIngestTokens.get();
        using Reading = StoredWorkerTokens::Reading;
        if (workerTokens.reading != Reading::unreadable) {
            QSet<QString> namesMinted;
            for (const QString& name : accepted)
                namesMinted.insert(name);
            // With `t1: a` and `t2: b` stored and `t3: a` minted in this launch, the result is
            // `t3: a` and `t2: b`. The stored `t1` is left out because the name `a` already has a
            // newer token.
            for (auto entry = workerTokens.tokens.cbegin(); entry != workerTokens.tokens.cend(); ++entry)
                if (!namesMinted.contains(entry.value()))
                    accepted.insert(entry.key(), entry.value());
            m_workerTokensReading = workerTokens.reading;
        } else if (m_workerTokensReading != Reading::read && m_workerTokensReading != Reading::none) {
            // A map read by an earlier start of this launch is still what this one holds.
            m_workerTokensReading = Reading::unreadable;
        }
        // Set before the save below, which copies this map as soon as it is called; the other
        // order would write the minted tokens without the stored ones.
        m_workerIngestTokens.set(accepted);
        // A mint or a release waiting for the stored map is written now, beside it.
        if (m_workerTokensWanted && !m_workerTokensWriting)
            saveWorkerIngestTokens();
        // Accepted before the gateway listens, so a worker that reconnects the moment the port
        // opens is not refused.
        for (auto entry = accepted.cbegin(); entry != accepted.cend(); ++entry)
            gateway->acceptToken(entry.key(), IngestTokenGrant::worker(entry.value()));
        for (auto entry = m_capabilityTokens.cbegin(); entry != m_capabilityTokens.cend(); ++entry)
            gateway->acceptToken(entry.value(), IngestTokenGrant::capability(entry.key()));
        // From here on a mint or a release reaches this gateway directly.
        m_externalGateway.set(gateway);

        // The clamp comes before the narrowing cast: 70000 becomes 65535, where the cast alone
        // would wrap it to 4464. Zero, a negative number or no setting means no preferred port.
        const qint64 stored = std::clamp<qint64>(defaults.intValue(kIngestPortKey.toString(), 0), 0, 65535);
        const std::optional<quint16> preferred = stored > 0 ? std::optional<quint16>(quint16(stored)) : std::nullopt;
        const QString host = bindHost();
        std::optional<quint16> port;
        std::exception_ptr failure;
        try {
            port = co_await gateway->start(preferred, host);
        } catch (...) {
            // The exception is kept and handled afterwards, because a `catch` block cannot contain
            // `co_await`.
            failure = std::current_exception();
        }
        // The second try names no port, so a stored port that is taken does not keep the gateway
        // down.
        if (!port && self) {
            try {
                port = co_await gateway->start(std::nullopt, host);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (!self)
            co_return;
        if (port) {
            // A fallback port is not saved. If 5000 is stored but taken and the gateway gets 5001,
            // the setting stays 5000 and the next start tries it again, since workers from before
            // may still know that one.
            if (!preferred || *preferred == *port)
                defaults.setInt(kIngestPortKey.toString(), *port);
            const QString number = QString::number(*port);
            m_ingestEndpoint.set(u"ws://127.0.0.1:" + number);
            if (defaults.boolValue(kSandboxesEnabledKey.toString(), false)) {
                // This address appears in the status line alone; the URL is built from the name
                // the boxes use, which can differ from it.
                const QString address = sandboxAddress(defaults);
                // The URL a box is given names this computer as the box sees it.
                m_ingestHostURL.set(u"http://" + HostResources::sandboxHostForBoxes(defaults) + u':' + number);
                ports.status->setStatusMessage(u"Ingest gateway on " + address + u':' + number
                                               + u" (sandboxes enabled)");
            } else {
                ports.status->setStatusMessage(u"Ingest gateway on 127.0.0.1:" + number);
            }
        } else {
            // Tells the last exception caught, which is the second try's if that one threw.
            ports.status->setStatusMessage(u"Ingest gateway failed to start: " + describeFailure(failure));
        }
    }
    // The local shared pointer keeps the adoption owner alive while it is awaited. It comes after
    // the start because adopted sessions go through the published gateway, by way of
    // `gatewaySessions`.
    const std::shared_ptr<IAdoption> adoption = ports.adoption.shared();
    co_await adoption->startWorkerAdoption();
}

// The token maps are left alone, so the next start accepts the same worker and capability tokens
// and running workers need no new ones.
void GatewayService::stopIngestGateway()
{
    if (const std::shared_ptr<IIngestGateway> gateway = m_externalGateway.get()) {
        gateway->stop();
        qCInfo(lcRuntime) << "ingest gateway: stopped";
    }
    m_externalGateway.set(nullptr);
    m_ingestHostURL.set(std::nullopt);
    // The stopped gateway's loopback address leads nowhere either.
    m_ingestEndpoint.set(std::nullopt);
}

// Unlike the ingest gateway's stop, this also forgets the tokens, those of the image builds
// included.
void GatewayService::stopEgressProxy()
{
    if (const std::shared_ptr<IEgressProxy> proxy = m_egressProxy.get()) {
        proxy->stop();
        qCInfo(lcRuntime) << "egress proxy: stopped";
    }
    m_egressProxy.set(nullptr);
    m_egressProxyURL.set(std::nullopt);
    m_egressProxyTokens.set({});
    m_imageBuildTokens.clear();
}

// Called for each new proxy before it starts, so that its first decision is already logged. The
// handler may run on another thread, hence the lock and the queued call.
void GatewayService::setEgressAudit(IEgressProxy& proxy)
{
    // The line goes to the log channel; it holds no request content. A refusal is told on the
    // main thread as well, for the worker's audit trail.
    proxy.setOnAudit([guard = QPointer<GatewayService>(this),
                      builds = m_imageBuildRefusals](const EgressAuditEvent& event) {
        qCInfo(lcRuntime).noquote() << egressAuditLine(event);
        // Allowed requests end at the log line; the rest is for refusals.
        if (event.allowed)
            return;
        {
            // An image build's refusal is kept for its failure; it has no worker to tell.
            QMutexLocker lock(&builds->mutex);
            // A name found here belongs to an image build. Each host is listed once, so three
            // refusals of the same host leave one entry.
            if (const auto build = builds->hostsByBuild.find(event.workerName); build != builds->hostsByBuild.end()) {
                if (!build->contains(event.host))
                    build->append(event.host);
                return;
            }
        }
        // The lock has been released by now. The event is copied into the call, which runs later
        // in the service's own event loop; Qt drops it if the service is destroyed first, and the
        // guard is tested again on arrival.
        QMetaObject::invokeMethod(
            guard.get(),
            [guard, event] {
                if (guard && guard->m_ingressPorts.egressRefused)
                    guard->m_ingressPorts.egressRefused(event);
            },
            Qt::QueuedConnection);
    });
}

// A null proxy means there is none to be had, and a proxy without a port means its start failed,
// with the reason in `failure`. That is a reference into the caller's frame, so the caller must
// await this task and not let it run on by itself.
QCoro::Task<std::pair<std::shared_ptr<IEgressProxy>, std::optional<quint16>>> GatewayService::listeningEgressProxy(
    QString host, std::optional<quint16> preferred, std::exception_ptr& failure)
{
    QPointer<GatewayService> self(this);
    std::shared_ptr<IEgressProxy> proxy = m_ingressPorts.egress->create();
    if (!proxy)
        co_return std::pair{proxy, std::optional<quint16>()};
    setEgressAudit(*proxy);
    std::optional<quint16> port;
    try {
        port = co_await proxy->start(host, preferred);
    } catch (...) {
        failure = std::current_exception();
    }
    // A proxy whose start failed is not started again: a new one takes any free port.
    if (!port && preferred && self) {
        qCInfo(lcRuntime).noquote() << u"egress proxy: port " + QString::number(*preferred)
                                           + u" is taken; listening on a new one";
        proxy = m_ingressPorts.egress->create();
        if (proxy) {
            setEgressAudit(*proxy);
            try {
                port = co_await proxy->start(host, std::nullopt);
                // Clears the first try's exception, so a success on the new port does not come
                // back with an old failure.
                failure = nullptr;
            } catch (...) {
                failure = std::current_exception();
            }
        }
    }
    co_return std::pair{proxy, port};
}

QCoro::Task<void> GatewayService::startEgressProxy()
{
    IngressPorts& ports = m_ingressPorts;
    UserDefaults& defaults = *ports.defaults;
    QPointer<GatewayService> self(this);
    // The port of the last start first, as the ingest gateway keeps its own: a box that outlived
    // the program names it in its proxy variables.
    const qint64 stored = std::clamp<qint64>(defaults.intValue(kEgressPortKey.toString(), 0), 0, 65535);
    const std::optional<quint16> preferred = stored > 0 ? std::optional<quint16>(quint16(stored)) : std::nullopt;
    std::exception_ptr failure;
    const std::pair<std::shared_ptr<IEgressProxy>, std::optional<quint16>> listening =
        co_await listeningEgressProxy(bindHost(), preferred, failure);
    // Both references point into `listening`, which lives in this frame across the later wait.
    const std::shared_ptr<IEgressProxy>& proxy = listening.first;
    const std::optional<quint16>& port = listening.second;
    if (!self)
        co_return;
    if (!proxy) {
        qCInfo(lcRuntime) << "egress proxy: none in this build; sandboxed workers get no proxy";
        co_return;
    }
    m_egressProxy.set(proxy);
    if (!port) {
        ports.status->setStatusMessage(u"Egress proxy failed to start: " + describeFailure(failure));
        co_return;
    }
    // As with the ingest port, a fallback is not saved, so the next start asks for the old port
    // again.
    if (!preferred || *preferred == *port)
        defaults.setInt(kEgressPortKey.toString(), *port);
    // The URL carries the name a box reaches this computer by, which need not be the address the
    // proxy was told to listen on.
    const QString address = defaults.boolValue(kSandboxesEnabledKey.toString(), false)
        ? HostResources::sandboxHostForBoxes(defaults)
        : QStringLiteral("127.0.0.1");
    m_egressProxyURL.set(u"http://" + address + u':' + QString::number(*port));
    // Reached only with a proxy that listens, and after the proxy and its URL are set.
    co_await takeInKeptEgressGrants();
}

// The pointer is borrowed from the gateway, so use it at once and do not keep it across a wait or
// a stop. It is null with no gateway, or when the gateway offers no adopted sessions.
IAdoptedSessions* GatewayService::gatewaySessions() const
{
    const std::shared_ptr<IIngestGateway>& gateway = m_externalGateway.get();
    return gateway ? gateway->adoptedSessions() : nullptr;
}

// With no sessions to ask, the caller gets a rejection holding an ordinary `unavailable` error
// frame.
AdoptionOutcome GatewayService::adoptWorker(const QString& workerName, const RuntimeManifest& manifest,
                                            Downstream downstream)
{
    if (IAdoptedSessions* sessions = gatewaySessions())
        return sessions->adoptWorker(workerName, manifest, std::move(downstream));
    return AdoptionRejected{IngestServerFrame{
        IngestServerFrame::Error{QStringLiteral("unavailable"), QStringLiteral("The ingest gateway is not running.")}}};
}

// Without a gateway the frame goes nowhere and no reply is given.
std::optional<IngestServerFrame> GatewayService::ingestAdoptedFrame(const IngestClientFrame& frame,
                                                                    const AdoptedSession& session)
{
    if (IAdoptedSessions* sessions = gatewaySessions())
        return sessions->ingestAdoptedFrame(frame, session);
    return std::nullopt;
}

// Does nothing once the gateway is gone, so it can be called after a stop.
void GatewayService::releaseAdoptedSession(const AdoptedSession& session)
{
    if (IAdoptedSessions* sessions = gatewaySessions())
        sessions->releaseAdoptedSession(session);
}

} // namespace quillmar::runtime
