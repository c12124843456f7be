#pragma once
// The file-name rules shared by everything that stages a file into a worker's folders: the
// safe name a sent file is stored under, and a free destination in a folder.
//
// The names come from peers: `safeFileName` keeps only the last path component, in letters,
// digits, ".", "_" and "-", with no leading dot. `createUniqueDestination` claims the free
// name by creating the file exclusively, so two writers staging the same name at once get
// two files.
//
// Pure functions over the file system; no state, any thread.

#include <QFile>
#include <QString>

#include <memory>

namespace quillmar::terminal {

class TerminalInbox {
public:
    TerminalInbox() = delete;

    // The name of the file given when nothing safe is left of a sent name.
    static constexpr QStringView kDroppedFileName = u"dropped-file";

    // The last path component, every user-perceived character outside
    // "A-Za-z0-9._-" turned into one "_", leading dots removed; "dropped-file" when nothing
    // is left.
    [[nodiscard]] static QString safeFileName(const QString& text);

    // The folder joined with the name when nothing (a link included) is there; otherwise the
    // first free "<stem>-<n>[.<extension>]", n = 1, 2, … (the extension follows the last ".").
    [[nodiscard]] static QString uniqueDestination(const QString& folder, const QString& name);

    // A destination as `uniqueDestination` names it, created exclusively with mode 0600 and
    // open for writing; a name another writer takes first moves on to the next number. Throws
    // `PathError` when the file cannot be created for any other reason.
    struct Destination {
        QString path;
        std::unique_ptr<QFile> file;
    };
    [[nodiscard]] static Destination createUniqueDestination(const QString& folder, const QString& name);
};

} // namespace quillmar::terminal
