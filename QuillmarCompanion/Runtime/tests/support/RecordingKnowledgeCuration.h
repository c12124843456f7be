#pragma once
// The knowledge curation as the test sets it: every exchange it is given kept as a line, and
// notebooks holding the facts the test puts in them by storage key.

#include "QuillmarCompanion/Runtime/Ports/IKnowledgeCurationFactory.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <functional>

namespace quillmar::runtime::tests {

class RecordingKnowledgeCuration final : public IKnowledgeCuration {
public:
    RecordingKnowledgeCuration();
    ~RecordingKnowledgeCuration() override;

    // Kept in `exchanges` as "<storage key> | <reply> | <user turn or -> | autonomous 0/1";
    // `during` runs inside the call, before it returns.
    QCoro::Task<void> recordExchange(MemoryScope scope, QString reply, std::optional<QString> userTurn,
                                     bool autonomous) override;
    // The facts `notebooks` holds for each scope; noted in `notebookCalls` as "entries <keys>".
    // A read waits the first of `entryDelays` (milliseconds) when one is queued.
    QCoro::Task<QList<std::pair<MemoryScope, QStringList>>> notebookEntries(QList<MemoryScope> scopes) override;
    // Removes the fact (any case) from the scope's notebook; noted as "forget <fact> | <key>".
    QCoro::Task<bool> forget(QString fact, MemoryScope scope) override;

    std::function<void()> during;
    QHash<QString, QStringList> notebooks;
    QList<int> entryDelays;
    QStringList exchanges;
    QStringList notebookCalls;
};

} // namespace quillmar::runtime::tests
