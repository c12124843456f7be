#pragma once
// Cloud machines that can become runtime hosts: a built-in list of five providers with a
// suggested machine and the steps to rent one by hand, and the request to create a box at a
// provider automatically. The request carries the provider's credentials: it has no text
// form and is never logged.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar {

struct CloudProviderInfo {
    QString id; // lower case
    QString name;
    QString symbol;
    QString product;
    QString pick;  // the suggested machine type
    QString price; // display text
    QString note;
    QString sshUser;
    QString consoleURL; // always https
    QStringList setupSteps;

    QUILLMAR_RECORD_FIELDS(CloudProviderInfo, id, name, symbol, product, pick, price, note, sshUser, consoleURL,
                           setupSteps)
};

class CloudCatalog {
public:
    CloudCatalog() = delete;

    // Hetzner, Google Cloud, AWS, DigitalOcean and Azure, in that order.
    [[nodiscard]] static const QList<CloudProviderInfo>& providers();
    // Exact, case-sensitive id match.
    [[nodiscard]] static std::optional<CloudProviderInfo> provider(QStringView id);
};

struct CloudServerRequest {
    QString providerID; // "hetzner" and "aws" are acted on
    QString apiToken;   // the Hetzner API token, or the AWS access key ID
    std::optional<QString> apiSecret;
    std::optional<QString> sessionToken;
    std::optional<QString> serverName;
    std::optional<QString> region;
    std::optional<QString> size;

    // Credentials without surrounding whitespace and newlines; the fields stay as sent.
    [[nodiscard]] QString trimmedAPIToken() const;
    // None when absent or nothing but whitespace.
    [[nodiscard]] std::optional<QString> trimmedAPISecret() const;
    [[nodiscard]] std::optional<QString> trimmedSessionToken() const;
    // The server name (when present and not empty) or `fallback`, lower-cased, with every
    // run of characters that are neither letters nor numbers turned into one "-", trimmed of
    // "-", at most 48 characters; "quillmar-runtime" when nothing is left.
    [[nodiscard]] QString resolvedServerName(const QString& fallback) const;

    void encode(JsonObjectWriter& out) const;
    // "providerID" and "apiToken" are required; the others may be missing or null.
    static CloudServerRequest decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(CloudServerRequest, providerID, apiToken, apiSecret, sessionToken, serverName, region,
                           size)
};

} // namespace quillmar
