/*
 * Checks the fixed list of cloud providers and the server request built for one of them. The
 * catalog test covers order, console links and exact id lookup. The request tests cover how a
 * server name is derived, how credentials are trimmed on reading, and which JSON is accepted and
 * written.
 */
#include "models/Runtime/CloudCatalog.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QUrl>

using namespace quillmar;

TEST(CloudCatalog, ProvidersAndTheirConsoles)
{
    const QList<CloudProviderInfo>& providers = CloudCatalog::providers();
    QStringList ids;
    for (const CloudProviderInfo& info : providers) {
        ids.append(info.id);
        const QUrl console(info.consoleURL);
        EXPECT_EQ(console.scheme(), QStringLiteral("https")) << info.consoleURL.toStdString();
        EXPECT_EQ(info.setupSteps.size(), 6);
        EXPECT_EQ(info.symbol, QStringLiteral("cloud"));
        // For the other providers the first setup step must name the console's host, so changing a
        // link without its step fails here; aws is exempt.
        if (info.id != u"aws") {
            EXPECT_TRUE(info.setupSteps.first().contains(console.host())) << info.id.toStdString();
        }
    }
    // The order is part of the check, not just the set of ids.
    EXPECT_EQ(ids, (QStringList{QStringLiteral("hetzner"), QStringLiteral("gcp"), QStringLiteral("aws"),
                                QStringLiteral("digitalocean"), QStringLiteral("azure")}));
    EXPECT_EQ(QUrl(CloudCatalog::provider(u"gcp")->consoleURL).path(), QStringLiteral("/compute"));
    EXPECT_EQ(QUrl(CloudCatalog::provider(u"aws")->consoleURL).path(), QStringLiteral("/ec2"));
    EXPECT_EQ(QUrl(CloudCatalog::provider(u"digitalocean")->consoleURL).path(), QStringLiteral("/droplets"));
    EXPECT_EQ(CloudCatalog::provider(u"aws")->sshUser, QStringLiteral("ubuntu"));
    // Lookup is case-sensitive: "aws" is found and "AWS" is not.
    EXPECT_FALSE(CloudCatalog::provider(u"AWS"));
}

TEST(CloudServerRequest, ResolvedServerName)
{
    // Only the server name varies between cases; the other optional members stay empty.
    const auto named = [](std::optional<QString> serverName) {
        return CloudServerRequest{QStringLiteral("hetzner"), QStringLiteral("t"), {}, {}, std::move(serverName), {}, {}};
    };
    // Longer than the limit on purpose: 60 capitals must come back as 48 lowercase letters.
    const QString sixty(60, u'A');
    // An absent or empty name takes the fallback, but one that is present with nothing usable,
    // such as blanks or "!!! ...", becomes "quillmar-runtime" instead. Runs of other characters
    // shrink to one hyphen and none stays at the ends, so "  --Hello, World!!  " gives
    // "hello-world". Letters and digits beyond ASCII are kept, and three emoji in a row still make
    // a single hyphen.
    const struct {
        std::optional<QString> serverName;
        QString fallback;
        QString expected;
    } cases[] = {
        {std::nullopt, QStringLiteral("Research Bot"), QStringLiteral("research-bot")},
        {QString(), QStringLiteral("  --Hello, World!!  "), QStringLiteral("hello-world")},
        {QStringLiteral("!!! ..."), QStringLiteral("fallback"), QStringLiteral("quillmar-runtime")},
        {QStringLiteral("  "), QStringLiteral("fallback"), QStringLiteral("quillmar-runtime")},
        {sixty, QString(), QString(48, u'a')},
        {QStringLiteral("Café Ünïcode"), QString(), QStringLiteral("café-ünïcode")},
        {QStringLiteral("Наш сервер ٣"), QString(), QStringLiteral("наш-сервер-٣")},
        {QStringLiteral("box\U0001F680\U0001F525\U0001F680two"), QString(), QStringLiteral("box-two")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(named(c.serverName).resolvedServerName(c.fallback), c.expected) << c.expected.toStdString();
}

TEST(CloudServerRequest, TrimmingLeavesTheFieldsAndCodingWritesOnlyWhatIsPresent)
{
    const CloudServerRequest request{QStringLiteral("aws"), QStringLiteral(" \n"), QStringLiteral(" \n"),
                                     QStringLiteral("\ttoken\n"), {}, {}, {}};
    // A blank token trims to an empty string, while a blank secret becomes none.
    EXPECT_EQ(request.trimmedAPIToken(), QString());
    EXPECT_FALSE(request.trimmedAPISecret());
    EXPECT_EQ(request.trimmedSessionToken(), QStringLiteral("token"));
    // Trimming works on a copy; the stored token keeps its white space.
    EXPECT_EQ(request.apiToken, QStringLiteral(" \n"));

    // The keys are in alphabetical order because the encoded bytes are compared with this text
    // exactly.
    const QByteArray minimal = R"({"apiToken":"t","providerID":"hetzner"})";
    const auto decoded = decodeJson<CloudServerRequest>(minimal);
    EXPECT_EQ(decoded, (CloudServerRequest{QStringLiteral("hetzner"), QStringLiteral("t"), {}, {}, {}, {}, {}}));
    EXPECT_EQ(encodeJson(decoded), minimal);
    // An explicit null for "region" reads the same as a missing key.
    EXPECT_EQ(decodeJson<CloudServerRequest>(
                  QByteArrayLiteral(R"({"apiToken":"t","providerID":"aws","region":null,"apiSecret":"s"})")),
              (CloudServerRequest{QStringLiteral("aws"), QStringLiteral("t"), QStringLiteral("s"), {}, {}, {}, {}}));

    // Two texts lack a required key and two hold a number where text belongs. The last shows that
    // an optional member of the wrong type fails too and is not dropped.
    const char* bad[] = {R"({"apiToken":"t"})", R"({"providerID":"aws"})", R"({"providerID":"aws","apiToken":1})",
                         R"({"providerID":"aws","apiToken":"t","size":2})"};
    for (const char* text : bad)
        EXPECT_THROW((void)decodeJson<CloudServerRequest>(QByteArray(text)), DecodingError) << text;
}
