#pragma once
// The file steps both sides of the capture drop folder take, kept to what a folder that a
// browser's helper writes into calls for: folders made private, moves that never replace
// what stands at the target, names listed without following anything, and a drop file read
// only when it is a regular file reached without a link and no larger than a cap. Any thread.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::dropfiles {

// Creates `path` and every missing parent with mode 0700 (existing folders are left as they
// are); whether `path` is a folder afterwards.
[[nodiscard]] bool makePrivateFolders(const QString& path);

// Renames `from` to `to`; fails, leaving both, when anything stands at `to`.
[[nodiscard]] bool moveWithoutReplacing(const QString& from, const QString& to);

// Deletes the entry at `path` (a link itself, never what it points to); failures are ignored.
void removeEntry(const QString& path);

// The names of the folder's entries, hidden ones included, in no particular order; empty
// when it cannot be listed.
[[nodiscard]] QStringList entryNames(const QString& folder);

enum class PayloadReadKind { bytes, unreadable, tooLarge };

struct PayloadRead {
    PayloadReadKind kind = PayloadReadKind::unreadable;
    QByteArray bytes;
};

// The bytes of a drop file. `unreadable` when it is missing, a link, anything but a regular
// file, or a read fails; `tooLarge` when it holds more than `maxBytes`, found without reading
// more than `maxBytes + 1` bytes. Never blocks on a FIFO.
[[nodiscard]] PayloadRead readPayload(const QString& path, qint64 maxBytes);

} // namespace quillmar::dropfiles
