// What the command line and the environment make of the configuration; the refusals and
// their words are checked on the program itself (BridgeProgramTests).

#include "bridge/BridgeConfig.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillmar::bridge;

namespace {

// Adds the "--" and the server command itself, so the options must not hold a "--" of their own. A
// refusal fails the test with its message but does not stop it: the caller goes on with a default
// configuration.
BridgeConfig read(const QByteArrayList& options, const BridgeEnvironment& environment = {},
                  const QByteArrayList& server = {"srv"})
{
    QByteArrayList arguments = options;
    arguments << "--" << server;
    const auto result = readCommandLine(arguments, environment);
    EXPECT_TRUE(std::holds_alternative<BridgeConfig>(result))
        << (std::holds_alternative<UsageError>(result) ? std::get<UsageError>(result).message.toStdString() : "");
    return std::holds_alternative<BridgeConfig>(result) ? std::get<BridgeConfig>(result) : BridgeConfig{};
}

const QByteArrayList kBase = {"--gateway", "http://127.0.0.1:9", "--worker-name", "alpha"};

} // namespace

TEST(BridgeConfig, SecondsReadAsStrtodOrKeepTheEarlierValue)
{
    struct Case {
        QByteArrayList options;
        double deadline;
        double heartbeat;
    };
    // The first row shows the defaults the others fall back to. A bad value keeps what was read
    // before it, so "soon" after 30 leaves 30, not 240. Hexadecimal 0x1p4 is 16; negative and
    // infinite values are taken. White space on either side is refused, though strtod alone would
    // skip it in front.
    const Case cases[] = {
        {{}, 240.0, 15.0},
        {{"--deadline", "30", "--deadline", "45"}, 45.0, 15.0},
        {{"--deadline", "1e2", "--heartbeat", "0x1p4"}, 100.0, 16.0},
        {{"--deadline", "-5", "--heartbeat", "0.2"}, -5.0, 0.2},
        {{"--deadline", "30", "--deadline", "soon"}, 30.0, 15.0},
        {{"--deadline", " 5", "--heartbeat", "5 "}, 240.0, 15.0},
        {{"--deadline", "", "--heartbeat", "1,5"}, 240.0, 15.0},
        {{"--deadline", "inf"}, INFINITY, 15.0},
    };
    for (const Case& c : cases) {
        const BridgeConfig config = read(kBase + c.options);
        EXPECT_EQ(config.deadline, c.deadline) << c.options.join(' ').constData();
        EXPECT_EQ(config.heartbeatInterval, c.heartbeat) << c.options.join(' ').constData();
    }
    // NaN equals nothing, itself included, so it cannot be a row of the table above.
    EXPECT_TRUE(std::isnan(read(kBase + QByteArrayList{"--heartbeat", "nan"}).heartbeatInterval));
}

TEST(BridgeConfig, OptionsValuesAndTheServerCommand)
{
    // A value is taken whatever it looks like; the last of a repeated option wins.
    const BridgeConfig named = read({"--worker-name", "--provider", "--gateway", "http://a", "--gateway",
                                     "http://127.0.0.1:7/x", "--provider", ""},
                                    {{kGatewayVariable, "http://127.0.0.1:1"}});
    // The worker name swallowed the first "--provider", so only the last pair sets the provider,
    // to an empty text that is still present.
    EXPECT_EQ(named.workerName, QStringLiteral("--provider"));
    EXPECT_EQ(named.gatewayURL, QStringLiteral("http://127.0.0.1:7/x"));
    EXPECT_EQ(named.provider, QString());
    EXPECT_EQ(named.gatewayToken, std::nullopt);

    // The environment's origin when no option names one; an empty token is a token.
    const BridgeConfig fromEnvironment =
        read({"--worker-name", ""}, {{kGatewayVariable, "http://127.0.0.1:1"}, {kTokenVariable, ""}});
    EXPECT_EQ(fromEnvironment.gatewayURL, QStringLiteral("http://127.0.0.1:1"));
    EXPECT_EQ(fromEnvironment.workerName, QString());
    // Set but empty is kept apart from unset, which gave nullopt above.
    EXPECT_EQ(fromEnvironment.gatewayToken, QString());
    EXPECT_EQ(fromEnvironment.provider, std::nullopt);

    // Everything after the first "--" is the server's, unchanged, bytes included.
    const QByteArrayList server = {"npx", "--", "--worker-name", "two words", "\xff\xfe"};
    const BridgeConfig config = read(kBase, {}, server);
    // The second "--" and the "--worker-name" after it stay in the server's arguments, and the
    // name below is still alpha. The last argument is not valid UTF-8, so a detour through QString
    // would alter it.
    EXPECT_EQ(config.serverArgv, server);
    EXPECT_EQ(config.workerName, QStringLiteral("alpha"));
    BridgeConfig spaced;
    spaced.serverArgv = {"a", "b c"};
    // Arguments are joined by a space without quoting, so this text cannot be split back into the
    // original two.
    EXPECT_EQ(spaced.serverCommandString(), QStringLiteral("a b c"));
    EXPECT_EQ(BridgeConfig{}.serverCommandString(), QString());
}
