#pragma once
// An HTML artifact in an embedded web view. A fragment goes into a fixed page shell (light and
// dark schemes, the system font, images and tables never wider than the view, code blocks
// that scroll in themselves); a complete document (one that holds "<html" anywhere) is shown
// as written with a narrow-screen style block before each of its head end tags. The view is
// transparent and loads again only when the document changes.
//
// The web view comes from the web body module (WebBody/WebBodyModule.h), loaded with the first
// body made; it loads nothing from outside and runs no script. Without the module, or in a
// process of root (where Chromium's sandbox cannot start), the body says the page cannot be
// shown; so it does, in place of the page, for a document of more than `kMaxDocumentBytes` in
// UTF-8. Main thread only.

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace quillmar::ui {

class WebBodyView;

class HTMLArtifactBody final : public QWidget {
    Q_OBJECT
public:
    // The largest document shown, in bytes of UTF-8: 32 MiB.
    static constexpr qsizetype kMaxDocumentBytes = qsizetype(32) * 1024 * 1024;

    explicit HTMLArtifactBody(const QString& html, QWidget* parent = nullptr);

    // The complete document shown for an artifact's HTML.
    [[nodiscard]] static QString document(const QString& html);
    [[nodiscard]] static QString shellPrefix();
    [[nodiscard]] static QString narrowScreenBlock();

    // Shows `html`, loading only when its document differs from the one loaded last.
    void setHtml(const QString& html);
    [[nodiscard]] const std::optional<QString>& loadedHTML() const { return m_loadedHTML; }
    // Documents handed to the web view.
    [[nodiscard]] int loads() const { return m_loads; }
    // Null when the module could not be loaded, with the sentence shown in its place.
    [[nodiscard]] WebBodyView* webView() const { return m_view; }
    // The sentence shown in place of the page: always without the module, else while the
    // document is too large; hidden otherwise.
    [[nodiscard]] QLabel* unavailableNote() const { return m_unavailable; }

private:
    void say(const QString& why);

    WebBodyView* m_view = nullptr;
    QLabel* m_unavailable = nullptr;
    std::optional<QString> m_loadedHTML;
    int m_loads = 0;
};

} // namespace quillmar::ui
