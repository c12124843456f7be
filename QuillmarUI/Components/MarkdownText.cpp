#include "QuillmarUI/Components/MarkdownText.h"

#include "QuillmarUI/Surfaces/QMPaintCache.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextFrame>

#include <atomic>

#include <cmath>
#include <memory>
#include <vector>

namespace quillmar::ui {

namespace {

struct ParserDeleter {
    void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
struct NodeDeleter {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};

// The text of a node's children, as an image's alternative text.
QByteArray childText(cmark_node* node)
{
    QByteArray out;
    cmark_iter* iter = cmark_iter_new(node);
    for (cmark_event_type event = cmark_iter_next(iter); event != CMARK_EVENT_DONE; event = cmark_iter_next(iter)) {
        cmark_node* current = cmark_iter_get_node(iter);
        if (current == node || event != CMARK_EVENT_ENTER)
            continue;
        const cmark_node_type type = cmark_node_get_type(current);
        if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE) {
            if (const char* literal = cmark_node_get_literal(current))
                out.append(literal);
        } else if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK) {
            out.append(' ');
        }
    }
    cmark_iter_free(iter);
    return out;
}

// Every image becomes a text node of its alternative text, innermost first.
void replaceImages(cmark_node* root)
{
    std::vector<cmark_node*> images;
    cmark_iter* iter = cmark_iter_new(root);
    for (cmark_event_type event = cmark_iter_next(iter); event != CMARK_EVENT_DONE; event = cmark_iter_next(iter)) {
        cmark_node* node = cmark_iter_get_node(iter);
        if (event == CMARK_EVENT_ENTER && cmark_node_get_type(node) == CMARK_NODE_IMAGE)
            images.push_back(node);
    }
    cmark_iter_free(iter);
    for (auto it = images.rbegin(); it != images.rend(); ++it) {
        cmark_node* image = *it;
        cmark_node* text = cmark_node_new(CMARK_NODE_TEXT);
        const QByteArray alt = childText(image);
        cmark_node_set_literal(text, alt.constData());
        cmark_node_insert_before(image, text);
        cmark_node_unlink(image);
        cmark_node_free(image);
    }
}

// The events the browser answers from the document's layout (hit tests, cursor moves, hints).
bool readsLayout(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::InputMethod:
    case QEvent::InputMethodQuery:
    case QEvent::ContextMenu:
    case QEvent::ToolTip:
    case QEvent::WhatsThis:
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::HoverLeave:
    case QEvent::Wheel:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

} // namespace

QVariant InertTextDocument::loadResource(int, const QUrl&)
{
    ++m_requests;
    return {};
}

std::optional<QString> MarkdownText::renderedHtml(const QString& markdown)
{
    cmark_gfm_core_extensions_ensure_registered();
    const std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
    if (!parser)
        return std::nullopt;
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
    const QByteArray source = markdown.toUtf8();
    cmark_parser_feed(parser.get(), source.constData(), size_t(source.size()));
    const std::unique_ptr<cmark_node, NodeDeleter> root(cmark_parser_finish(parser.get()));
    if (!root)
        return std::nullopt;
    replaceImages(root.get());
    char* html = cmark_render_html(root.get(), CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(parser.get()));
    if (!html)
        return std::nullopt;
    // The line break after the last block would show as a trailing space.
    QString out = QString::fromUtf8(html).trimmed();
    cmark_get_default_mem_allocator()->free(html);
    // Qt draws no form controls: a task list's boxes become their characters.
    out.replace(QStringLiteral("<input type=\"checkbox\" checked=\"\" disabled=\"\" />"), QStringLiteral("\u2611"));
    out.replace(QStringLiteral("<input type=\"checkbox\" disabled=\"\" />"), QStringLiteral("\u2610"));
    return out;
}

bool MarkdownText::opensLink(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

QString MarkdownText::nextRenderingTag()
{
    static std::atomic<quint64> next{0};
    return QStringLiteral("quillmar.markdown.%1|").arg(next.fetch_add(1, std::memory_order_relaxed));
}

MarkdownText::MarkdownText(QString markdown, QFont font, const QMColorToken& colour, QWidget* parent)
    : MarkdownText(std::move(markdown), std::move(font), colour, 0, parent)
{
}

MarkdownText::MarkdownText(QString markdown, QFont font, const QMColorToken& colour, int shownWidth, QWidget* parent)
    : QTextBrowser(parent), m_colour(colour), m_document(new InertTextDocument(this))
{
    if (shownWidth > 0)
        resize(shownWidth, height());
    setDocument(m_document);
    m_document->setDocumentMargin(0);
    m_document->setDefaultFont(font);
    setFont(font);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
    setFocusPolicy(Qt::ClickFocus);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(this, &QTextBrowser::anchorClicked, this, &MarkdownText::openClicked);
    connect(m_document, &QTextDocument::contentsChanged, this, [this] {
        m_heights.clear();
        m_renderingKey.clear();
    });
    applyColour();
    setMarkdown(markdown);
}

void MarkdownText::setMarkdown(const QString& markdown)
{
    m_markdown = markdown;
    const std::optional<QString> html = renderedHtml(markdown);
    m_showsSource = !html;
    // Laid out once, at the width it will be shown at: the width is set before the text.
    m_restoreWidth.reset();
    layOutAt(width() > 0 ? width() : -1);
    if (html)
        m_document->setHtml(*html);
    else
        m_document->setPlainText(markdown);
    // The fonts of headings and code follow the document's default font.
    updateGeometry();
}

void MarkdownText::layOutAt(qreal width) const
{
    // Every new width lays the whole document out again; the same width costs nothing.
    if (m_document->textWidth() != width)
        m_document->setTextWidth(width);
}

void MarkdownText::restoreLayoutWidth() const
{
    if (!m_restoreWidth)
        return;
    const qreal width = *m_restoreWidth;
    m_restoreWidth.reset();
    layOutAt(width);
}

void MarkdownText::openClicked(const QUrl& url)
{
    // The browser never navigates itself (openLinks is off); only the desktop opens a link.
    if (!opensLink(url))
        return;
    QDesktopServices::openUrl(url);
    Q_EMIT linkOpened(url);
}

void MarkdownText::applyColour()
{
    QPalette palette = this->palette();
    const QColor ink = m_colour.resolve();
    const QColor link = QMColor::accent.resolve();
    if (palette.color(QPalette::Text) == ink && palette.color(QPalette::Link) == link)
        return;
    palette.setColor(QPalette::Text, ink);
    palette.setColor(QPalette::WindowText, ink);
    palette.setColor(QPalette::Link, link);
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
}

int MarkdownText::heightForWidth(int width) const
{
    // Measuring a copy would cost a second parse: the document is laid out at the asked width.
    // A shown text is put back at once; a hidden one (a bubble measured before it is placed)
    // stays at the asked width until something reads its layout, so the width it is then given
    // (nearly always the one asked) costs no second layout.
    width = std::max(1, width);
    if (const auto known = m_heights.constFind(width); known != m_heights.cend())
        return *known;
    if (!m_restoreWidth && m_document->textWidth() != width)
        m_restoreWidth = m_document->textWidth();
    layOutAt(width);
    const int height = int(std::ceil(m_document->size().height()));
    m_heights.insert(width, height);
    if (isVisible())
        restoreLayoutWidth();
    return height;
}

QSize MarkdownText::sizeHint() const
{
    const int width = this->width() > 0 ? this->width() : int(std::ceil(m_document->idealWidth()));
    return {width, heightForWidth(width)};
}

QSize MarkdownText::minimumSizeHint() const
{
    return {0, heightForWidth(std::max(1, width()))};
}

bool MarkdownText::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
        m_heights.clear();
        m_renderingKey.clear();
        break;
    case QEvent::Paint:
        // Around the viewport there is only the frame, which is none, and the scroll bars'
        // corner, which shows only with both bars: nothing to paint.
        if (frameShape() == QFrame::NoFrame && !(horizontalScrollBar()->isVisible() && verticalScrollBar()->isVisible()))
            return true;
        break;
    default:
        if (readsLayout(event->type()))
            restoreLayoutWidth();
        break;
    }
    return QTextBrowser::event(event);
}

bool MarkdownText::viewportEvent(QEvent* event)
{
    if (readsLayout(event->type()))
        restoreLayoutWidth();
    return QTextBrowser::viewportEvent(event);
}

QByteArray MarkdownText::renderingKey() const
{
    const QPalette& colours = palette();
    return QByteArray::number(viewport()->width()) + 'x' + QByteArray::number(viewport()->height()) + '|'
           + QByteArray::number(m_document->revision())
           + '|' + QByteArray::number(m_document->textWidth()) + '|'
           + QByteArray::number(colours.color(QPalette::Text).rgba64(), 16) + '|'
           + QByteArray::number(colours.color(QPalette::Link).rgba64(), 16) + '|'
           + QByteArray::number(horizontalScrollBar()->value()) + ',' + QByteArray::number(verticalScrollBar()->value());
}

void MarkdownText::paintEvent(QPaintEvent* event)
{
    applyColour();
    restoreLayoutWidth();
    m_paintedFromCache = false;
    // Without a selection or a cursor the text looks the same at every paint: it is painted once
    // into kept pixels, which later paints copy (a scroll of the thread repaints every bubble).
    const bool still = !hasFocus() && !textCursor().hasSelection() && viewport()->width() > 0 && viewport()->height() > 0;
    if (!still) {
        QTextBrowser::paintEvent(event);
        return;
    }
    QPainter painter(viewport());
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QByteArray key = renderingKey() + '@' + QByteArray::number(dpr);
    if (!ui::QMPaintCache::copiesExactly(painter, viewport()->rect())) {
        painter.end();
        QTextBrowser::paintEvent(event);
        return;
    }
    QPixmap rendering;
    const QString cacheKey = m_renderingTag + QString::fromLatin1(key);
    if (key != m_renderingKey || !QPixmapCache::find(cacheKey, &rendering)) {
        QPixmap pixels(QSize(int(std::lround(viewport()->width() * dpr)), int(std::lround(viewport()->height() * dpr))));
        pixels.setDevicePixelRatio(dpr);
        pixels.fill(Qt::transparent);
        {
            // As the browser paints it without a cursor or a selection: its layout, in its palette,
            // shifted by its scroll offsets.
            QPainter offscreen(&pixels);
            const QPoint scrolled(horizontalScrollBar()->value(), verticalScrollBar()->value());
            offscreen.translate(-scrolled);
            QAbstractTextDocumentLayout::PaintContext context;
            context.palette = palette();
            context.cursorPosition = -1;
            context.clip = QRectF(viewport()->rect()).translated(scrolled);
            offscreen.setClipRect(context.clip, Qt::IntersectClip);
            m_document->documentLayout()->draw(&offscreen, context);
        }
        rendering = pixels;
        QPixmapCache::insert(cacheKey, rendering);
        m_renderingKey = key;
    }
    painter.setClipRegion(event->region());
    painter.drawPixmap(0, 0, rendering);
    m_paintedFromCache = true;
}

void MarkdownText::resizeEvent(QResizeEvent* event)
{
    m_restoreWidth.reset();
    const int width = viewport()->width();
    if (m_document->textWidth() == width && event->oldSize().width() != event->size().width()) {
        // Already laid out at this width by a measure: the browser is told the width stayed, so
        // it fits its scroll bars without laying the document out again.
        QResizeEvent same(event->size(), QSize(event->size().width(), event->oldSize().height()));
        QTextBrowser::resizeEvent(&same);
    } else {
        QTextBrowser::resizeEvent(event);
    }
    layOutAt(width);
    const int height = int(std::ceil(m_document->size().height()));
    if (height != this->height())
        updateGeometry();
}

} // namespace quillmar::ui

#include "moc_MarkdownText.cpp"
