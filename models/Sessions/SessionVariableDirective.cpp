/*
 * Turns an automation's structured output into a sorted list of key and text pairs. `parse` looks
 * for the object of assignments at the top level, then one level down, converts each scalar member
 * to text and sorts what is left by key. Output of another shape gives an empty list, so callers
 * have no error case to handle.
 */
#include "models/Sessions/SessionVariableDirective.h"

#include "models/Coding/Text.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace quillmar {

namespace {

// Whole numbers below 10^15 read as integers; the rest in their shortest round-trip form.
QString directiveNumberText(double number)
{
    // The size test also guards the cast, since converting a double outside the range of `qint64`
    // is undefined. 3.0 gives "3"; 0.5, 1e15, infinity and NaN all fail the test and take the
    // general form below.
    if (std::trunc(number) == number && std::fabs(number) < 1e15)
        return QString::number(static_cast<qint64>(number));
    return QString::number(number, 'g', QLocale::FloatingPointShortest);
}

std::optional<QString> directiveValueText(const JSONValue& value)
{
    switch (value.kind()) {
    case JSONValue::Kind::boolean:
        return *value.boolValue() ? QStringLiteral("true") : QStringLiteral("false");
    case JSONValue::Kind::number:
        return directiveNumberText(*value.numberValue());
    case JSONValue::Kind::string:
        return *value.stringValue();
    // Kinds without a text form are named instead of left to a `default`, so a compiler that
    // checks switches can report a newly added kind.
    case JSONValue::Kind::null:
    case JSONValue::Kind::array:
    case JSONValue::Kind::object:
        break;
    }
    return std::nullopt;
}

// Canonically composed forms compared by code point (UTF-16 order differs above U+FFFF).
bool directiveKeyBefore(const QString& a, const QString& b)
{
    // `toUcs4` joins surrogate pairs into one number. U+1F600 therefore sorts after U+FFFD, while
    // its first UTF-16 unit, 0xD83D, would put it before.
    const QList<uint> left = text::canonicalKey(a).toUcs4();
    const QList<uint> right = text::canonicalKey(b).toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

} // namespace

QList<SessionVariableDirective> SessionVariableDirective::parse(const std::optional<JSONValue>& output)
{
    QList<SessionVariableDirective> directives;
    const JSONValue::Object* root = output ? output->objectValue() : nullptr;
    if (!root)
        return directives;

    const JSONValue* assignments = nullptr;
    if (const auto it = root->constFind(QStringLiteral("setVariables")); it != root->constEnd()) {
        // This member wins even when it holds no object.
        assignments = &*it;
    } else if (const auto nested = root->constFind(QStringLiteral("quillmar")); nested != root->constEnd()) {
        if (const JSONValue::Object* inner = nested->objectValue()) {
            if (const auto it = inner->constFind(QStringLiteral("setVariables")); it != inner->constEnd())
                assignments = &*it;
        }
    }
    // With a top-level "setVariables" of 1 and a proper object under "quillmar", the pointer is
    // null here and the result is empty: the nested object is not a fallback for a malformed outer
    // one.
    const JSONValue::Object* members = assignments ? assignments->objectValue() : nullptr;
    if (!members)
        return directives;

    for (auto it = members->begin(); it != members->end(); ++it) {
        // The test asks whether there is a text, not whether it has characters, so an empty string
        // still makes a directive.
        if (auto text = directiveValueText(it.value()))
            directives.append(SessionVariableDirective{it.key(), std::move(*text)});
    }
    std::sort(directives.begin(), directives.end(),
              [](const SessionVariableDirective& a, const SessionVariableDirective& b) {
                  return directiveKeyBefore(a.key, b.key);
              });
    return directives;
}

void SessionVariableDirective::encode(JsonObjectWriter& out) const
{
    out.write(u"key", key);
    out.write(u"value", value);
}

SessionVariableDirective SessionVariableDirective::decode(const JsonObjectReader& in)
{
    return SessionVariableDirective{in.required<QString>(u"key"), in.required<QString>(u"value")};
}

} // namespace quillmar
