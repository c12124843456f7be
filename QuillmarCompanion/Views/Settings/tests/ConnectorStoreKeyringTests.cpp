// The tool connectors' storage over the real defaults file and a real Secret Service (a private
// one under scripts/with-keyring): the list and its unreadable entries kept aside, the
// secrets and sign-ins by account, the token variables, and the connected servers.

#include "QuillmarCompanion/Views/Settings/MCPConnectorStore.h"

#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"

#include "models/Foundation/UserDefaults.h"

#include "PrivateKeyring.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillmar::settingsviews::storetests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

// Both helpers below use this service, so they reach the same keyring items as the store under
// test.
const QString& service()
{
    return networking::CompanionIdentityStore::service;
}

// Writes straight to the keyring, past the store, so a test can plant bytes the store would not
// write itself. A failed assertion here marks the test as failed but returns only from this
// helper; the calling test runs on.
void put(const QString& account, const QByteArray& data)
{
    ASSERT_TRUE(runWithin(keychain::writeItem(service(), account, data)).isSuccess());
}

// Asks the keyring rather than the store, so a removal is proved by the item being gone.
bool has(const QString& account)
{
    return runWithin(keychain::containsItem(service(), account));
}

// A complete sign-in in the stored form the store decodes. The client secret and both tokens end
// in "kept-out", so one search for that text finds a leak of any of the three.
QByteArray connection(const QString& id)
{
    return MCPConnection{.connectorID = id,
                         .resourceURL = u"https://mcp.example.com"_s,
                         .clientID = u"c"_s,
                         .clientSecret = u"client-secret-kept-out"_s,
                         .authorizationEndpoint = u"https://auth.example.com/a"_s,
                         .tokenEndpoint = u"https://auth.example.com/t"_s,
                         .resource = u"https://mcp.example.com"_s,
                         .accessToken = u"access-token-kept-out"_s,
                         .refreshToken = u"refresh-token-kept-out"_s,
                         .expiresAt = Date::fromUnixSeconds(1'800'000'000)}
        .storedForm();
}

QStringList ids(const QList<MCPConnectorDefinition>& list)
{
    QStringList out;
    for (const MCPConnectorDefinition& definition : list)
        out.append(definition.id);
    return out;
}

// The member order matters: the defaults file lies in the folder and the store works on the
// defaults, so each is built after what it needs and destroyed before it.
struct Fixture {
    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath(u"defaults.ini"_s)};
    MCPConnectorStore store{defaults, nullptr};
};

using ConnectorStore = quillmar::tests::PrivateKeyringTest;

TEST_F(ConnectorStore, TheListIsUpsertedAndRemovedWithTheItemsOfItsIdOnly)
{
    Fixture f;
    EXPECT_TRUE(f.store.loadDefinitions().isEmpty());
    EXPECT_TRUE(runWithin(f.store.connectedServers()).isEmpty());

    // The third call reuses the id "a". It replaces the first entry and moves it to the end, so
    // the list reads b, a and not a, b.
    f.store.upsert({u"a"_s, u"A"_s, u"https://a.example.com"_s, u"ca"_s, {}});
    f.store.upsert({u"b"_s, u"B"_s, u"https://b.example.com"_s, u"cb"_s, {u"s1"_s}});
    f.store.upsert({u"a"_s, u"A again"_s, u"https://a2.example.com"_s, u"ca"_s, {}});
    EXPECT_EQ(ids(f.store.loadDefinitions()), (QStringList{u"b"_s, u"a"_s}));
    EXPECT_EQ(f.store.loadDefinitions().last().name, u"A again"_s);

    // The outer spaces must come back unchanged, because a secret is kept exactly as typed.
    ASSERT_TRUE(runWithin(f.store.storeSecret(u"a"_s, u" typed with spaces "_s)));
    // A connector can own two items: its sign-in under "quillmar.mcp." plus the id, and its typed
    // secret under "quillmar.mcp.secret." plus the id. Connector a now has both, and b has only a
    // secret.
    put(u"quillmar.mcp.a"_s, connection(u"a"_s));
    put(u"quillmar.mcp.secret.b"_s, "b-secret");
    // Removing an id that is not listed must change neither the list nor another connector's
    // items.
    runWithin(f.store.remove(u"nobody"_s));
    EXPECT_EQ(ids(f.store.loadDefinitions()), (QStringList{u"b"_s, u"a"_s}));
    EXPECT_EQ(runWithin(f.store.storedSecret(u"a"_s)), std::optional(u" typed with spaces "_s));

    runWithin(f.store.remove(u"a"_s));
    EXPECT_EQ(ids(f.store.loadDefinitions()), QStringList{u"b"_s});
    EXPECT_FALSE(has(u"quillmar.mcp.a"_s));
    EXPECT_FALSE(has(u"quillmar.mcp.secret.a"_s));
    EXPECT_TRUE(has(u"quillmar.mcp.secret.b"_s));
    EXPECT_EQ(runWithin(f.store.storedSecret(u"a"_s)), std::nullopt);

    // The bytes 0xff and 0xfe occur in no valid UTF-8, so the secret reads as absent instead of
    // coming back with replacement characters.
    put(u"quillmar.mcp.secret.bad"_s, QByteArray("\xff\xfe not utf-8"));
    EXPECT_EQ(runWithin(f.store.storedSecret(u"bad"_s)), std::nullopt);
}

TEST_F(ConnectorStore, UnreadableEntriesAreKeptAsideOnceAndNoWriteDropsThem)
{
    Fixture f;
    // Only the first entry is readable: the second has no clientID, and the third has a number
    // where the name should be text.
    const QByteArray stored =
        "[{\"id\":\"good\",\"name\":\"Good\",\"url\":\"https://g\",\"clientID\":\"c\",\"scopes\":[]},"
        "{\"id\":\"noclient\",\"name\":\"N\",\"url\":\"https://n\",\"scopes\":[]},"
        "{\"id\":\"number\",\"name\":7,\"url\":\"https://n\",\"clientID\":\"c\",\"scopes\":[]}]";
    f.defaults.setData(MCPConnectorStore::kDefaultsKey.toString(), stored);
    EXPECT_EQ(ids(f.store.loadDefinitions()), QStringList{u"good"_s});
    // This write builds on the readable entries alone. The other two survive only because they
    // were already put under the second key.
    f.store.upsert({u"new"_s, u"New"_s, u"https://new"_s, u"c"_s, {}});
    EXPECT_EQ(ids(f.store.loadDefinitions()), (QStringList{u"good"_s, u"new"_s}));
    const QJsonArray aside = parseJson(f.defaults.data(MCPConnectorStore::kUnreadableKey.toString())).toArray();
    // Two loads and an upsert have run by now, and the count is still two: an entry set aside once
    // is not added again by a later read.
    ASSERT_EQ(aside.size(), 2);
    EXPECT_EQ(aside[0].toObject().value(u"id"_s).toString(), u"noclient"_s);
    // The entry is kept in its original form, so the name is still the number 7 and not text.
    EXPECT_EQ(aside[1].toObject().value(u"name"_s).toInt(), 7);

    // A value that is not a list at all is kept whole, after what was kept before.
    f.defaults.setData(MCPConnectorStore::kDefaultsKey.toString(), "not json");
    EXPECT_TRUE(f.store.loadDefinitions().isEmpty());
    const QJsonArray more = parseJson(f.defaults.data(MCPConnectorStore::kUnreadableKey.toString())).toArray();
    // The two entries from before plus the new value make three. As it is not JSON, it is held as
    // a JSON string with its original text.
    ASSERT_EQ(more.size(), 3);
    EXPECT_EQ(more[2].toString(), u"not json"_s);
}

TEST_F(ConnectorStore, TokenVariablesNameTheIdInCapitals)
{
    // Letters are put in capitals, accented ones too, and the hyphen, dot and space each become an
    // underscore: "a.b c" gives A_B_C, while the é in "café-2" stays a letter.
    const std::pair<QString, QString> cases[] = {
        {u"gmail-work"_s, u"MCP_TOKEN_GMAIL_WORK"_s},
        {u"google-workspace"_s, u"MCP_TOKEN_GOOGLE_WORKSPACE"_s},
        {u"job"_s, u"MCP_TOKEN_JOB"_s},
        {u"café-2"_s, u"MCP_TOKEN_CAFÉ_2"_s},
        {u"a.b c"_s, u"MCP_TOKEN_A_B_C"_s},
    };
    for (const auto& [id, variable] : cases)
        EXPECT_EQ(MCPConnectorStore::tokenVariable(id), variable) << id.toStdString();
}

TEST_F(ConnectorStore, OnlyConnectorsWithADecodableSignInAreServedAndNoSecretIsInTheirEntry)
{
    Fixture f;
    f.store.upsert({u"first"_s, u"First"_s, u"https://one.example.com/mcp"_s, u"c1"_s, {}});
    f.store.upsert({u"second"_s, u"Second"_s, u"https://two.example.com/mcp"_s, u"c2"_s, {}});
    f.store.upsert({u"third"_s, u"Third"_s, u"https://three.example.com/mcp"_s, u"c3"_s, {}});
    // This is valid JSON but has only the connector's id and no token or endpoints, so it does not
    // decode as a sign-in and "first" is left out.
    put(u"quillmar.mcp.first"_s, "{\"connectorID\":\"first\"}");
    put(u"quillmar.mcp.second"_s, connection(u"second"_s));
    put(u"quillmar.mcp.third"_s, connection(u"third"_s));
    put(u"quillmar.mcp.secret.third"_s, "third-secret");
    // A sign-in under an id no longer listed reaches no worker.
    put(u"quillmar.mcp.gone"_s, connection(u"gone"_s));

    const QList<MCPServer> servers = runWithin(f.store.connectedServers());
    // Three connectors are listed and one has no usable sign-in, which leaves two, in list order.
    ASSERT_EQ(servers.size(), 2);
    EXPECT_EQ(servers[0].id, u"second"_s);
    EXPECT_EQ(servers[1].id, u"third"_s);
    const MCPServer& server = servers[0];
    EXPECT_EQ(server.name, u"Second"_s);
    EXPECT_EQ(server.blurb, u"Connected tool server"_s);
    EXPECT_EQ(server.symbol, u"puzzlepiece.extension"_s);
    EXPECT_TRUE(server.command.isEmpty() && server.args.isEmpty() && server.env.isEmpty());
    // The entry names the variable that will hold the token. The Authorization header below
    // carries the same name, never the token's value.
    EXPECT_EQ(server.requiredCredentials, QStringList{u"MCP_TOKEN_SECOND"_s});
    EXPECT_EQ(server.url, std::optional(u"https://two.example.com/mcp"_s));
    EXPECT_EQ(server.transport, std::optional(u"http"_s));
    EXPECT_EQ(server.headers, (StringMap{{u"Authorization"_s, u"MCP_TOKEN_SECOND"_s}}));
    EXPECT_FALSE(server.appendWorkdir || server.gated || server.hostOnly || server.appendEnvArg || server.originEnvVar);
    for (const MCPServer& each : servers) {
        // The whole encoded entry is searched, so a secret would be found in whichever field it
        // turned up.
        const QByteArray entry = encodeJson(each);
        for (const char* secret : {"kept-out", "third-secret"})
            EXPECT_FALSE(entry.contains(secret)) << entry.toStdString();
    }
}

} // namespace
} // namespace quillmar::settingsviews::storetests
