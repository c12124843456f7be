#pragma once
// One message of a conversation: the author's symbol ("sparkle" for a worker, the person for
// the user on a phone or on this computer), the author label and the body as Markdown text in
// the body font and the primary ink, selectable. The body is the text of a text message,
// "[image]" for an image reference and the summary of a diff. No time, citation or affordance
// is shown.
//
// A worker's text is shown as its parsed content: prose as Markdown, each code block as a
// monospaced block, each artifact as a card that opens the full document in a dialog; the
// blocks written for the runtime are not shown. The body holds the text before the first
// artifact (empty and hidden when the message begins with one); the cards and the text after
// them follow below it, always shown as themselves.
//
// A bubble nobody is using is drawn as one kept picture of its symbol, label and body, so a
// repaint of the thread (every scroll) is one copy per bubble: the three parts stay, laid out
// where they are shown, but hidden. It shows its live parts again while the mouse is over it,
// while its body has the focus or a selection, and while an assistive technology is active; the
// picture is drawn again when its text, size, fonts, style or the theme's colours change.

#include "QuillmarUI/Artifacts/ChatContentParser.h"
#include "models/Workers/ChatMessage.h"

#include <QPixmap>
#include <QRect>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace quillmar::ui {
class ArtifactCard;
class MarkdownText;
class QMEnvironment;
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

    static constexpr int kPieceSpacing = 8;

    // One piece of a body: a run of prose and code as Markdown, or an artifact.
    struct Piece {
        QString markdown;
        std::optional<ui::ChatArtifact> artifact;
        friend bool operator==(const Piece&, const Piece&) = default;
    };

    explicit ChatBubble(ui::QMEnvironment& environment, ChatMessage message, QWidget* parent = nullptr);
    // One that will be placed `shownWidth` wide: its body is laid out once, at its width there.
    ChatBubble(ui::QMEnvironment& environment, ChatMessage message, int shownWidth, QWidget* parent);
    // The body's width in a bubble `width` wide.
    [[nodiscard]] static int bodyWidth(int width);

    // The text the body shows for a message.
    [[nodiscard]] static QString bodyText(const ChatMessage::Body& body);
    [[nodiscard]] static QString authorLabel(const ChatMessage::Author& author);
    // The author's symbol: "sparkle" for a worker, the person for the user.
    [[nodiscard]] static QString symbolOf(const ChatMessage::Author& author);
    // What a message shows: a worker's text parsed into its segments, anything else one prose
    // segment of its body text.
    [[nodiscard]] static QList<ui::ChatSegment> segmentsOf(const ChatMessage& message);
    // The segments as shown: runs of prose and code joined as Markdown (code fenced), artifacts
    // alone. A message that is one prose segment is one piece of its whole body text.
    [[nodiscard]] static QList<Piece> piecesOf(const ChatMessage& message);

    [[nodiscard]] const ChatMessage& message() const { return m_message; }
    // Whether the bubble may be given another message: nothing of the user's in it (no focus,
    // no selection).
    [[nodiscard]] bool canTake() const;
    // Shows `message` in place of the one it showed (of either author), laid out at its body's
    // width in a bubble `shownWidth` wide, as a bubble built for it would be.
    void take(ChatMessage message, int shownWidth);
    [[nodiscard]] ui::SymbolMark* symbol() const { return m_symbol; }
    [[nodiscard]] ui::TokenLabel* author() const { return m_author; }
    [[nodiscard]] ui::MarkdownText* body() const { return m_body; }
    // The cards and texts below the body, in order.
    [[nodiscard]] const QList<QWidget*>& laterPieces() const { return m_later; }
    [[nodiscard]] QList<ui::ArtifactCard*> artifactCards() const;

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

    // Whether the parts are shown themselves rather than drawn from the kept picture.
    [[nodiscard]] bool showsLiveParts() const { return m_live; }
    // Whether the last paint copied the kept picture, and how often the picture was drawn.
    [[nodiscard]] bool paintedFromPicture() const { return m_paintedFromPicture; }
    [[nodiscard]] int picturesDrawn() const { return m_picturesDrawn; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // What the picture shows; it is drawn again when any of it differs.
    struct PictureKey {
        QSize size;
        qreal ratio = 0;
        QRect symbol;
        QRect author;
        QRect body;
        int revision = -1;
        qreal textWidth = -1;
        QRgb ink = 0;
        QRgb label = 0;
        QRgb symbolInk = 0;
        QRgb link = 0;
        friend bool operator==(const PictureKey&, const PictureKey&) = default;
    };

    [[nodiscard]] PictureKey pictureKey(qreal ratio) const;
    // Shows the parts themselves or the picture, as the bubble's use asks now.
    void updateLiveParts();
    void setLive(bool live);
    void fitHiddenBody();
    // Has the body's blocks in [from, from + added) keep the glyphs their layout shaped.
    void keepGlyphs(int from, int removed, int added);
    // The three parts drawn where they stand, into `painter` at the bubble's origin.
    void drawParts(QPainter& painter);
    // How far from the left edge the parts draw.
    [[nodiscard]] int paintedWidth() const;
    // Shows the message's pieces: the first text in the body, the rest below it.
    void showPieces(int bodyWidth);
    [[nodiscard]] bool anyTextInUse() const;

    ui::QMEnvironment& m_environment;
    ChatMessage m_message;
    ui::SymbolMark* m_symbol;
    ui::TokenLabel* m_author;
    ui::MarkdownText* m_body;
    QVBoxLayout* m_pieces = nullptr;
    // Whether the body shows text: not when the message begins with an artifact.
    bool m_bodyUsed = true;
    QList<QWidget*> m_later;
    bool m_live = true;
    bool m_hovered = false;
    QPixmap m_picture;
    std::optional<PictureKey> m_pictureKey;
    bool m_paintedFromPicture = false;
    int m_picturesDrawn = 0;
};

} // namespace quillmar::workerviews
