// The hub's terminal reads: the tab order, the "main" session a worker without recorded
// sessions shows, the listing rules, and the owner's notifications reaching the facade's
// signals; over a real runtime with a recording owner of the worker terminals.

#include "support/QuietTerminals.h"
#include "RuntimeFixture.h"

#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalReads.h"

#include "models/Snapshot/RegistrySnapshot.h"
#include "support/HostOwnerFakes.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

class NullDriver final : public terminal::TerminalDriver {
public:
    void setOnOutput(OutputHandler) override {}
    void startTerminal() override {}
    void writeInput(QByteArray) override {}
    void resize(qint64, qint64) override {}
    QCoro::Task<QList<TerminalChunk>> replay() override { co_return QList<TerminalChunk>{}; }
    std::optional<QString> rootDirectory() const override { return std::nullopt; }
    QString backendLabel() const override { return QStringLiteral("pty"); }
    void pauseOutput() override {}
    void resumeOutput() override {}
};

// Terminal workers and listings as the test sets them; the observer kept.
class RecordingOwner final : public QuietTerminals {
public:
    std::shared_ptr<terminal::TerminalDriver> terminalDriver(WorkerID workerID, QString name) override
    {
        return name == u"main" && ids.contains(workerID) ? driver : nullptr;
    }
    std::optional<QList<TerminalSession>> containerSessions(WorkerID workerID) const override
    {
        if (!recorded.contains(workerID))
            return std::nullopt;
        return recorded.value(workerID);
    }
    QList<WorkerID> terminalWorkers() const override { return ids; }
    QList<TerminalTreeEntry> terminalTree(WorkerID, QString path) override
    {
        asked.append(path);
        return listing;
    }
    void observeTerminals(TerminalObserver given) override { observer = std::move(given); }

    QList<WorkerID> ids;
    QHash<WorkerID, QList<TerminalSession>> recorded;
    QList<TerminalTreeEntry> listing;
    QStringList asked;
    TerminalObserver observer;
    std::shared_ptr<terminal::TerminalDriver> driver = std::make_shared<NullDriver>();
};

Worker workerNamed(const QString& name, std::optional<QString> agent = std::nullopt)
{
    Worker out;
    out.id = WorkerID::random();
    out.name = name;
    if (agent)
        out.metadata = StringMap{{QStringLiteral("terminalAgent"), *agent}};
    return out;
}

TEST(TerminalReads, MainSessionTitles)
{
    struct Case {
        std::optional<QString> agent;
        TerminalSession session;
    };
    const QList<Case> cases{
        {std::nullopt, {u"main"_qs, u"Terminal"_qs, false}},
        {QString(), {u"main"_qs, u"Agent"_qs, true}},
        {u"claude"_qs, {u"main"_qs, u"Claude"_qs, true}},
        {u"éclair"_qs, {u"main"_qs, u"Éclair"_qs, true}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TerminalReads::mainSession(workerNamed(u"w"_qs, c.agent)), c.session) << c.agent.value_or(u"-"_qs).toStdString();
}

TEST(TerminalReads, TheFacadeOrdersCompletesAndForwards)
{
    RuntimeFixture hub;
    auto owner = std::make_shared<RecordingOwner>();
    auto runtime = quillmar::runtime::tests::composeHosted({
        .basics = {hub.clock, *hub.defaults},
        .applicationSupport = hub.folder.filePath(QStringLiteral("support")),
        .defaultCatalogEndpoint = QString(),
        .catalogMirrors = hub.catalogMirrors,
        .knowledgeCuration = hub.knowledgeCuration,
        .workerTerminals = owner,
    });
    const Worker zed = workerNamed(u"zed"_qs, u"codex"_qs);
    const Worker upper = workerNamed(u"Bee"_qs);
    const Worker lower = workerNamed(u"bee"_qs);
    const Worker plain = workerNamed(u"not a terminal"_qs);
    RegistrySnapshot snapshot;
    snapshot.workers = {zed, upper, plain, lower};
    QSignalSpy changed(runtime.get(), &CompanionRuntime::terminalsChanged);
    runtime->fleet().applySnapshot(snapshot);
    EXPECT_GE(changed.count(), 1);
    owner->ids = {lower.id, zed.id, upper.id};
    QStringList names;
    for (const Worker& shown : runtime->terminalWorkers())
        names.append(shown.name);
    // Case-insensitive; equal names in the directory's order; only terminal workers.
    EXPECT_EQ(names, (QStringList{u"Bee"_qs, u"bee"_qs, u"zed"_qs}));

    // Recorded sessions as recorded; else the worker's own terminal; none without a driver.
    EXPECT_EQ(runtime->terminalSessions(zed.id), (QList<TerminalSession>{{u"main"_qs, u"Codex"_qs, true}}));
    // A name recorded twice shows once, as first recorded.
    owner->recorded.insert(zed.id, {{u"main"_qs, u"Codex"_qs, true}, {u"S1"_qs, u"Shell"_qs, false},
                                    {u"S1"_qs, u"Shell 2"_qs, false}});
    EXPECT_EQ(runtime->terminalSessions(zed.id),
              (QList<TerminalSession>{{u"main"_qs, u"Codex"_qs, true}, {u"S1"_qs, u"Shell"_qs, false}}));
    EXPECT_TRUE(runtime->terminalSessions(plain.id).isEmpty());

    // Listings: plain names only, folders first, and no path that leaves the folder asked for.
    owner->listing = {{u"b.txt"_qs, false, 1}, {u".."_qs, true, 0}, {u"C"_qs, true, 0}, {u"a"_qs, true, 0},
                      {u"x/y"_qs, false, 0}, {u".DS_Store"_qs, false, 0}, {u".env"_qs, false, 0}};
    QStringList listed;
    for (const TerminalTreeEntry& entry : runtime->terminalTree(zed.id, u"./src/"_qs))
        listed.append(entry.name);
    EXPECT_EQ(listed, (QStringList{u"a"_qs, u"C"_qs, u".env"_qs, u"b.txt"_qs}));
    EXPECT_TRUE(runtime->terminalTree(zed.id, u"src/../.."_qs).isEmpty());
    EXPECT_EQ(owner->asked, QStringList{u"src"_qs});

    // The owner's notifications.
    ASSERT_TRUE(owner->observer.changed && owner->observer.output);
    const int before = int(changed.count());
    owner->observer.changed();
    EXPECT_EQ(changed.count(), before + 1);
    QSignalSpy output(runtime.get(), &CompanionRuntime::terminalOutput);
    const TerminalChunk chunk{zed.id, u"main"_qs, QByteArray("hi"), 7};
    owner->observer.output(chunk);
    ASSERT_EQ(output.count(), 1);
    EXPECT_EQ(output.first().first().value<TerminalChunk>(), chunk);
}

} // namespace
} // namespace quillmar::runtime::tests
