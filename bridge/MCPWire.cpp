/*
 * Turns parsed JSON-RPC values into keys, hashes and risk levels, and builds the answers the
 * bridge writes itself. The functions that write JSON catch whatever canonicalJson throws and hand
 * back a fixed text or an empty hash, so their callers need no handler for it. The readers report
 * unusable input in their return value instead.
 */
#include "bridge/MCPWire.h"

#include "models/Coding/Coding.h"
#include "models/StrictJson/StrictJson.h"

#include <QJsonArray>

#include <openssl/evp.h>

#include <cmath>

namespace quillmar::bridge::MCPWire {

namespace {

// A value of another kind, such as the string "true" or the number 2, gives nothing, so riskFloor
// uses its default as if the hint were absent.
std::optional<bool> hint(const QJsonObject& annotations, const QString& key)
{
    const QJsonValue value = annotations.value(key);
    if (value.isBool())
        return value.toBool();
    if (value.isDouble() && (value.toDouble() == 1.0 || value.toDouble() == 0.0))
        return value.toDouble() == 1.0;
    return std::nullopt;
}

QString numberText(double value)
{
    // The bound lies just under 2^63, about 9.22e18, so the cast cannot overflow; infinity and NaN
    // fail the test too. 7.0 becomes "7", while 7.5 and 1e19 take the shortest form that reads
    // back the same.
    if (std::trunc(value) == value && std::abs(value) < 9.2e18)
        return QString::number(static_cast<qint64>(value));
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace

// The prefix keeps the string "7" and the number 7 apart, as "s:7" and "n:7".
std::optional<QString> idKey(const QJsonValue& id)
{
    if (id.isString())
        return QStringLiteral("s:") + id.toString();
    if (id.isDouble())
        return QStringLiteral("n:") + numberText(id.toDouble());
    if (id.isBool())
        return QStringLiteral("n:") + (id.toBool() ? QStringLiteral("1") : QStringLiteral("0"));
    return std::nullopt;
}

QString pinHash(const QJsonObject& toolDefinition)
{
    QJsonObject pinned;
    for (const QString& key : {QStringLiteral("name"), QStringLiteral("description"), QStringLiteral("inputSchema"),
                               QStringLiteral("outputSchema"), QStringLiteral("annotations")}) {
        // An absent key stays absent, so adding "annotations": null changes the hash, while a
        // change to a key outside this list does not.
        if (toolDefinition.contains(key))
            pinned.insert(key, toolDefinition.value(key));
    }
    QByteArray text;
    try {
        // A "/" appears only inside strings in JSON text, so this is the escaped form.
        text = canonicalJson(pinned).replace("/", "\\/");
    } catch (...) {
        return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.constData(), static_cast<size_t>(text.size()), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex());
}

BridgeRisk riskFloor(const std::optional<QJsonObject>& annotations)
{
    if (!annotations)
        return BridgeRisk::caution;
    // Empty annotations differ from none: both defaults apply and give critical. With only
    // readOnlyHint true, destructive stays true by default and the two contradict, giving caution;
    // safe needs destructiveHint false as well.
    const bool readOnly = hint(*annotations, QStringLiteral("readOnlyHint")).value_or(false);
    const bool destructive = hint(*annotations, QStringLiteral("destructiveHint")).value_or(true);
    if (readOnly && !destructive)
        return BridgeRisk::safe;
    if (destructive && !readOnly)
        return BridgeRisk::critical;
    return BridgeRisk::caution;
}

std::optional<ImageBlock> firstImageBlock(const QJsonObject& result)
{
    const QJsonValue content = result.value(QStringLiteral("content"));
    if (!content.isArray())
        return std::nullopt;
    const QJsonArray blocks = content.toArray();
    // Every block is checked before one is chosen, so a non-object after a good image still yields
    // nothing.
    for (const QJsonValue& block : blocks) {
        if (!block.isObject())
            return std::nullopt;
    }
    for (const QJsonValue& block : blocks) {
        const QJsonObject object = block.toObject();
        const QJsonValue data = object.value(QStringLiteral("data"));
        if (object.value(QStringLiteral("type")) != QStringLiteral("image") || !data.isString())
            continue;
        const QJsonValue mimeType = object.value(QStringLiteral("mimeType"));
        return ImageBlock{data.toString(), mimeType.isString() ? mimeType.toString() : QStringLiteral("image/png")};
    }
    return std::nullopt;
}

QByteArray denyResult(const QJsonValue& id, const QString& message)
{
    const QJsonObject block{{QStringLiteral("text"), message}, {QStringLiteral("type"), QStringLiteral("text")}};
    const QJsonObject response{
        {QStringLiteral("id"), id},
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("result"), QJsonObject{{QStringLiteral("content"), QJsonArray{block}}, {QStringLiteral("isError"), true}}},
    };
    try {
        return canonicalJson(response);
    } catch (...) {
        return kDenyResultFallback;
    }
}

QByteArray errorResponse(const QJsonValue& id, int code, const QString& message)
{
    // Qt drops a key whose value is undefined, so a missing id becomes null to keep "id" in the
    // response.
    const QJsonObject response{
        {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}},
        {QStringLiteral("id"), id.isUndefined() ? QJsonValue(QJsonValue::Null) : id},
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
    };
    try {
        return canonicalJson(response);
    } catch (...) {
        return kErrorFallback;
    }
}

QByteArray progressNotification(const QJsonValue& progressToken, qint64 progress, const QString& message)
{
    const QJsonObject notification{
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("method"), QStringLiteral("notifications/progress")},
        {QStringLiteral("params"), QJsonObject{{QStringLiteral("message"), message},
                                               {QStringLiteral("progress"), progress},
                                               {QStringLiteral("progressToken"), progressToken}}},
    };
    try {
        return canonicalJson(notification);
    } catch (...) {
        return kProgressFallback;
    }
}

bool splitsElsewhere(QByteArrayView line)
{
    // The first one is enough: in "a\r" it is the last byte and passes, in "a\r\r" another byte
    // follows it and the line counts as split.
    const qsizetype carriageReturn = line.indexOf('\r');
    return carriageReturn >= 0 && carriageReturn != line.size() - 1;
}

ClientLine readClientLine(QByteArrayView line)
{
    ClientLine read;
    // Checked before parsing because JSON allows a carriage return as white space between tokens.
    // Both early returns leave the kind at its default, malformed.
    if (splitsElsewhere(line))
        return read;
    try {
        read.value = strictjson::parse(line, strictjson::Numbers::exact);
    } catch (...) {
        return read;
    }
    // A batch is an array, so it comes back as notMessage with its value kept for the caller to
    // take apart.
    read.kind = read.value.isObject() ? ClientLine::Kind::message : ClientLine::Kind::notMessage;
    return read;
}

} // namespace quillmar::bridge::MCPWire
