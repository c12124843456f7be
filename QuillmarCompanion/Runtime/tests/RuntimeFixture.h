#pragma once
// A runtime composed for a test: a manual clock, a user-defaults file in the test's own
// temporary folder, and recording fakes for the lazy stores' factories whose call logs the
// tests compare whole.

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/Ports/IKnowledgeCurationFactory.h"
#include "QuillmarCompanion/Runtime/Ports/ISolutionKnowledgeFactory.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/UserDefaults.h"

#include "LogCapture.h"

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <QHash>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <optional>

namespace quillmar::runtime::tests {

struct FakeQKFStore final : IQKFStore {};
struct FakeQKFJournal final : IQKFJournal {};
struct FakeCatalogMirror final : ICatalogMirror {
    QCoro::Task<std::optional<JobContract>> jobContract(QString) override { co_return std::nullopt; }
};
// Records each exchange as "<storage key> | <reply> | <user turn or -> | autonomous 0/1";
// `during` runs inside the call, before it returns.
struct FakeKnowledgeCuration final : IKnowledgeCuration {
    QCoro::Task<void> recordExchange(MemoryScope scope, QString reply, std::optional<QString> userTurn,
                                     bool autonomous) override
    {
        exchanges.append(scope.storageKey() + u" | " + reply + u" | " + userTurn.value_or(QStringLiteral("-"))
                         + u" | autonomous " + QString::number(int(autonomous)));
        if (during)
            during();
        co_return;
    }
    // The recording notebook owner: the facts kept per storage key; each read and forget is
    // logged as "entries <keys>" or "forget <fact> | <key>". A read waits the first of
    // `entryDelays` (milliseconds) when one is queued.
    QCoro::Task<QList<std::pair<MemoryScope, QStringList>>> notebookEntries(QList<MemoryScope> scopes) override
    {
        QStringList keys;
        for (const MemoryScope& scope : scopes)
            keys.append(scope.storageKey());
        notebookCalls.append(u"entries " + keys.join(u','));
        if (!entryDelays.isEmpty())
            co_await QCoro::sleepFor(std::chrono::milliseconds(entryDelays.takeFirst()));
        QList<std::pair<MemoryScope, QStringList>> entries;
        for (const MemoryScope& scope : scopes)
            entries.append({scope, notebooks.value(scope.storageKey())});
        co_return entries;
    }
    QCoro::Task<bool> forget(QString fact, MemoryScope scope) override
    {
        notebookCalls.append(u"forget " + fact + u" | " + scope.storageKey());
        QStringList& facts = notebooks[scope.storageKey()];
        const qsizetype before = facts.size();
        facts.removeIf([&](const QString& kept) { return kept.compare(fact, Qt::CaseInsensitive) == 0; });
        co_return facts.size() != before;
    }
    QStringList exchanges;
    std::function<void()> during;
    QHash<QString, QStringList> notebooks;
    QStringList notebookCalls;
    QList<int> entryDelays;
};

class FakeSolutionKnowledgeFactory final : public ISolutionKnowledgeFactory {
public:
    explicit FakeSolutionKnowledgeFactory(bool fails = false) : fails(fails) {}
    SolutionKnowledge open(const QString& root) override
    {
        calls.append(u"open " + root);
        if (fails)
            throw Error(0, QStringLiteral("The store is damaged. Nothing was opened."));
        return {std::make_shared<FakeQKFStore>(), std::make_shared<FakeQKFJournal>()};
    }
    bool fails;
    QStringList calls;
};

class FakeCatalogMirrorFactory final : public ICatalogMirrorFactory {
public:
    std::shared_ptr<ICatalogMirror> make(const CatalogMirrorSetup& setup) override
    {
        calls.append(u"make " + setup.endpoint + u" | " + setup.cacheFolder);
        return std::make_shared<FakeCatalogMirror>();
    }
    QStringList calls;
};

class FakeKnowledgeCurationFactory final : public IKnowledgeCurationFactory {
public:
    std::shared_ptr<IKnowledgeCuration> make(const KnowledgeCurationSetup& setup) override
    {
        calls.append(u"make " + setup.storeParent + u" | quiet " + QString::number(setup.quietPeriodSeconds)
                     + u" | after " + QString::number(setup.consolidationItems) + u" | burst "
                     + QString::number(setup.burstItems) + u"/" + QString::number(setup.burstSeconds));
        made = std::make_shared<FakeKnowledgeCuration>();
        return made;
    }
    QStringList calls;
    // The service the last call made.
    std::shared_ptr<FakeKnowledgeCuration> made;
};

// The lines of the runtime's log channel while it lives.
class RuntimeLogCapture : public quillmar::tests::LogCapture {
public:
    RuntimeLogCapture() : LogCapture("com.quillmar.companion.runtime") {}
};

struct RuntimeFixture {
    QTemporaryDir folder;
    ManualClock clock;
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(folder.filePath(QStringLiteral("defaults.ini")));
    std::shared_ptr<FakeSolutionKnowledgeFactory> solutionKnowledge = std::make_shared<FakeSolutionKnowledgeFactory>();
    std::shared_ptr<FakeCatalogMirrorFactory> catalogMirrors = std::make_shared<FakeCatalogMirrorFactory>();
    std::shared_ptr<FakeKnowledgeCurationFactory> knowledgeCuration = std::make_shared<FakeKnowledgeCurationFactory>();

    // `applicationSupport` empty: the system lists none.
    [[nodiscard]] std::unique_ptr<CompanionRuntime> compose(std::optional<QString> applicationSupport = std::nullopt,
                                                            QString defaultEndpoint = QStringLiteral("https://built-in.example/catalog"))
    {
        return composeRuntime({
            .basics = {clock, *defaults},
            .applicationSupport = applicationSupport.value_or(folder.filePath(QStringLiteral("support"))),
            .defaultCatalogEndpoint = std::move(defaultEndpoint),
            .solutionKnowledge = solutionKnowledge,
            .catalogMirrors = catalogMirrors,
            .knowledgeCuration = knowledgeCuration,
        });
    }
};

} // namespace quillmar::runtime::tests
