/*
 * Turns catalog integrations, their credential fields and their sign-in details into JSON and
 * back, and works out which credential variables an integration uses. The decoders treat the
 * identifying members as required and give the others a fallback or leave them unset, so a sparse
 * catalog entry still yields a usable record. The variable queries walk the field list in its
 * stored order, and oauthTokenEnvVar() builds on them to find a home for an access token. Nothing
 * here is cached, so changes to the fields show in the next call.
 */
#include "models/Catalog/Integration.h"


namespace quillmar {

// ---------------------------------------------------------------------------------------
// IntegrationCategory

QString integration_category::id(IntegrationCategory category)
{
    // The title doubles as id and JSON value, so rewording one changes all three: cloud yields
    // "Cloud & Deploy".
    return rawValue(category);
}

QString integration_category::symbol(IntegrationCategory category)
{
    // There is no default label, which lets a compiler that checks enum switches point out a
    // category added without a symbol.
    switch (category) {
    case IntegrationCategory::auth:
        return QStringLiteral("person.badge.key.fill");
    case IntegrationCategory::database:
        return QStringLiteral("cylinder.split.1x2.fill");
    case IntegrationCategory::cloud:
        return QStringLiteral("cloud.fill");
    case IntegrationCategory::email:
        return QStringLiteral("envelope.fill");
    case IntegrationCategory::payments:
        return QStringLiteral("creditcard.fill");
    case IntegrationCategory::ai:
        return QStringLiteral("sparkles");
    case IntegrationCategory::storage:
        return QStringLiteral("externaldrive.fill");
    case IntegrationCategory::search:
        return QStringLiteral("magnifyingglass");
    case IntegrationCategory::dataSources:
        return QStringLiteral("tray.and.arrow.down.fill");
    case IntegrationCategory::analytics:
        return QStringLiteral("chart.line.uptrend.xyaxis");
    case IntegrationCategory::comms:
        // Leaves the switch for the shared return below, which also gives a value outside the enum
        // the catch-all symbol.
        break;
    }
    return QStringLiteral("bubble.left.and.text.bubble.right.fill");
}

std::optional<IntegrationCategory> integration_category::fromRawValue(QStringView text)
{
    // No fallback applies here, so a caller can tell an unknown title from the real catch-all:
    // "Comms & Data" gives comms, while "Comms" gives none.
    return enumFromRawValue<IntegrationCategory>(text);
}

// ---------------------------------------------------------------------------------------
// IntegrationField

void IntegrationField::encode(JsonObjectWriter& out) const
{
    out.write(u"envVar", envVar);
    out.write(u"label", label);
    out.write(u"placeholder", placeholder);
    out.write(u"secret", secret);
    out.write(u"optional", optional);
}

IntegrationField IntegrationField::decode(const JsonObjectReader& in)
{
    IntegrationField field;
    field.envVar = in.required<QString>(u"envVar");
    // The variable name stands in for a missing label, so envVar must be read first. An entry with
    // just envVar "API_KEY" is labelled "API_KEY".
    field.label = in.defaulted<QString>(u"label", field.envVar);
    field.placeholder = in.defaulted<QString>(u"placeholder", {});
    // A field that does not say counts as secret; plain configuration has to state false
    // explicitly. This matches the default in the struct.
    field.secret = in.defaulted<bool>(u"secret", true);
    field.optional = in.defaulted<bool>(u"optional", false);
    return field;
}


// ---------------------------------------------------------------------------------------
// OAuthProviderInfo

void OAuthProviderInfo::encode(JsonObjectWriter& out) const
{
    out.write(u"issuer", issuer);
    out.write(u"authorizationEndpoint", authorizationEndpoint);
    out.write(u"tokenEndpoint", tokenEndpoint);
    out.write(u"scopes", scopes);
    out.write(u"clientID", clientID);
    out.write(u"tokenEnvVar", tokenEnvVar);
}

OAuthProviderInfo OAuthProviderInfo::decode(const JsonObjectReader& in)
{
    OAuthProviderInfo info;
    // The issuer is the one member a provider must name; absent endpoints, client id and token
    // variable stay unset rather than becoming empty text.
    info.issuer = in.required<QString>(u"issuer");
    info.authorizationEndpoint = in.optional<QString>(u"authorizationEndpoint");
    info.tokenEndpoint = in.optional<QString>(u"tokenEndpoint");
    info.scopes = in.defaulted<QStringList>(u"scopes", {});
    info.clientID = in.optional<QString>(u"clientID");
    info.tokenEnvVar = in.optional<QString>(u"tokenEnvVar");
    return info;
}


// ---------------------------------------------------------------------------------------
// Integration

QList<IntegrationField> Integration::requiredFields() const
{
    QList<IntegrationField> required;
    for (const IntegrationField& field : fields) {
        if (!field.optional)
            required.append(field);
    }
    return required;
}

// Applies the same filter as requiredFields() without copying whole records, so a change to what
// counts as required belongs in both. Fields A, B (optional) and C give A, C.
QStringList Integration::requiredEnvVars() const
{
    QStringList names;
    for (const IntegrationField& field : fields) {
        if (!field.optional)
            names.append(field.envVar);
    }
    return names;
}

QStringList Integration::envVars() const
{
    // Optional fields are included, and a variable named by two fields appears twice.
    QStringList names;
    for (const IntegrationField& field : fields)
        names.append(field.envVar);
    return names;
}

std::optional<QString> Integration::oauthTokenEnvVar() const
{
    // usesOAuth() also proves that the oauth record is present, which the dereferences below rely
    // on.
    if (!usesOAuth())
        return std::nullopt;
    // A variable named by the provider record wins; an empty name counts as not named.
    if (oauth->tokenEnvVar && !oauth->tokenEnvVar->isEmpty())
        return oauth->tokenEnvVar;
    // Otherwise the first required field receives the token, then the first field of any kind.
    // With REGION (optional) before TOKEN (required) the result is TOKEN; if both are optional it
    // is REGION.
    const QList<IntegrationField> required = requiredFields();
    if (!required.isEmpty())
        return required.first().envVar;
    if (!fields.isEmpty())
        return fields.first().envVar;
    return std::nullopt;
}

void Integration::encode(JsonObjectWriter& out) const
{
    // These keys must stay the same as those decode() reads, or a written integration would not
    // read back equal.
    out.write(u"id", id);
    out.write(u"name", name);
    out.write(u"category", category);
    out.write(u"blurb", blurb);
    out.write(u"fields", fields);
    out.write(u"helpURL", helpURL);
    out.write(u"auth", auth);
    out.write(u"oauth", oauth);
}

Integration Integration::decode(const JsonObjectReader& in)
{
    Integration integration;
    integration.id = in.required<QString>(u"id");
    integration.name = in.required<QString>(u"name");
    integration.category = in.enumeration<IntegrationCategory>(u"category", IntegrationCategory::comms);
    integration.blurb = in.defaulted<QString>(u"blurb", {});
    integration.fields = in.defaulted<QList<IntegrationField>>(u"fields", {});
    integration.helpURL = in.defaulted<QString>(u"helpURL", {});
    // An entry without this member counts as apiKey, so an oauth record alone does not make
    // usesOAuth() true; the entry must also say "oauth".
    integration.auth = in.defaulted<IntegrationAuth>(u"auth", IntegrationAuth::apiKey);
    integration.oauth = in.optional<OAuthProviderInfo>(u"oauth");
    return integration;
}


} // namespace quillmar
