#pragma once
// The user's policy file "~/.quillmar/policy.md" on disk: its modification date, its text
// read only when no other user can change it, and its atomic rewrite.
//
// On a shared machine a file or folder others may write would let them add approving rules,
// so the text is taken from the opened file once it is known to be the user's own, and the
// path is never read again for it.

#include "models/Foundation/Date.h"

#include <QString>

#include <optional>
#include <variant>

namespace quillmar::runtime {

// "<home>/.quillmar" and "<home>/.quillmar/policy.md", the home read at each call.
[[nodiscard]] QString policyFolderPath();
[[nodiscard]] QString policyFilePath();

// The policy file's modification date; none when the file is missing or cannot be reached.
[[nodiscard]] std::optional<Date> globalPolicyModificationDate();

// What reading the policy file gave.
struct PolicyFileText {
    QString text;
};
// The file (or a folder it lies in) is not the user's own or others may write it.
struct PolicyFileNotPrivate {};
// Missing, unreadable, not a regular file or not UTF-8: as good as no file.
struct PolicyFileUnread {};
using PolicyFileRead = std::variant<PolicyFileText, PolicyFileNotPrivate, PolicyFileUnread>;

[[nodiscard]] PolicyFileRead readPolicyFile();
// Only whether the file and its folders are the user's own, for a file refused earlier.
[[nodiscard]] bool policyFileIsPrivate();

// Writes the text to the policy file in one atomic replace, the folder created (0700) when
// missing; a file that is a link has its target replaced, the link kept. A new file is
// readable by the user alone. The error's description when anything failed (the old file
// is then unchanged).
[[nodiscard]] std::optional<QString> writePolicyFile(const QString& text);

} // namespace quillmar::runtime
