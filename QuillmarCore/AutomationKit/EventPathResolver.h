#pragma once
// Dotted paths into an event or a job's output ("data.pull_request.title",
// "attachments[0].name", "output.status"), and the text of scalar values. Paths come from
// automations the user imports, so a path of more than `kMaxSegments` pieces resolves to
// nothing, and an index is read only when it fits 64 bits: no path overflows or allocates by
// its numbers.
//
// Pure functions; any thread may call them. Nothing here throws.

#include "models/Automation/JSONValue.h"

#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace quillmar {
struct AutomationEvent;
}

namespace quillmar::automationkit::EventPathResolver {

inline constexpr qsizetype kMaxSegments = 128;

struct Token {
    std::variant<QString, qint64> value;

    [[nodiscard]] static Token key(QString key) { return Token{std::move(key)}; }
    [[nodiscard]] static Token index(qint64 index) { return Token{index}; }
    [[nodiscard]] const QString* asKey() const { return std::get_if<QString>(&value); }
    [[nodiscard]] const qint64* asIndex() const { return std::get_if<qint64>(&value); }

    friend bool operator==(const Token&, const Token&) = default;
};

// Pieces split on "." (empty ones dropped); in each, the text before its first "[" is a key,
// and each "[…]" holding a decimal integer with an optional sign an index. No tokens for a
// path of more than `kMaxSegments` pieces.
[[nodiscard]] QList<Token> tokenize(const QString& path);
// From the roots "id", "source", "type", "subject", "data", "metadata.<key>" and
// "attachments[i].<name|spoolPath|bytes|contentType>"; nothing for any other root.
[[nodiscard]] std::optional<JSONValue> resolve(const QString& path, const AutomationEvent& event);
// In a job's output, with a leading "output" dropped; nothing without an output.
[[nodiscard]] std::optional<JSONValue> resolveInOutput(const QString& path, const std::optional<JSONValue>& output);
[[nodiscard]] std::optional<JSONValue> descend(const JSONValue& value, const QList<Token>& tokens);
// "true"/"false", a number's text, a string itself; nothing for arrays, objects and null.
[[nodiscard]] std::optional<QString> scalarText(const JSONValue& value);
// A whole number below 10^15 in magnitude as an integer ("42", "-0" as "0"); any other in its
// shortest round-trip form ("2.5").
[[nodiscard]] QString numberText(double number);
// The number a string reads as by strtod in the C locale, the whole string and nothing else
// (no leading white space); none otherwise.
[[nodiscard]] std::optional<double> numericReading(const QString& text);

} // namespace quillmar::automationkit::EventPathResolver
