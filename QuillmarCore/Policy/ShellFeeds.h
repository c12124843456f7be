#pragma once
// Finds commands a command text hands to a shell as data instead of writing them out: text that
// echo or printf prints into a shell reading its script from standard input, a here-string
// given to such a shell, and a command word taken from a variable set earlier in the same text.

#include "QuillmarCore/Policy/CommandWrappers.h"
#include "QuillmarCore/Policy/ShellTokenizer.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::policy::ShellFeeds {

// True when the segment runs a shell that takes its script from standard input.
[[nodiscard]] bool readsScriptFromStdin(ShellWords words);
// The text the segment prints, or none when it is not a printing command.
[[nodiscard]] std::optional<QString> printedText(ShellWords words);
// An option word without its dash made only of "n", "e" and "E".
[[nodiscard]] bool isEchoFlagCluster(QStringView text);
// Pipelines of two or more stages, each stage trimmed.
[[nodiscard]] QList<QStringList> pipelines(QStringView text);
// The same with the text's separators (`ShellTokens::separators`) at hand.
[[nodiscard]] QList<QStringList> pipelines(QStringView text, const QList<ShellSeparator>& separators);

[[nodiscard]] QStringList pipedIntoShell(QStringView text);
[[nodiscard]] QStringList pipedIntoShell(QStringView text, const ShellTokens& tokens);
[[nodiscard]] QStringList hereStringsIntoShell(QStringView text);
[[nodiscard]] QStringList hereStringsIntoShell(QStringView text, const ShellTokens& tokens);
[[nodiscard]] QStringList indirectCommands(QStringView text);
// The same with the text's tokens at hand.
[[nodiscard]] QStringList indirectCommands(QStringView text, const ShellTokens& tokens);
// "$NAME" or "${NAME}" gives NAME; anything else none.
[[nodiscard]] std::optional<QString> variableReference(QStringView word);

} // namespace quillmar::policy::ShellFeeds
