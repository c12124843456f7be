#pragma once
// A short piece of Markdown (a chat message) as one block of selectable, read-only rich text in
// a given font and colour, parsed with cmark-gfm and its extensions (tables, task lists,
// strikethrough, autolinks) every time the text is set; what cannot be parsed shows as the
// source itself. It takes the full width it is given and the height its lines need.
//
// The text comes from outside (workers, phones), so: raw HTML is never rendered (cmark-gfm's
// safe mode drops it, and links with javascript:, vbscript:, file: or data: addresses lose
// their address); an image shows as its alternative text, and the document's resource loader
// answers every request with nothing, so no file or network read ever happens; a link opens
// only when clicked, and then only an http or https one, through QDesktopServices. Main thread
// only.
//
// The themed form parses the same way and then dresses the document in a QMMarkdownTheme (its
// formats, and the areas, bars and dividers it paints from the layout), dressed again when the
// palette or appearance changes. A themed text that scrolls sideways is one code block or
// table of a MarkdownDocumentView: its lines never wrap, it scrolls horizontally without a
// scroll bar, and its rounded area is its whole view.

#include "QuillmarUI/Tokens/QMColorToken.h"

#include <QByteArray>
#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QString>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>

#include <optional>
#include <vector>

class QPainter;
class QRectF;

namespace quillmar::ui {

class QMMarkdownTheme;

// A text document that loads no resource: every request is counted and answered with nothing.
class InertTextDocument final : public QTextDocument {
    Q_OBJECT
public:
    explicit InertTextDocument(QObject* parent = nullptr) : QTextDocument(parent) {}
    [[nodiscard]] int resourceRequests() const { return m_requests; }

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    int m_requests = 0;
};

class MarkdownText final : public QTextBrowser {
    Q_OBJECT
public:
    MarkdownText(QString markdown, QFont font, const QMColorToken& colour, QWidget* parent = nullptr);
    // One that will be shown `shownWidth` wide: its text is laid out once, at that width.
    MarkdownText(QString markdown, QFont font, const QMColorToken& colour, int shownWidth, QWidget* parent);
    // The themed form, for documents; `sideways` for one code block or table of a document view.
    MarkdownText(QString markdown, QFont font, const QMMarkdownTheme& theme, bool sideways = false,
                 QWidget* parent = nullptr);

    // A document cut where it is shown: runs of blocks, and each code block or table alone.
    struct Piece {
        QString markdown;
        bool sideways = false;
    };
    [[nodiscard]] static std::vector<Piece> pieces(const QString& markdown);

    // The HTML the Markdown renders to, in cmark-gfm's safe mode with images as their
    // alternative text; none when the parser gives up.
    [[nodiscard]] static std::optional<QString> renderedHtml(const QString& markdown);
    // Whether a clicked link may be opened: http and https only.
    [[nodiscard]] static bool opensLink(const QUrl& url);

    void setMarkdown(const QString& markdown);
    [[nodiscard]] const QString& markdown() const { return m_markdown; }
    [[nodiscard]] InertTextDocument* inertDocument() const
    {
        restoreLayoutWidth();
        return m_document;
    }
    // Whether the source is shown as plain text because parsing failed.
    [[nodiscard]] bool showsSource() const { return m_showsSource; }
    [[nodiscard]] const QMMarkdownTheme* theme() const { return m_theme; }
    [[nodiscard]] bool scrollsSideways() const { return m_sideways; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    // Whether the last paint was copied from the kept rendering of the text.
    [[nodiscard]] bool paintedFromCache() const { return m_paintedFromCache; }

Q_SIGNALS:
    // A link that was clicked and handed to the desktop.
    void linkOpened(const QUrl& url);

protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void openClicked(const QUrl& url);
    // The theme's drawing under and over the text, in document coordinates.
    void paintUnder(QPainter& painter, const QRectF& clip) const;
    void paintOver(QPainter& painter, const QRectF& clip) const;
    void paintThemed(QPaintEvent* event);
    void applyColour();
    // Lays the document out at `width` unless it already is.
    void layOutAt(qreal width) const;
    // Puts back the width a measure at another width took the document from.
    void restoreLayoutWidth() const;
    // What the kept rendering shows; it is drawn again when any of it changes.
    [[nodiscard]] QByteArray renderingKey() const;

    // The palette and appearance the theme was last resolved under.
    [[nodiscard]] static int themeKey();
    void dress();

    QString m_markdown;
    QString m_renderedHtml;
    QMColorToken m_colour;
    const QMMarkdownTheme* m_theme = nullptr;
    bool m_sideways = false;
    int m_themeKey = -1;
    InertTextDocument* m_document;
    bool m_showsSource = false;
    // Heights measured by width since the text last changed.
    mutable QHash<int, int> m_heights;
    // The width to lay the document out at again after a measure, if any.
    mutable std::optional<qreal> m_restoreWidth;
    // A tag no other text shares, for as long as the program runs.
    static QString nextRenderingTag();
    // What the text was last painted for without a selection or focus.
    // The kept rendering lives in the application's bounded pixmap cache under this text's own
    // tag, so a long conversation never holds more pixels than the cache allows.
    const QString m_renderingTag = nextRenderingTag();
    QByteArray m_renderingKey;
    bool m_paintedFromCache = false;
};

} // namespace quillmar::ui
