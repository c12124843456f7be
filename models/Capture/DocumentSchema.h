#pragma once
// A kind of document that workers extract records from: an id "name@version", a display
// name, a one-line blurb and the JSON Schema text an extracted record must satisfy. The
// version always follows from the id. Two schemas ship built in; the downloaded catalog
// brings more in this JSON form and merges them by `id`.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar {

struct DocumentSchema {
    QString id;
    QString name;
    QString blurb;
    // A JSON Schema document, as JSON text.
    QString jsonSchema = QStringLiteral("{}");
    // Set from the id on construction and recomputed on every read; writable in between.
    qint64 version = 1;

    DocumentSchema() = default;
    DocumentSchema(QString id, QString name, QString blurb, QString jsonSchema);

    // The signed decimal integer after the first "@"; 1 when there is none, nothing after
    // it, or no number within the signed 64-bit range there.
    [[nodiscard]] static qint64 versionFromID(QStringView id);

    // Writes all five members, "version" included.
    void encode(JsonObjectWriter& out) const;
    // "id" is required; an absent "name" is the id, an absent "blurb" empty, an absent
    // "jsonSchema" "{}". "version" is never read.
    static DocumentSchema decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(DocumentSchema, id, name, blurb, jsonSchema, version)
};

// The schemas that ship with the application. Each is built once, on first use; any thread
// may call.
class DocumentSchemaCatalog {
public:
    DocumentSchemaCatalog() = delete;

    [[nodiscard]] static const DocumentSchema& invoice();
    [[nodiscard]] static const DocumentSchema& captureManifest();
    // Invoice, capture manifest.
    [[nodiscard]] static const QList<DocumentSchema>& all();
    // The built-in schema with exactly this id (letter case counts).
    [[nodiscard]] static std::optional<DocumentSchema> schemaWithID(QStringView id);
};

} // namespace quillmar
