#pragma once
// The one way the program writes a whole file into a folder that another process may also
// write (a box's staging folder, an inbox or outbox, the supervisor's root, a shared folder,
// the data folder): a temporary file made beside it with no link followed, written and
// flushed, renamed over the name, and the folder flushed, so a reader never sees half a file
// and a crash leaves the old one or the new one. A link at the name is refused, never written
// through (or, where the caller asks, replaced itself), and anything else at the name that is
// not a regular file is refused; each is said in a log line naming the file.

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

namespace quillmar::paths {

struct FileReplace {
    enum class Outcome {
        written,
        // A symbolic link stands at the name; it and its target are left as they are.
        refusedLink,
        // Something other than a regular file (a folder, a FIFO) stands at the name.
        refusedNotRegular,
        // The folder could not be opened or a step of the write failed; the old file is unchanged.
        failed,
    };
    Outcome outcome = Outcome::failed;
    // The error number of a failed step (ELOOP for a link), 0 when written.
    int error = 0;

    [[nodiscard]] bool written() const { return outcome == Outcome::written; }
    // The sentence for the user or the log: "The file <path> was not written: …".
    [[nodiscard]] QString sentence(const QString& path) const;
};

// What a link at the name gets: refused (the default), or replaced by the new file, its
// target untouched, for a program's own state files that a planted link must not stop it
// from keeping (the supervisor's root). Either is said in a line.
enum class LinkAtName { refuse, replace };

// Writes `bytes` as the whole file at `path`. With `mode` the file gets exactly that mode
// before any byte is written; without it a replaced file keeps its mode and a new one is made
// as the umask allows (0666 under it). The folder on the way is followed as the path names it;
// only the last component is looked at for a link.
[[nodiscard]] FileReplace replaceFile(const QString& path, const QByteArray& bytes,
                                      std::optional<QFileDevice::Permissions> mode = std::nullopt,
                                      LinkAtName link = LinkAtName::refuse);

} // namespace quillmar::paths
