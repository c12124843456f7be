#pragma once
// A chat artifact where its text would stand in the conversation. An ordinary artifact is one
// row that opens the document: its symbol, its title, its first line and "View". An episode
// manifest shows the episode's title and length with Read and, when the owner can play it,
// Listen; a manifest that cannot be read says so, and Read opens what it actually contained.
// Every action plays the safe-event feedback first, then calls the owner. Titles and types are
// plain text with control characters shown as visible marks. Main thread only.

#include "QuillmarUI/Artifacts/ChatContentParser.h"

#include <QString>
#include <QWidget>

#include <functional>

class QAbstractButton;

namespace quillmar::ui {

class PaintedButton;
class QMEnvironment;

class ArtifactCard final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPadding = 16;
    static constexpr int kSpacing = 8;
    static constexpr int kTextSpacing = 2;
    static constexpr int kIcon = 32;
    static constexpr double kCorner = 12;
    static constexpr double kIconCorner = 8;

    enum class Kind { readableManifest, unreadableManifest, markdown, html, other };

    struct Actions {
        std::function<void()> onOpen;
        // Absent: no Listen button.
        std::function<void()> onListen;
        QString listenTitle;
        QString listenSymbol;
    };

    ArtifactCard(QMEnvironment& environment, ChatArtifact artifact, Actions actions, QWidget* parent = nullptr);

    [[nodiscard]] static Kind kindOf(const ChatArtifact& artifact);
    [[nodiscard]] static QString symbolOf(Kind kind);
    // The decoded manifest's title when there is one, else the artifact's.
    [[nodiscard]] static QString displayTitle(const ChatArtifact& artifact);
    // Peer text as one shows it: control characters as their visible pictures.
    [[nodiscard]] static QString visibleText(const QString& text);

    [[nodiscard]] const ChatArtifact& artifact() const { return m_artifact; }
    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] QString symbol() const { return symbolOf(m_kind); }
    [[nodiscard]] QString title() const { return m_title; }
    [[nodiscard]] QString summaryLine() const { return m_summary; }
    // The whole row of a document card; null for an episode.
    [[nodiscard]] PaintedButton* openButton() const { return m_open; }
    [[nodiscard]] QAbstractButton* listenButton() const { return m_listen; }
    [[nodiscard]] QAbstractButton* readButton() const { return m_read; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The height of the icon and text row at a card width.
    [[nodiscard]] int headerHeight(int width) const;
    [[nodiscard]] int textWidth(int width) const;
    [[nodiscard]] int trailingWidth() const;
    void act(const std::function<void()>& action);

    QMEnvironment& m_environment;
    ChatArtifact m_artifact;
    Actions m_actions;
    Kind m_kind;
    QString m_title;
    QString m_summary;
    PaintedButton* m_open = nullptr;
    QAbstractButton* m_listen = nullptr;
    QAbstractButton* m_read = nullptr;
};

} // namespace quillmar::ui
