/*
 * Pins down two JSON shapes: the connector definition, whose decoding throws on bad input, and the
 * signed-in connection, whose stored form decodes to nullopt instead. Both tests encode a value,
 * decode it again and compare, then feed in damaged text. signedIn() supplies a connection with
 * client secret, refresh token and expiry set, and the second test derives its bare and faulty
 * variants from it.
 */
#include "models/Catalog/MCPConnector.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

MCPConnection signedIn()
{
    return MCPConnection{.connectorID = u"gmail-work"_qs,
                         .resourceURL = u"https://mcp.example.com/mcp"_qs,
                         .clientID = u"client-1"_qs,
                         .clientSecret = u"s3cret"_qs,
                         .authorizationEndpoint = u"https://auth.example.com/authorize"_qs,
                         .tokenEndpoint = u"https://auth.example.com/token"_qs,
                         .resource = u"https://mcp.example.com/mcp"_qs,
                         .accessToken = u"at-1"_qs,
                         .refreshToken = u"rt-1"_qs,
                         .expiresAt = Date::fromUnixSeconds(1'790'000'000)};
}

} // namespace

TEST(MCPConnectorDefinition, EveryMemberIsRequiredAndOfItsType)
{
    const MCPConnectorDefinition definition{u"gmail-work"_qs, u"Gmail (work)"_qs, u"https://mcp.example.com"_qs,
                                            u"client-1"_qs, {u"gmail.readonly"_qs, u"drive.readonly"_qs}};
    const QByteArray written = encodeJson(definition);
    EXPECT_EQ(decodeJson<MCPConnectorDefinition>(written), definition);
    // The exact bytes count: keys come out in alphabetical order without spaces, while scopes keep
    // their given order, gmail before drive.
    const QByteArray expected = "{\"clientID\":\"client-1\",\"id\":\"gmail-work\",\"name\":\"Gmail (work)\","
                                "\"scopes\":[\"gmail.readonly\",\"drive.readonly\"],\"url\":\"https://mcp.example.com\"}";
    EXPECT_EQ(written, expected);
    // One fault per text: clientID missing, name a number, scopes missing, scopes a string.
    const QList<QByteArray> faulty{
        "{\"id\":\"a\",\"name\":\"A\",\"url\":\"https://x\",\"scopes\":[]}",
        "{\"id\":\"a\",\"name\":7,\"url\":\"https://x\",\"clientID\":\"c\",\"scopes\":[]}",
        "{\"id\":\"a\",\"name\":\"A\",\"url\":\"https://x\",\"clientID\":\"c\"}",
        "{\"id\":\"a\",\"name\":\"A\",\"url\":\"https://x\",\"clientID\":\"c\",\"scopes\":\"one\"}",
    };
    for (const QByteArray& text : faulty)
        EXPECT_THROW((void)decodeJson<MCPConnectorDefinition>(text), DecodingError) << text.toStdString();
}

TEST(MCPConnection, StoredFormHasISO8601DatesAndDecodesOnlyWhole)
{
    const MCPConnection connection = signedIn();
    const QByteArray stored = connection.storedForm();
    // The expiry in signedIn(), 1'790'000'000 Unix seconds, must come out as UTC text with a
    // trailing Z and no fraction of a second.
    const QByteArray isoDate = "\"expiresAt\":\"2026-09-21T14:13:20Z\"";
    EXPECT_TRUE(stored.contains(isoDate)) << stored.toStdString();
    EXPECT_EQ(MCPConnection::fromStoredForm(stored), connection);

    // The optional members may be missing; a connection without an expiry never expires here.
    MCPConnection bare = connection;
    bare.clientSecret.reset();
    bare.refreshToken.reset();
    bare.expiresAt.reset();
    EXPECT_EQ(MCPConnection::fromStoredForm(bare.storedForm()), bare);
    EXPECT_FALSE(bare.storedForm().contains("expiresAt"));

    // The same instant as a bare number is refused, since the date has to be a string.
    QByteArray numericDate = stored;
    numericDate.replace("\"2026-09-21T14:13:20Z\"", "1790000000");
    // The key is cut together with its comma, so the text stays valid JSON and the missing token
    // is the only fault. If replace() found nothing, the form would decode and the check below
    // would fail.
    QByteArray noToken = stored;
    noToken.replace("\"accessToken\":\"at-1\",", "");
    for (const QByteArray& faulty : {QByteArray("not json"), QByteArray("[]"), numericDate, noToken, QByteArray()})
        EXPECT_EQ(MCPConnection::fromStoredForm(faulty), std::nullopt) << faulty.toStdString();
}
