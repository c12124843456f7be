/*
 * Checks how integrations are read from JSON and written back, and how the token variable of a
 * sign-in is chosen. Reading is lenient about absent keys and unknown category titles but throws
 * on missing identifiers, unknown auth kinds and values of the wrong type. Most tests feed literal
 * JSON through one helper; the token test instead builds an integration and changes it step by
 * step, so its checks depend on the order of the changes.
 */
#include "models/Catalog/Integration.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

// A DecodingError passes through to the caller, which the failure test relies on.
Integration integrationFrom(const char* json)
{
    return decodeJson<Integration>(QByteArray(json));
}

} // namespace

TEST(CatalogIntegrations, DefaultsOfAMinimalIntegration)
{
    const Integration integration = integrationFrom(R"({"id":"stripe","name":"Stripe","fields":[{"envVar":"STRIPE_SECRET_KEY"}]})");
    EXPECT_EQ(integration.category, IntegrationCategory::comms);
    EXPECT_EQ(integration.auth, IntegrationAuth::apiKey);
    EXPECT_EQ(integration.blurb, u""_qs);
    EXPECT_FALSE(integration.oauth);
    ASSERT_EQ(integration.fields.size(), 1);
    // The label falls back to the variable name, and a field is secret and required unless the
    // JSON says otherwise. That is why the variable also appears in requiredEnvVars below.
    EXPECT_EQ(integration.fields.first(),
              (IntegrationField{u"STRIPE_SECRET_KEY"_qs, u"STRIPE_SECRET_KEY"_qs, u""_qs, true, false}));
    EXPECT_EQ(integration.requiredEnvVars(), QStringList{u"STRIPE_SECRET_KEY"_qs});
    EXPECT_EQ(integration.symbol(), u"bubble.left.and.text.bubble.right.fill"_qs);

    const QJsonObject written = toJson(integration).toObject();
    // Defaults are written out although the input had only three keys; an absent provider is the
    // one member left out, which makes seven keys instead of eight.
    EXPECT_EQ(written.size(), 7);
    EXPECT_FALSE(written.contains(u"oauth"));
    EXPECT_EQ(written.value(u"auth"), QJsonValue(u"api_key"_qs));
    EXPECT_EQ(written.value(u"category"), QJsonValue(u"Comms & Data"_qs));
    EXPECT_EQ(fromJson<Integration>(written), integration);
    EXPECT_TRUE(integrationFrom(R"({"id":"x","name":"X"})").fields.isEmpty());
}

TEST(CatalogIntegrations, CategoriesReadByTitleWithCatchAll)
{
    // Titles are matched exactly, so "payments" in lower case falls to comms just as an unknown
    // title or null does.
    const std::pair<const char*, IntegrationCategory> cases[] = {
        {R"({"id":"x","name":"X","category":"Payments"})", IntegrationCategory::payments},
        {R"({"id":"x","name":"X","category":"Cloud & Deploy"})", IntegrationCategory::cloud},
        {R"({"id":"x","name":"X","category":"payments"})", IntegrationCategory::comms},
        {R"({"id":"x","name":"X","category":"Telepathy"})", IntegrationCategory::comms},
        {R"({"id":"x","name":"X","category":null})", IntegrationCategory::comms},
    };
    for (const auto& [json, category] : cases)
        EXPECT_EQ(integrationFrom(json).category, category) << json;

    const auto all = allCases<IntegrationCategory>();
    ASSERT_EQ(all.size(), 11);
    EXPECT_EQ(all.first(), IntegrationCategory::auth);
    EXPECT_EQ(all.last(), IntegrationCategory::comms);
    EXPECT_EQ(integration_category::id(IntegrationCategory::cloud), u"Cloud & Deploy"_qs);
    EXPECT_EQ(encodeJson(IntegrationCategory::cloud), QByteArray("\"Cloud & Deploy\""));
    EXPECT_EQ(decodeJson<IntegrationCategory>("\"nope\""), IntegrationCategory::comms);
    // The catch-all belongs to JSON decoding only: the same text that decodes to comms above has
    // no raw value here.
    EXPECT_FALSE(integration_category::fromRawValue(u"nope"));
    EXPECT_EQ(integration_category::symbol(IntegrationCategory::search), u"magnifyingglass"_qs);
}

TEST(CatalogIntegrations, ReadingFails)
{
    // An unknown auth kind fails, where an unknown category title would become comms; a category
    // that is a number fails too. The last case has no "auth":"oauth", yet its malformed provider
    // still fails the read, so the provider is decoded whatever the auth kind.
    const char* failing[] = {
        R"({"name":"X"})",
        R"({"id":"x"})",
        R"({"id":"x","name":"X","auth":"password"})",
        R"({"id":"x","name":"X","fields":[{"label":"No variable"}]})",
        R"({"id":"x","name":"X","auth":"oauth","oauth":{"scopes":["a"]}})",
        R"({"id":"x","name":"X","category":7})",
        R"({"id":"x","name":"X","fields":[{"envVar":"A","secret":"yes"}]})",
        R"({"id":"x","name":"X","oauth":{"issuer":"i","scopes":"a"}})",
    };
    for (const char* json : failing)
        EXPECT_THROW(integrationFrom(json), DecodingError) << json;
}

TEST(CatalogIntegrations, OAuthTokenVariable)
{
    IntegrationField optionalField{u"REGION"_qs, u"Region"_qs, u""_qs, false, true};
    IntegrationField requiredField{u"TOKEN"_qs, u"Token"_qs, u""_qs, true, false};
    Integration integration;
    integration.id = QStringLiteral("x");
    integration.name = QStringLiteral("X");
    integration.auth = IntegrationAuth::oauth;
    // The optional field comes first on purpose: TOKEN can then win only by being required, not by
    // its position.
    integration.fields = {optionalField, requiredField};

    // Signing in needs a provider.
    EXPECT_FALSE(integration.usesOAuth());
    EXPECT_FALSE(integration.oauthTokenEnvVar());

    integration.oauth = OAuthProviderInfo{u"https://issuer"_qs, {}, {}, {}, {}, {}};
    EXPECT_TRUE(integration.usesOAuth());
    EXPECT_EQ(integration.oauthTokenEnvVar(), u"TOKEN"_qs);
    // An empty name counts as unset, so the choice falls back to the required field; the non-empty
    // name set next takes precedence over the fields.
    integration.oauth->tokenEnvVar = QString();
    EXPECT_EQ(integration.oauthTokenEnvVar(), u"TOKEN"_qs);
    integration.oauth->tokenEnvVar = QStringLiteral("ACCESS_TOKEN");
    EXPECT_EQ(integration.oauthTokenEnvVar(), u"ACCESS_TOKEN"_qs);

    // The explicit name has to go first, or it would hide the fallback. With no required field
    // left, the optional REGION is used, and with no fields at all there is no variable.
    integration.oauth->tokenEnvVar.reset();
    integration.fields = {optionalField};
    EXPECT_TRUE(integration.requiredFields().isEmpty());
    EXPECT_EQ(integration.oauthTokenEnvVar(), u"REGION"_qs);
    integration.fields.clear();
    EXPECT_FALSE(integration.oauthTokenEnvVar());

    // The provider and an explicit name are both present now, so the auth kind alone is what rules
    // the variable out.
    integration.auth = IntegrationAuth::apiKey;
    integration.oauth->tokenEnvVar = QStringLiteral("ACCESS_TOKEN");
    EXPECT_FALSE(integration.oauthTokenEnvVar());

    const Integration read = integrationFrom(
        R"({"id":"gh","name":"GitHub","auth":"oauth","oauth":{"issuer":"https://github.com","scopes":["repo"],"clientID":null}})");
    ASSERT_TRUE(read.oauth);
    EXPECT_FALSE(read.oauth->clientID);
    const QJsonObject provider = toJson(*read.oauth).toObject();
    // The null clientID was read as absent, and absent members are not written. QJsonObject
    // returns its keys sorted, so the expected list must be alphabetical.
    EXPECT_EQ(provider.keys(), QStringList({u"issuer"_qs, u"scopes"_qs}));
    EXPECT_EQ(fromJson<Integration>(toJson(read)), read);
}
