/*
 * Checks how the short description of a host is read from and written to JSON, and what makes two
 * of them equal. Only the id is required, and the display name falls back to it. The nested health
 * record keeps its own strict rules, so a bad one fails the whole summary, while an unknown kind
 * text is merely dropped. The equality test starts from one fully filled summary and changes
 * copies of it.
 */
#include "models/Runtime/RuntimeHostSummary.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace quillmar;

namespace {

// Every field has a value, including the optional ones, so a round trip exercises the whole form.
// Tests that change `health` through the optional rely on it being set here.
RuntimeHostSummary hostSummaryFull()
{
    RuntimeHostHealth health{QStringLiteral("lab-box"), Date::fromUnixSeconds(1'700'000'000), {}, {}, 0.04, {}, 2};
    return RuntimeHostSummary{QStringLiteral("lab-box"),
                              QStringLiteral("Lab box"),
                              false,
                              QStringLiteral("it hasn't verified as ready."),
                              {QStringLiteral("terminal"), QStringLiteral("node")},
                              health,
                              RuntimeHostKind::linux};
}

} // namespace

TEST(HostSummary, DecodingDerivesDefaultsFromTheId)
{
    const auto minimal = decodeJson<RuntimeHostSummary>(R"({"id":"lab-box"})");
    EXPECT_EQ(minimal, (RuntimeHostSummary{QStringLiteral("lab-box"), QStringLiteral("lab-box"), false, {}, {}, {}, {}}));
    const QJsonObject encoded = toJson(minimal).toObject();
    // These four keys are written even at their defaults, while reason, health and kind appear
    // only when they have a value.
    EXPECT_EQ(encoded.keys(), (QStringList{QStringLiteral("capabilities"), QStringLiteral("displayName"),
                                           QStringLiteral("id"), QStringLiteral("ok")}));
    EXPECT_EQ(encoded.value(u"ok"), QJsonValue(false));
    EXPECT_EQ(encoded.value(u"capabilities"), QJsonValue(QJsonArray{}));

    // A null display name gives the id, just as a missing one does, and a null "ok" counts as
    // false.
    const auto nulls = decodeJson<RuntimeHostSummary>(
        R"({"id":"x","displayName":null,"ok":null,"unavailableReason":null,"capabilities":null,"health":null,"kind":null})");
    EXPECT_EQ(nulls.displayName, QStringLiteral("x"));
    EXPECT_FALSE(nulls.ok);
    EXPECT_EQ(nulls.kind, std::nullopt);
}

TEST(HostSummary, KindAndHealthDecoding)
{
    struct Case {
        const char* json;
        bool decodes;
        std::optional<RuntimeHostKind> kind;
    };
    // An unknown kind text, including "Cloud" with a capital, decodes to no kind, so a new kind
    // doesn't make the summary unreadable. A number in its place still fails, as does a health
    // record without its hostID.
    const Case cases[] = {
        {R"({"id":"h","kind":"cloud"})", true, RuntimeHostKind::cloud},
        {R"({"id":"h","kind":"thisMac"})", true, RuntimeHostKind::thisMac},
        {R"({"id":"h","kind":"mainframe"})", true, std::nullopt},
        {R"({"id":"h","kind":"Cloud"})", true, std::nullopt},
        {R"({"id":"h","kind":3})", false, std::nullopt},
        {R"({"id":"h","health":{"agentCount":1}})", false, std::nullopt},
        {R"({"id":"h","health":{"hostID":"h"}})", true, std::nullopt},
        {R"({"id":"h","ok":"yes"})", false, std::nullopt},
        {R"({"id":"h","capabilities":[true]})", false, std::nullopt},
        {R"({"displayName":"h"})", false, std::nullopt},
        {R"({"id":null})", false, std::nullopt},
    };
    for (const Case& c : cases) {
        // For rows that must fail, `kind` has no meaning and isn't looked at.
        if (!c.decodes) {
            EXPECT_THROW((void)decodeJson<RuntimeHostSummary>(c.json), DecodingError) << c.json;
            continue;
        }
        EXPECT_EQ(decodeJson<RuntimeHostSummary>(c.json).kind, c.kind) << c.json;
    }
}

TEST(HostSummary, RoundTripAndEquality)
{
    const RuntimeHostSummary full = hostSummaryFull();
    EXPECT_EQ(decodeJson<RuntimeHostSummary>(encodeJson(full)), full);
    EXPECT_EQ(toJson(full).toObject().value(u"kind"), QJsonValue(QStringLiteral("linux")));

    RuntimeHostSummary busier = full;
    busier.health->agentCount = 3;
    EXPECT_NE(busier, full) << "health records compare whole";
    // Three entries leave two members, since a different agent count inside the health record
    // already makes a summary distinct.
    EXPECT_EQ(QSet<RuntimeHostSummary>({full, busier, full}).size(), 2);

    RuntimeHostSummary usable = full;
    usable.ok = true;
    // Clearing the reason removes its key altogether instead of writing a null.
    usable.unavailableReason.reset();
    EXPECT_FALSE(toJson(usable).toObject().contains(u"unavailableReason"));
    EXPECT_EQ(RuntimeHostSummary::maxListed, 24);
}
