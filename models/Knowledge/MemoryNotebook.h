#pragma once
// The text rules of a memory notebook: a short Markdown text of remembered facts, one bullet
// per fact stamped with the UTC day it was captured ("- (2025-03-02) Prefers terse
// replies"), under a "# Memory" header, with "<!-- consolidated: <day> -->" marker lines that
// split consolidated facts from newer ones. Pure functions; lines are separated by line feeds,
// and characters are user-perceived characters. Days are "yyyy-MM-dd" in UTC, in the fixed C
// (POSIX) form.
//
// Facts come from a model reading agent and user text: `sanitizeFact` is the way in, and it
// makes every fact one line, so no fact can end the notebook's section or pass for a marker.

#include "models/Foundation/Date.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::MemoryNotebook {

// The most fact lines a notebook keeps: the oldest go first.
inline constexpr int maxFacts = 300;
// The most characters of a notebook handed out as context.
inline constexpr int maxContextCharacters = 6000;
// The days a scratch-log page is kept, and the days of log read back with a notebook.
inline constexpr int logRetentionDays = 14;
inline constexpr int recentLogDayCount = 2;

// "# Memory".
[[nodiscard]] QString header();
// The date's UTC day, "yyyy-MM-dd".
[[nodiscard]] QString dateString(Date date);

// The line, leading spaces and tabs removed, begins with "- " or "* ".
[[nodiscard]] bool isFactLine(QStringView line);
// The fact lines of the text, unchanged, in order.
[[nodiscard]] QStringList factLines(const QString& text);
// The line without its leading blanks and bullet, trimmed; the capture day stays.
[[nodiscard]] QString factText(const QString& line);
// The `factText` of every fact line, in order.
[[nodiscard]] QStringList entries(const QString& text);
// What two facts are compared by: bullet and capture day removed, trimmed and lower-cased.
[[nodiscard]] QString factKey(const QString& factOrLine);
// The day of a leading "(yyyy-MM-dd)" of a fact text.
[[nodiscard]] std::optional<QString> captureDate(const QString& fact);
// "<!-- consolidated: <day> -->".
[[nodiscard]] QString consolidationMarker(Date date);
// The text without the spaces, tabs and line ends at its end.
[[nodiscard]] QString withoutTrailingBlanks(const QString& text);
// Whether the line, trimmed of spaces and tabs, begins with "<!-- consolidated:".
[[nodiscard]] bool isConsolidationMarker(QStringView line);
// The fact lines after the last marker line; all of them when there is none.
[[nodiscard]] int countSinceConsolidation(const QString& text);

// The fact on one line, without a bullet; none when nothing is left. An untrusted fact (the
// model's) also has a leading "(day)" turned into "on <day>: ", so it is never taken for a
// capture day, and a trailing "(said in …)" into " [claimed source: …]".
[[nodiscard]] std::optional<QString> sanitizeFact(const QString& fact, bool trusted);

struct Appended {
    QString text;
    int added = 0;
};
// The notebook with each new fact (sanitised) appended as a line stamped with `now`'s day,
// unless a fact of the same key is already there; then cut to the newest `maxFacts` fact
// lines, other lines kept. Nothing new: the text unchanged and 0.
[[nodiscard]] Appended append(const QStringList& facts, const QString& text, Date now, bool trusted);

// The first `limit` entries holding every word of the query, case aside; none for a query
// without words.
[[nodiscard]] QStringList search(const QString& text, const QString& query, qsizetype limit);
// The text trimmed and cut to `maxContextCharacters`; empty when blank.
[[nodiscard]] QString contextText(const QString& text);
// The first `maximum` characters of the text.
[[nodiscard]] QString truncated(const QString& text, qsizetype maximum);

// "memory/log/<day>.md": the scratch-log page of a UTC day.
[[nodiscard]] QString logPath(Date date);
// The day string of `now` less `days` times 86,400 seconds.
[[nodiscard]] QString dayBefore(int days, Date now);
// The day strings of the last `count` days, oldest first, ending with today.
[[nodiscard]] QStringList recentLogDays(int count, Date now);
// The log pages among `paths` whose day sorts before the day `daysToKeep` days back, in
// input order; the cut-off day itself and paths of any other form never count.
[[nodiscard]] QStringList expiredLogPaths(const QStringList& paths, Date now, int daysToKeep);

} // namespace quillmar::MemoryNotebook
