/*
 * Checks how a server's protocol number becomes a verdict and how that verdict is worded for the
 * user. The number is compared with CorrandelProtocolVersion::current, or with a second argument
 * if one is given. Lower and higher numbers give different verdicts, because the sentence has to
 * name the side that needs updating.
 */
#include "adapters/Corrandel/CorrandelCompatibility.h"
#include "adapters/Corrandel/CorrandelWire.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar::corrandel;
using Verdict = CorrandelCompatibility::Verdict;

namespace {

// The other fields keep their defaults, as the verdicts tested here depend on the number alone.
CorrandelServerIdentity identity(qint64 protocol)
{
    CorrandelServerIdentity out;
    out.protocolVersion = protocol;
    return out;
}

TEST(CorrandelCompatibility, VerdictsAndTheirSentences)
{
    // The literals 18, 19 and 20 below rest on this value, so a new protocol version fails here
    // first and the sentences have to follow.
    EXPECT_EQ(CorrandelProtocolVersion::current, 19);
    const QString host = QStringLiteral("build-01");

    EXPECT_EQ(CorrandelCompatibility::verdict(identity(19)), Verdict::usable());
    EXPECT_TRUE(CorrandelCompatibility::verdict(identity(19)).isUsable());
    EXPECT_EQ(CorrandelCompatibility::explanation(Verdict::usable(), host), std::nullopt);

    const Verdict behind = CorrandelCompatibility::verdict(identity(18));
    EXPECT_EQ(behind, Verdict::serverBehind(18, 19));
    EXPECT_FALSE(behind.isUsable());
    EXPECT_EQ(CorrandelCompatibility::explanation(behind, host),
              QStringLiteral("corrandel on build-01 speaks protocol 18; this build of Quillmar speaks 19. "
                             "Upgrade corrandel on the host and restart its server."));

    const Verdict ahead = CorrandelCompatibility::verdict(identity(20));
    EXPECT_EQ(ahead, Verdict::serverAhead(20, 19));
    EXPECT_EQ(CorrandelCompatibility::explanation(ahead, host),
              QStringLiteral("corrandel on build-01 speaks protocol 20; this build of Quillmar speaks 19. "
                             "Quillmar is the side that needs updating \u2014 leave the host alone."));

    // A pong without "protocol" reads as 0.
    const auto pong = CorrandelResponse::decodeLine(R"({"result":{"type":"pong","version":"1.2"}})");
    ASSERT_TRUE(pong);
    const auto* result = std::get_if<CorrandelResult::Pong>(&pong->resultValue()->value);
    ASSERT_TRUE(result);
    // 0 is below 19, so a server that states no protocol counts as behind and not as an error.
    EXPECT_EQ(CorrandelCompatibility::verdict(result->identity), Verdict::serverBehind(0, 19));
}

TEST(CorrandelCompatibility, VerdictsAreEqualOnlyInCaseFoundAndExpected)
{
    EXPECT_EQ(Verdict::serverBehind(18, 19), Verdict::serverBehind(18, 19));
    EXPECT_NE(Verdict::serverBehind(18, 19), Verdict::serverBehind(17, 19));
    EXPECT_NE(Verdict::serverBehind(18, 19), Verdict::serverBehind(18, 20));
    EXPECT_NE(Verdict::serverBehind(18, 19), Verdict::serverAhead(18, 19));
    EXPECT_NE(Verdict::usable(), Verdict::serverAhead(20, 19));
    // Measured against 5 instead of the current 19, protocol 5 is usable.
    EXPECT_EQ(CorrandelCompatibility::verdict(identity(5), 5), Verdict::usable());
}

} // namespace
