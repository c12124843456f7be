/*
 * Holds a fixed table of rentable cloud machines and prepares the fields of a request to create
 * one. The table is built from literals on first use and then shared by every caller; a lookup
 * scans it in order and hands back a copy of the entry. A request keeps its credentials and names
 * exactly as they arrived. Cleaning happens in separate accessors, so code that talks to a
 * provider has to read the trimmed and resolved values, while encode and decode carry the raw
 * ones.
 */
#include "models/Runtime/CloudCatalog.h"

#include "models/Coding/Text.h"

namespace quillmar {

namespace {

constexpr qsizetype kServerNameLength = 48;

// Turns one row of literals into a record. Eight parameters share one pointer type, so two swapped
// arguments still compile and simply show up in the wrong field; keep the order of the calls in
// step with this list. The symbol is not a parameter: it is filled in here as "cloud" for each
// entry, between name and product, because the aggregate is initialised in field order.
CloudProviderInfo builtInProvider(const char16_t* id, const char16_t* name, const char16_t* product, const char16_t* pick,
                           const char16_t* price, const char16_t* note, const char16_t* sshUser,
                           const char16_t* consoleURL, std::initializer_list<QString> steps)
{
    return CloudProviderInfo{QString::fromUtf16(id),    QString::fromUtf16(name),    QStringLiteral("cloud"),
                             QString::fromUtf16(product), QString::fromUtf16(pick),  QString::fromUtf16(price),
                             QString::fromUtf16(note),  QString::fromUtf16(sshUser), QString::fromUtf16(consoleURL),
                             QStringList(steps)};
}

// Ids are what provider() compares, so changing one breaks lookups by the old text. Price, pick
// and sshUser are wording for people: the gcp and azure entries hold a phrase in sshUser, such as
// "the username you set (e.g. azureuser)", so the field cannot be used as a login name without
// checking. The setup steps are shown in list order and follow the provider's console from sign-in
// to copying the public address.
QList<CloudProviderInfo> builtInProviders()
{
    return {
        builtInProvider(u"hetzner", u"Hetzner", u"Cloud", u"CX22 \u00b7 2 vCPU / 4 GB", u"~$5/mo",
                 u"Cheapest \u2014 4 GB RAM + 40 GB disk included.", u"root", u"https://console.hetzner.cloud",
                 {QStringLiteral("Sign in at console.hetzner.cloud and open a Project."),
                  QStringLiteral("Click Add Server."),
                  QStringLiteral("Image \u2192 Ubuntu 24.04; Type \u2192 CX22."),
                  QStringLiteral("SSH keys \u2192 Add SSH key \u2192 paste your public key."),
                  QStringLiteral("Name it, then Create & Buy now."),
                  QStringLiteral("Copy the server's Public IPv4.")}),
        builtInProvider(u"gcp", u"Google Cloud", u"Compute Engine", u"e2-small \u00b7 2 vCPU / 2 GB", u"~$12/mo",
                 u"Has a perpetual always-free e2-micro tier.", u"the name before \u201c:\u201d in your key",
                 u"https://console.cloud.google.com/compute",
                 {QStringLiteral("Sign in at console.cloud.google.com; pick a project (enable billing)."),
                  QStringLiteral("Compute Engine \u2192 VM instances \u2192 Create instance."),
                  QStringLiteral("Machine type \u2192 e2-small; OS \u2192 Ubuntu 24.04."),
                  QStringLiteral("Security \u2192 Manage access \u2192 add your SSH key (user:ssh-ed25519 \u2026)."),
                  QStringLiteral("Click Create."),
                  QStringLiteral("Copy the External IP.")}),
        builtInProvider(u"aws", u"AWS", u"EC2 \u00b7 Lightsail", u"t4g.small (ARM) \u00b7 2 vCPU / 2 GB",
                 u"~$14/mo \u00b7 Lightsail $7", u"Deepest ecosystem; Lightsail = flat pricing.", u"ubuntu",
                 u"https://console.aws.amazon.com/ec2",
                 {QStringLiteral("Sign in, open EC2, pick your region."),
                  QStringLiteral("Launch instance \u2192 name it."),
                  QStringLiteral("AMI \u2192 Ubuntu 24.04; Instance type \u2192 t4g.small."),
                  QStringLiteral("Key pair \u2192 Create new key pair \u2192 download the .pem."),
                  QStringLiteral("Keep \u201cAllow SSH traffic\u201d checked \u2192 Launch instance."),
                  QStringLiteral("Open Instances \u2192 copy the Public IPv4.")}),
        builtInProvider(u"digitalocean", u"DigitalOcean", u"Droplets", u"Basic \u00b7 2 vCPU / 2 GB", u"~$18/mo",
                 u"Cleanest UX; $200 / 60-day trial credit.", u"root", u"https://cloud.digitalocean.com/droplets",
                 {QStringLiteral("Sign in at cloud.digitalocean.com."),
                  QStringLiteral("Create \u2192 Droplets."),
                  QStringLiteral("Image \u2192 Ubuntu 24.04; Size \u2192 Basic 2 GB."),
                  QStringLiteral("Authentication \u2192 SSH Key \u2192 New SSH Key \u2192 paste your key."),
                  QStringLiteral("Create Droplet."),
                  QStringLiteral("Copy the Droplet's public IPv4.")}),
        builtInProvider(u"azure", u"Azure", u"Virtual Machines", u"B2s \u00b7 2 vCPU / 4 GB", u"~$30/mo",
                 u"Best if you're already in Microsoft / Entra.", u"the username you set (e.g. azureuser)",
                 u"https://portal.azure.com",
                 {QStringLiteral("Sign in at portal.azure.com \u2192 Virtual machines \u2192 Create."),
                  QStringLiteral("Pick a Resource group, name the VM, choose a Region."),
                  QStringLiteral("Image \u2192 Ubuntu 24.04; Size \u2192 B2s."),
                  QStringLiteral("Authentication \u2192 SSH public key; set a Username + your key."),
                  QStringLiteral("Allow inbound SSH (22) \u2192 Review + create \u2192 Create."),
                  QStringLiteral("Open the VM \u2192 copy the Public IP address.")}),
    };
}

} // namespace

const QList<CloudProviderInfo>& CloudCatalog::providers()
{
    // A function-local static is initialised once, on the first call, even when several threads
    // arrive together. The list is const and lives until the program ends, so the returned
    // reference can be kept.
    static const QList<CloudProviderInfo> list = builtInProviders();
    return list;
}

std::optional<CloudProviderInfo> CloudCatalog::provider(QStringView id)
{
    // A linear scan is enough for a handful of entries. "AWS" finds nothing because ids are stored
    // in lower case, and an unknown id gives an empty result rather than a default provider.
    for (const CloudProviderInfo& info : providers())
        if (info.id == id)
            return info;
    return std::nullopt;
}

// Unlike the two optional credentials below, this returns a plain string: a token made only of
// whitespace comes back empty, not absent, so callers have to test for emptiness.
QString CloudServerRequest::trimmedAPIToken() const
{
    return text::trimmed(apiToken);
}

std::optional<QString> CloudServerRequest::trimmedAPISecret() const
{
    return text::trimmedUnlessBlank(apiSecret);
}

std::optional<QString> CloudServerRequest::trimmedSessionToken() const
{
    return text::trimmedUnlessBlank(sessionToken);
}

QString CloudServerRequest::resolvedServerName(const QString& fallback) const
{
    // Only an absent or empty name selects the fallback. A name of three spaces is not empty, so
    // it goes to the slug step, leaves nothing there and ends as "quillmar-runtime" instead of the
    // fallback. For an ordinary name, "My Box #2" becomes "my-box-2".
    const QString& start = serverName && !serverName->isEmpty() ? *serverName : fallback;
    return text::slug(start, kServerNameLength, QStringLiteral("quillmar-runtime"));
}

// The token, secret and session token go out in clear and untrimmed, so the resulting JSON is as
// sensitive as the request itself.
void CloudServerRequest::encode(JsonObjectWriter& out) const
{
    out.write(u"providerID", providerID);
    out.write(u"apiToken", apiToken);
    out.write(u"apiSecret", apiSecret);
    out.write(u"sessionToken", sessionToken);
    out.write(u"serverName", serverName);
    out.write(u"region", region);
    out.write(u"size", size);
}

CloudServerRequest CloudServerRequest::decode(const JsonObjectReader& in)
{
    // The values are matched to fields by position. The five optional strings have the same type,
    // so a new or moved field must be placed here in declaration order or values land in the wrong
    // member without a compile error.
    return CloudServerRequest{in.required<QString>(u"providerID"), in.required<QString>(u"apiToken"),
                              in.optional<QString>(u"apiSecret"),  in.optional<QString>(u"sessionToken"),
                              in.optional<QString>(u"serverName"), in.optional<QString>(u"region"),
                              in.optional<QString>(u"size")};
}

} // namespace quillmar
