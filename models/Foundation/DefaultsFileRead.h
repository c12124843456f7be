#pragma once
// Reading the user-defaults file again after another program wrote it, only when it reads as
// whole: a file that is empty, ends inside a line or holds a line that is neither a section,
// a comment nor a key is a write still under way, and the values read last are kept.

#include <QByteArray>

namespace quillmar {

class UserDefaults;

// Whether the text reads as a whole defaults file.
[[nodiscard]] bool defaultsFileReadsAsWhole(const QByteArray& text);

// Reads the store's file again when it reads as whole (a file that is gone does); false, with
// nothing read, otherwise.
bool reloadDefaultsFile(UserDefaults& defaults);

} // namespace quillmar
