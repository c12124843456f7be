#include "QuillmarUI/Components/MarkdownText.h"

#include "QuillmarUI/Tokens/QMColor.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QScrollBar>
#include <QTextFrame>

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

MarkdownText::MarkdownText(QString markdown, QFont font, const QMColorToken& colour, QWidget* parent)
    : QTextBrowser(parent), m_colour(colour), m_document(new InertTextDocument(this))
{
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
    applyColour();
    setMarkdown(markdown);
}

void MarkdownText::setMarkdown(const QString& markdown)
{
    m_markdown = markdown;
    const std::optional<QString> html = renderedHtml(markdown);
    m_showsSource = !html;
    if (html)
        m_document->setHtml(*html);
    else
        m_document->setPlainText(markdown);
    // The fonts of headings and code follow the document's default font.
    m_document->setTextWidth(width() > 0 ? width() : -1);
    updateGeometry();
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
    // Measuring a copy would cost a second parse: the document is laid out at the asked width
    // and put back.
    const qreal previous = m_document->textWidth();
    m_document->setTextWidth(std::max(1, width));
    const int height = int(std::ceil(m_document->size().height()));
    m_document->setTextWidth(previous);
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

void MarkdownText::paintEvent(QPaintEvent* event)
{
    applyColour();
    QTextBrowser::paintEvent(event);
}

void MarkdownText::resizeEvent(QResizeEvent* event)
{
    QTextBrowser::resizeEvent(event);
    m_document->setTextWidth(viewport()->width());
    const int height = int(std::ceil(m_document->size().height()));
    if (height != this->height())
        updateGeometry();
}

} // namespace quillmar::ui
