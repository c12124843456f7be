/*
 * Writes the bridge's queries and events as JSON and reads the gateway's verdict back. Both
 * httpBody methods build an object and pass it to gatewayJson, which swallows any exception, so
 * sending code has no writing error to handle. BridgeDecision::parse likewise lets no parsing
 * exception out: it starts from denial and reaches allow by a single path.
 */
#include "bridge/BridgeMessages.h"

#include "models/Coding/Coding.h"
#include "models/StrictJson/StrictJson.h"

#include <QJsonObject>

namespace quillmar::bridge {

QString riskText(BridgeRisk risk)
{
    switch (risk) {
    case BridgeRisk::safe:
        return QStringLiteral("safe");
    case BridgeRisk::critical:
        return QStringLiteral("critical");
    case BridgeRisk::caution:
        break;
    }
    // Shared by caution and by any value outside the enumeration, so the function always returns a
    // text.
    return QStringLiteral("caution");
}

std::optional<BridgeRisk> riskFromText(QStringView text)
{
    // Compares with riskText's own output, so the two directions cannot drift apart. "Safe" with a
    // capital matches nothing.
    for (const BridgeRisk risk : {BridgeRisk::safe, BridgeRisk::caution, BridgeRisk::critical}) {
        if (text == riskText(risk))
            return risk;
    }
    return std::nullopt;
}

QByteArray gatewayJson(const QJsonObject& object)
{
    try {
        return canonicalJson(object);
    } catch (...) {
        return QByteArrayLiteral("{}");
    }
}

QByteArray BridgeToolCallQuery::httpBody() const
{
    // argumentsJSON goes in as a string, not as a nested object: {"a":1} arrives as "{\"a\":1}",
    // and the receiver has to parse it a second time.
    QJsonObject body{
        {QStringLiteral("argumentsJSON"), argumentsJSON}, {QStringLiteral("pinChanged"), pinChanged},
        {QStringLiteral("pinHash"), pinHash},             {QStringLiteral("requestID"), requestID},
        {QStringLiteral("risk"), riskText(risk)},         {QStringLiteral("serverCommand"), serverCommand},
        {QStringLiteral("tool"), tool},                   {QStringLiteral("workerName"), workerName},
    };
    // Absent optional values leave their key out altogether; no null is written.
    if (previousPinHash)
        body.insert(QStringLiteral("previousPinHash"), *previousPinHash);
    if (provider)
        body.insert(QStringLiteral("provider"), *provider);
    return gatewayJson(body);
}

BridgeDecision BridgeDecision::parse(QByteArrayView responseBody)
{
    QJsonObject object;
    try {
        // Read as the agent's lines are: a repeated "decision" has no one verdict.
        const QJsonValue parsed = strictjson::parse(responseBody, strictjson::Numbers::exact);
        if (!parsed.isObject())
            return deny(kUnreadableText);
        object = parsed.toObject();
    } catch (...) {
        return deny(kUnreadableText);
    }
    const QJsonValue decision = object.value(QStringLiteral("decision"));
    // A missing key gives an undefined value, which is no string, so it ends here too.
    if (object.isEmpty() || !decision.isString())
        return deny(kUnreadableText);
    if (decision.toString() == QStringLiteral("allow"))
        return allow();
    const QJsonValue reason = object.value(QStringLiteral("reason"));
    // {"decision":"Allow","reason":5} comes this far: the capital makes it a denial, and the
    // number gives way to the default text. An empty string is kept as the reason.
    return deny(reason.isString() ? reason.toString() : kDefaultDenialText);
}

QByteArray BridgeEvent::httpBody() const
{
    if (const auto* shot = std::get_if<BridgeScreenshotEvent>(&value)) {
        return gatewayJson(QJsonObject{{QStringLiteral("base64"), shot->base64},
                                       {QStringLiteral("kind"), QStringLiteral("screenshot")},
                                       {QStringLiteral("mimeType"), shot->mimeType},
                                       {QStringLiteral("workerName"), shot->workerName}});
    }
    // Relies on the variant having just two alternatives; with a third, std::get would throw for
    // it. "kind" tells the receiver which of the two shapes it has.
    const auto& pin = std::get<BridgePinViolationEvent>(value);
    return gatewayJson(QJsonObject{{QStringLiteral("kind"), QStringLiteral("pinViolation")},
                                   {QStringLiteral("pinHash"), pin.pinHash},
                                   {QStringLiteral("previousPinHash"), pin.previousPinHash},
                                   {QStringLiteral("tool"), pin.tool},
                                   {QStringLiteral("workerName"), pin.workerName}});
}

} // namespace quillmar::bridge
