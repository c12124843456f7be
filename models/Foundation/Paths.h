#pragma once
// Where the product keeps its files on this machine, and the safe ways to create them.
//
// The user's "Application Support" folder is the XDG data home; the product's folders under
// it keep their names ("QuillmarCompanion", "Quillmar"). The app-group container shared with
// the browser-capture handler is a folder under the same root named after the group.

#include "models/Foundation/Error.h"

#include <QFile>
#include <QString>

#include <memory>

namespace quillmar {

enum class PathErrorCode { noApplicationSupport, unsafeTemporaryFolder, cannotCreate };

class PathError : public ErrorWithCode<PathErrorCode> {
public:
    using ErrorWithCode::ErrorWithCode;
};

namespace paths {

inline constexpr char16_t kCompanionFolder[] = u"QuillmarCompanion";
inline constexpr char16_t kProductFolder[] = u"Quillmar";
inline constexpr char16_t kAppGroupIdentifier[] = u"7RMQ4ZTB9W.group.com.dallowmere.quillmar";

// The Application Support folder; empty when the platform lists none.
[[nodiscard]] QString applicationSupport();
// Application Support joined with the given relative path; empty when there is none.
[[nodiscard]] QString inApplicationSupport(QStringView relative);
// The app-group container folder (not created here).
[[nodiscard]] QString appGroupContainer();

// The product's private temporary folder "<tmp>/quillmar-<uid>": created with mode 0700 when
// missing; an existing one must be a real folder (not a link) owned by this user, and its
// mode is narrowed to 0700. Throws `PathError` otherwise.
[[nodiscard]] QString privateTemporaryFolder();
// Whether anything stands at the private temporary folder's path; nothing is created.
[[nodiscard]] bool privateTemporaryFolderExists();
// A new unique path inside the private temporary folder, its file name starting with
// `prefix` (which should name the product, e.g. "quillmar-spawn-"). Nothing is created.
[[nodiscard]] QString temporaryPath(QStringView prefix);

// Creates `path` exclusively (fails when anything, a link included, is there already),
// without following a link in the last component, with mode 0600, and returns it open for
// writing. For files that hold secrets. Throws `PathError`.
[[nodiscard]] std::unique_ptr<QFile> createExclusiveFile(const QString& path);

} // namespace paths
} // namespace quillmar
