#pragma once
// The notebook ("NOTEPAD.md" in the work folder) that agents handed the same job again and
// again keep for each other: the instructions that tell an agent how to use it, the test
// whether it holds anything, and the trimming of an overlong notebook to its most recent
// part. Pure functions on texts, in user-perceived characters; reading and writing the file
// is the caller's business.

#include <QString>
#include <QStringView>

#include <optional>

namespace quillmar::sessions::SessionNotepad {

inline constexpr QStringView fileName = u"NOTEPAD.md";
// Written into both instructions; callers pass it to `trimmedToLimit`.
inline constexpr int characterLimit = 8000;

// For the first run of a job; `path` is the notebook as the agent sees it.
[[nodiscard]] QString firstRunInstruction(const QString& path);
// For every later run.
[[nodiscard]] QString returningRunInstruction(const QString& path);

// The text trimmed of white space and line breaks; none when nothing is left.
[[nodiscard]] std::optional<QString> normalized(const QString& text);

// None when the text has at most `limit` characters; otherwise a header saying it was trimmed,
// followed by the text's most recent part, starting at a whole line where it can.
[[nodiscard]] std::optional<QString> trimmedToLimit(const QString& text, int limit);

} // namespace quillmar::sessions::SessionNotepad
