// The tokens workers reach the ingest gateway with (`GatewayService`).

#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"

#include "QuillmarCore/Keychain/Keychain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace quillmar::runtime {

namespace {

// Random UUID text, 36 characters of lower-case hex and hyphens. It carries nothing about the
// worker, so the token map is what ties it to a name.
QString newIngestWorkerToken()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

// The token is the key and the worker name the value, the shape `workerTokenMapOf` reads back. No
// tokens gives `{}`, which reads back as an empty map and not as a failure.
QByteArray ingestTokenMapJSON(const QHash<QString, QString>& tokens)
{
    QJsonObject object;
    for (auto entry = tokens.cbegin(); entry != tokens.cend(); ++entry)
        object.insert(entry.key(), entry.value());
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

// Any state other than `none` or `read` holds writes back, since a save replaces the whole stored
// item.
bool GatewayService::workerTokensWritable() const
{
    using Reading = StoredWorkerTokens::Reading;
    return m_workerTokensReading == Reading::none || m_workerTokensReading == Reading::read;
}

// The binding is tested first, so an unbound port is not called through.
bool GatewayService::ingestAvailable() const
{
    return m_ingressPorts.ingest.isBound() && m_ingressPorts.ingest->available();
}

// The token counts from the moment it is in the map. With a gateway up it is accepted at once;
// before a start, `startIngestGateway` accepts it from the map. The keychain write runs behind and
// its outcome does not change what is returned.
std::optional<QString> GatewayService::mintIngestToken(const QString& workerName)
{
    if (!ingestAvailable())
        return std::nullopt;
    const std::shared_ptr<IIngestGateway> gateway = m_externalGateway.get();
    // A name whose worker is connected keeps its token: a second worker of that name would
    // otherwise take over its session and launch notes.
    if (gateway && gateway->hasLiveSession(workerName)) {
        qCWarning(lcRuntime).noquote() << u"ingest token: " + loggable(workerName)
                + u" has a live session at the gateway; no second token is made for it";
        return std::nullopt;
    }
    const QString token = newIngestWorkerToken();
    QHash<QString, QString> tokens = m_workerIngestTokens.get();
    // One live token per name: the earlier one is refused from now on.
    for (auto entry = tokens.begin(); entry != tokens.end();) {
        // The map is keyed by token, so finding a name's tokens takes a walk over all entries.
        // `erase` hands back the next entry, which is why only the other branch steps on.
        if (entry.value() == workerName) {
            if (gateway)
                gateway->revokeToken(entry.key());
            entry = tokens.erase(entry);
        } else {
            ++entry;
        }
    }
    tokens.insert(token, workerName);
    m_workerIngestTokens.set(std::move(tokens));
    if (gateway)
        gateway->acceptToken(token, IngestTokenGrant::worker(workerName));
    saveWorkerIngestTokens();
    return token;
}

// Unlike the ingest token this one is kept in memory alone, by worker name, and a live session
// does not stop a new one.
std::optional<QString> GatewayService::mintCapabilityToken(const QString& workerName)
{
    if (!ingestAvailable())
        return std::nullopt;
    const std::shared_ptr<IIngestGateway> gateway = m_externalGateway.get();
    const QString token = newIngestWorkerToken();
    // Revoked before the insert below overwrites the entry, as the old token's text is gone after
    // that.
    if (const auto earlier = m_capabilityTokens.constFind(workerName); earlier != m_capabilityTokens.cend() && gateway)
        gateway->revokeToken(*earlier);
    m_capabilityTokens.insert(workerName, token);
    if (gateway)
        gateway->acceptToken(token, IngestTokenGrant::capability(workerName));
    return token;
}

// Drops both kinds of token. The capability token goes first because a worker without an ingest
// token leaves early further down.
void GatewayService::releaseIngestToken(const QString& workerName)
{
    const std::shared_ptr<IIngestGateway> gateway = m_externalGateway.get();
    if (const auto capability = m_capabilityTokens.constFind(workerName); capability != m_capabilityTokens.cend()) {
        if (gateway)
            gateway->revokeToken(*capability);
        m_capabilityTokens.erase(capability);
    }
    QHash<QString, QString> tokens = m_workerIngestTokens.get();
    bool released = false;
    for (auto entry = tokens.begin(); entry != tokens.end();) {
        if (entry.value() == workerName) {
            if (gateway)
                gateway->revokeToken(entry.key());
            entry = tokens.erase(entry);
            released = true;
        } else {
            ++entry;
        }
    }
    if (!released)
        return;
    m_workerIngestTokens.set(std::move(tokens));
    saveWorkerIngestTokens();
}

void GatewayService::saveWorkerIngestTokens()
{
    // Set before either early return, so that a later start or the write already running picks the
    // change up.
    m_workerTokensWanted = true;
    // Never over a map that was not read: written once a start has read it.
    if (!workerTokensWritable())
        return;
    if (m_workerTokensWriting)
        return;
    // Set before the call, since the coroutine runs at once up to its first suspension.
    m_workerTokensWriting = true;
    // Runs on by itself; it holds this weakly.
    auto writing = writeWorkerIngestTokens(QPointer<GatewayService>(this));
}

QCoro::Task<void> GatewayService::writeWorkerIngestTokens(QPointer<GatewayService> self)
{
    const QString service = networking::CompanionIdentityStore::service;
    const QString account = kWorkerIngestTokensKey.toString();
    while (self && self->m_workerTokensWanted && self->workerTokensWritable()) {
        // Cleared before the map is copied: a change during the write sets it again and brings one
        // more round. Two mints during one write thus cost one further write holding both.
        self->m_workerTokensWanted = false;
        const QByteArray json = ingestTokenMapJSON(self->m_workerIngestTokens.get());
        const keychain::KeychainStatus written = co_await keychain::writeItem(service, account, json);
        if (!self)
            co_return;
        if (!written.isSuccess() && !self->m_workerTokensRefusalLogged) {
            self->m_workerTokensRefusalLogged = true;
            qCWarning(lcRuntime).noquote()
                << u"worker ingest tokens: the keyring refused them; they hold for this launch only: "
                       + written.errorText;
        }
    }
    if (self)
        self->m_workerTokensWriting = false;
}

} // namespace quillmar::runtime
