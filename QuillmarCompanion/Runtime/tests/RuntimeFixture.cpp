#include "RuntimeFixture.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"

namespace quillmar::runtime::tests {

QCoro::Task<void> FakeKnowledgeCuration::recordExchange(MemoryScope scope, QString reply, std::optional<QString> userTurn,
                                                        bool autonomous)
{
    exchanges.append(scope.storageKey() + u" | " + reply + u" | " + userTurn.value_or(QStringLiteral("-"))
                     + u" | autonomous " + QString::number(int(autonomous)));
    if (during)
        during();
    co_return;
}

QCoro::Task<QList<std::pair<MemoryScope, QStringList>>> FakeKnowledgeCuration::notebookEntries(QList<MemoryScope> scopes)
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

QCoro::Task<bool> FakeKnowledgeCuration::forget(QString fact, MemoryScope scope)
{
    notebookCalls.append(u"forget " + fact + u" | " + scope.storageKey());
    QStringList& facts = notebooks[scope.storageKey()];
    const qsizetype before = facts.size();
    facts.removeIf([&](const QString& kept) { return kept.compare(fact, Qt::CaseInsensitive) == 0; });
    co_return facts.size() != before;
}

SolutionKnowledge FakeSolutionKnowledgeFactory::open(const QString& root)
{
    calls.append(u"open " + root);
    if (fails)
        throw Error(0, QStringLiteral("The store is damaged. Nothing was opened."));
    return {std::make_shared<FakeQKFStore>(), std::make_shared<FakeQKFJournal>()};
}

std::shared_ptr<IKnowledgeCuration> FakeKnowledgeCurationFactory::make(const KnowledgeCurationSetup& setup)
{
    calls.append(u"make " + setup.storeParent + u" | quiet " + QString::number(setup.quietPeriodSeconds) + u" | after "
                 + QString::number(setup.consolidationItems) + u" | burst " + QString::number(setup.burstItems) + u"/"
                 + QString::number(setup.burstSeconds));
    made = std::make_shared<FakeKnowledgeCuration>();
    return made;
}

RuntimeFixture::RuntimeFixture()
    : solutionKnowledge(std::make_shared<FakeSolutionKnowledgeFactory>())
    , catalogMirrors(std::make_shared<RecordingCatalogMirrorFactory>())
    , knowledgeCuration(std::make_shared<FakeKnowledgeCurationFactory>())
{
}

RuntimeFixture::~RuntimeFixture() = default;

std::unique_ptr<CompanionRuntime> RuntimeFixture::compose(std::optional<QString> applicationSupport, QString defaultEndpoint)
{
    Environment environment = harness.environment();
    if (applicationSupport)
        environment.applicationSupport = *applicationSupport;
    environment.defaultCatalogEndpoint = std::move(defaultEndpoint);
    environment.solutionKnowledge = solutionKnowledge;
    environment.catalogMirrors = catalogMirrors;
    environment.knowledgeCuration = knowledgeCuration;
    return composeRuntime(std::move(environment));
}

} // namespace quillmar::runtime::tests
