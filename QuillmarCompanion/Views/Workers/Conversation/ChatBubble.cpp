#include "QuillmarCompanion/Views/Workers/Conversation/ChatBubble.h"

#include "QuillmarCompanion/Views/Workers/Detail/WorkerViewParts.h"

#include "QuillmarUI/Components/MarkdownText.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace quillmar::workerviews {

QString ChatBubble::bodyText(const ChatMessage::Body& body)
{
    if (const auto* text = std::get_if<ChatMessage::Body::Text>(&body.value))
        return text->text;
    if (const auto* diff = std::get_if<ChatMessage::Body::Diff>(&body.value))
        return diff->summary;
    return QStringLiteral("[image]");
}

QString ChatBubble::authorLabel(const ChatMessage::Author& author)
{
    return author.isWorker() ? QStringLiteral("Worker") : QStringLiteral("You");
}

int ChatBubble::bodyWidth(int width)
{
    return std::max(1, width - kSymbolBox - kSpacing);
}

ChatBubble::ChatBubble(ChatMessage message, QWidget* parent) : ChatBubble(std::move(message), 0, parent) {}

ChatBubble::ChatBubble(ChatMessage message, int shownWidth, QWidget* parent)
    : QWidget(parent), m_message(std::move(message))
{
    const bool worker = m_message.author.isWorker();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kSpacing);
    m_symbol = WorkerSymbol::inColumn(worker ? QStringLiteral("sparkle") : QStringLiteral("person.crop.circle"), kSymbolSize,
                                worker ? ui::QMColor::inkSecondary : ui::QMColor::accent, kSymbolBox, this);
    row->addWidget(m_symbol, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kLabelSpacing);
    m_author = new ui::TokenLabel(authorLabel(m_message.author), WorkerFonts::footnoteSmallCaps(),
                                  ui::QMColor::inkTertiary(), this);
    column->addWidget(m_author, 0, Qt::AlignLeft);
    m_body = new ui::MarkdownText(bodyText(m_message.body), WorkerFonts::body(), ui::QMColor::ink,
                                  shownWidth > 0 ? bodyWidth(shownWidth) : 0, this);
    column->addWidget(m_body);
    row->addLayout(column, 1);

    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

bool ChatBubble::canTake(const ChatMessage::Author& author) const
{
    return author.isWorker() == m_message.author.isWorker() && !m_body->hasFocus()
           && !m_body->textCursor().hasSelection();
}

void ChatBubble::take(ChatMessage message, int shownWidth)
{
    m_message = std::move(message);
    const int width = bodyWidth(shownWidth);
    if (m_body->width() != width)
        m_body->resize(width, m_body->height());
    m_body->setMarkdown(bodyText(m_message.body));
    updateGeometry();
}

int ChatBubble::heightForWidth(int width) const
{
    const int text = m_author->sizeHint().height() + kLabelSpacing + m_body->heightForWidth(bodyWidth(width));
    return std::max(text, int(kSymbolSize));
}

} // namespace quillmar::workerviews
