#pragma once
// What a language model is asked for a daily brief and how its answer is read back: the
// system and user texts and the strict response format made from a plan, the decoding of the
// answer into a brief, the cleaning of the prose a model writes and the plain transcript of a
// finished brief. Pure functions; any thread.

#include "models/Brief/Brief.h"
#include "models/Brief/BriefPlan.h"

#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::BriefPrompt {

// The most items one decoded chapter keeps.
inline constexpr qsizetype kMaxItemsPerChapter = 6;
// The word cap of a decoded headline.
inline constexpr int kHeadlineWords = 24;

struct Sanitized {
    QString text;
    // The text's tags that are known, in order of first appearance, each once.
    QStringList tokens;
    friend bool operator==(const Sanitized&, const Sanitized&) = default;
};

// The JSON object of a model's answer (or of a worker's manifest): the text from its first "{"
// through its last "}", both included, read as UTF-8. Prose or a code fence around the object
// is thereby ignored. None when either brace is missing, the first does not come before the
// last, the stretch is longer than `maxBytes` as UTF-8 (when given), or it does not parse as
// one JSON object. The reader caps nesting depth; nothing here throws.
[[nodiscard]] std::optional<QJsonObject> answerObject(QStringView answer, std::optional<qsizetype> maxBytes = std::nullopt);

// Every tag of the text (as `BriefText::referenceTokens` finds them, known or not) removed, then
// every "()" and then every "[]", runs of white space made one space, " ," made "," and then
// " ." made ".", and the result trimmed.
[[nodiscard]] Sanitized sanitize(const QString& text, const QSet<QString>& knownTokens);

// The headline on a line; per chapter an empty line, its title on a line, its summary on a line
// when it has one and "• " and the text of each item on a line; the whole trimmed. Tags never
// appear in it.
[[nodiscard]] QString transcript(const Brief& brief);

// The fixed system text (1 675 bytes of UTF-8).
[[nodiscard]] const QString& system();
// The situation, the window, what the user was told last time (when anything), every chapter
// with its id, title, word budget and facts, and a note when the facts were cut.
[[nodiscard]] QString user(const BriefPlan& plan);
// A strict "json_schema" format named "quillmar_brief": a headline and the chapters, every
// object closed, the chapter ids limited to the plan's in plan order (repeats kept).
[[nodiscard]] QJsonObject responseFormat(const BriefPlan& plan);

// The brief in a model's answer to the prompt made from `plan`: the answer's object read with
// `answerObject`, one chapter per kind the plan holds (an entry of a kind already claimed is
// skipped, even when the first came out empty), each cut to its budget, in reading order; the
// headline cleaned and cut to 24 words; only the plan's references that some kept item points
// at. None when there is no readable object or no chapter is left.
[[nodiscard]] std::optional<Brief> decode(QStringView answer, const BriefPlan& plan, Date generatedAt);
// One answer chapter against its plan chapter's budget B: a summary of at most 20 words below
// B = 50 and 2·B/5 from there, items of at most 15 words below B = 60 and B/4 from there, no
// item once 6 are kept or B words are used; an item's tokens are its "tokens" strings and then
// the known tags of its text, known ones only, each once. Title and kind from the plan.
[[nodiscard]] BriefChapter decodeChapter(const QJsonObject& entry, const BriefPlan::Chapter& chapter,
                                         const QSet<QString>& knownTokens);

} // namespace quillmar::BriefPrompt
