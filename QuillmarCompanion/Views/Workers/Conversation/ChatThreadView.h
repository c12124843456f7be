#pragma once
// The scrolling thread of a conversation, built lazily: only the bubbles of rows near the
// visible part exist; every other row counts with the height it was last measured at, or an
// estimate from its text until it is first built. The rows form one column at most 940 wide,
// padded 24, 16 apart, followed by a clear anchor one pixel high (named after the pane's
// bottom identifier) that every scroll brings to the bottom edge.
//
// It shows a `ConversationModel`: inserted and removed rows are added and dropped where they
// stand and a changed row's bubble alone is built again, so the rows that stayed keep their
// bubbles and measured heights. Coming on screen scrolls to the anchor at once; a change of the
// number of messages scrolls there in 0.18 s easing out (at once under Reduce Motion); nothing
// else scrolls it. Main thread only.

#include "models/Workers/ChatMessage.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QUuid>
#include <QVariantAnimation>

#include <vector>

namespace quillmar::ui {
class KeptScrollBar;
class QMEnvironment;
} // namespace quillmar::ui

namespace quillmar::workerviews {

class ChatBubble;
class ConversationModel;

class ChatThreadView final : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kPadding = 24;
    static constexpr int kSpacing = 16;
    static constexpr int kMaxColumnWidth = 940;
    static constexpr double kScrollSeconds = 0.18;

    ChatThreadView(ui::QMEnvironment& environment, const QString& bottomAnchor, QWidget* parent = nullptr);

    // The rows shown; the view follows its changes. Rows keep their measured heights by
    // message id; a new count scrolls to the bottom, animated.
    void setModel(ConversationModel* model);
    [[nodiscard]] const QList<ChatMessage>& messages() const;
    // Brings the anchor to the bottom edge at once.
    void scrollToBottom();

    // The bubbles that exist now, top to bottom.
    [[nodiscard]] QList<ChatBubble*> builtBubbles() const;
    [[nodiscard]] QWidget* bottomAnchor() const { return m_anchor; }
    [[nodiscard]] QVariantAnimation* scrollAnimation() { return &m_scroll; }
    [[nodiscard]] int contentHeight() const;
    // The anchor is inside the visible part.
    [[nodiscard]] bool isAtBottom() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Row {
        QUuid id;
        int height = 0;
        bool measured = false;
        ChatBubble* bubble = nullptr;
    };
    struct Measure {
        QString text;
        int width = 0;
        int height = 0;
    };

    [[nodiscard]] Row freshRow(const ChatMessage& message, int width) const;
    void resync();
    void rowsInserted(int first, int last);
    void rowsRemoved(int first, int last);
    void rowsChanged(int first, int last);
    void countChanged();
    // Rows came, went or changed: laid out now, or once the thread they belong to is all in.
    void layoutAfterRows();
    [[nodiscard]] int columnWidth() const;
    [[nodiscard]] int estimate(const ChatMessage& message, int width) const;
    void relayout();
    // Places the bubbles of the rows in [begin, end), the only ones that have bubbles, and the anchor.
    void placeRows(size_t begin, size_t end);
    void recomputeOffsets();
    void updateRange();
    void startScrollToBottom();
    // A row's bubble that leaves the built range: kept as a spare while there is room, else gone.
    void retire(ChatBubble* bubble);
    // A bubble for `message`, `width` wide: a spare shown again, else new.
    [[nodiscard]] ChatBubble* bubbleFor(const ChatMessage& message, int width);
    // A bubble for `message` in a layout that builds the rows in [begin, end): the one of the
    // row farthest outside them among `holding` that may take it, else `bubbleFor`.
    [[nodiscard]] ChatBubble* handOn(const ChatMessage& message, int width, const std::vector<size_t>& holding,
                                     size_t begin, size_t end);

    ui::QMEnvironment& m_environment;
    ConversationModel* m_model = nullptr;
    std::vector<Row> m_rows;
    // Each row's top inside the content, and the content's height after the last row; the tops
    // up to and including row `m_topsFrom`'s are current.
    std::vector<int> m_tops;
    size_t m_topsFrom = 0;
    QHash<QUuid, Measure> m_measured;
    // Bubbles of rows that left the built range, hidden, kept to show rows that come into it.
    std::vector<ChatBubble*> m_spare;
    ui::KeptScrollBar* m_bar;
    QWidget* m_anchor;
    QVariantAnimation m_scroll;
    int m_scrollFrom = 0;
    bool m_followBottom = false;
    bool m_laying = false;
    // Rows changed within a new thread's announcements and are not laid out yet.
    bool m_layoutDue = false;
    bool m_shownOnce = false;
    int m_averageCharWidth = 7;
    int m_bodyLineSpacing = 16;
    int m_labelHeight = 14;
};

} // namespace quillmar::workerviews
