// The crews in the runtime over real stores (the worker registry and directory, the session
// manager over its own file) and real folder trees: the lookups of a crew's lead, planners,
// steps and job, the crew bound's inputs with the work-tree size kept 120 s on the manual
// clock, and the approval waiters with their 600 s expiry; last, the crew owner the composed
// runtime binds, reached through a remote crew lead's first prompt. The catalog and the
// approval cards are recording fakes.

#include "QuillmarCompanion/Runtime/Ports/ICatalogRecipes.h"
#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"
#include "QuillmarCompanion/Runtime/Squads/SquadService.h"

#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Tasks/SquadBriefing.h"
#include "QuillmarCore/Workspaces/SessionWorkspace.h"

#include "models/Catalog/RecipeCatalog.h"
#include "models/Jobs/JobContract.h"

#include "EventWait.h"
#include "QtPrinters.h"
#include "SessionFixture.h"
#include "TaskWait.h"
#include "support/RecordingCatalogMirror.h"
#include "support/RecordingCatalogRecipes.h"
#include "support/RecordingSquadCards.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>

#include <qcoro/qcorotimer.h>

#include <unistd.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;
namespace SquadCapacity = tasks::SquadCapacity;
using Verdict = ApprovalDecision::Verdict;

constexpr qint64 kCrewMiB = 1024 * 1024;

Squad crew(std::optional<int> maxConcurrent = std::nullopt)
{
    return Squad(std::nullopt, Squad::Role(u"lead"_s, u"Lead"_s, u"Plans."_s),
                 {Squad::Role(u"builder"_s, u"Builder"_s, u"Builds."_s, std::nullopt, {}, 2),
                  Squad::Role(u"tester"_s, u"Tester"_s, u"Tests."_s)},
                 maxConcurrent);
}

SquadCapacity::HostResources roomyHost()
{
    // 100 GiB of disk, 64 GiB of memory, 16 processors.
    return {.freeDiskBytes = 100 * 1024 * kCrewMiB, .freeMemoryBytes = 64 * 1024 * kCrewMiB, .cpuCount = 16};
}

class SquadServiceTest : public ::testing::Test, protected SessionFixture {
protected:
    SquadServiceTest()
    {
        openStores();
        QDir().mkpath(support);
        SquadService::Deps deps{.basics = {clock, *defaults},
                                .applicationSupport = support,
                                .catalog = [this]() -> std::shared_ptr<ICatalogMirror> { return catalog; },
                                .recipes = recipes,
                                .measureHost = [this] {
                                    ++hostMeasures;
                                    return host;
                                }};
        service = std::make_unique<SquadService>(std::move(deps));
        service->ports().fleet.bind(fleet());
        service->ports().stores.bind(stores());
        service->ports().cards.bind(cards);
    }

    // Workers listed in this order and a session holding `sessionOrder` (default: the same).
    WorkSessionID sessionOf(const QList<Worker>& workers, std::optional<QList<WorkerID>> sessionOrder = std::nullopt)
    {
        listWorkers(workers);
        QList<WorkerID> ids;
        for (const Worker& worker : workers)
            ids.append(worker.id);
        const WorkSessionID id = WorkSessionID::random();
        sessions->sessionOrCreate(id, u"Crew case"_s, identity->id, std::nullopt, sessionOrder.value_or(ids),
                                  clock.now());
        return id;
    }
    void attach(const Worker& worker)
    {
        fleet().editAdapters([&](FleetService::Adapters& adapters) {
            adapters.insert(worker.id, AttachedRuntime{.adapter = std::make_shared<StubAgent>()});
        });
    }
    WorkTask step(const WorkSessionID& session, const QString& name, StringMap metadata = {},
                  WorkTaskStatus status = WorkTaskStatus::queued, std::optional<WorkTaskID> parent = std::nullopt)
    {
        // Display order is creation order: each step a moment after the one before.
        clock.advanceSeconds(0.01);
        const WorkTaskID id = WorkTaskID::random();
        const std::optional<WorkTask> made =
            sessions->createTask(id, session, parent, name, std::nullopt, {}, std::nullopt, status, std::nullopt,
                                 std::nullopt, metadata.isEmpty() ? std::nullopt : std::optional(metadata), clock.now());
        EXPECT_TRUE(made);
        return made.value_or(WorkTask{});
    }
    WorkTask heldBy(const WorkTask& task, const WorkerID& worker)
    {
        return *sessions->updateTask(task.id, clock.now(), [&](WorkTask& t) { t.workerID = worker; });
    }
    QString nameOf(const std::optional<Worker>& worker) const { return worker ? worker->name : u"none"_s; }
    QString workFolder(const WorkSessionID& session) const
    {
        return workspaces::SessionWorkspace::make(session, support).workFolder();
    }
    std::optional<qint64> treeSize(const WorkSessionID& session)
    {
        return runWithin(service->squadWorkTreeSize(session));
    }
    qint64 memberDisk(const WorkSessionID& session) { return runWithin(service->squadMemberCost(session)).diskBytes; }
    ApprovalDecision decision(const QUuid& id, Verdict verdict) const
    {
        ApprovalDecision made;
        made.requestID = id;
        made.verdict = verdict;
        made.decidedAt = clock.now();
        return made;
    }
    bool decide(const QUuid& id, Verdict verdict)
    {
        return runWithin(service->resumeApprovalWaiter(decision(id, verdict)));
    }
    QCoro::Task<bool> ask(const WorkSessionID& session)
    {
        ApprovalRequest request;
        request.id = QUuid::createUuid();
        asked = request.id;
        request.title = u"Start a team for “Audit”?"_s;
        request.createdAt = clock.now();
        return service->registerSquadApprovalWaiter(std::move(request), session);
    }

    QString support = folder.filePath(u"support"_s);
    std::shared_ptr<RecordingCatalogMirror> catalog = std::make_shared<RecordingCatalogMirror>();
    // Recipes of the catalog beyond the built-in ones, found in any case (as a lenient catalog
    // would): the lookup must still take only an exact id.
    std::shared_ptr<RecordingCatalogRecipes> recipes = [] {
        auto lenient = std::make_shared<RecordingCatalogRecipes>();
        lenient->anyCase = true;
        return lenient;
    }();
    std::shared_ptr<RecordingSquadCards> cards = std::make_shared<RecordingSquadCards>();
    SquadCapacity::HostResources host = roomyHost();
    int hostMeasures = 0;
    // The id of the last request asked for.
    QUuid asked;
    std::unique_ptr<SquadService> service;
};

// --- Lookups.

TEST_F(SquadServiceTest, aStepsPlannerIsTheListedMemberHoldingItElseTheLead)
{
    const Worker lead = withMetadata(makeWorker(u"lead"_s), Worker::SquadKey::lead, u"1"_s);
    const Worker planner = withMetadata(makeWorker(u"planner"_s), Worker::SquadKey::member, u"1"_s);
    const Worker gone = withMetadata(makeWorker(u"gone"_s), Worker::SquadKey::member, u"1"_s);
    QList<Worker> listed{lead, planner};
    // Only "1" marks a member: these holders are passed over for the lead.
    for (const QString& flag : {u"true"_s, u"01"_s, u" 1"_s})
        listed.append(withMetadata(makeWorker(u"flag" + flag.trimmed()), Worker::SquadKey::member, flag));
    const WorkSessionID session = sessionOf(listed);
    const WorkSessionID leaderless = sessionOf({});

    EXPECT_EQ(nameOf(service->squadPlannerOfStep(heldBy(step(session, u"a"_s), planner.id), session)), u"planner"_s);
    EXPECT_EQ(nameOf(service->squadPlannerOfStep(heldBy(step(session, u"b"_s), gone.id), session)), u"lead"_s);
    EXPECT_EQ(nameOf(service->squadPlannerOfStep(step(session, u"c"_s), session)), u"lead"_s);
    for (qsizetype i = 2; i < listed.size(); ++i) {
        SCOPED_TRACE(listed[i].name.toStdString());
        EXPECT_EQ(nameOf(service->squadPlannerOfStep(heldBy(step(session, u"d"_s), listed[i].id), session)), u"lead"_s);
        attach(listed[i]);
        EXPECT_TRUE(service->canLeadSquad(listed[i]));
    }
    EXPECT_EQ(nameOf(service->squadPlannerOfStep(heldBy(step(leaderless, u"e"_s), gone.id), leaderless)), u"none"_s);
    // A member never leads through the second pass, attached or not; a stopped worker cannot.
    attach(planner);
    EXPECT_FALSE(service->canLeadSquad(planner));
    EXPECT_FALSE(service->canLeadSquad(lead));
}

TEST_F(SquadServiceTest, anAssignmentTakesTheFirstOpenUnheldStepOfItsRoleAndSeatElseAStepOfItsName)
{
    const Worker worker = makeWorker(u"busy"_s);
    const WorkSessionID session = sessionOf({worker});
    const Squad::Role tester(u"tester"_s, u"Tester"_s, u"Tests."_s);
    const auto assignment = [&](const QString& name, qint64 ordinal) {
        return tasks::SquadDelegation::Assignment(tester, name, std::nullopt, ordinal);
    };
    const auto taken = [&](const tasks::SquadDelegation::Assignment& a) {
        const std::optional<WorkTask> found = service->squadStepForAssignment(a, session);
        return found ? found->name : u"none"_s;
    };
    // Finished or held steps never count, even with role and seat matching.
    step(session, u"done"_s, {{u"squadRole"_s, u"tester"_s}}, WorkTaskStatus::done);
    step(session, u"failed"_s, {{u"squadRole"_s, u"tester"_s}}, WorkTaskStatus::failed);
    heldBy(step(session, u"held"_s, {{u"squadRole"_s, u"tester"_s}}), worker.id);
    // A step of another role with the assignment's name is not taken by the name.
    step(session, u"Check it"_s, {{u"squadRole"_s, u"builder"_s}});
    EXPECT_EQ(taken(assignment(u"Check it"_s, 1)), u"none"_s);
    step(session, u"Check it"_s);
    EXPECT_EQ(taken(assignment(u"Check it"_s, 1)), u"Check it"_s);

    // Seat 1 is read from a missing, "1", "0", "-3" or "x" ordinal; the first in display order wins.
    for (const QString& ordinal : {u"1"_s, u"0"_s, u"-3"_s, u"x"_s})
        step(session, u"seat one " + ordinal, {{u"squadRole"_s, u"tester"_s}, {u"squadOrdinal"_s, ordinal}});
    step(session, u"seat two"_s, {{u"squadRole"_s, u"tester"_s}, {u"squadOrdinal"_s, u"2"_s}});
    EXPECT_EQ(taken(assignment(u"Check it"_s, 1)), u"seat one 1"_s);
    EXPECT_EQ(taken(assignment(u"Check it"_s, 2)), u"seat two"_s);
    EXPECT_EQ(taken(assignment(u"Check it"_s, 3)), u"Check it"_s);
    for (const QString& name : {u"seat one 1"_s, u"seat one 0"_s, u"seat one -3"_s}) {
        const std::optional<WorkTask> first = service->squadStepForAssignment(assignment(u"?"_s, 1), session);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->name, name);
        heldBy(*first, worker.id);
    }
    EXPECT_EQ(taken(assignment(u"?"_s, 1)), u"seat one x"_s);
}

TEST_F(SquadServiceTest, theLeadIsTheFirstMarkedWorkerElseTheFirstLiveNonMemberElseTheFirstLiveOne)
{
    struct Case {
        const char* name;
        // Per worker in session order: its "squadLead" and "squadMember" values ("" none),
        // whether it is listed and whether it is attached.
        QList<std::tuple<QString, QString, bool, bool>> workers;
        QString lead;
    };
    const QList<Case> cases{
        {"two marked leads: the first in the session's order",
         {{u""_s, u""_s, true, true}, {u"1"_s, u""_s, true, false}, {u"1"_s, u""_s, true, true}},
         u"w1"_s},
        {"the marked lead left the directory",
         {{u"1"_s, u""_s, false, true}, {u""_s, u"1"_s, true, true}, {u""_s, u""_s, true, true}},
         u"w2"_s},
        {"only members are live", {{u""_s, u""_s, true, false}, {u""_s, u"1"_s, true, true}}, u"w1"_s},
        {"nobody live, nobody marked", {{u""_s, u""_s, true, false}, {u""_s, u"1"_s, true, false}}, u"none"_s},
        {"\"true\" and \" 1\" mark no lead",
         {{u"true"_s, u""_s, true, false}, {u" 1"_s, u""_s, true, false}, {u""_s, u""_s, true, true}},
         u"w2"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<Worker> listed;
        QList<WorkerID> order;
        for (qsizetype i = 0; i < c.workers.size(); ++i) {
            const auto& [leadFlag, memberFlag, isListed, isLive] = c.workers[i];
            Worker worker = makeWorker(u"w" + QString::number(i));
            if (!leadFlag.isEmpty())
                worker = withMetadata(worker, Worker::SquadKey::lead, leadFlag);
            if (!memberFlag.isEmpty())
                worker = withMetadata(worker, Worker::SquadKey::member, memberFlag);
            order.append(worker.id);
            if (isListed)
                listed.append(worker);
            if (isLive)
                attach(worker);
        }
        const WorkSessionID session = sessionOf(listed, order);
        EXPECT_EQ(nameOf(runWithin(service->squadLead(session))), c.lead);
    }
    EXPECT_EQ(nameOf(runWithin(service->squadLead(WorkSessionID::random()))), u"none"_s);
}

TEST_F(SquadServiceTest, aMembersPlannerIsItsListedParentElseTheFirstOtherNonMemberNeverItself)
{
    const Worker lead = makeWorker(u"lead"_s);
    const Worker sibling = withMetadata(makeWorker(u"sibling"_s), Worker::SquadKey::member, u"1"_s);
    const Worker subPlanner = withMetadata(makeWorker(u"sub"_s), Worker::SquadKey::member, u"1"_s);
    const auto member = [&](const QString& parent) {
        return withMetadata(withMetadata(makeWorker(u"member"_s), Worker::SquadKey::member, u"1"_s),
                            Worker::SquadKey::parent, parent);
    };
    const Worker child = member(uuidText(subPlanner.id.rawValue()));
    const Worker notUuid = member(u"sub"_s);
    const Worker unknown = member(uuidText(QUuid::createUuid()));
    const Worker ownParent = member({});
    const Worker self = withMetadata(ownParent, Worker::SquadKey::parent, uuidText(ownParent.id.rawValue()));
    const WorkSessionID session =
        sessionOf({sibling, child, notUuid, unknown, self, subPlanner, lead},
                  QList<WorkerID>{sibling.id, child.id, notUuid.id, unknown.id, self.id, subPlanner.id, lead.id});
    const auto planner = [&](const Worker& m, const WorkSessionID& s) {
        const std::optional<WorkerID> found = service->squadPlannerOfMember(m, s);
        return found == lead.id ? u"lead"_s : found == subPlanner.id ? u"sub"_s : found ? u"other"_s : u"none"_s;
    };
    EXPECT_EQ(planner(child, session), u"sub"_s);
    EXPECT_EQ(planner(notUuid, session), u"lead"_s);
    EXPECT_EQ(planner(unknown, session), u"lead"_s);
    EXPECT_EQ(planner(self, session), u"lead"_s);
    // The session's only worker has no planner.
    const Worker alone = member(u"x"_s);
    EXPECT_EQ(planner(alone, sessionOf({alone})), u"none"_s);
}

TEST_F(SquadServiceTest, theCrewJobIsTheOldestRootWhoseContractTheCatalogHoldsWithACrew)
{
    const WorkSessionID session = sessionOf({});
    JobContract noCrew;
    JobContract withCrew;
    withCrew.squad = crew();
    catalog->contracts.insert(u"plain"_s, noCrew);
    catalog->contracts.insert(u"crew"_s, withCrew);
    const WorkTask missing = step(session, u"first"_s, {{u"contractID"_s, u"missing"_s}});
    clock.advanceSeconds(1);
    step(session, u"child"_s, {{u"contractID"_s, u"crew"_s}}, WorkTaskStatus::queued, missing.id);
    step(session, u"plain root"_s, {{u"contractID"_s, u"plain"_s}});
    clock.advanceSeconds(1);
    step(session, u"no contract"_s);
    step(session, u"crew root"_s, {{u"contractID"_s, u"crew"_s}});
    clock.advanceSeconds(1);
    step(session, u"second crew root"_s, {{u"contractID"_s, u"crew"_s}});

    const std::optional<std::pair<Squad, WorkTask>> root = runWithin(service->squadRootTask(session));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->second.name, u"crew root"_s);
    EXPECT_EQ(root->first, crew());
    // One question per root that names a contract, in order, up to the first with a crew.
    EXPECT_EQ(catalog->contractsAsked, (QStringList{u"missing"_s, u"plain"_s, u"crew"_s}));
    EXPECT_FALSE(runWithin(service->squadRootTask(sessionOf({}))));
}

TEST_F(SquadServiceTest, theLeadsRecipeIsTheOneItStartedFromExactlyElseGeneral)
{
    WorkerRecipe custom;
    custom.id = u"custom"_s;
    recipes->recipes.clear();
    recipes->add(custom);
    const QList<WorkerRecipe>& catalogue = RecipeCatalog::recipes();
    const auto notGeneral = std::find_if(catalogue.cbegin(), catalogue.cend(),
                                         [](const WorkerRecipe& recipe) { return recipe.id != u"general"; });
    ASSERT_NE(notGeneral, catalogue.cend());
    const QString builtIn = notGeneral->id;
    const auto recipeOf = [&](std::optional<QString> recipeID) {
        Worker lead = withMetadata(makeWorker(u"lead"_s), Worker::SquadKey::lead, u"1"_s);
        if (recipeID)
            lead = withMetadata(lead, u"recipeID"_s, *recipeID);
        const std::optional<WorkerRecipe> found = runWithin(service->leadRecipe(sessionOf({lead})));
        return found ? found->id : u"none"_s;
    };
    EXPECT_EQ(recipeOf(builtIn), builtIn);
    EXPECT_EQ(recipeOf(builtIn.toUpper()), u"general"_s);
    EXPECT_EQ(recipeOf(u"custom"_s), u"custom"_s);
    EXPECT_EQ(recipeOf(u"Custom"_s), u"general"_s);
    EXPECT_EQ(recipeOf(std::nullopt), u"general"_s);
    const std::optional<WorkerRecipe> leaderless = runWithin(service->leadRecipe(sessionOf({})));
    ASSERT_TRUE(leaderless);
    EXPECT_EQ(leaderless->id, u"general"_s);
    EXPECT_TRUE(SquadService::workerUsesRecipe(custom, withMetadata(makeWorker(u"w"_s), u"recipeID"_s, u"custom"_s)));
    EXPECT_FALSE(SquadService::workerUsesRecipe(custom, std::nullopt));
}

// --- The crew bound's inputs.

TEST_F(SquadServiceTest, theUsersLimitIsReadFromTheMetadataBeforeTheVariables)
{
    struct Case {
        std::optional<QString> metadata;
        std::optional<QString> variable;
        std::optional<int> limit;
    };
    const QList<Case> cases{
        {u" 4 "_s, std::nullopt, 4},   {u"+2"_s, std::nullopt, 2},   {u"0"_s, std::nullopt, std::nullopt},
        {u"-2"_s, std::nullopt, std::nullopt}, {u""_s, u"3"_s, std::nullopt}, {u"abc"_s, u"3"_s, std::nullopt},
        {std::nullopt, u"3"_s, 3},     {std::nullopt, u"\n5\t"_s, 5}, {u"99999999999999999999"_s, std::nullopt, std::nullopt},
        {u"4x"_s, std::nullopt, std::nullopt}, {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString(c.metadata.value_or(u"(none)"_s) + u" / " + c.variable.value_or(u"(none)"_s)).toStdString());
        const WorkSessionID session = sessionOf({});
        if (c.metadata)
            sessions->setSessionMetadata(u"squadConcurrency"_s, c.metadata, session, clock.now());
        if (c.variable)
            sessions->setSessionVariable(session, u"squadConcurrency"_s, c.variable, clock.now());
        EXPECT_EQ(service->squadConcurrency(session), c.limit);
    }
    EXPECT_EQ(service->squadConcurrency(WorkSessionID::random()), std::nullopt);
}

TEST_F(SquadServiceTest, aMembersMemoryIsItsRecipesMemoryTextElseTwoGibibytes)
{
    const QList<std::pair<QString, qint64>> cases{
        {u"4g"_s, 4'294'967'296}, {u"1.5G"_s, 1'610'612'736}, {u"512m"_s, 536'870'912}, {u"100"_s, 100},
        {u"0"_s, 2'147'483'648},  {u"4gb"_s, 2'147'483'648},  {u""_s, 2'147'483'648},
    };
    for (const auto& [text, bytes] : cases) {
        SCOPED_TRACE(text.toStdString());
        WorkerRecipe recipe;
        recipe.id = u"memory-" + QString::number(recipes->recipes.size());
        recipe.memory = text;
        recipes->add(recipe);
        const Worker lead = withMetadata(withMetadata(makeWorker(u"lead"_s), Worker::SquadKey::lead, u"1"_s),
                                         u"recipeID"_s, recipe.id);
        const SquadCapacity::MemberCost cost = runWithin(service->squadMemberCost(sessionOf({lead})));
        EXPECT_EQ(cost.memoryBytes, bytes);
        EXPECT_EQ(cost.cpus, 0.5);
    }
}

TEST_F(SquadServiceTest, theWorkTreeCostsItsVisibleFilesAboveTheFloorAndIsMeasuredAgainAfter120Seconds)
{
    const WorkSessionID session = sessionOf({});
    const QDir work(workFolder(session));
    ASSERT_TRUE(work.mkpath(u"src/.git"_s));
    QFile big(work.filePath(u"src/big.bin"_s));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(100 * kCrewMiB));
    big.close();
    // A hidden folder, a link to the big file and a link loop count nothing.
    QFile hidden(work.filePath(u"src/.git/pack"_s));
    ASSERT_TRUE(hidden.open(QIODevice::WriteOnly));
    ASSERT_TRUE(hidden.resize(900 * kCrewMiB));
    hidden.close();
    ASSERT_TRUE(QFile::link(work.filePath(u"src/big.bin"_s), work.filePath(u"again.bin"_s)));
    ASSERT_TRUE(QFile::link(work.filePath(u"src"_s), work.filePath(u"src/loop"_s)));

    EXPECT_EQ(treeSize(session), 100 * kCrewMiB);
    EXPECT_EQ(memberDisk(session), 805'306'368);
    ASSERT_TRUE(QFile::resize(work.filePath(u"src/big.bin"_s), 2048 * kCrewMiB));
    clock.advanceSeconds(119);
    EXPECT_EQ(memberDisk(session), 805'306'368) << "kept for 120 s";
    clock.advanceSeconds(1);
    EXPECT_EQ(memberDisk(session), 2'415'919'104);

    // No work folder: no size, kept like any other; the floor and headroom make 768 MiB.
    const WorkSessionID empty = sessionOf({});
    EXPECT_EQ(treeSize(empty), std::nullopt);
    ASSERT_TRUE(QDir().mkpath(workFolder(empty)));
    QFile late(workFolder(empty) + u"/late.bin");
    ASSERT_TRUE(late.open(QIODevice::WriteOnly));
    ASSERT_TRUE(late.resize(2048 * kCrewMiB));
    late.close();
    EXPECT_EQ(memberDisk(empty), 805'306'368);
    clock.advanceSeconds(120);
    EXPECT_EQ(treeSize(empty), 2048 * kCrewMiB);
}

TEST_F(SquadServiceTest, anUnreadableOrUnsetFolderHasNoSizeAndTheWalkNeverRunsOnTheMainThread)
{
    const WorkSessionID session = sessionOf({});
    ASSERT_TRUE(QDir().mkpath(workFolder(session) + u"/inner"));
    QFile file(workFolder(session) + u"/inner/a.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("hello");
    file.close();
    if (::geteuid() != 0) {
        ASSERT_TRUE(QFile::setPermissions(workFolder(session), QFileDevice::Permissions{}));
        EXPECT_EQ(treeSize(session), std::nullopt);
        EXPECT_EQ(memberDisk(session), 805'306'368);
        QFile::setPermissions(workFolder(session), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // A measure that fails answers no size; the walk runs off the main thread.
    QThread* walkedOn = nullptr;
    SquadService::Deps deps{.basics = {clock, *defaults},
                            .applicationSupport = support,
                            .measureTree = [&](const QString&) -> std::optional<qint64> {
                                walkedOn = QThread::currentThread();
                                throw std::runtime_error("unreadable");
                            }};
    SquadService failing(std::move(deps));
    failing.ports().fleet.bind(fleet());
    failing.ports().stores.bind(stores());
    failing.ports().cards.bind(cards);
    EXPECT_EQ(runWithin(failing.squadWorkTreeSize(session)), std::nullopt);
    ASSERT_NE(walkedOn, nullptr);
    EXPECT_NE(walkedOn, QThread::currentThread());

    // Without an Application Support folder nothing is measured.
    SquadService unset(SquadService::Deps{.basics = {clock, *defaults}});
    unset.ports().fleet.bind(fleet());
    unset.ports().stores.bind(stores());
    unset.ports().cards.bind(cards);
    EXPECT_EQ(runWithin(unset.squadWorkTreeSize(session)), std::nullopt);
}

TEST_F(SquadServiceTest, aLeadOnARuntimeHostIsNotMeasuredHereAndEachCallSaysSoOnce)
{
    const Worker local = withMetadata(withMetadata(makeWorker(u"local"_s), Worker::SquadKey::lead, u"1"_s),
                                      u"runtimeHostID"_s, u""_s);
    EXPECT_EQ(service->squadHostResources(sessionOf({local})), roomyHost());
    const Worker remote = withMetadata(withMetadata(makeWorker(u"remote"_s), Worker::SquadKey::lead, u"1"_s),
                                       u"runtimeHostID"_s, u"gpu-box"_s);
    const WorkSessionID session = sessionOf({remote});
    RuntimeLogCapture log;
    hostMeasures = 0;
    EXPECT_EQ(service->squadHostResources(session), SquadCapacity::HostResources::unmeasured());
    EXPECT_EQ(service->squadHostResources(session), SquadCapacity::HostResources::unmeasured());
    EXPECT_EQ(hostMeasures, 0);
    const QString line = u"info squad: the lead runs on host gpu-box, whose capacity this computer cannot measure — "
                         u"the bound comes from what you asked for"_s;
    EXPECT_EQ(log.lines.count(line), 2);
    // Nothing measured and no limit from the user: the fallback of 3 holds the bound.
    const SquadCapacity::Bound bound = runWithin(service->squadBound(5, crew(), session));
    EXPECT_EQ(bound.value, 3);
    EXPECT_EQ(bound.limitedBy, SquadCapacity::Limit::fallback());
}

TEST_F(SquadServiceTest, theBoundComesFromTheDemandTheJobTheUserAndThisComputer)
{
    const Worker lead = withMetadata(makeWorker(u"lead"_s), Worker::SquadKey::lead, u"1"_s);
    const WorkSessionID session = sessionOf({lead});
    // 4 members' memory fits next to the 4 GiB reserve: 12 GiB free, 2 GiB each.
    host.freeMemoryBytes = 12 * 1024 * kCrewMiB;
    EXPECT_EQ(runWithin(service->squadBound(8, crew(), session)),
              (SquadCapacity::Bound{.value = 4, .limitedBy = SquadCapacity::Limit::host(SquadCapacity::Dimension::memory)}));
    EXPECT_EQ(runWithin(service->squadBound(2, crew(), session)).limitedBy, SquadCapacity::Limit::demand());
    EXPECT_EQ(runWithin(service->squadBound(8, crew(3), session)).limitedBy, SquadCapacity::Limit::author());
    sessions->setSessionMetadata(u"squadConcurrency"_s, u"2"_s, session, clock.now());
    EXPECT_EQ(runWithin(service->squadBound(8, crew(), session)),
              (SquadCapacity::Bound{.value = 2, .limitedBy = SquadCapacity::Limit::user()}));

    // The crew's own demand is its seats (2 + 1); a limit asked for beats the session's.
    const CrewCapacityReport report = runWithin(service->crewCapacity(0, true, crew(), session, 1));
    EXPECT_EQ(report.userLimit, 1);
    EXPECT_EQ(report.bound.value, 1);
    EXPECT_EQ(runWithin(service->crewCapacity(0, true, crew(), session, 0)).userLimit, 2);
    const CrewCapacityReport sessionless = runWithin(service->crewCapacity(0, true, crew(), std::nullopt, std::nullopt));
    EXPECT_EQ(sessionless.bound, (SquadCapacity::Bound{.value = 3, .limitedBy = SquadCapacity::Limit::demand()}));
    EXPECT_EQ(sessionless.memberCost, SquadCapacity::MemberCost::standard());

    // The record the lead's briefing states, and the brief of a remote lead from this computer.
    const SquadCapacityRecord record = runWithin(service->squadCapacity(crew(), session, std::nullopt));
    EXPECT_EQ(record.bound, 2);
    EXPECT_FALSE(record.explanation.isEmpty());
    const std::optional<QString> briefing = service->leadBriefing(crew(), u"Audit"_s, SquadLeadMode::sharedFolder, record);
    ASSERT_TRUE(briefing);
    EXPECT_EQ(*briefing, tasks::SquadBriefing::leadBrief(crew(), u"Audit"_s, tasks::MemberWorkspaceMode::sharedReadOnly, 2, 0).text());
    LaunchIntent intent;
    intent.spawnMetadata.insert(u"squadConcurrency"_s, u"1"_s);
    EXPECT_EQ(runWithin(service->leadBrief(crew(), u""_s, intent)),
              tasks::SquadBriefing::leadBrief(crew(), std::nullopt, tasks::MemberWorkspaceMode::sharedReadOnly, 1, 0).text());
    EXPECT_EQ(service->memberKey(u"tester"_s, 2), u"squad/tester-2"_s);
}

// --- Approval waiters.

TEST_F(SquadServiceTest, onlyApproveSaysYesAndEachWaiterIsResumedOnceWithItsCardWithdrawn)
{
    const WorkSessionID session = sessionOf({});
    const QList<std::pair<Verdict, bool>> cases{
        {Verdict::approve, true}, {Verdict::reject, false}, {Verdict::later, false},
        {Verdict::askWhy, false}, {Verdict::pauseWorker, false}};
    for (const auto& [verdict, approved] : cases) {
        SCOPED_TRACE(int(verdict));
        cards->posted.clear();
        cards->withdrawn.clear();
        QCoro::Task<bool> waiting = ask(session);
        ASSERT_EQ(cards->posted.size(), 1);
        const QUuid id = cards->posted.front().first.id;
        EXPECT_EQ(cards->posted.front().second, session);
        EXPECT_TRUE(decide(id, verdict));
        EXPECT_EQ(runWithin(std::move(waiting)), approved);
        EXPECT_EQ(cards->withdrawn, QList<QUuid>{id});
        // A second decision finds no waiter: it is not consumed here.
        EXPECT_FALSE(decide(id, Verdict::approve));
        EXPECT_EQ(service->waitingCount(), 0);
    }
    EXPECT_FALSE(decide(QUuid::createUuid(), Verdict::approve)) << "a request never posted";
}

TEST_F(SquadServiceTest, theWaiterExpiresAt600SecondsAndALateDecisionIsHandedOn)
{
    const WorkSessionID session = sessionOf({});
    QCoro::Task<bool> waiting = ask(session);
    const QUuid id = cards->posted.front().first.id;
    clock.advanceSeconds(599);
    QCoreApplication::processEvents();
    EXPECT_EQ(service->waitingCount(), 1);
    EXPECT_TRUE(cards->withdrawn.isEmpty());
    clock.advanceSeconds(1);
    EXPECT_FALSE(runWithin(std::move(waiting)));
    EXPECT_EQ(cards->withdrawn, QList<QUuid>{id});
    EXPECT_FALSE(decide(id, Verdict::approve));
    // A decision cancels the expiry: moving past 600 s afterwards changes nothing.
    QCoro::Task<bool> decided = ask(session);
    const QUuid second = cards->posted.back().first.id;
    EXPECT_TRUE(decide(second, Verdict::approve));
    clock.advanceSeconds(700);
    EXPECT_TRUE(runWithin(std::move(decided)));
    QCoreApplication::processEvents();
    EXPECT_EQ(cards->withdrawn, (QList<QUuid>{id, second}));
}

TEST_F(SquadServiceTest, theCardIsWithdrawnWithoutAWaiterAndNeverBeforeItIsUp)
{
    const QUuid stray = QUuid::createUuid();
    service->resolveSquadApprovalWaiter(stray, true);
    QCoreApplication::processEvents();
    EXPECT_EQ(cards->withdrawn, QList<QUuid>{stray});

    // A decision while the card is still going up takes the card down once it is up.
    cards->slowPost = true;
    QCoro::Task<bool> waiting = ask(sessionOf({}));
    const QUuid id = asked;
    EXPECT_TRUE(decide(id, Verdict::approve));
    EXPECT_TRUE(runWithin(std::move(waiting)));
    quillmar::tests::waitUntil([&] { return cards->withdrawn.size() == 2; });
    EXPECT_EQ(cards->order, (QStringList{u"withdraw " + uuidText(stray), u"post " + uuidText(id),
                                         u"withdraw " + uuidText(id)}));
}

TEST_F(SquadServiceTest, aSecondRegistrationUnderAWaitingIdIsRefused)
{
    const WorkSessionID session = sessionOf({});
    ApprovalRequest request;
    request.id = QUuid::createUuid();
    QCoro::Task<bool> first = service->registerSquadApprovalWaiter(request, session);
    EXPECT_FALSE(runWithin(service->registerSquadApprovalWaiter(request, session)));
    EXPECT_EQ(cards->posted.size(), 1);
    EXPECT_TRUE(decide(request.id, Verdict::approve));
    EXPECT_TRUE(runWithin(std::move(first)));
}

// --- The composed runtime's crew owner.

class ComposedCrewTest : public ::testing::Test, protected HubFixture {};

TEST_F(ComposedCrewTest, aRemoteCrewLeadStartsOnItsBriefAtTheCrewBound)
{
    openStores();
    auto contracts = std::make_shared<RecordingCatalogMirror>();
    JobContract contract;
    contract.squad = crew();
    contracts->contracts.insert(u"crew@1"_s, contract);
    RemoteCloudService& remote = runtime->remoteCloud();
    remote.ports().catalog = [contracts] { return std::shared_ptr<ICatalogMirror>(contracts); };
    LaunchIntent intent;
    intent.contractID = u"crew@1"_s;
    intent.spawnMetadata.insert(u"squadConcurrency"_s, u"1"_s);
    runWithin(remote.recordPendingRemoteLaunch(intent, u"lead"_s, u"ship it"_s));
    EXPECT_EQ(remote.pendingPromptByName().value(u"lead"_s),
              tasks::SquadBriefing::leadBrief(crew(), u"ship it"_s, tasks::MemberWorkspaceMode::sharedReadOnly, 1, 0).text()
                  + u"\n\n---\n\nship it");
}

} // namespace
} // namespace quillmar::runtime::tests
