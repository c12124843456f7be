/*
 * Checks the JSON form and equality of a start offer and of the decision that answers it. Both are
 * written, read back and compared, then decoded again with one member missing or wrong, which must
 * throw. The offers share a fixed creation date, so the default expiry can be checked by
 * arithmetic.
 */
#include "models/Workers/WatchStartDecision.h"
#include "models/Workers/WatchStartOffer.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

const Date kMade = Date::fromUnixSeconds(1700000000);

WatchStartOffer makeOffer(std::optional<Date> expiresAt = std::nullopt)
{
    // The nullopt before the creation date is the colour, which the tests set separately.
    return WatchStartOffer(*parseUuid(u"01234567-89AB-4CDE-8F01-23456789ABCD"), WatchStartOffer::Kind::automation,
                           QStringLiteral("Nightly"), QStringLiteral("Runs the report"), std::nullopt, kMade, expiresAt);
}

} // namespace


TEST(WatchStartOffer, ExpiryDefaultsToTenMinutesOnlyAtConstruction)
{
    // 600 seconds after creation, so 1700000600 here. The constructor fills this in when no expiry
    // is passed; decoding does not, and the failure test below expects a missing expiresAt to
    // throw.
    EXPECT_EQ(makeOffer().expiresAt, kMade.addingSeconds(600));
    EXPECT_EQ(makeOffer(kMade.addingSeconds(-5)).expiresAt, kMade.addingSeconds(-5)) << "no check against createdAt";

    QJsonObject json = toJson(makeOffer()).toObject();
    EXPECT_EQ(json.value(u"kind"), QStringLiteral("automation"));
    EXPECT_FALSE(json.contains(u"colorID"));
    EXPECT_EQ(fromJson<WatchStartOffer>(json), makeOffer());
    // An absent colour is not written, yet an explicit null is still accepted when reading.
    json.insert(u"colorID", QJsonValue::Null);
    EXPECT_EQ(fromJson<WatchStartOffer>(json).colorID, std::nullopt);

    WatchStartOffer coloured = makeOffer();
    coloured.colorID = QStringLiteral("teal");
    EXPECT_EQ(decodeJson<WatchStartOffer>(encodeJson(coloured, DateForm::platformDefault), DateForm::platformDefault), coloured);
}

TEST(WatchStartOffer, DecodingFailures)
{
    const QJsonObject good = toJson(makeOffer()).toObject();
    for (const char* key : {"id", "kind", "title", "detail", "createdAt", "expiresAt"}) {
        QJsonObject json = good;
        json.remove(QString::fromLatin1(key));
        EXPECT_THROW((void)fromJson<WatchStartOffer>(json), DecodingError) << key;
    }
    // Kinds are matched with their case, and unknown or empty text throws instead of falling back
    // to a default kind.
    for (const char* kind : {"Automation", "workflow", ""}) {
        QJsonObject json = good;
        json.insert(u"kind", QString::fromLatin1(kind));
        EXPECT_THROW((void)fromJson<WatchStartOffer>(json), DecodingError) << kind;
    }
    EXPECT_EQ(enumFromRawValue<WatchStartOffer::Kind>(u"bot"), WatchStartOffer::Kind::bot);
    EXPECT_EQ(enumFromRawValue<WatchStartOffer::Kind>(u"Job"), std::nullopt);

    // Equality must take in the detail text too, not just the id, which is the same in both
    // offers.
    WatchStartOffer other = makeOffer();
    other.detail = QStringLiteral("else");
    EXPECT_NE(other, makeOffer());
}

TEST(WatchStartDecision, RoundTripAndRequiredMembers)
{
    // Uses a declined offer, since a false that was dropped on writing would make the required
    // accept member go missing.
    const WatchStartDecision decline{randomUuid(), false, kMade};
    const QJsonObject json = toJson(decline).toObject();
    EXPECT_EQ(json.value(u"accept"), false);
    EXPECT_EQ(fromJson<WatchStartDecision>(json), decline);
    for (const char* key : {"offerID", "accept", "decidedAt"}) {
        QJsonObject missing = json;
        missing.remove(QString::fromLatin1(key));
        EXPECT_THROW((void)fromJson<WatchStartDecision>(missing), DecodingError) << key;
    }
}
