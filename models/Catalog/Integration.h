#pragma once
// An outside service that workers and jobs use (a database, a payment provider, a mail or
// messaging service, …), described by the credential variables it needs. Integrations
// arrive only with the downloaded catalog; contracts and solutions name them by id.
// Records name variables, never values.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar {

// The group an integration is listed under. Coded as its display title, which is also its
// id; a title that matches no case reads as `comms`, the catch-all.
enum class IntegrationCategory { auth, database, cloud, email, payments, ai, storage, search, dataSources, analytics, comms };
constexpr auto quillmarRawValues(IntegrationCategory)
{
    return rawValueList(u"Auth", u"Databases", u"Cloud & Deploy", u"Email", u"Payments", u"AI & LLMs", u"Storage",
                        u"Search & Vector", u"Data Sources", u"Analytics & Monitoring", u"Comms & Data");
}
constexpr IntegrationCategory quillmarUnknownCase(IntegrationCategory) { return IntegrationCategory::comms; }

namespace integration_category {
// The display title, which is the category's identity.
[[nodiscard]] QString id(IntegrationCategory category);
[[nodiscard]] QString symbol(IntegrationCategory category);
// None for a text that matches no title exactly.
[[nodiscard]] std::optional<IntegrationCategory> fromRawValue(QStringView text);
} // namespace integration_category

// How an integration is connected: the user enters the values, or signs in.
enum class IntegrationAuth { apiKey, oauth };
constexpr auto quillmarRawValues(IntegrationAuth) { return rawValueList(u"api_key", u"oauth"); }

// One credential variable of an integration, with the input the user fills it in.
struct IntegrationField {
    QString envVar;
    QString label;
    QString placeholder;
    // A key or token, as opposed to plain configuration such as an account id or a region.
    bool secret = true;
    // The integration works without it; the other fields are the required ones.
    bool optional = false;

    void encode(JsonObjectWriter& out) const;
    static IntegrationField decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(IntegrationField, envVar, label, placeholder, secret, optional)
};

struct OAuthProviderInfo {
    QString issuer;
    std::optional<QString> authorizationEndpoint;
    std::optional<QString> tokenEndpoint;
    QStringList scopes;
    std::optional<QString> clientID;
    // Where the access token obtained at sign-in is kept and handed to workers.
    std::optional<QString> tokenEnvVar;

    void encode(JsonObjectWriter& out) const;
    static OAuthProviderInfo decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(OAuthProviderInfo, issuer, authorizationEndpoint, tokenEndpoint, scopes, clientID,
                           tokenEnvVar)
};

struct Integration {
    QString id;
    QString name;
    IntegrationCategory category = IntegrationCategory::comms;
    QString blurb;
    // In display order.
    QList<IntegrationField> fields;
    // The provider's page that says where to get the values.
    QString helpURL;
    IntegrationAuth auth = IntegrationAuth::apiKey;
    std::optional<OAuthProviderInfo> oauth;

    [[nodiscard]] QString symbol() const { return integration_category::symbol(category); }
    [[nodiscard]] QList<IntegrationField> requiredFields() const;
    // The variables of the required fields, in field order.
    [[nodiscard]] QStringList requiredEnvVars() const;
    // The variable of every field, in field order.
    [[nodiscard]] QStringList envVars() const;
    [[nodiscard]] bool usesOAuth() const { return auth == IntegrationAuth::oauth && oauth.has_value(); }
    // The variable that receives an OAuth integration's access token.
    [[nodiscard]] std::optional<QString> oauthTokenEnvVar() const;

    void encode(JsonObjectWriter& out) const;
    static Integration decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS_AS_RECORD_FIELDS(Integration, id, name, category, blurb, fields, helpURL, auth, oauth)
};

} // namespace quillmar
