#pragma once
// The file-name rules of files staged into a worker's folders, shared by every program that
// stages one (the companion's terminals and boxes, the supervisor's pulls from peers). The
// names come from peers: `safeFileName` keeps only the last path component, in letters,
// digits, ".", "_" and "-", with no leading dot. `createUniqueDestination` claims the free name
// by creating the file exclusively, so two writers staging the same name at once get two
// files, and a file already there is never replaced.
//
// Pure text rules apart from the two destination functions, which look at (and the second
// creates in) the folder; none of them takes a lock.

#include <QFile>
#include <QString>
#include <QStringView>

#include <memory>

namespace quillmar::paths {

// The name of the file given when nothing safe is left of a sent name.
inline constexpr QStringView kDroppedFileName = u"dropped-file";

// The last component as the platform's path rules give it: trailing "/" dropped, "/" alone
// kept ("" stays "").
[[nodiscard]] QString lastPathComponent(const QString& text);

// The last path component, every user-perceived character outside "A-Za-z0-9._-" turned into
// one "_", leading dots removed; "dropped-file" when nothing is left.
[[nodiscard]] QString safeFileName(const QString& text);

// The n-th numbered candidate for the name: "<stem>-<n>[.<extension>]" (the extension follows
// the last ".", a leading dot starts none).
[[nodiscard]] QString numberedFileName(const QString& name, int number);

// The folder joined with the name when nothing (a link included) is there; otherwise the
// first free "<stem>-<n>[.<extension>]", n = 1, 2, …
[[nodiscard]] QString uniqueDestination(const QString& folder, const QString& name);

// A destination as `uniqueDestination` names it, created exclusively with mode 0600 without
// following a link, and open for writing; a name another writer takes first moves on to the
// next number. Throws `PathError` when the file cannot be created for any other reason.
struct UniqueDestination {
    QString path;
    std::unique_ptr<QFile> file;
};
[[nodiscard]] UniqueDestination createUniqueDestination(const QString& folder, const QString& name);

} // namespace quillmar::paths
