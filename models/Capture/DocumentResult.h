#pragma once
// A document worker's extraction result as read on this Mac: the schema id and, per field of
// the extracted record, its value, its confidence and where in which file it was found.
// Read only from the worker's JSON object (never written back); a defect below the top level
// drops that part alone. The derived texts and the box on a drawn page are what every view
// of a result shows. Plain values; any thread.

#include "models/Automation/JSONValue.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QByteArrayView>
#include <QList>
#include <QRectF>
#include <QString>

#include <optional>

namespace quillmar {

QUILLMAR_ENUM(ConfidenceTier, high, medium, low)

// At least 0.95 high, at least 0.8 medium, anything else (not a number included) low.
[[nodiscard]] ConfidenceTier confidenceTierForConfidence(double confidence);

// The rectangle of the supporting text, in page units, origin top-left, y downwards; kept as
// given (the corners need not be in order).
struct BoundingBox {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;

    // An array of exactly four numbers: left, top, right, bottom.
    [[nodiscard]] static std::optional<BoundingBox> fromJSON(const std::optional<JSONValue>& value);
    // "[412, 388, 471, 402]", each coordinate as a field's number is shown.
    [[nodiscard]] QString displayText() const;
    // The box on a page of `pageWidth` × `pageHeight` drawn into `drawn`, cut at the drawn
    // page's edge; the null rectangle for a page without area or a box off the page.
    [[nodiscard]] QRectF viewRect(double pageWidth, double pageHeight, const QRectF& drawn) const;

    QUILLMAR_RECORD_FIELDS(BoundingBox, left, top, right, bottom)
};

// Where a value was found; at least one member is present.
struct DocumentProvenance {
    std::optional<QString> file;
    std::optional<qint64> page;
    std::optional<BoundingBox> bbox;

    // Members of the wrong type are left out; a "page" is cut toward zero and left out when
    // it is not finite or does not fit 64 bits. Nothing when no member remains.
    [[nodiscard]] static std::optional<DocumentProvenance> fromJSON(const std::optional<JSONValue>& value);

    QUILLMAR_RECORD_FIELDS(DocumentProvenance, file, page, bbox)
};

struct DocumentField {
    // The member name in the extracted record; the field's identity.
    QString name;
    JSONValue value;
    // Meant as 0 to 1, kept as given.
    std::optional<double> confidence;
    std::optional<DocumentProvenance> provenance;

    [[nodiscard]] const QString& id() const { return name; }

    // The field of one "record" member, with the same-named entries of "confidence" (a
    // number) and "provenance".
    [[nodiscard]] static DocumentField fromRecordEntry(const QString& name, const JSONValue& value,
                                                       const JSONValue::Object& confidence,
                                                       const JSONValue::Object& provenance);

    [[nodiscard]] std::optional<ConfidenceTier> tier() const;
    // The text shown for the value: whole numbers below 10^15 without a fraction, other numbers
    // in their shortest round-trip form, texts unquoted, lists and objects as compact JSON,
    // null as an em dash.
    [[nodiscard]] QString displayValue() const;

    QUILLMAR_RECORD_FIELDS(DocumentField, name, value, confidence, provenance)
};

struct DocumentResultPayload {
    // The document schema id ("invoice@1"); may be empty.
    QString schema;
    // In ascending order of name.
    QList<DocumentField> fields;

    // The text read as UTF-8 JSON; nothing for anything unreadable.
    [[nodiscard]] static std::optional<DocumentResultPayload> fromText(QByteArrayView text);
    // Nothing unless an object with a string "schema".
    [[nodiscard]] static std::optional<DocumentResultPayload> fromJSON(const JSONValue& value);

    QUILLMAR_RECORD_FIELDS_AS_RECORD_FIELDS(DocumentResultPayload, schema, fields)
};

} // namespace quillmar
