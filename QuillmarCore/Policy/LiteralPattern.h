#pragma once
// Turns a piece of text into a rule pattern that matches exactly that text, anywhere in a
// command: the literal targets of the policy file and the patterns of always-allowed commands.
//
// The result is deterministic, because patterns are compared as text with those already in
// the policy file. It escapes exactly \ ^ $ . | ? * + ( ) [ ] { } (spaces and every other
// character stay as they are) and writes each control character as an escape ("\n", "\r",
// "\t", else "\x{hh}"), so a pattern never holds a line break of its own.

#include <QString>

namespace quillmar::policy {

[[nodiscard]] QString literalPattern(QStringView text);

} // namespace quillmar::policy
