/*
 * Turns a dotted path into key and index tokens and follows them to a value. For an event, the
 * first token selects a root: plain fields are answered at once, `data` goes on to the general
 * walk, and metadata and attachments have lookups of their own. A job's output uses the same
 * tokens and the same walk. The remaining functions convert between scalars and text, and read and
 * write numbers the same way whatever the process locale. A lookup that finds no value returns an
 * empty optional.
 */
#include "QuillmarCore/AutomationKit/EventPathResolver.h"

#include "models/Automation/AutomationEvent.h"

#include <QLocale>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace quillmar::automationkit::EventPathResolver {

namespace {

// A decimal integer with an optional sign and nothing else, within 64 bits.
std::optional<qint64> readIndex(QStringView text)
{
    QByteArray ascii;
    // `from_chars` accepts a minus but no plus, so only the minus is copied. "+7" is read as "7";
    // "+-7" fails the digit check below.
    if (text.startsWith(u'+') || text.startsWith(u'-')) {
        if (text.front() == u'-')
            ascii.append('-');
        text = text.mid(1);
    }
    // Past 20 digits it cannot fit 64 bits; no need to read further.
    if (text.isEmpty() || text.size() > 20)
        return std::nullopt;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        ascii.append(static_cast<char>(c.unicode()));
    }
    qint64 value = 0;
    // Catches what the length check lets through: twenty nines are short enough but out of range
    // for 64 bits.
    const auto [end, error] = std::from_chars(ascii.constData(), ascii.constData() + ascii.size(), value);
    if (error != std::errc() || end != ascii.constData() + ascii.size())
        return std::nullopt;
    return value;
}

// "items[2][0]" gives the key "items" and the indexes 2 and 0; a piece that begins with "[" gives
// no key.
void tokenizePiece(QStringView piece, QList<Token>& tokens)
{
    const qsizetype open = piece.indexOf(u'[');
    const QStringView key = open < 0 ? piece : piece.left(open);
    if (!key.isEmpty())
        tokens.append(Token::key(key.toString()));
    qsizetype at = open;
    while (at >= 0 && at < piece.size()) {
        const qsizetype close = piece.indexOf(u']', at + 1);
        // Without a closing bracket the rest of the piece is taken as the index, so "a[2" reads
        // like "a[2]".
        const QStringView inside = close < 0 ? piece.mid(at + 1) : piece.mid(at + 1, close - at - 1);
        if (auto index = readIndex(inside))
            tokens.append(Token::index(*index));
        if (close < 0)
            break;
        at = piece.indexOf(u'[', close + 1);
    }
}

std::optional<JSONValue> attachmentField(const AutomationEvent& event, const QList<Token>& tokens)
{
    // "attachments", an index, then a key; later tokens are ignored.
    if (tokens.size() < 3)
        return std::nullopt;
    const qint64* index = tokens[1].asIndex();
    const QString* key = tokens[2].asKey();
    // The range check must come before the element access below, because the index comes straight
    // from the path.
    if (!index || !key || *index < 0 || *index >= event.attachments.size())
        return std::nullopt;
    const EventAttachment& attachment = event.attachments[*index];
    if (*key == u"name")
        return JSONValue(attachment.name);
    if (*key == u"spoolPath")
        return JSONValue(attachment.spoolPath);
    if (*key == u"bytes")
        return JSONValue(static_cast<double>(attachment.bytes));
    // An absent content type falls through to the same empty result as an unknown key.
    if (*key == u"contentType" && attachment.contentType)
        return JSONValue(*attachment.contentType);
    return std::nullopt;
}

locale_t cLocale()
{
    // Created once, on first use, and kept for the life of the process; initialising a local
    // static is thread-safe.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

} // namespace

QList<Token> tokenize(const QString& path)
{
    QList<Token> tokens;
    // Empty pieces are dropped before the count, so "a..b" is the same path as "a.b" and has two
    // pieces.
    const QList<QStringView> pieces = QStringView(path).split(u'.', Qt::SkipEmptyParts);
    if (pieces.size() > kMaxSegments)
        return tokens;
    for (QStringView piece : pieces)
        tokenizePiece(piece, tokens);
    return tokens;
}

// Each token must suit the value reached so far: an index for an array, a key for an object. A
// scalar with tokens still left gives nothing. In {"a": [10, 20]}, "a[1]" steps to the array and
// then to 20.
std::optional<JSONValue> descend(const JSONValue& value, const QList<Token>& tokens)
{
    // Points into `value` and moves down without copying; only the final value is copied. With no
    // tokens that is `value` itself, which is how the path "data" yields all of the event's data.
    const JSONValue* at = &value;
    for (const Token& token : tokens) {
        if (const JSONValue::Array* array = at->arrayValue()) {
            const qint64* index = token.asIndex();
            if (!index || *index < 0 || *index >= array->size())
                return std::nullopt;
            at = &(*array)[*index];
        } else if (const JSONValue::Object* object = at->objectValue()) {
            const QString* key = token.asKey();
            if (!key)
                return std::nullopt;
            const auto member = object->constFind(*key);
            if (member == object->constEnd())
                return std::nullopt;
            at = &member.value();
        } else {
            return std::nullopt;
        }
    }
    return *at;
}

std::optional<JSONValue> resolve(const QString& path, const AutomationEvent& event)
{
    QList<Token> tokens = tokenize(path);
    // A path that starts with an index, such as "[0].id", names no root.
    if (tokens.isEmpty() || !tokens.front().asKey())
        return std::nullopt;
    const QString root = *tokens.front().asKey();
    if (root == u"id")
        return JSONValue(event.id);
    if (root == u"source")
        return JSONValue(event.source);
    if (root == u"type")
        return JSONValue(event.type);
    if (root == u"subject")
        return event.subject ? std::optional(JSONValue(*event.subject)) : std::nullopt;
    if (root == u"data") {
        tokens.removeFirst();
        return descend(event.data, tokens);
    }
    if (root == u"metadata") {
        // Exactly one key may follow, so "metadata.a.b" gives nothing.
        if (tokens.size() != 2 || !tokens[1].asKey())
            return std::nullopt;
        const auto entry = event.metadata.constFind(*tokens[1].asKey());
        if (entry == event.metadata.constEnd())
            return std::nullopt;
        return JSONValue(entry.value());
    }
    if (root == u"attachments")
        return attachmentField(event, tokens);
    return std::nullopt;
}

std::optional<JSONValue> resolveInOutput(const QString& path, const std::optional<JSONValue>& output)
{
    if (!output)
        return std::nullopt;
    QList<Token> tokens = tokenize(path);
    // Only the first "output" is dropped; a field of that name inside the output is reached by
    // "output.output".
    if (!tokens.isEmpty() && tokens.front() == Token::key(QStringLiteral("output")))
        tokens.removeFirst();
    return descend(*output, tokens);
}

std::optional<QString> scalarText(const JSONValue& value)
{
    if (const auto boolean = value.boolValue())
        return *boolean ? QStringLiteral("true") : QStringLiteral("false");
    if (const auto number = value.numberValue())
        return numberText(*number);
    if (const QString* string = value.stringValue())
        return *string;
    return std::nullopt;
}

QString numberText(double number)
{
    // The bound keeps the cast to a 64-bit integer in range, and the finite check keeps infinities
    // and NaN out of it.
    if (std::isfinite(number) && std::fabs(number) < 1e15 && std::trunc(number) == number)
        return QString::number(static_cast<qint64>(number));
    return QString::number(number, 'g', QLocale::FloatingPointShortest);
}

std::optional<double> numericReading(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    // `strtod` would skip leading white space by itself, so " 5" has to be refused here to stay a
    // text.
    switch (text.front().unicode()) {
    case u' ':
    case u'\t':
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case 0:
        return std::nullopt;
    default:
        break;
    }
    const QByteArray utf8 = text.toUtf8();
    // An embedded NUL ends strtod's reading early, so the whole-string check refuses it.
    char* end = nullptr;
    // The fixed locale keeps "." as the decimal point. "1e3" reads as 1000 and "0x10" as 16, while
    // "2,5" stops at the comma and is refused below.
    const double value = strtod_l(utf8.constData(), &end, cLocale());
    if (end != utf8.constData() + utf8.size())
        return std::nullopt;
    return value;
}

} // namespace quillmar::automationkit::EventPathResolver
