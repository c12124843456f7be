#include "SessionCommandFixture.h"

#include "LogCapture.h"

namespace quillmar::sessioncommands::tests {
namespace {

const QSet<QString> kAllProviders = {
    QStringLiteral("infrastructure"), QStringLiteral("tracker"),  QStringLiteral("files"),
    QStringLiteral("workflow"),       QStringLiteral("catalog"),  QStringLiteral("authority"),
    QStringLiteral("dispatch"),       QStringLiteral("planning"), QStringLiteral("machines"),
    QStringLiteral("handoff"),        QStringLiteral("render")};

const QUuid kItem = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));
const QUuid kMessage = QUuid::fromString(QStringLiteral("66666666-2222-4333-8444-555555555555"));
const WorkTaskID kNewTask(QUuid::fromString(QStringLiteral("77777777-2222-4333-8444-555555555555")));

// One action of the dispatch: the calls it makes with every provider present, and without
// its provider (alone absent) or, for actions that need none, without any provider.
struct DispatchCase {
    const char* name;
    std::function<Action(const CommandWorld&)> action;
    QStringList presentCalls;
    // Set for actions that need a provider: the provider and the decline.
    std::optional<QString> provider;
    std::optional<DeclineReason> reason;
    // For actions that need no provider; none: the same calls as with providers.
    std::optional<QStringList> absentCalls;
};

void PrintTo(const DispatchCase& c, std::ostream* out)
{
    *out << c.name;
}

std::vector<DispatchCase> dispatchCases()
{
    using A = Action;
    const QString variables = QStringLiteral("sessionVariablesDidChange(S)");
    return {
        {"rename", [](auto&) { return A(A::Rename{QStringLiteral("Renamed")}); }, {kPublish}, {}, {}, {}},
        {"setStatus",
         [](auto&) { return A(A::SetStatus{WorkSessionStatus::archived}); },
         {QStringLiteral("revokeStandingGrants(S)"), QStringLiteral("releaseWorkspace(S, archived)"), kPublish},
         {},
         {},
         QStringList{QStringLiteral("revokeStandingGrants(S)"), kPublish}},
        {"setVariable", [](auto&) { return A(A::SetVariable{QStringLiteral("k"), QStringLiteral("v")}); },
         {variables, kPublish}, {}, {}, {}},
        {"removeVariable", [](auto&) { return A(A::RemoveVariable{QStringLiteral("region")}); },
         {variables, kPublish}, {}, {}, {}},
        {"createSession", [](auto&) { return A(A::CreateSession{QStringLiteral("New")}); }, {kPublish}, {}, {}, {}},
        {"taskPlan", [](auto& w) { return A(A::TaskPlan{w.taskID}); },
         {QStringLiteral("planTask(T, S, now)"), kPublish}, QStringLiteral("planning"), DeclineReason::planning, {}},
        {"attachWorkflow",
         [](auto&) { return A(A::AttachWorkflow{QStringLiteral("Invoices"), QStringLiteral("https://x/flow.json")}); },
         {QStringLiteral("attachWorkflow(Invoices, https://x/flow.json, S, now)"), kPublish},
         QStringLiteral("workflow"), DeclineReason::macFiles, {}},
        {"taskCreate", [](auto&) { return A(A::TaskCreate{kNewTask, std::nullopt, QStringLiteral("Another")}); },
         {kPublish}, {}, {}, {}},
        {"taskRename", [](auto& w) { return A(A::TaskRename{w.taskID, QStringLiteral("Renamed")}); }, {kPublish},
         {}, {}, {}},
        {"taskSetIntent", [](auto& w) { return A(A::TaskSetIntent{w.taskID, QStringLiteral("why")}); }, {kPublish},
         {}, {}, {}},
        {"taskSetStatus",
         [](auto& w) { return A(A::TaskSetStatus{w.taskID, WorkTaskStatus::queued}); },
         {QStringLiteral("answer(T, queued)"), kPublish},
         {},
         {},
         QStringList{kPublish}},
        {"taskSetExecutor", [](auto& w) { return A(A::TaskSetExecutor{w.taskID, JobExecutor::agent()}); },
         {kPublish}, {}, {}, {}},
        {"taskSetJob",
         [](auto& w) { return A(A::TaskSetJob{w.taskID, QStringLiteral("job-1"), QStringLiteral("contract-1")}); },
         {QStringLiteral("bindJob(T, job-1, contract-1, now)"), kPublish}, QStringLiteral("catalog"),
         DeclineReason::catalog, {}},
        {"taskAttach", [](auto& w) { return A(A::TaskAttach{w.taskID, kItem}); },
         {QStringLiteral("attachItem(I, T, S, now)"), kPublish}, QStringLiteral("files"), DeclineReason::macFiles,
         {}},
        {"taskSetRuntime", [](auto& w) { return A(A::TaskSetRuntime{w.taskID, RuntimePreference()}); }, {kPublish},
         {}, {}, {}},
        {"taskReschedule",
         [](auto& w) { return A(A::TaskReschedule{w.taskID, TaskSchedule{CommandWorld::kNow, std::nullopt, std::nullopt}}); },
         {kPublish}, {}, {}, {}},
        {"taskReorder", [](auto& w) { return A(A::TaskReorder{std::nullopt, {w.taskID}}); }, {kPublish}, {}, {}, {}},
        {"taskDelete", [](auto& w) { return A(A::TaskDelete{w.taskID}); }, {kPublish}, {}, {}, {}},
        {"taskRun", [](auto& w) { return A(A::TaskRun{w.taskID}); },
         {QStringLiteral("runTask(T, S, now)"), kPublish}, QStringLiteral("dispatch"), DeclineReason::dispatch, {}},
        {"moveSession", [](auto&) { return A(A::MoveSession{QStringLiteral("host-2")}); },
         {QStringLiteral("moveSession(S, host-2, now)")}, QStringLiteral("infrastructure"),
         DeclineReason::infrastructure, {}},
        {"setAuthority",
         [](auto&) { return A(A::SetAuthority{QStringLiteral("machine-2"), QByteArray("endorsement")}); },
         {QStringLiteral("handOverAuthority(S, machine-2, now)")}, QStringLiteral("authority"),
         DeclineReason::authorityHandover, {}},
        {"handoff",
         [](auto& w) {
             return A(A::Handoff{w.worker1, QStringLiteral("codex"), StringMap{{QStringLiteral("KEY"),
                                                                                 QStringLiteral("secret")}}});
         },
         {QStringLiteral("handoffWorker(W1, codex, {KEY=secret}, S, now)")}, QStringLiteral("handoff"),
         DeclineReason::credentialVault, {}},
        {"setHandoffPolicy",
         [](auto&) { return A(A::SetHandoffPolicy{QStringLiteral("ask"), {QStringLiteral("codex")}, true}); },
         {kPublish}, {}, {}, {}},
        {"setMemoryPreference", [](auto&) { return A(A::SetMemoryPreference{QStringLiteral("off")}); }, {kPublish},
         {}, {}, {}},
        {"setSharedContext", [](auto&) { return A(A::SetSharedContext{{QStringLiteral("other")}}); },
         {QStringLiteral("sharedContextDidChange(S)"), kPublish}, {}, {}, {}},
        // An empty template is looked at only once the provider is known to be there.
        {"restyleDocument", [](auto&) { return A(A::RestyleDocument{QString()}); }, {}, QStringLiteral("render"),
         DeclineReason::infrastructure, {}},
        {"markMessagePortable", [](auto&) { return A(A::MarkMessagePortable{kMessage, false}); }, {}, {}, {}, {}},
        {"delete", [](auto&) { return A(A::Delete{}); },
         {QStringLiteral("releaseWorkspace(S, deleted)"), QStringLiteral("revokeStandingGrants(S)"),
          QStringLiteral("removeWorker(W1)"), QStringLiteral("removeWorker(W2)"), kPublish},
         QStringLiteral("infrastructure"), DeclineReason::infrastructure, {}},
        {"trackerSync", [](auto&) { return A(A::TrackerSync{}); }, {QStringLiteral("syncTracker(S)")},
         QStringLiteral("tracker"), DeclineReason::credentialVault, {}},
        {"unknown", [](auto&) { return A(A::Unknown{}); }, {}, {}, {}, {}},
    };
}

class SessionCommandDispatchTest : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(SessionCommandDispatchTest, ProvidersPresentAndAbsent)
{
    const DispatchCase& c = GetParam();
    {
        SCOPED_TRACE("every provider present");
        CommandWorld world;
        world.name(WorkTaskID(kItem), "I");
        const Action action = c.action(world);
        EXPECT_EQ(SessionCommandExecutor::actionName(action), QString::fromLatin1(c.name));
        EXPECT_EQ(world.run(action), Outcome::handled());
        EXPECT_EQ(world.recorder->calls, c.presentCalls);
    }
    {
        SCOPED_TRACE("provider absent");
        CommandWorld world;
        world.name(WorkTaskID(kItem), "I");
        const std::optional<WorkSession> before = world.manager().session(world.sessionID);
        if (c.provider) {
            EXPECT_EQ(world.run(c.action(world), {*c.provider}),
                      Outcome::declined(QString::fromLatin1(c.name), *c.reason));
            EXPECT_EQ(world.recorder->calls, QStringList());
            EXPECT_EQ(world.manager().session(world.sessionID), before);
            EXPECT_EQ(world.manager().task(world.taskID)->updatedAt, CommandWorld::kStart);
        } else {
            EXPECT_EQ(world.run(c.action(world), kAllProviders), Outcome::handled());
            EXPECT_EQ(world.recorder->calls, c.absentCalls.value_or(c.presentCalls));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryAction, SessionCommandDispatchTest, ::testing::ValuesIn(dispatchCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SessionCommandDeclineReasonTest, TextMatchesTheCaseNameExactly)
{
    const std::vector<std::pair<const char*, std::optional<DeclineReason>>> cases = {
        {"infrastructure", DeclineReason::infrastructure},
        {"credentialVault", DeclineReason::credentialVault},
        {"macFiles", DeclineReason::macFiles},
        {"catalog", DeclineReason::catalog},
        {"authorityHandover", DeclineReason::authorityHandover},
        {"dispatch", DeclineReason::dispatch},
        {"planning", DeclineReason::planning},
        {"MacFiles", std::nullopt},
        {"macfiles", std::nullopt},
        {" macFiles", std::nullopt},
        {"", std::nullopt},
    };
    QSet<DeclineReason> distinct;
    for (const auto& [text, reason] : cases) {
        SCOPED_TRACE(text);
        if (reason)
            distinct.insert(*reason);
        EXPECT_EQ(enumFromRawValue<DeclineReason>(QString::fromLatin1(text)), reason);
        if (reason) {
            EXPECT_EQ(rawValue(*reason), QString::fromLatin1(text));
        }
    }
    EXPECT_EQ(distinct.size(), 7);
}

TEST(SessionCommandOutcomeTest, DeclinesAreEqualOnlyWithTheSameActionAndReason)
{
    EXPECT_EQ(Outcome::handled(), Outcome());
    EXPECT_EQ(Outcome::declined(QStringLiteral("taskRun"), DeclineReason::dispatch),
              Outcome::declined(QStringLiteral("taskRun"), DeclineReason::dispatch));
    EXPECT_NE(Outcome::declined(QStringLiteral("taskRun"), DeclineReason::dispatch),
              Outcome::declined(QStringLiteral("taskPlan"), DeclineReason::dispatch));
    EXPECT_NE(Outcome::declined(QStringLiteral("taskRun"), DeclineReason::dispatch),
              Outcome::declined(QStringLiteral("taskRun"), DeclineReason::planning));
    EXPECT_NE(Outcome::declined(QStringLiteral("taskRun"), DeclineReason::dispatch), Outcome::handled());
}

class SessionCommandFailureTest : public SessionCommandTest {};

// A host or provider that throws is logged as an error; the command goes on and ends handled.
TEST_F(SessionCommandFailureTest, ThrowingHostAndProvidersDoNotStopTheCommand)
{
    recorder->failing = {QStringLiteral("releaseWorkspace"), QStringLiteral("removeWorker"),
                         QStringLiteral("sessionsDidChange")};
    quillmar::tests::LogCapture log("com.quillmar.core.session-commands");
    EXPECT_EQ(run(Action::Delete{}), Outcome::handled());
    EXPECT_EQ(calls(), QStringList({QStringLiteral("releaseWorkspace(S, deleted)"),
                                    QStringLiteral("revokeStandingGrants(S)"), QStringLiteral("removeWorker(W1)"),
                                    QStringLiteral("removeWorker(W2)"), kPublish}));
    EXPECT_FALSE(storedSession(sessionID));
    ASSERT_EQ(log.lines.size(), 4);
    for (const QString& line : log.lines)
        EXPECT_TRUE(line.startsWith(QStringLiteral("critical command: delete went on after "))) << line.toStdString();

    // A machine that fails to answer leaves the task alone.
    recorder->failing = {QStringLiteral("answer")};
    calls().clear();
    EXPECT_EQ(run(Action::TaskSetStatus{foreignTaskID, WorkTaskStatus::done}, {}, otherSessionID), Outcome::handled());
    EXPECT_EQ(calls(), QStringList{QStringLiteral("answer(F, done)")});
    EXPECT_EQ(manager().task(foreignTaskID)->status, WorkTaskStatus::draft);
}

TEST(SessionCommandActionNameTest, IsTheBareCaseNameEvenForSecrets)
{
    const Action handoff = Action::Handoff{WorkerID::random(), QStringLiteral("codex"),
                                           StringMap{{QStringLiteral("TOKEN"), QStringLiteral("s3cret")}}};
    EXPECT_EQ(SessionCommandExecutor::actionName(handoff), QStringLiteral("handoff"));
    EXPECT_EQ(SessionCommandExecutor::actionName(Action()), QStringLiteral("unknown"));
}

} // namespace
} // namespace quillmar::sessioncommands::tests
