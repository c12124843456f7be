// The session capabilities the runtime provides: each requirement against recording owners,
// the ones done here against the real registry, and a real executor driving the host.

#include "QuillmarCompanion/Runtime/Capabilities/CapabilityHost.h"
#include "QuillmarCompanion/Runtime/Support/SessionFacts.h"

#include "SessionFixture.h"

#include "QuillmarCore/Policy/CredentialRedactor.h"
#include "QuillmarCore/SessionCommands/SessionCommandExecutor.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

QString id(const QUuid& uuid)
{
    return uuidText(uuid);
}

QString at(Date date)
{
    return u"@" + QString::number(date.unixSeconds());
}

// Every owner behind the capabilities, writing one line per call with its arguments in order.
class FakeOwners final : public IApprovalGrants,
                         public ITaskActions,
                         public IKnowledgeActions,
                         public IMoveActions,
                         public ISupervisionActions,
                         public ICaptureDocuments,
                         public IHandoffActions {
public:
    explicit FakeOwners(CallLog log) : log(std::move(log)) {}
    QCoro::Task<void> revokeSessionGrants(WorkSessionID session) override { return note(u"revokeSessionGrants " + id(session.rawValue())); }
    QCoro::Task<void> attachTossbinItem(QUuid item, WorkTaskID task, WorkSessionID session, Date now) override
    {
        return note(u"attachTossbinItem " + id(item) + u" " + id(task.rawValue()) + u" " + id(session.rawValue()) + u" " + at(now));
    }
    QCoro::Task<void> attachWorkflow(QString name, QString url, WorkSessionID session, Date now) override
    {
        return note(u"attachWorkflow " + name + u" " + url + u" " + id(session.rawValue()) + u" " + at(now));
    }
    QCoro::Task<void> bindJob(WorkTaskID task, QString job, std::optional<QString> contract, Date now) override
    {
        return note(u"bindJob " + id(task.rawValue()) + u" " + job + u" " + contract.value_or(u"-"_s) + u" " + at(now));
    }
    QCoro::Task<void> runTask(WorkTaskID task, WorkSessionID session, Date now) override
    {
        return note(u"runTask " + id(task.rawValue()) + u" " + id(session.rawValue()) + u" " + at(now));
    }
    QCoro::Task<void> planTask(WorkTaskID task, WorkSessionID session, Date now) override
    {
        return note(u"planTask " + id(task.rawValue()) + u" " + id(session.rawValue()) + u" " + at(now));
    }
    QCoro::Task<void> syncTracker(WorkSessionID session) override { return note(u"syncTracker " + id(session.rawValue())); }
    QCoro::Task<void> refreshSessionNotebooks(WorkSession session) override
    {
        return note(u"refreshSessionNotebooks " + id(session.id.rawValue()));
    }
    QCoro::Task<void> applyMessagePortability(QSet<QUuid> messages, bool portable) override
    {
        return note(u"applyMessagePortability " + QString::number(messages.size()) + (portable ? u" portable"_s : u" local"_s));
    }
    QCoro::Task<void> moveSession(WorkSessionID session, QString host, Date now) override
    {
        return note(u"moveSession " + id(session.rawValue()) + u" " + host + u" " + at(now));
    }
    QCoro::Task<void> handOverAuthority(WorkSessionID session, QString machine, Date now) override
    {
        return note(u"handOverAuthority " + id(session.rawValue()) + u" " + machine + u" " + at(now));
    }
    QCoro::Task<std::optional<QString>> releaseWorkspaceLease(WorkSessionID session, QString reason) override
    {
        log->append(u"releaseWorkspaceLease " + id(session.rawValue()) + u" " + reason);
        co_return u"worktree kept"_s;
    }
    QCoro::Task<void> removeWorker(WorkerID worker) override { return note(u"removeWorker " + id(worker.rawValue())); }
    QCoro::Task<std::optional<QString>> rerenderCaseDocument(WorkSessionID session, QString name, Date now) override
    {
        log->append(u"rerenderCaseDocument " + id(session.rawValue()) + u" " + name + u" " + at(now));
        co_return u"no such template"_s;
    }
    QCoro::Task<void> handoffWorker(WorkerID worker, QString agent, StringMap credentials, WorkSessionID session,
                                    Date now) override
    {
        return note(u"handoffWorker " + id(worker.rawValue()) + u" " + agent + u" " + QStringList(credentials.keys()).join(u',')
                    + u" " + id(session.rawValue()) + u" " + at(now));
    }
    CallLog log;

private:
    QCoro::Task<void> note(QString line)
    {
        log->append(std::move(line));
        co_return;
    }
};

class CapabilityHostTest : public ::testing::Test, protected SessionFixture {
protected:
    CapabilityHostTest()
    {
        Environment environment = sessionEnvironment();
        environment.approvalGrants = owners;
        environment.taskActions = owners;
        environment.knowledgeActions = owners;
        environment.moveActions = owners;
        environment.supervisionActions = owners;
        environment.captureDocuments = owners;
        environment.handoffActions = owners;
        runtime = composeRuntime(std::move(environment));
    }
    CapabilityHost& host() const { return *runtime->capabilityHost(); }

    std::shared_ptr<FakeOwners> owners = std::make_shared<FakeOwners>(calls);
};

template <typename T>
QCoro::Task<QString> answered(QCoro::Task<std::optional<T>> task)
{
    const std::optional<T> value = co_await std::move(task);
    co_return value ? QString(*value) : u"none"_s;
}

QCoro::Task<QString> done(QCoro::Task<void> task)
{
    co_await std::move(task);
    co_return u""_s;
}

QCoro::Task<QString> flag(QCoro::Task<bool> task)
{
    co_return (co_await std::move(task)) ? u"true"_s : u"false"_s;
}

TEST_F(CapabilityHostTest, EachForwardedRequirementPassesItsArgumentsOnAndItsAnswerBack)
{
    const WorkSessionID session = WorkSessionID::random();
    const WorkTaskID task = WorkTaskID::random();
    const WorkerID worker = WorkerID::random();
    const QUuid item = QUuid::createUuid();
    const Date now = clock.now().addingSeconds(42);
    WorkSession whole;
    whole.id = session;
    const QString s = id(session.rawValue());
    const QString t = id(task.rawValue());
    struct Case {
        const char* name;
        std::function<QCoro::Task<QString>()> call;
        QString line;
        QString answer;
    };
    const QList<Case> cases{
        {"revokeStandingGrants", [&] { return done(host().revokeStandingGrants(session)); }, u"revokeSessionGrants " + s, {}},
        {"messagesDidChangePortability",
         [&] { return done(host().messagesDidChangePortability({item, QUuid::createUuid()}, false)); },
         u"applyMessagePortability 2 local"_s, {}},
        {"sharedContextDidChange", [&] { return done(host().sharedContextDidChange(whole)); },
         u"refreshSessionNotebooks " + s, {}},
        {"releaseWorkspace", [&] { return answered(host().releaseWorkspace(session, u"closed"_s)); },
         u"releaseWorkspaceLease " + s + u" closed", u"worktree kept"_s},
        {"removeWorker", [&] { return done(host().removeWorker(worker)); }, u"removeWorker " + id(worker.rawValue()), {}},
        {"moveSession", [&] { return done(host().moveSession(session, u"box-2"_s, now)); },
         u"moveSession " + s + u" box-2 " + at(now), {}},
        {"restyleDocument", [&] { return answered(host().restyleDocument(session, u"memo"_s, now)); },
         u"rerenderCaseDocument " + s + u" memo " + at(now), u"no such template"_s},
        {"syncTracker", [&] { return done(host().syncTracker(session)); }, u"syncTracker " + s, {}},
        {"attachItem", [&] { return done(host().attachItem(item, task, session, now)); },
         u"attachTossbinItem " + id(item) + u" " + t + u" " + s + u" " + at(now), {}},
        {"attachWorkflow", [&] { return done(host().attachWorkflow(u"triage"_s, u"https://x/y"_s, session, now)); },
         u"attachWorkflow triage https://x/y " + s + u" " + at(now), {}},
        {"bindJob", [&] { return done(host().bindJob(task, u"job-1"_s, u"c-9"_s, now)); },
         u"bindJob " + t + u" job-1 c-9 " + at(now), {}},
        {"handOverAuthority", [&] { return done(host().handOverAuthority(session, u"mac-2"_s, now)); },
         u"handOverAuthority " + s + u" mac-2 " + at(now), {}},
        {"runTask", [&] { return done(host().runTask(task, session, now)); }, u"runTask " + t + u" " + s + u" " + at(now), {}},
        {"planTask", [&] { return done(host().planTask(task, session, now)); }, u"planTask " + t + u" " + s + u" " + at(now), {}},
        {"handoffWorker",
         [&] { return done(host().handoffWorker(worker, u"codex"_s, {{u"OPENAI_API_KEY"_s, u"sk-x"_s}}, session, now)); },
         u"handoffWorker " + id(worker.rawValue()) + u" codex OPENAI_API_KEY " + s + u" " + at(now), {}},
        {"spawnMember",
         [&] { return flag(host().spawnMember({.role = {}, .name = u"tester"_s, .assignment = std::nullopt, .ordinal = 2, .brief = u"check"_s, .sessionID = session})); },
         u"spawnSquadMember tester #2 check " + s, u"true"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls->clear();
        EXPECT_EQ(runWithin(c.call()), c.answer);
        EXPECT_EQ(*calls, QStringList{c.line});
    }
}

TEST_F(CapabilityHostTest, PublishingStatusAndSessionFactsGoThroughTheRegistry)
{
    openStores();
    const Worker member = makeWorker(QStringLiteral("ada"));
    registry->upsertWorker(member);

    // Nothing changed, and the snapshot is still sent.
    runWithin(host().sessionsDidChange());
    EXPECT_EQ(broadcaster->snapshots.size(), 1);

    runWithin(host().showStatus(QStringLiteral("Moved the case")));
    EXPECT_EQ(runtime->statusMessage(), QStringLiteral("Moved the case"));
    runWithin(host().showStatus(QString()));
    EXPECT_EQ(runtime->statusMessage(), std::nullopt);

    WorkSession session;
    session.id = WorkSessionID::random();
    session.variables = {{QStringLiteral("branch"), QStringLiteral("main")}};
    runWithin(host().sessionVariablesDidChange(session));
    EXPECT_EQ(broadcaster->snapshots.size(), 1);
    session.workerIDs = {member.id, WorkerID::random()};
    runWithin(host().sessionVariablesDidChange(session));
    EXPECT_EQ(broadcaster->snapshots.size(), 2);
    EXPECT_EQ(registry->worker(member.id)->sessionFacts(), session.variables);
}

TEST_F(CapabilityHostTest, SessionFactsLeaveSecretLookingVariablesOnThisComputer)
{
    openStores();
    const Worker member = makeWorker(QStringLiteral("ada"));
    registry->upsertWorker(member);
    struct Row {
        QString name;
        QString value;
        bool secret;
    };
    const QList<Row> rows{
        {u"branch"_s, u"main"_s, false},
        {u"region"_s, u"eu-west-1"_s, false},
        {u"monthly_budget"_s, u"120"_s, false},
        {u"GITHUB_TOKEN"_s, u"not-a-real-one"_s, true},
        {u"refresh_token_hint"_s, u"x"_s, true},
        {u"client_secret"_s, u"x"_s, true},
        {u"OPENAI_API_KEY"_s, u"x"_s, true},
        {u"apikey"_s, u"x"_s, true},
        {u"db_password"_s, u"x"_s, true},
        {u"MYSQL_PASSWD"_s, u"x"_s, true},
        // A harmless name carrying a value redaction would take out.
        {u"note"_s, u"use ghp_abcdefghijklmnopqrstuvwxyz0123 for the push"_s, true},
        {u"origin"_s, u"https://ada:hunter22@example.com/repo.git"_s, true},
        {u"auth"_s, u"Bearer abcdefghijklmnopqrstuvwxyz012345"_s, true},
    };
    WorkSession session;
    session.id = WorkSessionID::random();
    session.workerIDs = {member.id};
    StringMap expected;
    for (const Row& row : rows) {
        session.variables.insert(row.name, row.value);
        if (!row.secret)
            expected.insert(row.name, row.value);
    }
    const StringMap variables = session.variables;
    runWithin(host().sessionVariablesDidChange(session));
    const StringMap facts = registry->worker(member.id)->sessionFacts();
    for (const Row& row : rows)
        EXPECT_EQ(facts.contains(row.name), !row.secret) << row.name.toStdString();
    EXPECT_EQ(facts, expected);
    // The case keeps every variable; only what travels as metadata is filtered.
    EXPECT_EQ(session.variables, variables);
    // Nothing secret left: the same facts again change nothing.
    EXPECT_FALSE(pushSessionFacts(session, *registry));
}

TEST_F(CapabilityHostTest, LogLinesCarryTheMessageWithCredentialsRedacted)
{
    const QString message = QStringLiteral("spawn: copied aws_secret_access_key=wJalrXUtnFEMI/K7MDENG to the box");
    const QString redacted = policy::CredentialRedactor::redact(message);
    ASSERT_NE(redacted, message);
    RuntimeLogCapture log;
    runWithin(host().log(message));
    runWithin(static_cast<tasks::SquadDispatch&>(host()).log(message));
    runWithin(host().logError(message));
    EXPECT_EQ(log.lines, (QStringList{u"info " + redacted, u"info " + redacted, u"critical " + redacted}));
}

TEST_F(CapabilityHostTest, SquadApprovalAsksTheUserOnlyWithALead)
{
    const WorkSessionID session = WorkSessionID::random();
    const QString s = id(session.rawValue());
    const Worker lead = makeWorker(QStringLiteral("lead"));
    struct Case {
        const char* name;
        bool hasLead;
        bool approve;
        tasks::SquadApproval expected;
        QStringList calls;
    };
    const QList<Case> cases{
        {"no lead", false, true, tasks::SquadApproval::declined, {u"squadLead " + s}},
        {"approved", true, true, tasks::SquadApproval::approved, {u"squadLead " + s, u"registerSquadApprovalWaiter " + s}},
        {"answered otherwise", true, false, tasks::SquadApproval::declined,
         {u"squadLead " + s, u"registerSquadApprovalWaiter " + s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls->clear();
        squads->requests.clear();
        squads->lead = c.hasLead ? std::optional<Worker>(lead) : std::nullopt;
        squads->approve = c.approve;
        EXPECT_EQ(runWithin(host().requireSquadApproval(QStringLiteral("Push"), QStringLiteral("git push"),
                                                        RiskLevel::critical, session)),
                  c.expected);
        EXPECT_EQ(*calls, c.calls);
        EXPECT_EQ(squads->requests.size(), c.hasLead ? 1 : 0);
    }
    const ApprovalRequest& request = squads->requests.at(0);
    EXPECT_FALSE(request.id.isNull());
    EXPECT_EQ(request.workerID, lead.id);
    EXPECT_EQ(request.taskID, std::nullopt);
    EXPECT_EQ(request.title, QStringLiteral("Push"));
    EXPECT_EQ(request.detail, QStringLiteral("git push"));
    EXPECT_EQ(request.risk, RiskLevel::critical);
    EXPECT_FALSE(request.requiresBiometrics);
    EXPECT_EQ(request.createdAt, clock.now());
    EXPECT_EQ(request.expiresAt, clock.now().addingSeconds(600));
    EXPECT_EQ(request.concern, std::nullopt);

    // No yes by the time the request has expired: the user was never heard from.
    squads->approve = false;
    squads->whileApprovalWaits = [this] { clock.advanceSeconds(CapabilityHost::kSquadApprovalLifetimeSeconds); };
    EXPECT_EQ(runWithin(host().requireSquadApproval(QStringLiteral("Push"), QStringLiteral("git push"),
                                                    RiskLevel::critical, session)),
              tasks::SquadApproval::timedOut);
    squads->approve = true;
    EXPECT_EQ(runWithin(host().requireSquadApproval(QStringLiteral("Push"), QStringLiteral("git push"),
                                                    RiskLevel::critical, session)),
              tasks::SquadApproval::approved)
        << "a yes counts even when it comes at the last moment";
}

TEST_F(CapabilityHostTest, TheExecutorRunsACommandAgainstTheRuntime)
{
    openStores();
    const WorkSession session = openSession();
    const std::shared_ptr<CapabilityHost> shared = runtime->capabilityHost();
    const sessioncommands::SessionCommandCapabilities provided = shared->capabilities();
    EXPECT_FALSE(provided.machines);
    const sessioncommands::SessionCommandExecutor executor(sessions, identity->id, shared, provided);
    calls->clear();
    const Date now = clock.now();
    runWithin(executor.execute(SessionCommand{session.id, SessionCommandAction::RestyleDocument{u"Memo"_s}}, now));
    // The owner's refusal reaches the status line unchanged, and the snapshot goes out.
    ASSERT_GE(calls->size(), 2);
    EXPECT_EQ(calls->at(0), u"rerenderCaseDocument " + id(session.id.rawValue()) + u" Memo " + at(now));
    EXPECT_TRUE(calls->at(1).startsWith(u"snapshot v"));
    EXPECT_EQ(runtime->statusMessage(), u"no such template"_s);
}

} // namespace
} // namespace quillmar::runtime::tests
