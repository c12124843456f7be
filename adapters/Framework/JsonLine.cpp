/*
 * Converts between JSON objects and lines of agent output, turning parse and encoding exceptions
 * into plain results so that a bad line cannot break a reader's loop.
 */
#include "adapters/Framework/JsonLine.h"

#include "models/Coding/Coding.h"

namespace quillmar::adapters {

std::optional<QJsonObject> jsonObjectOfLine(QByteArrayView line)
{
    QJsonValue parsed;
    try {
        parsed = parseJson(line);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
    // Valid JSON such as "[1]" or "3" ends here too.
    if (!parsed.isObject())
        return std::nullopt;
    return parsed.toObject();
}

QByteArray jsonLine(const QJsonObject& object)
{
    QByteArray line;
    try {
        line = canonicalJson(object);
    } catch (const std::exception&) {
        line.clear();
    }
    line.append('\n');
    return line;
}

std::optional<QString> stringMember(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    // A missing key reads as undefined, so it gives none just as a number or null does.
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace quillmar::adapters
