#pragma once
// The content of a chat message as the conversation shows it: Markdown prose, fenced code
// blocks, and artifacts, whole documents between artifact tags (a report, an HTML page, an
// episode manifest). The canonical tag is a line `<artifact type="…" title="…">`, the body on
// the following lines and a line `</artifact>`; the parser accepts more than that and never
// fails. Fenced blocks whose info string is "quillmar-result" or "quillmar-knowledge" carry
// facts for the runtime and are never shown.
//
// Pure functions on strings, linear in the text's length; callable from any thread.

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace quillmar::ui {

struct ChatArtifact {
    // As written in the tag, case kept; "markdown" when the tag names none.
    QString type;
    // As written in the tag; "Report" when the tag names none.
    QString title;
    // The body between the tags, blank-trimmed.
    QString content;

    // type, U+0001, title, U+0001, content.
    [[nodiscard]] QString id() const;
    // The first meaningful line of the content.
    [[nodiscard]] QString preview() const;
    [[nodiscard]] bool isMarkdown() const;
    [[nodiscard]] bool isHTML() const;

    friend bool operator==(const ChatArtifact&, const ChatArtifact&) = default;
};

[[nodiscard]] size_t qHash(const ChatArtifact& artifact, size_t seed = 0);

struct ChatSegment {
    enum class Kind { prose, code, artifact };
    Kind kind = Kind::prose;
    // The prose, or the lines of one code block.
    QString text;
    // For an artifact segment.
    ChatArtifact artifact;

    [[nodiscard]] static ChatSegment prose(QString text) { return {Kind::prose, std::move(text), {}}; }
    [[nodiscard]] static ChatSegment code(QString text) { return {Kind::code, std::move(text), {}}; }
    [[nodiscard]] static ChatSegment artifactSegment(ChatArtifact artifact)
    {
        return {Kind::artifact, {}, std::move(artifact)};
    }

    friend bool operator==(const ChatSegment& a, const ChatSegment& b)
    {
        return a.kind == b.kind && (a.kind == Kind::artifact ? a.artifact == b.artifact : a.text == b.text);
    }
};

[[nodiscard]] size_t qHash(const ChatSegment& segment, size_t seed = 0);

namespace ChatContentParser {

// The info strings of the hidden blocks, compared in lower case.
inline constexpr QStringView kResultBlock = u"quillmar-result";
inline constexpr QStringView kKnowledgeBlock = u"quillmar-knowledge";

// The message's segments in text order; never empty (a message with nothing to show is one
// prose segment of the whole text).
[[nodiscard]] QList<ChatSegment> parse(QStringView text);
// One stretch of prose cut at its fences into prose and code segments; empty when the
// stretch held only hidden blocks.
[[nodiscard]] QList<ChatSegment> splitFences(QStringView text);
// Appends the segments of a stretch of prose unless it is blank.
void appendProse(QStringView text, QList<ChatSegment>& segments);
// The quoted value of the attribute `name` (its case ignored) in a tag's attribute text.
[[nodiscard]] std::optional<QString> attributeValue(QStringView name, QStringView attributes);
// The first non-blank line with leading "#", ">", "-" and "*" taken off; empty for a blank text.
[[nodiscard]] QString firstLine(QStringView text);

} // namespace ChatContentParser

} // namespace quillmar::ui
