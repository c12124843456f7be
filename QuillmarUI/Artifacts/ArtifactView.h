#pragma once
// The full reading view of one chat artifact: its title, Done, and a menu that copies the
// document to the clipboard or saves it as a file the user picks (this desktop's stand-in for
// a share sheet); both hand out the Markdown source, which for any artifact but a manifest is
// its content exactly as written. Markdown and manifests are drawn in the design system's
// Markdown theme, HTML in the HTML artifact body, anything else as monospaced text whose long
// lines scroll sideways. The design system's canvas lies behind it. Main thread only.

#include "QuillmarUI/Artifacts/ChatContentParser.h"

#include <QWidget>

#include <functional>

class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace quillmar::ui {

class HTMLArtifactBody;
class MarkdownDocumentView;
class QMCanvas;
class QMEnvironment;

class ArtifactView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHorizontalPadding = 16;
    static constexpr int kVerticalPadding = 24;

    ArtifactView(QMEnvironment& environment, ChatArtifact artifact, std::function<void()> dismiss,
                 QWidget* parent = nullptr);

    // What the view renders for Markdown kinds, and what Copy and Save As hand out.
    [[nodiscard]] static QString markdownSource(const ChatArtifact& artifact);
    // The unreadable manifest as a document: its title, the sentence and the raw content.
    [[nodiscard]] static QString fallbackDocument(const ChatArtifact& artifact);

    // Opens the artifact in a window-modal dialog over `parent`, closed by Done.
    static void present(QMEnvironment& environment, const ChatArtifact& artifact, QWidget* parent);

    // Clears the clipboard, then puts the source on it as plain text.
    void copy();
    // Writes the source to `path` whole or not at all; whether it was written.
    bool saveTo(const QString& path);

    [[nodiscard]] QLabel* titleLabel() const { return m_title; }
    [[nodiscard]] QPushButton* doneButton() const { return m_done; }
    [[nodiscard]] QToolButton* actionsButton() const { return m_actions; }
    [[nodiscard]] MarkdownDocumentView* markdownBody() const { return m_markdown; }
    [[nodiscard]] HTMLArtifactBody* htmlBody() const { return m_html; }
    [[nodiscard]] QPlainTextEdit* plainBody() const { return m_plain; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void saveAs();

    QMEnvironment& m_environment;
    ChatArtifact m_artifact;
    std::function<void()> m_dismiss;
    QMCanvas* m_canvas;
    QLabel* m_title;
    QPushButton* m_done;
    QToolButton* m_actions;
    QMenu* m_menu;
    MarkdownDocumentView* m_markdown = nullptr;
    HTMLArtifactBody* m_html = nullptr;
    QPlainTextEdit* m_plain = nullptr;
};

} // namespace quillmar::ui
