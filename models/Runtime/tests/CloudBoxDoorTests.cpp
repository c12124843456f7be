/*
 * Pins the JSON form and field-by-field comparison of a cloud box door. The tests share one sample
 * value, which is changed a field at a time, encoded to check its keys, and compared with a
 * decoded literal.
 */
#include "models/Runtime/CloudBoxDoor.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"
#include "RecordChecks.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

using namespace quillmar;

namespace {

CloudBoxDoor sampleDoor()
{
    // The values are positional; the decoding test compares them with named keys, so swapping two
    // members would show up there.
    return CloudBoxDoor{QStringLiteral("aws"), QStringLiteral("sg-0abc"), QStringLiteral("quillmar-box-cat-1"),
                        QStringLiteral("eu-central-1")};
}

} // namespace

TEST(CloudBoxDoor, FieldsAndRoundTrip)
{
    tests::checkFieldChanges<CloudBoxDoor>(sampleDoor(), {
        {"providerID", [](CloudBoxDoor& d) { d.providerID = QStringLiteral("hetzner"); }},
        {"groupID", [](CloudBoxDoor& d) { d.groupID += u'x'; }},
        {"groupName", [](CloudBoxDoor& d) { d.groupName += u'x'; }},
        {"region", [](CloudBoxDoor& d) { d.region = QStringLiteral("us-east-1"); }},
    });
}

TEST(CloudBoxDoor, EncodesExactlyTheFourMembers)
{
    const QJsonObject object = QJsonDocument::fromJson(encodeJson(sampleDoor())).object();
    // QJsonObject returns its keys sorted, so the expected list is alphabetical, not in member
    // order.
    EXPECT_EQ(object.keys(), (QStringList{QStringLiteral("groupID"), QStringLiteral("groupName"),
                                          QStringLiteral("providerID"), QStringLiteral("region")}));
    EXPECT_EQ(object.value(u"region").toString(), QStringLiteral("eu-central-1"));
}

TEST(CloudBoxDoor, DecodingNeedsEveryMemberAndIgnoresOthers)
{
    // The extra "vpc" key must be ignored, not refused.
    EXPECT_EQ(decodeJson<CloudBoxDoor>(QByteArrayLiteral(
                  R"({"providerID":"aws","groupID":"sg-0abc","groupName":"quillmar-box-cat-1",)"
                  R"("region":"eu-central-1","vpc":"vpc-1"})")),
              sampleDoor());
    // Only "region" is missing, so the error must be keyNotFound.
    EXPECT_THAT([] {
        (void)decodeJson<CloudBoxDoor>(
            QByteArrayLiteral(R"({"providerID":"aws","groupID":"sg-0abc","groupName":"quillmar-box-cat-1"})"));
    }, tests::ThrowsDecodingError(DecodingErrorKind::keyNotFound));
    // A number for "groupID" must fail as a type mismatch and not be turned into text.
    EXPECT_THAT([] {
        (void)decodeJson<CloudBoxDoor>(QByteArrayLiteral(
            R"({"providerID":"aws","groupID":7,"groupName":"quillmar-box-cat-1","region":"eu-central-1"})"));
    }, tests::ThrowsDecodingError(DecodingErrorKind::typeMismatch));
}
