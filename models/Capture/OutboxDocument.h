#pragma once
// One deliverable file lying in an outbox: whose it is (a session's shared outbox or a
// worker's own), its name, size and date. It carries no content and no path; the folder
// follows from the owner. The phone names a document back by worker and file name.
//
// JSON: "sessionID" and "workerID" only when present; "filename", "byteSize" and
// "modifiedAt" always. Decoding is tolerant of missing members and nulls (no owner, empty
// name, size 0, the Unix epoch), but a member present with a value of the wrong type fails
// the whole record.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"

#include <QString>

#include <optional>

namespace quillmar {

struct OutboxDocument {
    // What kind of file it is, for picking an icon and a viewer.
    QUILLMAR_NESTED_ENUM(Kind, pdf, image, spreadsheet, document, archive, video, audio, file)

    std::optional<WorkSessionID> sessionID;
    std::optional<WorkerID> workerID;
    QString filename;
    qint64 byteSize = 0;
    Date modifiedAt;

    // The owner's upper-case UUID text (the session's when there is one, else the worker's,
    // else "-"), a slash, and the file name.
    [[nodiscard]] QString id() const;
    // The text after the last period of the file name, lower-cased; empty when there is none.
    [[nodiscard]] QString fileExtension() const;
    [[nodiscard]] Kind kind() const;
    // The kind of a lower-cased extension; `file` for anything not listed.
    [[nodiscard]] static Kind kindForExtension(QStringView extension);

    void encode(JsonObjectWriter& out) const;
    static OutboxDocument decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(OutboxDocument, sessionID, workerID, filename, byteSize, modifiedAt)
};

} // namespace quillmar
