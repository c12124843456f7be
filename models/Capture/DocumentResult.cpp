/*
 * Reads a worker's JSON result into a list of fields and produces the texts and rectangles shown
 * for them. Parsing runs from text to JSON value to payload; each record member is then joined by
 * name with its confidence and provenance. Only unreadable text, a top level that is not an object
 * or a missing schema string discards the whole result, while flaws deeper down cost just the part
 * they touch. Numbers in fields and boxes share one formatter, so they look alike.
 */
#include "models/Capture/DocumentResult.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <utility>

namespace quillmar {

namespace {

// Whole numbers of smaller magnitude are shown without a fraction.
constexpr double kIntegerTextLimit = 1e15;

QString numberText(double value)
{
    // 3.0 gives "3", -0.0 gives "0" and 2.5 goes on to the general form. The magnitude test must
    // come before the cast, because converting a double outside the range of qint64 is undefined.
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < kIntegerTextLimit)
        return QString::number(static_cast<qint64>(value));
    // The shortest text that reads back as the same double ("inf" and "nan" as Qt writes them).
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString compactJson(const JSONValue& value)
{
    try {
        const QJsonValue json = value.toQJsonValue();
        // Meant for arrays and objects, the two kinds displayValue() sends here: a plain value
        // would turn into an empty object and print as "{}". A value that cannot be encoded gives
        // empty text.
        const QJsonDocument document = json.isArray() ? QJsonDocument(json.toArray()) : QJsonDocument(json.toObject());
        return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
    } catch (const EncodingError&) {
        return QString();
    }
}

// A missing member and one of another type both read as empty, so callers can look up names
// without checks. The reference points into `members` or to the shared empty object, so it must
// not outlive `members`.
const JSONValue::Object& objectOrEmpty(const JSONValue::Object& members, const QString& key)
{
    static const JSONValue::Object empty;
    const auto it = members.constFind(key);
    if (it == members.constEnd())
        return empty;
    const JSONValue::Object* object = it->objectValue();
    return object ? *object : empty;
}

} // namespace

ConfidenceTier confidenceTierForConfidence(double confidence)
{
    // Both limits are inclusive: 0.95 is high and 0.8 is medium. Not-a-number fails each `>=` and
    // so drops to low; turning the tests round into `<` would let it through as high.
    if (confidence >= 0.95)
        return ConfidenceTier::high;
    if (confidence >= 0.8)
        return ConfidenceTier::medium;
    return ConfidenceTier::low;
}

std::optional<BoundingBox> BoundingBox::fromJSON(const std::optional<JSONValue>& value)
{
    if (!value)
        return std::nullopt;
    const JSONValue::Array* elements = value->arrayValue();
    if (!elements || elements->size() != 4)
        return std::nullopt;
    double coordinates[4];
    for (qsizetype i = 0; i < 4; ++i) {
        // One element that is not a number rejects the whole box, so a box never mixes read
        // coordinates with defaults.
        const std::optional<double> number = elements->at(i).numberValue();
        if (!number)
            return std::nullopt;
        coordinates[i] = *number;
    }
    return BoundingBox{coordinates[0], coordinates[1], coordinates[2], coordinates[3]};
}

QString BoundingBox::displayText() const
{
    return u'[' + numberText(left) + u", " + numberText(top) + u", " + numberText(right) + u", "
        + numberText(bottom) + u']';
}

QRectF BoundingBox::viewRect(double pageWidth, double pageHeight, const QRectF& drawn) const
{
    // Written as a negated `>` so that not-a-number is turned away along with zero and negative
    // sizes, before the divisions below.
    if (!(pageWidth > 0) || !(pageHeight > 0))
        return QRectF();
    const double sx = drawn.width() / pageWidth;
    const double sy = drawn.height() / pageHeight;
    // Sorting the corners keeps width and height from going negative. Example: a 100 by 200 page
    // drawn at (10, 20) with size 50 by 100 has both scales 0.5, so the box 20, 40, 60, 80 lands
    // at (20, 40) with size 20 by 20.
    const double x0 = std::min(left, right);
    const double x1 = std::max(left, right);
    const double y0 = std::min(top, bottom);
    const double y1 = std::max(top, bottom);
    const QRectF candidate(drawn.left() + x0 * sx, drawn.top() + y0 * sy, (x1 - x0) * sx, (y1 - y0) * sy);
    // Cut by hand: QRectF's own intersection takes a box without width or height (a line of
    // text's baseline, say) for no rectangle at all.
    const double left = std::max(candidate.left(), drawn.left());
    const double right = std::min(candidate.right(), drawn.right());
    const double top = std::max(candidate.top(), drawn.top());
    const double bottom = std::min(candidate.bottom(), drawn.bottom());
    // Equality passes, so a box of no height, or one that just touches the page's edge, still
    // gives a position. Only a box wholly outside crosses over, with left beyond right or top
    // beyond bottom, and yields the null rectangle.
    if (!(left <= right) || !(top <= bottom))
        return QRectF();
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

std::optional<DocumentProvenance> DocumentProvenance::fromJSON(const std::optional<JSONValue>& value)
{
    if (!value)
        return std::nullopt;
    const JSONValue::Object* members = value->objectValue();
    if (!members)
        return std::nullopt;
    DocumentProvenance provenance;
    if (const auto file = members->constFind(QStringLiteral("file")); file != members->constEnd()) {
        if (const QString* text = file->stringValue())
            provenance.file = *text;
    }
    if (const auto page = members->constFind(QStringLiteral("page")); page != members->constEnd()) {
        if (const std::optional<double> number = page->numberValue()) {
            // 2.7 becomes page 2. The range is tested on the double before the cast, since casting
            // a value that does not fit is undefined; the lower bound is itself allowed because
            // -2^63 fits.
            const double whole = std::trunc(*number);
            // 2^63 is exact as a double; a page at or past it (or not finite) is no page.
            if (std::isfinite(whole) && whole < 9223372036854775808.0 && whole >= -9223372036854775808.0)
                provenance.page = static_cast<qint64>(whole);
        }
    }
    if (const auto box = members->constFind(QStringLiteral("bbox")); box != members->constEnd())
        provenance.bbox = BoundingBox::fromJSON(*box);
    // A bad page next to a good file name still leaves the file name. Returning nothing for an
    // empty result lets callers take presence to mean that there is something to show.
    if (!provenance.file && !provenance.page && !provenance.bbox)
        return std::nullopt;
    return provenance;
}

DocumentField DocumentField::fromRecordEntry(const QString& name, const JSONValue& value,
                                             const JSONValue::Object& confidence,
                                             const JSONValue::Object& provenance)
{
    DocumentField field;
    field.name = name;
    field.value = value;
    // An entry that is missing or not a number leaves the confidence absent, and tier() then gives
    // no tier, which is different from low.
    if (const auto entry = confidence.constFind(name); entry != confidence.constEnd())
        field.confidence = entry->numberValue();
    if (const auto entry = provenance.constFind(name); entry != provenance.constEnd())
        field.provenance = DocumentProvenance::fromJSON(*entry);
    return field;
}

std::optional<ConfidenceTier> DocumentField::tier() const
{
    if (!confidence)
        return std::nullopt;
    return confidenceTierForConfidence(*confidence);
}

QString DocumentField::displayValue() const
{
    switch (value.kind()) {
    case JSONValue::Kind::boolean:
        return *value.boolValue() ? QStringLiteral("true") : QStringLiteral("false");
    case JSONValue::Kind::number:
        return numberText(*value.numberValue());
    case JSONValue::Kind::string:
        return *value.stringValue();
    case JSONValue::Kind::array:
    case JSONValue::Kind::object:
        return compactJson(value);
    case JSONValue::Kind::null:
        break;
    }
    // Reached through the `break` for null; the other kinds have returned above.
    return QStringLiteral("\u2014");
}

std::optional<DocumentResultPayload> DocumentResultPayload::fromText(QByteArrayView text)
{
    // Only the decoding failure is turned into "nothing"; other exceptions pass through to the
    // caller.
    try {
        return fromJSON(decodeJson<JSONValue>(text));
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

std::optional<DocumentResultPayload> DocumentResultPayload::fromJSON(const JSONValue& value)
{
    const JSONValue::Object* members = value.objectValue();
    if (!members)
        return std::nullopt;
    const auto schema = members->constFind(QStringLiteral("schema"));
    if (schema == members->constEnd() || !schema->stringValue())
        return std::nullopt;
    DocumentResultPayload result;
    result.schema = *schema->stringValue();
    // A missing or malformed record still gives a result, with its schema and no fields. The three
    // references point into `value` and are used only within this call.
    const JSONValue::Object& record = objectOrEmpty(*members, QStringLiteral("record"));
    const JSONValue::Object& confidence = objectOrEmpty(*members, QStringLiteral("confidence"));
    const JSONValue::Object& provenance = objectOrEmpty(*members, QStringLiteral("provenance"));
    // Ordered by the Unicode scalars of the normalised names; the record's own order (by
    // UTF-16 units) differs from it only past the surrogates, and keeps ties of names that
    // normalise alike in a stable order.
    QList<std::pair<QList<uint>, DocumentField>> keyed;
    keyed.reserve(record.size());
    for (auto it = record.constBegin(); it != record.constEnd(); ++it) {
        // The normalised form serves only as the sort key; the field keeps its name as received.
        // "é" as one character and as "e" plus a combining accent get equal keys, yet both fields
        // stay in the list.
        keyed.append({it.key().normalized(QString::NormalizationForm_C).toUcs4(),
                      DocumentField::fromRecordEntry(it.key(), it.value(), confidence, provenance)});
    }
    // Compares the keys alone, never the fields. By scalars U+FFFD sorts before U+1F600, whereas
    // by UTF-16 units the latter's surrogate 0xD83D would come first. The stable sort is what
    // preserves the record's order among equal keys.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    result.fields.reserve(keyed.size());
    for (auto& entry : keyed)
        result.fields.append(std::move(entry.second));
    return result;
}

} // namespace quillmar
