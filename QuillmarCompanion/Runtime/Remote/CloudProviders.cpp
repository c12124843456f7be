// The provider clients of cloud boxes: from a request's credentials, from those stored after
// a creation, and for a creation, admitting SSH from this computer's /32 alone.

#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "adapters/Cloud/AWSEC2Client.h"
#include "adapters/Cloud/HetznerCloudClient.h"
#include "adapters/Cloud/PublicAddressLookup.h"
#include "QuillmarCore/Reachability/IPv4CIDR.h"

#include "models/Foundation/Error.h"
#include "models/Foundation/UserDefaults.h"

#include <QPointer>

namespace quillmar::runtime {

namespace {

const QString kAWSProvider = QStringLiteral("aws");
const QString kHetznerProvider = QStringLiteral("hetzner");

// A stored credential trimmed; none when it is missing or blank.
std::optional<QString> storedCloudSecret(const QMap<QString, QString>& stored, QStringView name)
{
    // value() gives an empty string for a missing name, so missing, empty and all-blank entries
    // end in the same check.
    const QString trimmed = stored.value(name.toString()).trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

} // namespace

QString providerDisplayName(QStringView providerID)
{
    // AWS is an abbreviation and needs its own case; other IDs get a capital first letter, so
    // "hetzner" becomes "Hetzner".
    if (providerID == u"aws")
        return QStringLiteral("AWS");
    // Taking the first character requires at least one, so an empty ID must leave here.
    if (providerID.isEmpty())
        return {};
    return providerID.first(1).toString().toUpper() + providerID.sliced(1);
}

QUrl RemoteCloudService::publicAddressEndpoint() const
{
    const QString configured = m_deps.basics.defaults.stringValue(kPublicAddressEndpointKey.toString()).trimmed();
    // Strict mode leaves a malformed setting as an invalid URL instead of repairing it, and
    // publicAddress then refuses it. A blank setting means the default.
    return QUrl(configured.isEmpty() ? kDefaultPublicAddressEndpoint.toString() : configured, QUrl::StrictMode);
}

std::optional<QUrl> RemoteCloudService::ec2Endpoint() const
{
    const QString configured = m_deps.basics.defaults.stringValue(kEC2EndpointKey.toString()).trimmed();
    // A blank setting gives no value instead of a default address, which leaves the choice of
    // endpoint to the EC2 client.
    if (configured.isEmpty())
        return std::nullopt;
    return QUrl(configured, QUrl::StrictMode);
}

QUrl RemoteCloudService::hetznerAPIBase() const
{
    const QString configured = m_deps.basics.defaults.stringValue(kHetznerAPIBaseKey.toString()).trimmed();
    if (configured.isEmpty())
        return cloud::HetznerCloudClient::defaultBaseURL();
    return QUrl(configured, QUrl::StrictMode);
}

std::shared_ptr<const cloud::CloudHostProvider>
RemoteCloudService::cloudHostProvider(const CloudServerRequest& request,
                                      const std::optional<QString>& sshSourceCIDR) const
{
    // A source range is only ever one host.
    std::optional<QString> source;
    // Both tests are needed for the exact form "address/32": a range such as a /24 is dropped, and
    // so is a bare address without a suffix. A dropped source does not fail the call; the client
    // is built without one.
    if (sshSourceCIDR && reachability::IPv4CIDR::isSingleAddress(*sshSourceCIDR) && sshSourceCIDR->endsWith(u"/32"))
        source = sshSourceCIDR;
    // The Hetzner client receives a pointer to the service's clock and does not own it, so that
    // clock must outlive the client.
    if (request.providerID == kHetznerProvider)
        return std::make_shared<cloud::HetznerCloudClient>(request.trimmedAPIToken(), source, hetznerAPIBase(),
                                                           cloud::HetznerCloudClient::Performer{}, &m_deps.basics.clock);
    if (request.providerID == kAWSProvider) {
        // AWS needs a secret besides the key ID; without it there is no client, and callers must
        // test for null. The session token is passed on as it is, present or not.
        const std::optional<QString> secret = request.trimmedAPISecret();
        if (!secret)
            return nullptr;
        cloud::AWSCredentials credentials{request.trimmedAPIToken(), *secret, request.trimmedSessionToken()};
        return std::make_shared<cloud::AWSEC2Client>(std::move(credentials), cloud::AWSEC2Client::Performer{},
                                                     ec2Endpoint(), source.value_or(QString()));
    }
    return nullptr;
}

// Reads the stored credentials and hands them to the overload above as a request, so both sources
// build clients in one way. Unreadable or incomplete credentials, an unknown provider and a
// destroyed service all give null, and callers treat these alike.
QCoro::Task<std::shared_ptr<const cloud::CloudHostProvider>> RemoteCloudService::cloudHostProvider(QString providerID)
{
    const QPointer<RemoteCloudService> self(this);
    const std::shared_ptr<ICredentialVault> vault = m_deps.vault.shared();
    QMap<QString, QString> stored;
    try {
        stored = co_await vault->cloudProviderEnvironment(providerID);
    } catch (const std::exception& error) {
        // The reason only: a keychain failure never carries the secret.
        qCWarning(lcRuntime).noquote() << u"cloud: the stored credentials could not be read: " + messageOf(error);
        co_return std::shared_ptr<const cloud::CloudHostProvider>{};
    }
    if (!self)
        co_return std::shared_ptr<const cloud::CloudHostProvider>{};
    CloudServerRequest request;
    request.providerID = providerID;
    if (providerID == kHetznerProvider) {
        const std::optional<QString> token = storedCloudSecret(stored, CloudCredentialNames::kHetznerToken);
        if (!token)
            co_return std::shared_ptr<const cloud::CloudHostProvider>{};
        request.apiToken = *token;
    } else if (providerID == kAWSProvider) {
        const std::optional<QString> keyID = storedCloudSecret(stored, CloudCredentialNames::kAWSAccessKeyID);
        const std::optional<QString> secret = storedCloudSecret(stored, CloudCredentialNames::kAWSSecretAccessKey);
        // The key ID and the secret are useful only as a pair, so one without the other counts as
        // no credentials. The session token may be missing.
        if (!keyID || !secret)
            co_return std::shared_ptr<const cloud::CloudHostProvider>{};
        request.apiToken = *keyID;
        request.apiSecret = secret;
        request.sessionToken = storedCloudSecret(stored, CloudCredentialNames::kAWSSessionToken);
    } else {
        co_return std::shared_ptr<const cloud::CloudHostProvider>{};
    }
    // No source range is given, because these clients serve existing boxes; reopening passes its
    // own /32 to the doorman.
    co_return cloudHostProvider(request);
}

QCoro::Task<std::optional<QString>> RemoteCloudService::publicAddress()
{
    const QUrl endpoint = publicAddressEndpoint();
    // Catches a malformed or hostless setting before a request is made. The caller sees the same
    // empty answer as for a failed lookup.
    if (!endpoint.isValid() || endpoint.host().isEmpty())
        co_return std::nullopt;
    const cloud::PublicAddressLookup lookup{endpoint, {}, kAddressLookupTimeout};
    co_return co_await lookup.currentIPv4();
}

QCoro::Task<RemoteCloudService::CreationClient> RemoteCloudService::creationClient(CloudServerRequest request)
{
    const QPointer<RemoteCloudService> self(this);
    // The address comes first because the client is to admit SSH from it alone. No creation client
    // is built without one.
    const std::optional<QString> address = co_await publicAddress();
    if (!self)
        co_return CreationClient{};
    // A null client with a sentence means the address is unknown. A null client without one means
    // the service is gone or the credentials gave no client, so callers can tell the first case
    // apart.
    if (!address)
        co_return CreationClient{nullptr, kNoPublicAddress.toString()};
    std::shared_ptr<const cloud::CloudHostProvider> client = cloudHostProvider(request, *address + u"/32");
    if (!client)
        co_return CreationClient{};
    co_return CreationClient{std::move(client), {}};
}

} // namespace quillmar::runtime
