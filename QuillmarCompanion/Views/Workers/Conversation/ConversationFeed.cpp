#include "QuillmarCompanion/Views/Workers/Conversation/ConversationFeed.h"

#include "QuillmarCompanion/Views/Workers/Conversation/ConversationPane.h"
#include "QuillmarCompanion/Views/Workers/Models/ConversationModel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillmar::workerviews {

namespace {

// The same text or list: the same characters or elements at the same place, so equal.
template <typename Shared>
bool sameData(const Shared& a, const Shared& b)
{
    return a.constData() == b.constData() && a.size() == b.size();
}

template <typename List>
bool sameData(const std::optional<List>& a, const std::optional<List>& b)
{
    return a.has_value() == b.has_value() && (!a || sameData(*a, *b));
}

// The same id, compared as its 16 bytes in two words (QUuid's own comparison goes field by
// field; a call to memcmp for each of a long chat's messages costs more than the compare).
bool sameId(const QUuid& a, const QUuid& b)
{
    static_assert(sizeof(QUuid) == 16 && std::has_unique_object_representations_v<QUuid>);
    std::uint64_t left[2];
    std::uint64_t right[2];
    std::memcpy(left, &a, sizeof(QUuid));
    std::memcpy(right, &b, sizeof(QUuid));
    return ((left[0] ^ right[0]) | (left[1] ^ right[1])) == 0;
}

// The same author: the same kind and the same device or worker.
bool sameAuthor(const ChatMessage::Author& a, const ChatMessage::Author& b)
{
    if (const auto* worker = std::get_if<ChatMessage::Author::Worker>(&a.value)) {
        const auto* other = std::get_if<ChatMessage::Author::Worker>(&b.value);
        return other && sameId(other->workerID.rawValue(), worker->workerID.rawValue());
    }
    const auto* other = std::get_if<ChatMessage::Author::User>(&b.value);
    return other && sameId(other->deviceID.rawValue(), std::get<ChatMessage::Author::User>(a.value).deviceID.rawValue());
}

// Whether a message of the chat read now equals the one read before at its place. The hub's new
// list copies the messages it left alone, whose texts and lists share the ones read: those are
// equal at once, without comparing their characters; anything else is compared in full. Every
// kept message of a long chat is checked on each change, so the common case stays short.
bool unchanged(const ChatMessage& now, const ChatMessage& read)
{
    const auto* nowText = std::get_if<ChatMessage::Body::Text>(&now.body.value);
    const auto* readText = std::get_if<ChatMessage::Body::Text>(&read.body.value);
    if (nowText && readText && sameData(nowText->text, readText->text) && sameId(now.id, read.id)
        && now.sentAt == read.sentAt && sameData(now.citations, read.citations)
        && sameData(now.affordances, read.affordances))
        return sameId(now.conversationID, read.conversationID) && sameAuthor(now.author, read.author)
               && now.portability == read.portability;
    return now == read;
}

} // namespace

ConversationFeed::ConversationFeed(ConversationModel& model) : m_model(model) {}

void ConversationFeed::follow(const WorkerID& worker, const ChatByWorker& chatByWorker,
                              const QList<WorkerEvent>& recentEvents)
{
    if (m_worker != worker) {
        m_worker = worker;
        derive(chatByWorker, recentEvents);
        return;
    }
    const auto found = chatByWorker.constFind(worker);
    const QList<ChatMessage> chat = found == chatByWorker.cend() ? QList<ChatMessage>() : *found;
    // The same lists, untouched since they were read.
    if (chat.isSharedWith(m_chat) && recentEvents.isSharedWith(m_events))
        return;
    if (edit(chat, recentEvents)) {
        ++m_edits;
        return;
    }
    derive(chatByWorker, recentEvents);
}

void ConversationFeed::clear()
{
    m_worker.reset();
    m_chat.clear();
    m_events.clear();
    m_chatIds.clear();
    m_said.clear();
    m_summaries.clear();
    m_model.setThread({});
}

void ConversationFeed::derive(const ChatByWorker& chatByWorker, const QList<WorkerEvent>& recentEvents)
{
    ++m_derivations;
    m_chat = chatByWorker.value(*m_worker);
    m_events = recentEvents;
    m_chatIds.clear();
    m_said.clear();
    m_chatIds.reserve(m_chat.size());
    for (const ChatMessage& message : std::as_const(m_chat)) {
        m_chatIds.insert(message.id);
        said(message, 1);
    }
    m_model.setThread(ConversationPane::buildThread(*m_worker, chatByWorker, recentEvents));
    m_summaries.clear();
    for (const ChatMessage& row : m_model.rows())
        if (!m_chatIds.contains(row.id))
            m_summaries.insert(row.id);
}

std::optional<ChatMessage> ConversationFeed::summaryOf(const WorkerEvent& event) const
{
    if (event.workerID != *m_worker)
        return std::nullopt;
    return ConversationPane::eventLine(event);
}

bool ConversationFeed::hidden(const WorkerEvent& event, const ChatMessage& summary) const
{
    if (m_chatIds.contains(summary.id))
        return true;
    // A failed turn's end repeats what the worker said: said once.
    const auto* finished = std::get_if<WorkerEventKind::FinishedTask>(&event.kind.value);
    return finished && !finished->success && m_said.contains(finished->summary->trimmed());
}

void ConversationFeed::said(const ChatMessage& message, int delta)
{
    const auto* text = std::get_if<ChatMessage::Body::Text>(&message.body.value);
    if (!text || !message.author.isWorker())
        return;
    const QString key = text->text.trimmed();
    int& count = m_said[key];
    count += delta;
    if (count <= 0)
        m_said.remove(key);
}

int ConversationFeed::placeOf(const Date& sentAt) const
{
    const QList<ChatMessage>& rows = m_model.rows();
    // The thread is sorted by time, chat before summaries at equal times (`buildThread`).
    const auto at = std::partition_point(rows.cbegin(), rows.cend(), [&](const ChatMessage& row) {
        return row.sentAt < sentAt || (row.sentAt == sentAt && !m_summaries.contains(row.id));
    });
    return int(at - rows.cbegin());
}

bool ConversationFeed::edit(const QList<ChatMessage>& chat, const QList<WorkerEvent>& recentEvents)
{
    // The chat as the one read, less some messages at its front, with messages after it.
    qsizetype dropped = 0;
    if (!m_chat.isEmpty()) {
        if (chat.isEmpty()) {
            dropped = m_chat.size();
        } else {
            const QUuid first = chat.first().id;
            while (dropped < m_chat.size() && m_chat[dropped].id != first)
                ++dropped;
            if (dropped == m_chat.size())
                return false;
        }
    }
    const qsizetype kept = m_chat.size() - dropped;
    if (chat.size() < kept)
        return false;
    const ChatMessage* const read = std::as_const(m_chat).constData() + dropped;
    const ChatMessage* const now = chat.constData();
    for (qsizetype i = 0; i < kept; ++i)
        if (!unchanged(now[i], read[i]))
            return false;

    // The events as the ones read (newest first), with new ones in front and the oldest gone.
    qsizetype fresh = 0;
    qsizetype keptEvents = 0;
    if (recentEvents.isSharedWith(m_events)) {
        keptEvents = m_events.size();
    } else if (m_events.isEmpty() || recentEvents.isEmpty()) {
        fresh = recentEvents.size();
    } else {
        const QUuid newest = m_events.first().id;
        while (fresh < recentEvents.size() && recentEvents[fresh].id != newest)
            ++fresh;
        if (fresh == recentEvents.size())
            return false;
        keptEvents = std::min(recentEvents.size() - fresh, m_events.size());
        for (qsizetype i = 0; i < keptEvents; ++i)
            if (recentEvents[fresh + i].id != m_events[i].id)
                return false;
    }

    // What the chat hides follows the messages gone and come.
    QSet<QUuid> gone;
    for (qsizetype i = 0; i < dropped; ++i) {
        m_chatIds.remove(m_chat[i].id);
        said(m_chat[i], -1);
        gone.insert(m_chat[i].id);
    }
    const QList<ChatMessage> added = chat.mid(kept);
    for (const ChatMessage& message : added) {
        m_chatIds.insert(message.id);
        said(message, 1);
    }

    // The summaries shown now; one of an event read before that was hidden and is no longer
    // hidden has no place this can tell.
    QSet<QUuid> shown;
    QList<ChatMessage> newSummaries;
    for (qsizetype i = 0; i < recentEvents.size(); ++i) {
        const WorkerEvent& event = recentEvents[i];
        if (event.workerID != *m_worker)
            continue;
        std::optional<ChatMessage> summary = summaryOf(event);
        if (!summary || shown.contains(summary->id) || hidden(event, *summary))
            continue;
        shown.insert(summary->id);
        if (m_summaries.contains(summary->id))
            continue;
        if (i >= fresh) {
            // Undo the chat's bookkeeping; the whole thread is derived again.
            return false;
        }
        newSummaries.append(std::move(*summary));
    }
    for (const QUuid& id : std::as_const(m_summaries))
        if (!shown.contains(id))
            gone.insert(id);

    const int before = m_model.rowCount();
    m_model.beginThreadEdit();
    // Out, in runs, from the end so the rows ahead keep their places.
    if (!gone.isEmpty()) {
        const QList<ChatMessage>& rows = m_model.rows();
        int end = int(rows.size());
        while (end > 0) {
            if (!gone.contains(rows[end - 1].id)) {
                --end;
                continue;
            }
            int begin = end - 1;
            while (begin > 0 && gone.contains(m_model.rows()[begin - 1].id))
                --begin;
            m_model.removeRowsAt(begin, end - begin);
            end = begin;
        }
    }
    m_summaries = shown;
    // In: the messages in the chat's order, each after every chat row at its time ...
    for (const ChatMessage& message : added) {
        const int at = placeOf(message.sentAt);
        m_model.insertRowsAt(at, {message});
    }
    // ... then the new summaries, the oldest first, so the newer stands before it at equal times.
    for (qsizetype i = newSummaries.size() - 1; i >= 0; --i) {
        const int at = placeOf(newSummaries[i].sentAt);
        m_model.insertRowsAt(at, {newSummaries[i]});
    }
    m_chat = chat;
    m_events = recentEvents;
    m_model.threadEdited(before);
    return true;
}

} // namespace quillmar::workerviews
