// A bot's agreed rule: trimmed when made, all four keys written, and read back from anything
// without failing, each unreadable key taking its default.

#include "models/Speech/BotSoulAmendment.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

using namespace quillmar;
using namespace Qt::StringLiterals;
using quillmar::bots::BotSoul::Amendment;

namespace {

const QUuid kID = QUuid::fromString(u"6F9619FF-8B86-4D01-B42D-00C04FC964FF"_s);

TEST(BotSoulAmendment, IsKeptTrimmedAndWritesAllFourKeys)
{
    const Amendment rule(kID, u"  Answer in French.\n"_s, Date::fromUnixSeconds(1'700'000'000), u"\tasked twice \n"_s);
    EXPECT_EQ(rule.text, u"Answer in French."_s);
    EXPECT_EQ(rule.reason, u"asked twice"_s);

    const QJsonObject written = QJsonDocument::fromJson(encodeJson(rule)).object();
    EXPECT_EQ(written.keys(), (QStringList{u"id"_s, u"proposedAt"_s, u"reason"_s, u"text"_s}));
    EXPECT_EQ(decodeJson<Amendment>(encodeJson(rule)), rule);
}

TEST(BotSoulAmendment, ReadsAnythingWithoutFailing)
{
    // Only a padded text: a fresh id, the text trimmed, the distant past, no reason.
    const Amendment brief = decodeJson<Amendment>(R"({"text": "  be brief  "})");
    EXPECT_FALSE(brief.id.isNull());
    EXPECT_EQ(brief.text, u"be brief"_s);
    EXPECT_EQ(brief.proposedAt, Date::distantPast());
    EXPECT_EQ(brief.reason, QString());

    // Values that are no object, and keys of the wrong kind, read as their defaults.
    for (const QByteArray& json : {QByteArray("[1, 2]"), QByteArray("\"a rule\""), QByteArray("null"),
                                   QByteArray(R"({"id": "not a uuid", "text": 7, "proposedAt": [], "reason": {}})")}) {
        SCOPED_TRACE(json.toStdString());
        const Amendment read = decodeJson<Amendment>(json);
        EXPECT_FALSE(read.id.isNull());
        EXPECT_EQ(read.text, QString());
        EXPECT_EQ(read.proposedAt, Date::distantPast());
        EXPECT_EQ(read.reason, QString());
    }
    // Two readings of nothing are two amendments.
    EXPECT_NE(decodeJson<Amendment>("[]").id, decodeJson<Amendment>("[]").id);
}

} // namespace
