/*
 * Checks what happens when a supervisor's summary arrives: it is unusable, gets pinned, is pinned
 * already, or shows a changed signing key. The outcome for one summary is tested first, then the
 * batch form, which asks a callback for the pinned key of each summary, and last the rule for when
 * an outcome calls for no action. Outcomes are compared whole, with their message text or summary.
 */
#include "QuillmarNetworking/Pairing/SupervisorPinning.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::networking;
namespace pinning = quillmar::networking::supervisor_pinning;

namespace {

// The default name is the one quoted in kUnusable and kChanged, so rows that expect those texts
// must keep it. Each call makes a new id, so two summaries are never interchangeable.
SupervisorSummary summary(QString name = QStringLiteral("Build box"))
{
    SupervisorSummary s;
    s.id = QUuid::createUuid();
    s.name = std::move(name);
    s.relayToken = QStringLiteral("relay-token");
    s.signingKey = QByteArray(32, 's');
    s.agreementKey = QByteArray(32, 'a');
    return s;
}

const QString kUnusable = QStringLiteral(
    "\u201CBuild box\u201D arrived without a usable relay route or public keys, so there is nothing to pair with.");
const QString kChanged = QStringLiteral(
    "\u201CBuild box\u201D is now presenting a different identity key than the one this device pinned. Quillmar kept "
    "the key it already trusts. If you rebuilt that supervisor, remove the machine and pair it again.");

TEST(SupervisorPinning, OutcomeFollowsUsabilityThenThePinnedKey)
{
    const SupervisorSummary usable = summary();
    SupervisorSummary blankToken = summary();
    blankToken.relayToken = QStringLiteral("   ");
    SupervisorSummary longSigning = summary();
    longSigning.signingKey = QByteArray(33, 's');
    SupervisorSummary shortAgreement = summary();
    shortAgreement.agreementKey = QByteArray(31, 'a');
    SupervisorSummary otherAgreement = summary();
    otherAgreement.agreementKey = QByteArray(32, 'z');
    const QByteArray pinned(32, 's');

    struct Case {
        const char* name;
        SupervisorSummary summary;
        std::optional<QByteArray> pinned;
        pinning::Outcome expected;
    };
    // Usability is decided before the pinned key is looked at: the first row has a matching key
    // and is still unusable, as a token of blanks counts as none. Only the signing key is compared
    // with the pin, so a different agreement key still gives AlreadyPinned.
    const std::vector<Case> cases{
        {"blank relay token, key matches", blankToken, pinned, pinning::Unusable{kUnusable}},
        {"33-byte signing key", longSigning, std::nullopt, pinning::Unusable{kUnusable}},
        {"31-byte agreement key", shortAgreement, pinned, pinning::Unusable{kUnusable}},
        {"nothing pinned", usable, std::nullopt, pinning::Pin{usable}},
        {"same signing key, other agreement key", otherAgreement, pinned, pinning::AlreadyPinned{}},
        {"other signing key", usable, QByteArray(32, 'o'), pinning::KeyChanged{kChanged}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(pinning::outcome(each.summary, each.pinned), each.expected);
    }
}

TEST(SupervisorPinning, OutcomesCoverOnlyTheFirstTwentyFour)
{
    QList<SupervisorSummary> summaries;
    for (int i = 0; i < 30; ++i)
        summaries.append(summary(QString::number(i)));
    int lookups = 0;
    const auto result = pinning::outcomes(summaries, [&](const SupervisorSummary&) {
        ++lookups;
        return std::optional<QByteArray>();
    });
    // The limit applies to the lookups too: for 30 summaries the callback runs 24 times, not 30
    // with the result cut afterwards.
    EXPECT_EQ(lookups, 24);
    ASSERT_EQ(result.size(), 24);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(result[i].first.name, QString::number(i));
    EXPECT_TRUE(pinning::outcomes({}, [](const SupervisorSummary&) { return std::optional<QByteArray>(); }).isEmpty());
}

TEST(SupervisorPinning, IsNoOpOnlyForAlreadyPinnedWithoutTheFlag)
{
    EXPECT_TRUE(pinning::isNoOp(pinning::AlreadyPinned{}, false));
    // With the flag set, even an already pinned supervisor needs handling; without it, the other
    // three outcomes still do.
    EXPECT_FALSE(pinning::isNoOp(pinning::AlreadyPinned{}, true));
    for (const pinning::Outcome& other : {pinning::Outcome{pinning::Pin{summary()}},
                                          pinning::Outcome{pinning::KeyChanged{}}, pinning::Outcome{pinning::Unusable{}}})
        EXPECT_FALSE(pinning::isNoOp(other, false));
}

} // namespace
