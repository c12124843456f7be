#pragma once
// What keeps a `ConversationModel` equal to `ConversationPane::buildThread` of one worker's chat
// and the hub's recent events, at the cost of what changed: a message more is one row found
// its place and inserted, a message trimmed off the front or an event aged out one row removed,
// and a new finished task one summary inserted. Only a change it cannot read as such (a chat
// replaced, a summary that an earlier message hid coming back) derives the whole thread again,
// and the model still announces only the rows that differ. It holds the chat and events it last
// read (shared, never copied), so an untouched chat costs nothing. Main thread only.

#include "models/Coding/TypedID.h"
#include "models/Workers/ChatMessage.h"
#include "models/Workers/WorkerEvent.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace quillmar::workerviews {

class ConversationModel;

class ConversationFeed {
public:
    using ChatByWorker = QHash<WorkerID, QList<ChatMessage>>;

    explicit ConversationFeed(ConversationModel& model);

    // The worker's thread as the hub holds it now; another worker's starts anew.
    void follow(const WorkerID& worker, const ChatByWorker& chatByWorker, const QList<WorkerEvent>& recentEvents);
    // No thread.
    void clear();
    // How many changes were read row by row, and how many derived the whole thread.
    [[nodiscard]] int edits() const { return m_edits; }
    [[nodiscard]] int derivations() const { return m_derivations; }

private:
    void derive(const ChatByWorker& chatByWorker, const QList<WorkerEvent>& recentEvents);
    [[nodiscard]] bool edit(const QList<ChatMessage>& chat, const QList<WorkerEvent>& recentEvents);
    // The summary row the event makes, before the chat may hide it.
    [[nodiscard]] std::optional<ChatMessage> summaryOf(const WorkerEvent& event) const;
    [[nodiscard]] bool hidden(const WorkerEvent& event, const ChatMessage& summary) const;
    void said(const ChatMessage& message, int delta);
    // Where a row of this time goes: after every row before it and every chat row at it.
    [[nodiscard]] int placeOf(const Date& sentAt) const;

    ConversationModel& m_model;
    std::optional<WorkerID> m_worker;
    QList<ChatMessage> m_chat;
    QList<WorkerEvent> m_events;
    QSet<QUuid> m_chatIds;
    // The worker's own texts in its chat, trimmed, each with its count.
    QHash<QString, int> m_said;
    // The rows that are finished tasks' summaries, by event id.
    QSet<QUuid> m_summaries;
    int m_edits = 0;
    int m_derivations = 0;
};

} // namespace quillmar::workerviews
