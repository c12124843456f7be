#pragma once
// Cleaning the prose a language model writes for a brief, and the plain transcript of a
// finished brief. Pure functions; any thread.

#include "models/Brief/Brief.h"

#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::BriefPrompt {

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

} // namespace quillmar::BriefPrompt
