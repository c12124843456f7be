#pragma once
// The plain-text form of a spoken script: one line per turn, the speaker's name, a colon and
// the words, with "## " headings for segments; the giving of the script's two voices to turns;
// and the cutting of lines too long to be spoken well into sentence-sized turns. Lengths are
// counted in characters (grapheme clusters). Pure functions that never fail; any thread.
//
// Lines end at a line feed; a carriage return before it is dropped.

#include "models/Listening/BriefScript.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::BriefScriptGrammar {

// The longest turn text that stays one turn.
inline constexpr qsizetype kMaxTurnCharacters = 110;
// The longest speaker label a line may carry.
inline constexpr qsizetype kMaxLabelCharacters = 24;

// The turns of every line, in order; empty lines, headings and comments give none.
[[nodiscard]] QList<BriefScriptTurn> parseTurns(const QString& text);
// One line trimmed of spaces and tabs: none when it is empty, begins with "#" or has nothing
// after its first colon. The label before the first colon is the speaker unless it is empty or
// longer than 24 characters, when the whole line is the text of a turn without speaker (as is
// a line without colon). Each turn gets a new id and no tags.
[[nodiscard]] std::optional<BriefScriptTurn> parseLine(const QString& line);
// The same turns with their speakers given: all speakerA for the anchor; for the show the
// distinct labels (ignoring case) by order of first appearance, even ones speakerA and odd ones
// speakerB, a turn without label keeping the voice of the turn before it (speakerA first).
[[nodiscard]] QList<BriefScriptTurn> assignSpeakers(const QList<BriefScriptTurn>& turns, ListenStyle style,
                                                    const QString& speakerA, const QString& speakerB);
// Each turn's text trimmed; one longer than `maxCharacters` cut into packed sentences, a turn
// each with a new id and the turn's speaker and tags; one left empty dropped.
[[nodiscard]] QList<BriefScriptTurn> splitLongTurns(const QList<BriefScriptTurn>& turns, qsizetype maxCharacters);
// The sentences of a text: cut after ".", "!" or "?" followed by a space or a line feed, each
// trimmed, empty ones dropped.
[[nodiscard]] QStringList sentences(const QString& text);
// Sentences joined by single spaces into chunks of at most `maxCharacters`; a longer sentence is
// a chunk of its own.
[[nodiscard]] QStringList packSentences(const QStringList& sentences, qsizetype maxCharacters);
// Per segment its "## " heading when it has a title, a "speaker: text" line per turn and an
// empty line; the whole trimmed.
[[nodiscard]] QString render(const BriefScript& script);

} // namespace quillmar::BriefScriptGrammar
