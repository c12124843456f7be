/*
 * Checks that a `TransportRoute` is decoded from its exact JSON text, and that two `Admission`
 * values are equal only when both their case and their envelope match.
 */
#include "QuillmarNetworking/Transport/TransportRecords.h"

#include "CodingMatchers.h"

#include <gmock/gmock.h>

namespace quillmar::transport {
namespace {

TEST(TransportRoute, DecodesOnlyItsTwoExactTexts)
{
    EXPECT_EQ(fromJson<TransportRoute>(QJsonValue(QStringLiteral("localNetwork"))), TransportRoute::localNetwork);
    EXPECT_EQ(fromJson<TransportRoute>(QJsonValue(QStringLiteral("relay"))), TransportRoute::relay);
    EXPECT_EQ(toJson(TransportRoute::relay), QJsonValue(QStringLiteral("relay")));
    // Differences of case and a trailing space are refused too, so a decoder that trims or folds
    // case fails here.
    for (const QString& text : {QStringLiteral("LocalNetwork"), QStringLiteral("RELAY"), QStringLiteral(""), QStringLiteral("relay "), QStringLiteral("wifi")}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_THROW((void)fromJson<TransportRoute>(QJsonValue(text)), DecodingError);
    }
    EXPECT_THROW((void)fromJson<TransportRoute>(QJsonValue(1)), DecodingError);
}

TEST(Admission, EqualWhenCaseAndEnvelopeAgree)
{
    link::Envelope one;
    one.sequence = 1;
    link::Envelope two = one;
    // Only the sequence differs, so the second comparison below turns on the envelope alone.
    two.sequence = 2;
    EXPECT_EQ(Admission::accepted(one), Admission::accepted(one));
    EXPECT_NE(Admission::accepted(one), Admission::accepted(two));
    EXPECT_NE(Admission::accepted(one), Admission::pairing(one));
    EXPECT_EQ(Admission::rejected(), Admission::rejected());
}

} // namespace
} // namespace quillmar::transport
