#pragma once
// The text rules of the daily brief and the rules of its history. Pure functions; any thread.
//
// A word is a maximal run of characters (grapheme clusters) none of which is white space; a
// character is white space when its first code point has the Unicode White_Space property
// (spaces, tabs and every line break, U+0085, U+2028 and U+2029 included).
//
// A reference tag is "#" and exactly eight characters that are each 0-9 or a-f, or their
// fullwidth forms (U+FF10-U+FF19, U+FF41-U+FF46); upper-case letters never are. A character of
// a tag is one code point: a digit carrying a combining mark is no digit. The character after the
// eighth is not looked at, so "#" and ten digits give the tag of the first eight.

#include "models/Brief/Brief.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace quillmar {

namespace BriefText {

// The words, in order, as views into `text` (which must outlive them).
[[nodiscard]] QList<QStringView> words(QStringView text);
[[nodiscard]] int wordCount(QStringView text);
// The text without white space at either end (judged by characters, as words are).
[[nodiscard]] QString trimmed(const QString& text);
// Trimmed; empty for a maximum below 1; unchanged inside when it has at most `maximum` words.
// A longer text keeps its first `maximum` words up to the last one that ends in ".", "!" or
// "?", or else all of them followed by "…"; the kept words are joined by single spaces.
[[nodiscard]] QString clipped(const QString& text, int maximum);
// The distinct tags of the text in order of first appearance. After a "#" the search goes on
// from the next character, so "##1a2b3c4d" gives the tag of the second "#".
[[nodiscard]] QStringList referenceTokens(const QString& text);

} // namespace BriefText

// The list of past briefs: newest `generatedAt` first (a stable order, so equal times keep
// their order), at most 14.
namespace BriefHistory {

inline constexpr qsizetype kLimit = 14;

// The history with `brief` in it: any entry of its id replaced, sorted, cut to the newest 14
// (a brief older than 14 others is the one dropped).
[[nodiscard]] QList<Brief> recording(const Brief& brief, const QList<Brief>& history);
// A history as loaded: each brief still generating becomes failed with "Generation was
// interrupted." (all else kept), then sorted and cut to 14. Entries sharing an id are kept.
[[nodiscard]] QList<Brief> restored(const QList<Brief>& history);
// The first brief that reached the user (ready or quiet).
[[nodiscard]] std::optional<Brief> latestDelivered(const QList<Brief>& history);

} // namespace BriefHistory

} // namespace quillmar
