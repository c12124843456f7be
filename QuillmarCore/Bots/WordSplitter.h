#pragma once
// Splitting a text into words, and the English words too common to search for.

#include <QSet>
#include <QString>
#include <QStringList>

namespace quillmar::bots {

// The maximal runs of characters that are letters or numbers (judged on each user-perceived
// character's first code point), in the order of the text; every other character separates
// and no word is empty.
[[nodiscard]] QStringList wordSplitter(const QString& text);
// The same with letters alone: numbers separate too.
[[nodiscard]] QStringList letterRuns(const QString& text);

// The 48 lower-case English words that a search leaves out when it has other words.
[[nodiscard]] const QSet<QString>& searchStopwords();

} // namespace quillmar::bots
