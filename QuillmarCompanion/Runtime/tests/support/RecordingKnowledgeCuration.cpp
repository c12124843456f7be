/*
 * Keeps exchanges as text lines and serves facts from an in-memory table keyed by storage key,
 * which notebookEntries() and forget() share. recordExchange() does not touch that table, so an
 * exchange never adds a fact.
 */
#include "RecordingKnowledgeCuration.h"

#include <qcoro/qcorotimer.h>

namespace quillmar::runtime::tests {

RecordingKnowledgeCuration::RecordingKnowledgeCuration() = default;
RecordingKnowledgeCuration::~RecordingKnowledgeCuration() = default;

QCoro::Task<void> RecordingKnowledgeCuration::recordExchange(MemoryScope scope, QString reply,
                                                             std::optional<QString> userTurn, bool autonomous)
{
    exchanges.append(scope.storageKey() + u" | " + reply + u" | " + userTurn.value_or(QStringLiteral("-"))
                     + u" | autonomous " + QString::number(int(autonomous)));
    // Runs once the line is kept, so the callback already finds this exchange in the list.
    if (during)
        during();
    co_return;
}

QCoro::Task<QList<std::pair<MemoryScope, QStringList>>>
RecordingKnowledgeCuration::notebookEntries(QList<MemoryScope> scopes)
{
    QStringList keys;
    for (const MemoryScope& scope : scopes)
        keys.append(scope.storageKey());
    notebookCalls.append(u"entries " + keys.join(u','));
    // Each read takes its own delay off the queue: with 50 and then 5, a read begun first can
    // finish after the second.
    if (!entryDelays.isEmpty())
        co_await QCoro::sleepFor(std::chrono::milliseconds(entryDelays.takeFirst()));
    QList<std::pair<MemoryScope, QStringList>> entries;
    // Looked up after the wait, so a fact forgotten meanwhile is gone from the answer. A scope
    // without a notebook still gets an entry, with an empty list.
    for (const MemoryScope& scope : scopes)
        entries.append({scope, notebooks.value(scope.storageKey())});
    co_return entries;
}

QCoro::Task<bool> RecordingKnowledgeCuration::forget(QString fact, MemoryScope scope)
{
    notebookCalls.append(u"forget " + fact + u" | " + scope.storageKey());
    // Indexing adds an empty notebook for an unknown key, and forget() then answers false.
    QStringList& facts = notebooks[scope.storageKey()];
    const qsizetype before = facts.size();
    // The whole text must match apart from case: "likes tea" removes "Likes Tea" but not "Likes
    // tea a lot".
    facts.removeIf([&](const QString& kept) { return kept.compare(fact, Qt::CaseInsensitive) == 0; });
    co_return facts.size() != before;
}

} // namespace quillmar::runtime::tests
