#pragma once
// A file the phone sends along with a worker it is starting: the name it gave and the bytes.
// The runtime buffers it until the worker's folder exists and writes it under the cleaned
// name.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QByteArray>
#include <QString>

namespace quillmar {

struct SpawnAttachment {
    QString name;
    QByteArray data;

    // One plain file name from whatever the phone sent: the last path component, separators
    // replaced, NULs removed, no leading dots or white space; "attachment" when nothing is
    // left. Never "." or "..", never a path.
    [[nodiscard]] static QString cleanFileName(const QString& name);

    void encode(JsonObjectWriter& out) const;
    static SpawnAttachment decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(SpawnAttachment, name, data)
};

} // namespace quillmar
