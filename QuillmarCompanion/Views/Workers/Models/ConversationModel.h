#pragma once
// The rows of one worker's conversation: its chat and the summaries of its finished tasks, in
// the thread's order (`ConversationPane::buildThread`). A new message is one inserted row and a
// changed one one `dataChanged`, so the thread view builds only those bubbles again and keeps
// its scroll position. The display role is the message's body text. Main thread only.

#include "QuillmarCompanion/Views/Workers/Models/KeyedListModel.h"

#include "models/Workers/ChatMessage.h"

#include <QUuid>

namespace quillmar::workerviews {

class ConversationModel final : public KeyedListModel<ChatMessage, QUuid> {
    Q_OBJECT
public:
    explicit ConversationModel(QObject* parent = nullptr);

    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    void setThread(QList<ChatMessage> thread)
    {
        m_editing = true;
        replaceRows(std::move(thread));
    }
    // Known changes row by row (`insertRowsAt`, `removeRowsAt`) come between these two: one new
    // thread is in once `threadEdited` says so.
    void beginThreadEdit() { m_editing = true; }
    void threadEdited(int before)
    {
        m_editing = false;
        Q_EMIT threadReplaced(before);
    }
    // Between the first row announcement of a new thread and its `threadReplaced`: a view may
    // lay itself out once, at the end, rather than after every row.
    [[nodiscard]] bool editing() const { return m_editing; }

Q_SIGNALS:
    // One whole new thread is in (after its row announcements); `before` messages were shown.
    void threadReplaced(int before);

protected:
    [[nodiscard]] QUuid keyOf(const ChatMessage& message) const override { return message.id; }
    void rowsReplaced(int before) override { threadEdited(before); }

private:
    bool m_editing = false;
};

} // namespace quillmar::workerviews
