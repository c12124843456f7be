#include "bridge/BridgeMessages.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

using namespace quillmar::bridge;

namespace {

const QString kUnreadable = BridgeDecision::kUnreadableText;
const QString kDefault = BridgeDecision::kDefaultDenialText;

BridgeToolCallQuery sampleQuery()
{
    BridgeToolCallQuery q;
    q.workerName = QStringLiteral("alpha");
    q.serverCommand = QStringLiteral("npx -y @scope/server /srv/data");
    q.tool = QStringLiteral("read_file");
    q.argumentsJSON = QStringLiteral(R"({"path":"/etc/hosts","quote":"say \"hi\""})");
    q.risk = BridgeRisk::safe;
    q.pinHash = QString(64, u'a');
    q.requestID = QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
    return q;
}

} // namespace

TEST(BridgeDecision, OnlyAReadableAllowAllows)
{
    struct Case {
        QByteArray body;
        BridgeDecision expected;
    };
    const Case cases[] = {
        {R"({"decision":"allow"})", BridgeDecision::allow()},
        {R"({"decision":"allow","reason":"fine"})", BridgeDecision::allow()},
        {R"({"decision":"Allow","reason":"case"})", BridgeDecision::deny(QStringLiteral("case"))},
        {R"({"decision":"ALLOW"})", BridgeDecision::deny(kDefault)},
        {R"({"decision":"deny","reason":"Denied from Quillmar"})", BridgeDecision::deny(QStringLiteral("Denied from Quillmar"))},
        {R"({"decision":"maybe","reason":"x\/y"})", BridgeDecision::deny(QStringLiteral("x/y"))},
        {R"({"decision":"deny","reason":""})", BridgeDecision::deny(QString())},
        {R"({"decision":"deny","reason":7})", BridgeDecision::deny(kDefault)},
        {R"({"decision":"deny","reason":true})", BridgeDecision::deny(kDefault)},
        {R"({"decision":"deny","reason":null})", BridgeDecision::deny(kDefault)},
        {R"({"decision":"deny","reason":{"text":"x"}})", BridgeDecision::deny(kDefault)},
        {R"({"decision":"deny","reason":["x"]})", BridgeDecision::deny(kDefault)},
        {R"({"decision":true})", BridgeDecision::deny(kUnreadable)},
        {R"({"decision":1})", BridgeDecision::deny(kUnreadable)},
        {R"({"reason":"allow"})", BridgeDecision::deny(kUnreadable)},
        {"{}", BridgeDecision::deny(kUnreadable)},
        {R"([{"decision":"allow"}])", BridgeDecision::deny(kUnreadable)},
        {R"("allow")", BridgeDecision::deny(kUnreadable)},
        {"", BridgeDecision::deny(kUnreadable)},
        {R"({"decision":"allow")", BridgeDecision::deny(kUnreadable)},
        {"allow", BridgeDecision::deny(kUnreadable)},
    };
    for (const Case& c : cases) {
        const BridgeDecision decision = BridgeDecision::parse(c.body);
        EXPECT_EQ(decision.kind, c.expected.kind) << c.body.constData();
        EXPECT_EQ(decision.reason, c.expected.reason) << c.body.constData();
    }
}

TEST(BridgeToolCallQuery, BodiesHaveEightToTenSortedMembersAndBareSlashes)
{
    BridgeToolCallQuery q = sampleQuery();
    const QByteArray eight = q.httpBody();
    EXPECT_EQ(eight,
              R"({"argumentsJSON":"{\"path\":\"/etc/hosts\",\"quote\":\"say \\\"hi\\\"\"}","pinChanged":false,)"
              R"("pinHash":")" + QByteArray(64, 'a') + R"(","requestID":"3F2504E0-4F89-41D3-9A0C-0305E82C3301",)"
              R"("risk":"safe","serverCommand":"npx -y @scope/server /srv/data","tool":"read_file","workerName":"alpha"})");
    EXPECT_EQ(QJsonDocument::fromJson(eight).object().size(), 8);

    q.provider = QStringLiteral("anthropic");
    EXPECT_EQ(QJsonDocument::fromJson(q.httpBody()).object().size(), 9);
    q.pinChanged = true;
    q.previousPinHash = QString(64, u'b');
    const QByteArray ten = q.httpBody();
    const QJsonObject read = QJsonDocument::fromJson(ten).object();
    EXPECT_EQ(read.size(), 10);
    EXPECT_TRUE(read.value(QStringLiteral("pinChanged")).isBool());
    EXPECT_EQ(read.value(QStringLiteral("argumentsJSON")).toString(), q.argumentsJSON);
    EXPECT_LT(ten.indexOf("\"previousPinHash\""), ten.indexOf("\"provider\""));
    EXPECT_LT(ten.indexOf("\"provider\""), ten.indexOf("\"requestID\""));
}

TEST(BridgeEvent, BodiesCarryTheirTextsByteForByte)
{
    const QString base64 = QStringLiteral("iVBORw0KGgo+/9j/4AAQ==");
    EXPECT_EQ((BridgeEvent{BridgeScreenshotEvent{QStringLiteral("w"), base64, QStringLiteral("image/png")}}.httpBody()),
              R"({"base64":"iVBORw0KGgo+/9j/4AAQ==","kind":"screenshot","mimeType":"image/png","workerName":"w"})");
    EXPECT_EQ((BridgeEvent{BridgePinViolationEvent{QStringLiteral("w"), QStringLiteral("t"), QStringLiteral("h1"),
                                                   QStringLiteral("h2")}}
                   .httpBody()),
              R"({"kind":"pinViolation","pinHash":"h2","previousPinHash":"h1","tool":"t","workerName":"w"})");
}

TEST(BridgeRisk, ReadsOnlyItsExactTexts)
{
    for (const BridgeRisk risk : {BridgeRisk::safe, BridgeRisk::caution, BridgeRisk::critical})
        EXPECT_EQ(riskFromText(riskText(risk)), risk);
    for (const char* text : {"Safe", "CRITICAL", "", " safe"})
        EXPECT_FALSE(riskFromText(QString::fromLatin1(text))) << text;
}
