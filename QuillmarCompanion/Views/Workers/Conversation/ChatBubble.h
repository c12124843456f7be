#pragma once
// One message of a conversation: the author's symbol ("sparkle" for a worker, the person for
// the user on a phone or on this computer), the author label and the body as Markdown text in
// the body font and the primary ink, selectable. The body is the text of a text message,
// "[image]" for an image reference and the summary of a diff. No time, citation or affordance
// is shown; the bubble has no behaviour.

#include "models/Workers/ChatMessage.h"

#include <QWidget>

namespace quillmar::ui {
class MarkdownText;
class SymbolMark;
class TokenLabel;
} // namespace quillmar::ui

namespace quillmar::workerviews {

class ChatBubble final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSymbolBox = 20;
    static constexpr double kSymbolSize = 13;
    static constexpr int kSpacing = 8;
    static constexpr int kLabelSpacing = 2;

    explicit ChatBubble(ChatMessage message, QWidget* parent = nullptr);
    // One that will be placed `shownWidth` wide: its body is laid out once, at its width there.
    ChatBubble(ChatMessage message, int shownWidth, QWidget* parent);
    // The body's width in a bubble `width` wide.
    [[nodiscard]] static int bodyWidth(int width);

    // The text the body shows for a message.
    [[nodiscard]] static QString bodyText(const ChatMessage::Body& body);
    [[nodiscard]] static QString authorLabel(const ChatMessage::Author& author);

    [[nodiscard]] const ChatMessage& message() const { return m_message; }
    // Whether the bubble may be given another message of `author`'s kind: the same symbol and
    // label, and nothing of the user's in it (no focus, no selection).
    [[nodiscard]] bool canTake(const ChatMessage::Author& author) const;
    // Shows `message` in place of the one it showed, laid out at its body's width in a bubble
    // `shownWidth` wide, as a bubble built for it would be.
    void take(ChatMessage message, int shownWidth);
    [[nodiscard]] ui::SymbolMark* symbol() const { return m_symbol; }
    [[nodiscard]] ui::TokenLabel* author() const { return m_author; }
    [[nodiscard]] ui::MarkdownText* body() const { return m_body; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

private:
    ChatMessage m_message;
    ui::SymbolMark* m_symbol;
    ui::TokenLabel* m_author;
    ui::MarkdownText* m_body;
};

} // namespace quillmar::workerviews
