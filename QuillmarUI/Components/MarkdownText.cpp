#include "QuillmarUI/Components/MarkdownText.h"

#include "QuillmarUI/Components/MarkdownTheme.h"
#include "QuillmarUI/Surfaces/QMPaintCache.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMPalette.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextFrame>
#include <QTextOption>
#include <QRegularExpression>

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

MarkdownText::MarkdownText(QString markdown, QFont font, const QMMarkdownTheme& theme, bool sideways, QWidget* parent)
    : MarkdownText(QString(), std::move(font), theme.text, 0, parent)
{
    m_theme = &theme;
    m_sideways = sideways;
    if (sideways) {
        // Long lines run on; the view scrolls sideways, with no bar to show it.
        setLineWrapMode(QTextEdit::NoWrap);
        QTextOption option = m_document->defaultTextOption();
        option.setWrapMode(QTextOption::NoWrap);
        m_document->setDefaultTextOption(option);
    }
    setMarkdown(markdown);
}

std::vector<MarkdownText::Piece> MarkdownText::pieces(const QString& markdown)
{
    std::vector<Piece> out;
    cmark_gfm_core_extensions_ensure_registered();
    const std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
    if (!parser)
        return {{markdown, false}};
    if (cmark_syntax_extension* extension = cmark_find_syntax_extension("table"))
        cmark_parser_attach_syntax_extension(parser.get(), extension);
    const QByteArray source = markdown.toUtf8();
    cmark_parser_feed(parser.get(), source.constData(), size_t(source.size()));
    const std::unique_ptr<cmark_node, NodeDeleter> root(cmark_parser_finish(parser.get()));
    if (!root)
        return {{markdown, false}};
    // Line starts of the source, by byte offset (cmark counts lines from 1).
    std::vector<qsizetype> lineStarts{0};
    for (qsizetype i = 0; i < source.size(); ++i) {
        if (source[i] == '\n')
            lineStarts.push_back(i + 1);
    }
    const auto lines = [&](int first, int last) {
        const auto clampLine = [&](int line) { return std::clamp<qsizetype>(line - 1, 0, qsizetype(lineStarts.size()) - 1); };
        const qsizetype begin = lineStarts[size_t(clampLine(first))];
        const qsizetype lastIndex = clampLine(last) + 1;
        const qsizetype end = lastIndex < qsizetype(lineStarts.size()) ? lineStarts[size_t(lastIndex)] : source.size();
        return QString::fromUtf8(source.mid(begin, std::max<qsizetype>(0, end - begin)));
    };
    int runStart = 0;
    int runEnd = 0;
    const auto closeRun = [&] {
        if (runStart > 0)
            out.push_back({lines(runStart, runEnd), false});
        runStart = 0;
    };
    for (cmark_node* node = cmark_node_first_child(root.get()); node; node = cmark_node_next(node)) {
        const bool alone = cmark_node_get_type(node) == CMARK_NODE_CODE_BLOCK
                           || qstrcmp(cmark_node_get_type_string(node), "table") == 0;
        const int first = cmark_node_get_start_line(node);
        const int last = std::max(first, cmark_node_get_end_line(node));
        if (alone) {
            closeRun();
            out.push_back({lines(first, last), true});
            continue;
        }
        if (runStart == 0)
            runStart = first;
        runEnd = last;
    }
    closeRun();
    return out;
}

int MarkdownText::themeKey()
{
    return int(QMTheme::palette) * 2 + (QMTheme::isDark ? 1 : 0);
}

void MarkdownText::dress()
{
    if (!m_theme)
        return;
    m_themeKey = themeKey();
    // The first numbers of the numbered lists, in the order they open (Qt's reader drops them).
    std::vector<int> starts;
    static const QRegularExpression orderedList(QStringLiteral("<ol(?: start=\"(\\d+)\")?>"));
    for (auto it = orderedList.globalMatch(m_renderedHtml); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        bool ok = false;
        const int start = match.captured(1).toInt(&ok);
        starts.push_back(ok ? start : 1);
    }
    m_theme->apply(*m_document, m_document->defaultFont(), m_sideways, starts);
}

void MarkdownText::setMarkdown(const QString& markdown)
{
    m_markdown = markdown;
    const std::optional<QString> html = renderedHtml(markdown);
    m_showsSource = !html;
    // Only the theme reads it again (a chat bubble keeps no second copy of its text).
    m_renderedHtml = m_theme ? html.value_or(QString()) : QString();
    // Laid out once, at the width it will be shown at: the width is set before the text.
    m_restoreWidth.reset();
    layOutAt(width() > 0 ? width() : -1);
    if (html)
        m_document->setHtml(*html);
    else
        m_document->setPlainText(markdown);
    dress();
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
    if (m_theme && m_themeKey != themeKey())
        setMarkdown(m_markdown);
    if (palette.color(QPalette::Text) == ink && palette.color(QPalette::Link) == link
        && (!m_theme || palette.color(QPalette::Dark) == m_theme->rule.resolve()))
        return;
    palette.setColor(QPalette::Text, ink);
    palette.setColor(QPalette::WindowText, ink);
    palette.setColor(QPalette::Link, link);
    palette.setColor(QPalette::Base, Qt::transparent);
    // Qt draws a thematic break in the palette's dark colour.
    if (m_theme)
        palette.setColor(QPalette::Dark, m_theme->rule.resolve());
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
        paintThemed(event);
        return;
    }
    QPainter painter(viewport());
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QByteArray key = renderingKey() + '@' + QByteArray::number(dpr);
    if (!ui::QMPaintCache::copiesExactly(painter, viewport()->rect())) {
        painter.end();
        paintThemed(event);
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
            paintUnder(offscreen, context.clip);
            m_document->documentLayout()->draw(&offscreen, context);
            paintOver(offscreen, context.clip);
        }
        rendering = pixels;
        QPixmapCache::insert(cacheKey, rendering);
        m_renderingKey = key;
    }
    painter.setClipRegion(event->region());
    painter.drawPixmap(0, 0, rendering);
    m_paintedFromCache = true;
}

void MarkdownText::paintUnder(QPainter& painter, const QRectF& clip) const
{
    if (!m_theme)
        return;
    if (m_sideways) {
        // The area is the view itself; only the text scrolls.
        painter.save();
        painter.resetTransform();
        const std::vector<QMMarkdownTheme::Area> areas = m_theme->areas(*m_document);
        const bool table = !areas.empty() && areas.front().table;
        QPainterPath path;
        path.addRoundedRect(QRectF(viewport()->rect()), m_theme->areaCorner, m_theme->areaCorner);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(path, (table ? m_theme->tableBackground : m_theme->codeBackground).resolve());
        painter.restore();
        painter.setClipPath(painter.transform().inverted().map(path), Qt::IntersectClip);
        return;
    }
    m_theme->paintDecorations(painter, *m_document, clip);
}

void MarkdownText::paintOver(QPainter& painter, const QRectF& clip) const
{
    if (!m_theme)
        return;
    if (m_sideways) {
        painter.save();
        painter.resetTransform();
        painter.setClipping(false);
        painter.setRenderHint(QPainter::Antialiasing);
        const double inset = m_theme->areaBorder / 2;
        QPen pen(m_theme->rule.resolve(), m_theme->areaBorder);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(viewport()->rect()).adjusted(inset, inset, -inset, -inset),
                                m_theme->areaCorner - inset, m_theme->areaCorner - inset);
        painter.restore();
        return;
    }
    m_theme->paintBorders(painter, *m_document, clip);
}

void MarkdownText::paintThemed(QPaintEvent* event)
{
    if (!m_theme) {
        QTextBrowser::paintEvent(event);
        return;
    }
    const QPoint scrolled(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const QRectF clip = QRectF(event->rect()).translated(scrolled);
    {
        QPainter painter(viewport());
        painter.translate(-scrolled);
        paintUnder(painter, clip);
    }
    QTextBrowser::paintEvent(event);
    QPainter painter(viewport());
    painter.translate(-scrolled);
    paintOver(painter, clip);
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
