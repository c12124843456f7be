#pragma once
// Producers of approval requests may append the agent's own narration to a request's texts
// after the speaking-head mark (U+1F5E3). The narration is context for the reader only:
// every rule that reads request texts (keys, describability, the compound-command test)
// looks only at what precedes the first mark.

#include <QString>

namespace quillmar {

// The speaking-head mark, U+1F5E3, as UTF-16.
inline constexpr char16_t kNarrationMark[] = u"\U0001F5E3";

// The text before the first narration mark; the whole text when it holds none.
[[nodiscard]] QString textBeforeNarration(const QString& text);

} // namespace quillmar
