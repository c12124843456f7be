#pragma once
// The one-line preview of a tool's input or output that events and approval requests show,
// and the markers of destructive commands that raise an approval's risk. Every stream
// translator and approval gateway uses these, so the preview reads the same everywhere.
//
// Preview of a JSON value:
//   - a string: trimmed of white space and line breaks; blank gives none;
//   - an object or array: compact JSON with the keys of every object in ascending order and
//     "/" written as "\/"; "{}" and "[]" give none;
//   - anything else (undefined, null, a number, a boolean): none;
// cut to its first 160 characters (user-perceived characters, never splitting one).

#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace quillmar::adapters {

inline constexpr qsizetype kPreviewCharacters = 160;

// The preview text before the cut: for judging a tool's input whole.
[[nodiscard]] std::optional<QString> compactText(const QJsonValue& value);
// `text` cut to its first 160 characters.
[[nodiscard]] QString cutToPreview(const QString& text);
// The preview, cut to 160 characters.
[[nodiscard]] std::optional<QString> compactPreview(const QJsonValue& value);
// The same for an event's summary of a tool's input or output, which outlives the moment:
// every credential is taken out before the cut, so a summary never keeps the head of a key the
// cut went through. (What is judged or asked about stays the preview above.)
[[nodiscard]] QString cutToSummary(const QString& text);
[[nodiscard]] std::optional<QString> compactSummary(const QJsonValue& value);
// The first `characters` characters of `text` with its credentials taken out before the cut:
// for an approval card's title or shown detail, which is kept and shown but never judged.
[[nodiscard]] QString cutRedacted(const QString& text, qsizetype characters);

// "rm -rf", "rm -fr", "sudo", "mkfs", "dd if=", "push --force", "force-push", "drop table",
// "drop database", "deploy", "kubectl delete", "terraform apply", ":(){", in this order.
[[nodiscard]] const QStringList& destructiveMarkers();
// Whether `haystack` (lower-cased by the caller) contains one of the markers.
[[nodiscard]] bool containsDestructiveMarker(QStringView haystack);

} // namespace quillmar::adapters
