#include "QuillmarCompanion/Views/Workers/Conversation/ChatBubble.h"

#include "QuillmarCompanion/Views/Workers/Detail/WorkerViewParts.h"

#include "QuillmarUI/Artifacts/ArtifactCard.h"
#include "QuillmarUI/Artifacts/ArtifactView.h"
#include "QuillmarUI/Components/MarkdownText.h"
#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Surfaces/QMPaintCache.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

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

QString ChatBubble::symbolOf(const ChatMessage::Author& author)
{
    return author.isWorker() ? QStringLiteral("sparkle") : QStringLiteral("person.crop.circle");
}

QList<ui::ChatSegment> ChatBubble::segmentsOf(const ChatMessage& message)
{
    if (const auto* text = std::get_if<ChatMessage::Body::Text>(&message.body.value); text && message.author.isWorker())
        return ui::ChatContentParser::parse(text->text);
    return {ui::ChatSegment::prose(bodyText(message.body))};
}

QList<ChatBubble::Piece> ChatBubble::piecesOf(const ChatMessage& message)
{
    QList<Piece> pieces;
    QString run;
    bool inRun = false;
    const auto endRun = [&] {
        if (inRun)
            pieces.append(Piece{std::exchange(run, QString()), std::nullopt});
        inRun = false;
    };
    for (const ui::ChatSegment& segment : segmentsOf(message)) {
        if (segment.kind == ui::ChatSegment::Kind::artifact) {
            endRun();
            pieces.append(Piece{QString(), segment.artifact});
            continue;
        }
        if (inRun)
            run += QStringLiteral("\n\n");
        // No line of a code segment begins with three backticks: the fence holds it whole.
        run += segment.kind == ui::ChatSegment::Kind::code ? QStringLiteral("```\n") + segment.text + QStringLiteral("\n```")
                                                           : segment.text;
        inRun = true;
    }
    endRun();
    return pieces;
}

int ChatBubble::bodyWidth(int width)
{
    return std::max(1, width - kSymbolBox - kSpacing);
}

ChatBubble::ChatBubble(ui::QMEnvironment& environment, ChatMessage message, QWidget* parent)
    : ChatBubble(environment, std::move(message), 0, parent)
{
}

ChatBubble::ChatBubble(ui::QMEnvironment& environment, ChatMessage message, int shownWidth, QWidget* parent)
    : QWidget(parent), m_environment(environment), m_message(std::move(message))
{
    const bool worker = m_message.author.isWorker();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kSpacing);
    m_symbol = WorkerSymbol::inColumn(symbolOf(m_message.author), kSymbolSize,
                                worker ? ui::QMColor::inkSecondary : ui::QMColor::accent, kSymbolBox, this);
    row->addWidget(m_symbol, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kLabelSpacing);
    m_author = new ui::TokenLabel(authorLabel(m_message.author), WorkerFonts::footnoteSmallCaps(),
                                  ui::QMColor::inkTertiary(), this);
    column->addWidget(m_author, 0, Qt::AlignLeft);
    // Built empty: its blocks keep their shaped glyphs from the first text on (see keepGlyphs).
    m_body = new ui::MarkdownText(QString(), WorkerFonts::body(), ui::QMColor::ink,
                                  shownWidth > 0 ? bodyWidth(shownWidth) : 0, this);
    connect(m_body->document(), &QTextDocument::contentsChange, this, &ChatBubble::keepGlyphs);
    m_pieces = new QVBoxLayout;
    m_pieces->setContentsMargins(0, 0, 0, 0);
    m_pieces->setSpacing(kPieceSpacing);
    m_pieces->addWidget(m_body);
    column->addLayout(m_pieces);
    row->addLayout(column, 1);

    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    // Hidden behind the picture, the parts keep their places in the layout.
    for (QWidget* part : {static_cast<QWidget*>(m_symbol), static_cast<QWidget*>(m_author)}) {
        QSizePolicy kept = part->sizePolicy();
        kept.setRetainSizeWhenHidden(true);
        part->setSizePolicy(kept);
    }
    showPieces(shownWidth > 0 ? bodyWidth(shownWidth) : 0);
    m_body->installEventFilter(this);
    connect(m_body, &QTextEdit::selectionChanged, this, &ChatBubble::updateLiveParts);
    updateLiveParts();
}

void ChatBubble::showPieces(int width)
{
    for (QWidget* piece : std::as_const(m_later)) {
        m_pieces->removeWidget(piece);
        piece->hide();
        piece->deleteLater();
    }
    m_later.clear();
    const QList<Piece> pieces = piecesOf(m_message);
    m_bodyUsed = !pieces.isEmpty() && !pieces.first().artifact;
    m_body->setMarkdown(m_bodyUsed ? pieces.first().markdown : QString());
    // An unused body takes no room, shown or not.
    QSizePolicy kept = m_body->sizePolicy();
    kept.setRetainSizeWhenHidden(m_bodyUsed);
    m_body->setSizePolicy(kept);
    m_body->setVisible(m_bodyUsed && m_live);
    for (qsizetype index = m_bodyUsed ? 1 : 0; index < pieces.size(); ++index) {
        const Piece& piece = pieces.at(index);
        QWidget* shown = nullptr;
        if (piece.artifact) {
            const ui::ChatArtifact artifact = *piece.artifact;
            ui::ArtifactCard::Actions actions;
            actions.onOpen = [this, artifact] { ui::ArtifactView::present(m_environment, artifact, window()); };
            shown = new ui::ArtifactCard(m_environment, artifact, std::move(actions), this);
        } else {
            shown = new ui::MarkdownText(piece.markdown, WorkerFonts::body(), ui::QMColor::ink, width, this);
        }
        m_pieces->addWidget(shown);
        // A child made after its parent was shown stays hidden until it is shown itself.
        shown->show();
        m_later.append(shown);
    }
}

QList<ui::ArtifactCard*> ChatBubble::artifactCards() const
{
    QList<ui::ArtifactCard*> cards;
    for (QWidget* piece : m_later) {
        if (auto* card = qobject_cast<ui::ArtifactCard*>(piece))
            cards.append(card);
    }
    return cards;
}

bool ChatBubble::anyTextInUse() const
{
    if (m_body->hasFocus() || m_body->textCursor().hasSelection())
        return true;
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        return true;
    return std::any_of(m_later.cbegin(), m_later.cend(), [](QWidget* piece) {
        const auto* text = qobject_cast<ui::MarkdownText*>(piece);
        return text && text->textCursor().hasSelection();
    });
}

void ChatBubble::keepGlyphs(int from, int, int added)
{
    // The document lays the changed blocks out right after this signal, shaping their text to
    // break it into lines; by default each block drops the shaped glyphs then and shapes its
    // text again at every draw. The blocks keep them instead, so drawing the picture reuses the
    // shaping of the layout (a new layout at another width shapes again).
    QTextDocument* document = m_body->document();
    const QTextBlock last = document->findBlock(from + std::max(0, added - 1));
    for (QTextBlock block = document->findBlock(from); block.isValid(); block = block.next()) {
        block.layout()->setCacheEnabled(true);
        if (block == last)
            break;
    }
}

bool ChatBubble::canTake() const
{
    return !anyTextInUse();
}

void ChatBubble::take(ChatMessage message, int shownWidth)
{
    const bool otherAuthor = message.author.isWorker() != m_message.author.isWorker();
    m_message = std::move(message);
    if (otherAuthor) {
        // The other author's symbol and label, as a bubble built for the message has them.
        const bool worker = m_message.author.isWorker();
        m_symbol->setSymbol(symbolOf(m_message.author),
                            [worker] { return worker ? ui::QMColor::inkSecondary : ui::QMColor::accent; });
        m_author->setText(authorLabel(m_message.author));
        m_pictureKey.reset();
    }
    const int width = bodyWidth(shownWidth);
    if (m_body->width() != width)
        m_body->resize(width, m_body->height());
    showPieces(width);
    fitHiddenBody();
    // The label's new width reaches its place now, not when the layout's request comes.
    if (QLayout* box = layout(); box && otherAuthor) {
        box->invalidate();
        box->activate();
    }
    updateGeometry();
    update();
}

int ChatBubble::heightForWidth(int width) const
{
    const int column = bodyWidth(width);
    int pieces = 0;
    int count = 0;
    if (m_bodyUsed) {
        pieces += m_body->heightForWidth(column);
        ++count;
    }
    for (const QWidget* piece : m_later) {
        pieces += piece->heightForWidth(column);
        ++count;
    }
    pieces += kPieceSpacing * std::max(0, count - 1);
    const int text = m_author->sizeHint().height() + kLabelSpacing + pieces;
    return std::max(text, int(kSymbolSize));
}

bool ChatBubble::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Enter:
        m_hovered = true;
        updateLiveParts();
        break;
    case QEvent::Leave:
    case QEvent::Hide:
        m_hovered = false;
        updateLiveParts();
        break;
    default:
        break;
    }
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Polish:
    case QEvent::LayoutRequest:
        fitHiddenBody();
        break;
    default:
        break;
    }
    return handled;
}

void ChatBubble::fitHiddenBody()
{
    // A hidden widget is told of its new size only once it is shown: the body behind the
    // picture is told at once, so its text stays laid out at the width it is placed at.
    if (m_live || !m_bodyUsed)
        return;
    QWidget* viewport = m_body->viewport();
    if (viewport->size() != m_body->size()) {
        QResizeEvent resized(m_body->size(), viewport->size());
        QCoreApplication::sendEvent(m_body, &resized);
    }
    // A measure at another width (the layout asks before the bubble is placed) is put back.
    QTextDocument* document = m_body->document();
    if (document->textWidth() != m_body->width()) {
        (void)m_body->inertDocument();
        if (document->textWidth() != m_body->width())
            document->setTextWidth(m_body->width());
    }
    // A hidden widget's new size hint does not reach its parent's layout by itself: the body's
    // hints are renewed and the bubble lays its parts out again.
    if (QLayout* box = layout(); box && m_body->height() != m_body->heightForWidth(m_body->width())) {
        m_body->updateGeometry();
        box->invalidate();
        box->activate();
    }
}

bool ChatBubble::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_body && event->type() == QEvent::FocusOut)
        updateLiveParts();
    return QWidget::eventFilter(watched, event);
}

void ChatBubble::changeEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
    case QEvent::EnabledChange:
    case QEvent::LayoutDirectionChange:
        m_pictureKey.reset();
        update();
        break;
    default:
        break;
    }
    QWidget::changeEvent(event);
}

void ChatBubble::updateLiveParts()
{
    setLive(m_hovered || m_body->hasFocus() || m_body->textCursor().hasSelection() || QAccessible::isActive());
}

void ChatBubble::setLive(bool live)
{
    if (live == m_live)
        return;
    m_live = live;
    m_symbol->setVisible(live);
    m_author->setVisible(live);
    m_body->setVisible(live && m_bodyUsed);
    update();
}

ChatBubble::PictureKey ChatBubble::pictureKey(qreal ratio) const
{
    return {
        .size = size(),
        .ratio = ratio,
        .symbol = m_symbol->geometry(),
        .author = m_author->geometry(),
        .body = m_body->geometry(),
        .revision = m_body->document()->revision(),
        .textWidth = m_body->document()->textWidth(),
        .ink = ui::QMColor::ink.resolve().rgba(),
        .label = m_author->resolvedColour().rgba(),
        .symbolInk = m_symbol->resolvedColour().rgba(),
        .link = ui::QMColor::accent.resolve().rgba(),
    };
}

void ChatBubble::drawParts(QPainter& painter)
{
    // Each part as it paints itself where it stands, clipped to its box.
    {
        const QRect box = m_symbol->geometry();
        const qreal ratio = ui::QMSymbols::pixelRatio(painter);
        const qreal side = kSymbolSize;
        painter.save();
        painter.setClipRect(box, Qt::IntersectClip);
        painter.translate(box.topLeft());
        painter.drawPixmap(QPointF((box.width() - side) / 2, std::max(0.0, (box.height() - side) / 2)),
                           ui::QMSymbols::pixmap(m_symbol->symbol(), m_symbol->resolvedColour(), side, ratio));
        painter.restore();
    }
    {
        // The label as one item text in its contents, in its colour (`TokenLabel`).
        const QRect area = m_author->geometry();
        const int margin = m_author->margin();
        const QRect box = m_author->contentsRect().adjusted(margin, margin, -margin, -margin);
        const QString& text = m_author->text();
        const Qt::LayoutDirection direction = text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
        const int flags = QStyle::visualAlignment(direction, m_author->alignment()).toInt()
                          | (m_author->wordWrap() ? Qt::TextWordWrap : 0)
                          | (direction == Qt::LeftToRight ? Qt::TextForceLeftToRight : Qt::TextForceRightToLeft);
        QPalette colours = m_author->palette();
        const QColor colour = m_author->resolvedColour();
        colours.setColor(QPalette::WindowText, colour);
        colours.setColor(QPalette::Text, colour);
        // Shaping the label is most of its drawing, and every bubble of an author shows the
        // same one: it is drawn once per look and copied into each picture after.
        const QByteArray key = QByteArrayLiteral("chatlabel|") + text.toUtf8() + '|'
                               + ui::QMPaintCache::fontKey(m_author->font()) + '|' + ui::QMPaintCache::colourKey(colour)
                               + '|' + QByteArray::number(m_author->isEnabled()) + '|' + QByteArray::number(flags) + '|'
                               + QByteArray::number(int(m_author->layoutDirection())) + '|'
                               + QByteArray::number(int(m_author->foregroundRole())) + '|'
                               + QByteArray::number(box.x()) + ',' + QByteArray::number(box.y()) + ','
                               + QByteArray::number(box.width()) + ',' + QByteArray::number(box.height()) + '|'
                               + QByteArray::number(quintptr(m_author->style()), 16);
        ui::QMPaintCache::draw(painter, area, key, [&](QPainter& label) {
            label.setClipRect(QRect(QPoint(0, 0), area.size()), Qt::IntersectClip);
            label.setFont(m_author->font());
            label.setLayoutDirection(m_author->layoutDirection());
            m_author->style()->drawItemText(&label, box, flags, colours, m_author->isEnabled(), text,
                                            m_author->foregroundRole());
        });
    }
    if (m_bodyUsed) {
        // The body's document laid out at the body's width, without a cursor or a selection, in
        // the body's colours (`MarkdownText`).
        const QRect area = m_body->geometry();
        QTextDocument* document = m_body->document();
        if (document->textWidth() != area.width())
            document->setTextWidth(area.width());
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette = m_body->palette();
        const QColor ink = ui::QMColor::ink.resolve();
        context.palette.setColor(QPalette::Text, ink);
        context.palette.setColor(QPalette::WindowText, ink);
        context.palette.setColor(QPalette::Link, ui::QMColor::accent.resolve());
        context.palette.setColor(QPalette::Base, Qt::transparent);
        context.cursorPosition = -1;
        context.clip = QRectF(QPointF(0, 0), QSizeF(area.size()));
        painter.save();
        painter.translate(area.topLeft());
        painter.setClipRect(context.clip, Qt::IntersectClip);
        document->documentLayout()->draw(&painter, context);
        painter.restore();
    }
}

int ChatBubble::paintedWidth() const
{
    // The symbol's box, the label's text and the body's longest line, with room for a glyph
    // that reaches past its advance (italics).
    constexpr int kOverhang = 4;
    // A rule, a table, or a line set right, centred, justified or right to left may reach the
    // body's right edge: such a body is drawn whole.
    const QTextDocument* document = m_body->document();
    if (!m_bodyUsed || !document->rootFrame()->childFrames().isEmpty() || m_author->text().isRightToLeft())
        return width();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        if (format.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth) || block.textDirection() == Qt::RightToLeft
            || (format.alignment() & (Qt::AlignRight | Qt::AlignHCenter | Qt::AlignJustify)))
            return width();
    }
    const QRect label = m_author->geometry();
    const int labelText = label.x() + m_author->contentsMargins().left() + m_author->margin()
                          + m_author->fontMetrics().horizontalAdvance(m_author->text());
    const int body = m_body->x() + int(std::ceil(document->idealWidth()));
    return std::max({m_symbol->geometry().right() + 1, labelText, body}) + kOverhang;
}

void ChatBubble::paintEvent(QPaintEvent*)
{
    m_paintedFromPicture = false;
    if (m_live)
        return;
    if (QAccessible::isActive()) {
        // An assistive technology came: the parts show themselves from the next paint on.
        QPainter painter(this);
        drawParts(painter);
        QMetaObject::invokeMethod(this, &ChatBubble::updateLiveParts, Qt::QueuedConnection);
        return;
    }
    QPainter painter(this);
    if (!ui::QMPaintCache::copiesExactly(painter, rect())) {
        drawParts(painter);
        return;
    }
    const qreal ratio = painter.device()->devicePixelRatioF();
    const PictureKey key = pictureKey(ratio);
    if (!m_pictureKey || *m_pictureKey != key) {
        // Only as wide as what is drawn: the copy of every repaint skips the empty rest.
        const int drawn = std::min(width(), paintedWidth());
        QPixmap pixels(QSize(int(std::lround(drawn * ratio)), int(std::lround(height() * ratio))));
        pixels.setDevicePixelRatio(ratio);
        pixels.fill(Qt::transparent);
        {
            QPainter offscreen(&pixels);
            drawParts(offscreen);
        }
        m_picture = pixels;
        // The layout may have been put at the body's width while drawing.
        m_pictureKey = pictureKey(ratio);
        ++m_picturesDrawn;
    }
    painter.drawPixmap(0, 0, m_picture);
    m_paintedFromPicture = true;
}

} // namespace quillmar::workerviews

#include "moc_ChatBubble.cpp"
