#pragma once
// The crews' own record files in the Application Support folder ("Quillmar/Crews/…"): one
// JSON object each, read without following links as a small regular file, written owner-only
// into an owner-only folder. Main thread only.

#include <QJsonObject>
#include <QString>

#include <optional>

namespace quillmar::runtime {

// Names a record in the log lines: "the crews' record of planner inboxes".
struct CrewRecordFile {
    QString path;
    QString what;
    // Said after "is not a small regular file — it is not read" (may be empty).
    QString unreadMeans;
};

// The record's object; nothing when there is no file. A link, a file that is not regular or
// larger than `maxBytes`, or one that is not a JSON object is logged and counts as none.
[[nodiscard]] std::optional<QJsonObject> readCrewRecord(const CrewRecordFile& record, qint64 maxBytes);
// False when the folder or the file could not be written (logged).
[[nodiscard]] bool writeCrewRecord(const CrewRecordFile& record, const QJsonObject& object);

} // namespace quillmar::runtime
