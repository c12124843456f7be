// Tagged sessions over a started runtime with real stores and its home in the test's own
// folder: the worker each session gets, the judgement of its hooks (quiet mode, the gate's own
// decisions, the phone path), its Stop, the idle sweep on the manual clock, the tag gateway's
// start with its discovery file and the application's quit; and the session commands.

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Gateways/TagInstall.h"
#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"

#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCore/SessionStore/SessionStore.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"

#include "QtPrinters.h"
#include "StartupFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using quillmar::tests::runWithin;
using gateways::ClaudeTagGateway;
using Source = ApprovalDecisionRecord::Source;

// Cancels nothing unless the task's job is listed; records each cancellation.
class FakeMacJobs final : public IMacJobs {
public:
    // QSet::remove reports whether the task was there, so each listing allows one cancellation: a
    // second call for the same task returns false and adds nothing to the record.
    bool cancelRunningMacJob(const WorkTaskID& task) override
    {
        if (!running.remove(task))
            return false;
        cancelled.append(task);
        return true;
    }
    QSet<WorkTaskID> running;
    QList<WorkTaskID> cancelled;
};

// Each test builds one of these on its stack. A test calls startHub() for a fully started runtime,
// or composes the hub itself when it has to act before the start-up runs. Most helpers reach
// through hub, so they need one of the two to have happened first.
struct TagFixture : StartupFixture {
    QString home = folder.filePath(u"home"_s);
    // Shared with the environment, so a test can list running jobs and read the cancellations
    // through this pointer while the runtime uses the same object.
    std::shared_ptr<FakeMacJobs> jobs = std::make_shared<FakeMacJobs>();
    // Null until a test composes it; the accessors below dereference it without a check.
    std::unique_ptr<CompanionRuntime> hub;

    // The adjustment is stored as a callback that captures this, so it must be set before
    // composeStartup() and the fixture must not move afterwards. The home folder is made first
    // because the environment points the tag hooks at it.
    TagFixture()
    {
        QDir().mkpath(home);
        adjustEnvironment = [this](Environment& environment) {
            environment.tagHome = home;
            environment.macJobs = jobs;
            // The real approval steps, ending with the tag gateway's start.
            environment.startup.owners.approvals = nullptr;
        };
    }
    // The body runs before any member is destroyed, so the hub is still whole during the shutdown.
    // The guard covers a test that ended before composing a hub and one that composed it without
    // opening the registry; neither has a started runtime to shut down.
    ~TagFixture()
    {
        if (hub && hub->stores().registry())
            runWithin(hub->startup().shutDown());
    }

    // Call it inside ASSERT_TRUE: the lines after it in each test use the runtime's stores, which
    // a failed start may not have opened.
    bool startHub()
    {
        hub = composeStartup();
        return startAndSettle(*hub);
    }
    GatewayService& tags() const { return hub->gateways(); }
    ApprovalService& approvals() const { return hub->approvals(); }
    // Needs a started hub, since the store pointer is dereferenced directly.
    const eventstore::EventStore& store() const { return *hub->stores().store(); }

    // Builds a hook as the gateway would hand it over, without HTTP. The command goes into the
    // title, the detail and policyInput, so a test can compare the policy text with what it passed
    // in. With the defaults, repeated calls belong to one session, s1, in one folder.
    [[nodiscard]] static ClaudeTagGateway::TagHookRequest hook(const QString& command, const QString& session = u"s1"_s,
                                                               const QString& cwd = u"/work/app"_s)
    {
        ClaudeTagGateway::TagHookRequest hook;
        // A fresh id for each hook lets a test find its own decision row or pending request among
        // those left by earlier hooks.
        hook.request.id = QUuid::createUuid();
        hook.request.title = u"Bash: "_s + command;
        hook.request.detail = command;
        hook.request.risk = RiskLevel::caution;
        // A fixed time, independent of the fixture's clock, so that expiries measured from it come
        // out as exact numbers.
        hook.request.createdAt = Date::fromUnixSeconds(1'800'000'000);
        hook.sessionKey = session;
        hook.cwd = cwd;
        hook.projectName = QFileInfo(cwd).fileName();
        hook.toolName = u"Bash"_s;
        hook.policyInput = command;
        hook.tool = u"claude"_s;
        return hook;
    }
    void judge(const ClaudeTagGateway::TagHookRequest& request) const { runWithin(tags().handleTagHook(request)); }

    // The audit and finished-task lines of the store, oldest first.
    [[nodiscard]] QStringList eventLines() const
    {
        // Reads at most the 300 latest events. Tests that remember the size of this list and later
        // look past it depend on the store staying below that limit; beyond it old lines would
        // drop out and the offsets would shift.
        QList<WorkerEvent> events = runWithin(store().recentEvents(300));
        // Tests take constLast() as the newest line and mid(n) as what was added since, so the
        // order must follow the ordinal whatever order the store returns.
        std::sort(events.begin(), events.end(), [](const WorkerEvent& a, const WorkerEvent& b) { return a.ordinal < b.ordinal; });
        QStringList lines;
        for (const WorkerEvent& event : std::as_const(events)) {
            if (const auto* unknown = event.kind.as<WorkerEventKind::Unknown>())
                lines.append(unknown->label);
            else if (const auto* finished = event.kind.as<WorkerEventKind::FinishedTask>())
                lines.append(u"finished: "_s + finished->summary.value_or(u"-"_s));
        }
        return lines;
    }
    [[nodiscard]] QList<ApprovalDecisionRecord> decisions() const { return runWithin(store().approvalDecisions(100)); }
    // Puts the new rule ahead of those already in the policy and keeps the policy's version. After
    // adding "^cat secrets" and then "^head notes" the list holds head, cat. A later clearRules()
    // drops them all, so tests clear first and add afterwards.
    void addRule(const QString& pattern, PolicyVerdict verdict) const
    {
        PolicyRule rule;
        rule.id = QUuid::createUuid();
        rule.label = u"rule "_s + pattern;
        rule.matcher.commandRegex = pattern;
        rule.verdict = verdict;
        QList<PolicyRule> rules{rule};
        rules.append(approvals().policy().rules());
        approvals().setPolicy(policy::PolicyEngine(rules, approvals().policy().version()));
    }
    // Only the gate's own ladder and the rules a test adds decide (the start-up loaded the
    // starter policy.md).
    void clearRules() const { approvals().setPolicy(policy::PolicyEngine({}, approvals().policy().version())); }
    // The path comes from TagInstall, the same helper the tests use to prepare the folder, so both
    // sides agree on where the file lies.
    [[nodiscard]] QString discoveryFile() const { return TagInstall::tagFolder(home) + u"/gateway.json"_s; }
};

TEST(TagSessions, AHookBeforeTheRegistryGetsTheStartUpDenialOnly)
{
    TagFixture f;
    // Composed but not started: the gateway is opened by hand on the next line, so it listens
    // while there is no registry to file a worker in.
    f.hub = f.composeStartup();
    runWithin(f.tags().startTagGateway());
    ASSERT_TRUE(f.tags().tagGateway() && f.tags().tagGateway()->isListening());
    const quint16 port = *f.tags().tagGateway()->port();
    const QByteArray body = R"({"session_id":"s1","cwd":"/work/app","tool_name":"Bash","tool_input":{"command":"ls"}})";
    // Written out as raw bytes to go through the real listener and its token check. Content-Length
    // is taken from the body's byte count, and "Connection: close" asks the server to end the
    // connection after its answer.
    const QByteArray request = "POST /v1/hook HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nx-quillmar-token: "
                               + f.tags().tagGatewayToken().toUtf8() + "\r\nContent-Length: " + QByteArray::number(body.size())
                               + "\r\nConnection: close\r\n\r\n" + body;
    const quillmar::testing::RawExchange answer = quillmar::testing::exchangeRaw(port, request);
    // The refusal travels in the body of a successful answer; the HTTP status says only that the
    // hook was served.
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.json.value(u"decision"_s).toString(), u"deny"_s) << answer.received.constData();
    EXPECT_EQ(answer.json.value(u"reason"_s).toString(), GatewayService::kStartingUpText) << answer.received.constData();
    // The early denial must leave no trace, so the session's first hook after the start-up still
    // meets a clean slate: no worker and no gate state.
    EXPECT_TRUE(f.tags().tagWorkers().isEmpty());
    EXPECT_TRUE(f.tags().tagPolicyGate().sessions().isEmpty());
}

// Runs five hooks through one session and checks, for each, either the local decision row or the
// card sent to the phone, never both.
TEST(TagSessions, TheGateQuietModeAndThePhonePathDecideAHook)
{
    TagFixture f;
    ASSERT_TRUE(f.startHub());
    // Has to come before the two addRule calls, which it would otherwise wipe out.
    f.clearRules();
    f.addRule(u"^cat secrets"_s, PolicyVerdict::askWithBiometrics);
    f.addRule(u"^head notes"_s, PolicyVerdict::ask);
    struct Case {
        const char* name;
        QString command;
        bool quiet;
        // "approve" / "reject" recorded locally, or empty for the phone.
        QString recorded;
        QString label;
        bool biometrics = false;
        // A local decision made by one of the engine's own rules rather than the class ladder.
        bool byRule = false;
    };
    // The labels stop at " v" because the policy's version follows, and they are compared as
    // prefixes. "head notes.txt" matches an ask rule, yet quiet mode approves it as a read; "cat
    // secrets.txt" is a read too, but its biometric rule still sends it to the phone. "touch x" is
    // of the execute class, which quiet mode does not settle. "rm -rf /" is rejected even with
    // quiet mode on and no matching rule added by the test.
    const Case cases[] = {
        {"read auto-approved", u"ls -la"_s, false, u"approve"_s, u"auto-approved (read) by policy v"_s},
        {"quiet read asked", u"head notes.txt"_s, true, u"approve"_s, u"quiet mode: read class resolved locally"_s},
        {"quiet read that needs Face ID", u"cat secrets.txt"_s, true, {}, u"asked (biometrics) (read) by policy v"_s, true},
        {"quiet execute", u"touch x"_s, true, {}, u"asked (execute) by policy v"_s},
        {"quiet destructive rejected", u"rm -rf /"_s, true, u"reject"_s, u"auto-rejected (destructive) by policy v"_s, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClaudeTagGateway::TagHookRequest hook = TagFixture::hook(c.command);
        hook.quiet = c.quiet;
        // The broadcaster keeps its requests across the cases, so each case compares against the
        // count from just before its hook: one more for the phone, unchanged for a local decision.
        const qsizetype asked = f.broadcaster->approvalRequests.size();
        f.judge(hook);
        const WorkerID worker = f.tags().tagWorkers().value(u"s1"_s);
        ASSERT_FALSE(worker.isNull());
        EXPECT_TRUE(f.eventLines().constLast().startsWith(c.label)) << f.eventLines().constLast().toStdString();
        const QList<ApprovalDecisionRecord> decided = f.decisions();
        // Looked up by request id, since the rows of earlier cases are still in the store.
        const auto row = std::find_if(decided.cbegin(), decided.cend(),
                                      [&](const ApprovalDecisionRecord& r) { return r.requestID == hook.request.id; });
        if (c.recorded.isEmpty()) {
            // While the phone has not answered there is no decision, and so no row.
            EXPECT_EQ(row, decided.cend());
            ASSERT_EQ(f.broadcaster->approvalRequests.size(), asked + 1);
            const ApprovalRequest& sent = f.broadcaster->approvalRequests.constLast();
            EXPECT_EQ(sent.workerID, worker);
            EXPECT_EQ(sent.requiresBiometrics, c.biometrics);
            // The hook's asked call passes the safety review too; with no provider set up, its
            // card says the review did not run.
            EXPECT_EQ(sent.concern, std::optional<QString>(ApprovalService::kSafetyReviewOff.toString()));
            EXPECT_TRUE(f.approvals().pendingApprovalIndex().contains(hook.request.id));
            const std::optional<policy::ApprovalActionMaterial> material = f.approvals().materialOf(hook.request.id);
            // Fatal, because the next line dereferences the optional; the same holds for the
            // iterator check in the other branch.
            ASSERT_TRUE(material);
            EXPECT_EQ(material->policyText, c.command);
        } else {
            ASSERT_NE(row, decided.cend());
            EXPECT_EQ(row->verdict, c.recorded);
            EXPECT_EQ(row->source, Source::policyAuto);
            EXPECT_EQ(row->decidedBy, f.identity->id.description());
            EXPECT_EQ(row->workerID, worker.description());
            // Tells a decision by rule from one by class: in this table only the rm case carries a
            // rule id.
            EXPECT_EQ(row->matchedRuleID.has_value(), c.byRule);
            EXPECT_EQ(f.broadcaster->approvalRequests.size(), asked);
        }
    }
    // Five hooks with the key s1 must have shared one worker.
    EXPECT_EQ(f.tags().tagWorkers().size(), 1);
    EXPECT_TRUE(runWithin(f.store().verifyChain()).isIntact());
}

// A held hook's worker reads as waiting on the user, also while its agent's stream tells of
// the held call, and the decision lets it go, whichever it is; a late word of the request
// does not hold it again.
TEST(TagSessions, AHeldHooksWorkerWaitsOnTheUserUntilTheDecision)
{
    TagFixture f;
    ASSERT_TRUE(f.startHub());
    // With no rules left, "touch made.txt" falls to the class ladder, which asks for an execute,
    // so the hook is held.
    f.clearRules();
    const std::shared_ptr<registry::WorkerRegistry> registry = f.hub->stores().registry();
    // Both verdicts run on the same session and worker. The first pass ends by folding an idle
    // event, so the second shows an idle worker going back to waiting when a new hook is held.
    for (const ApprovalDecision::Verdict verdict : {ApprovalDecision::Verdict::approve, ApprovalDecision::Verdict::reject}) {
        SCOPED_TRACE(rawValue(verdict).toStdString());
        const ClaudeTagGateway::TagHookRequest hook = TagFixture::hook(u"touch made.txt"_s);
        f.judge(hook);
        ASSERT_TRUE(f.approvals().pendingApprovalIndex().contains(hook.request.id));
        const WorkerID worker = f.tags().tagWorkers().value(u"s1"_s);
        // Takes a new snapshot at each call, so it sees every fold. A worker that is not listed
        // gives an empty optional, which fails the comparison instead of dereferencing the end
        // iterator.
        const auto status = [&] {
            const QList<Worker> workers = registry->snapshot().workers;
            const auto found = std::find_if(workers.cbegin(), workers.cend(), [&](const Worker& w) { return w.id == worker; });
            return found == workers.cend() ? std::optional<WorkerStatus>() : std::optional(found->status);
        };
        // Stores an event for the worker and returns once the registry has taken it in; without
        // that wait a status check could pass on the state from before the event. A failed ASSERT
        // here leaves the lambda, not the test.
        const auto folded = [&](WorkerEventKind kind) {
            const std::optional<WorkerEvent> stored =
                runWithin(f.hub->stores().publishNew(worker, std::move(kind), Date::fromUnixSeconds(1'800'000'001)));
            ASSERT_TRUE(stored);
            const std::uint64_t before = registry->snapshotVersion();
            // The intake folds it on the main thread; a fold of an event always moves the version.
            ASSERT_TRUE(QTest::qWaitFor([&] { return registry->snapshotVersion() != before; }, 5000));
        };
        EXPECT_EQ(status(), WorkerStatus::waitingApproval);
        // A tool event would normally read as the agent working; while the call is held it must
        // not hide that the user's answer is awaited.
        folded(WorkerEventKind::toolInvoked(u"toolu_1"_s, u"Bash"_s));
        EXPECT_EQ(status(), WorkerStatus::waitingApproval);

        ApprovalDecision decision;
        decision.requestID = hook.request.id;
        decision.verdict = verdict;
        decision.decidedBy = f.identity->id;
        decision.decidedAt = Date::fromUnixSeconds(1'800'000'002);
        // Recorded as made on the Mac, so no phone is needed for the release. The status is read
        // straight afterwards, without a fold, so the decision itself has to move the worker.
        runWithin(f.approvals().applyApprovalDecision(decision, Source::macLocal, std::nullopt));
        EXPECT_FALSE(f.approvals().pendingApprovalIndex().contains(hook.request.id));
        EXPECT_EQ(status(), WorkerStatus::working);
        // The request's own event arriving after the decision: it names an id that is no longer
        // pending, so the worker must stay at work.
        folded(WorkerEventKind::needsApproval(hook.request.id));
        EXPECT_EQ(status(), WorkerStatus::working);
        // Shows that ordinary events still move the status, so the unchanged readings above do not
        // come from folds having no effect.
        folded(WorkerEventKind::idle());
        EXPECT_EQ(status(), WorkerStatus::idle);
    }
}

// Goes over HTTP because the point is what the hook is told. An approval that could not be written
// down must reach the agent as a denial, whichever of the two tables refused the write.
TEST(TagSessions, AHookIsAllowedOnlyOnceItsRowAndAuditEventAreWritten)
{
    TagFixture f;
    ASSERT_TRUE(f.startHub());
    ASSERT_TRUE(f.tags().tagGateway() && f.tags().tagGateway()->isListening());
    const quint16 port = *f.tags().tagGateway()->port();
    // Sends a Bash hook of session s1 and returns the answer's JSON. Quiet mode is asked for by an
    // extra key in the payload, not by a header.
    const auto send = [&](const QString& command, bool quiet) {
        QJsonObject payload{{u"session_id"_s, u"s1"_s},
                            {u"cwd"_s, u"/work/app"_s},
                            {u"tool_name"_s, u"Bash"_s},
                            {u"tool_input"_s, QJsonObject{{u"command"_s, command}}}};
        if (quiet)
            payload.insert(u"_quillmarMode"_s, u"quiet"_s);
        // Serialised before the request is put together, since Content-Length needs the size of
        // exactly these bytes.
        const QByteArray body = QJsonDocument(payload).toJson(QJsonDocument::Compact);
        const QByteArray request = "POST /v1/hook HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                   "x-quillmar-token: " + f.tags().tagGatewayToken().toUtf8() + "\r\nContent-Length: "
                                   + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        return quillmar::testing::exchangeRaw(port, request).json;
    };
    f.clearRules();
    f.addRule(u"^head notes"_s, PolicyVerdict::ask);
    // The session's worker, filed while the books take everything.
    EXPECT_EQ(send(u"ls"_s, false).value(u"decision"_s).toString(), u"allow"_s);

    struct Case {
        const char* name;
        QString table;
        QString command;
        bool quiet;
    };
    const Case cases[] = {
        {"the gate's approval, its row refused", u"approval_decisions"_s, u"ls -la"_s, false},
        {"the gate's approval, its audit event refused", u"events"_s, u"ls -la"_s, false},
        {"quiet mode's, its row refused", u"approval_decisions"_s, u"head notes.txt"_s, true},
        {"quiet mode's, its audit event refused", u"events"_s, u"head notes.txt"_s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Marks where this case's audit lines begin; mid() below cuts off those of the start-up
        // and of earlier cases.
        const qsizetype lines = f.eventLines().size();
        // The gateway makes the request ids for hooks sent over HTTP, so the test cannot know
        // them. New rows are told apart as those whose id was not here before the case.
        QSet<QUuid> before;
        for (const ApprovalDecisionRecord& row : f.decisions())
            before.insert(row.requestID);
        // One capture for each case, so the count of one below cannot include a denial logged by
        // another.
        RuntimeLogCapture log;
        QJsonObject answer;
        {
            // Inserts into the named table are refused while this object lives. The block keeps
            // that to the two sends; after it, the next case and the final check can write again.
            const RefusedInserts refused(f.eventStoreFile(), c.table);
            answer = send(c.command, c.quiet);
            // A rejection is still answered with the gate's own reason.
            EXPECT_EQ(send(u"rm -rf /"_s, false).value(u"decision"_s).toString(), u"deny"_s);
        }
        EXPECT_EQ(answer.value(u"decision"_s).toString(), u"deny"_s);
        EXPECT_EQ(answer.value(u"reason"_s).toString(), GatewayService::kUnrecordedApprovalText);
        // Exactly one, although two hooks were sent: the rejection needs no recorded approval and
        // so must not log this line.
        EXPECT_EQ(log.lines.filter(u"was denied: its approval could not be recorded"_s).size(), 1)
            << log.lines.join(u'\n').toStdString();
        // No row says approve; where the audit event was refused, the approval's row says the
        // denial the hook was told (a rejection's row follows its answer and may come later).
        QStringList added;
        for (const ApprovalDecisionRecord& row : f.decisions()) {
            if (!before.contains(row.requestID))
                added.append(row.verdict);
        }
        EXPECT_FALSE(added.contains(u"approve"_s)) << added.join(u' ').toStdString();
        // At least one and not exactly one: the rm rejection's row may already be there beside the
        // reversed approval's.
        if (c.table == u"events"_s) {
            EXPECT_GE(added.count(u"reject"_s), 1);
        }
        // An approval's event that went in without its row is followed by the denial (the
        // rejection sent beside it may come between the two).
        const QStringList chained = f.eventLines().mid(lines);
        const auto approval = std::find_if(chained.cbegin(), chained.cend(), [](const QString& line) {
            return line.startsWith(u"auto-approved"_s) || line.startsWith(u"quiet mode"_s);
        });
        // With the events table refusing, no approval line can have been stored, so finding one
        // means that the row was what failed. The search then starts just past the approval, since
        // the correction has to come after it in the chain.
        if (approval != chained.cend()) {
            EXPECT_EQ(c.table, u"approval_decisions"_s);
            EXPECT_NE(std::find(approval + 1, chained.cend(), ApprovalService::kUnrecordedApprovalLabel), chained.cend())
                << chained.join(u'\n').toStdString();
        }
    }
    // The same command is allowed once both tables accept inserts, so the denials left nothing
    // behind in the gate. The chain must also have no gap where an event was refused.
    EXPECT_EQ(send(u"ls -la"_s, false).value(u"decision"_s).toString(), u"allow"_s);
    EXPECT_TRUE(runWithin(f.store().verifyChain()).isIntact());
}

// A missing, zero or negative setting falls back to 3600 seconds; a positive one is used as it is.
// An expiry the request already carries wins over the setting: with 120 set and 45 carried, the
// pending request still expires 45 seconds after its creation.
TEST(TagSessions, ThePhonePathKeepsAnExpiryOrGivesTheTTL)
{
    struct Case {
        const char* name;
        std::optional<double> setting;
        std::optional<double> given;
        double expected;
    };
    const Case cases[] = {
        {"unset", std::nullopt, std::nullopt, 3600}, {"zero", 0.0, std::nullopt, 3600},
        {"negative", -5.0, std::nullopt, 3600},      {"set", 120.0, std::nullopt, 120},
        {"carried", 120.0, 45.0, 45},
    };
    TagFixture f;
    ASSERT_TRUE(f.startHub());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one defaults store, so a case without a setting removes the key instead
        // of relying on being the first to run.
        if (c.setting)
            f.defaults->setDouble(GatewayService::kApprovalTTLKey.toString(), *c.setting);
        else
            f.defaults->remove(GatewayService::kApprovalTTLKey.toString());
        ClaudeTagGateway::TagHookRequest hook = TagFixture::hook(u"touch x"_s);
        if (c.given)
            hook.request.expiresAt = hook.request.createdAt.addingSeconds(*c.given);
        f.judge(hook);
        // value() gives a default request when the id is not pending, so the check on expiresAt
        // also catches a hook that was not held.
        const ApprovalRequest pending = f.approvals().pendingApprovalIndex().value(hook.request.id);
        ASSERT_TRUE(pending.expiresAt);
        EXPECT_EQ(pending.expiresAt->secondsSince(hook.request.createdAt), c.expected);
    }
}

// The first hook files a worker for s1; then the same folder is claimed for another worker, and
// the next hook of s1 has to go to that one.
TEST(TagSessions, AFolderTheCompanionStartedBeatsTheSessionKey)
{
    TagFixture f;
    ASSERT_TRUE(f.startHub());
    f.judge(TagFixture::hook(u"ls"_s));
    const WorkerID session = f.tags().tagWorkers().value(u"s1"_s);
    // A random id that no registry knows: the folder's claim is enough for the hook to be given to
    // it.
    const WorkerID launched = WorkerID::random();
    f.tags().setTagLaunchedWorker(u"/work/app"_s, launched);
    // A command that has to be asked about, because the pending request is where the test reads
    // which worker the hook went to.
    const ClaudeTagGateway::TagHookRequest next = TagFixture::hook(u"touch x"_s);
    f.judge(next);
    EXPECT_EQ(f.approvals().pendingApprovalIndex().value(next.request.id).workerID, launched);
    EXPECT_NE(session, launched);

    // Its Stop only forgets the gate's state: the worker's own supervision follows it.
    const qsizetype lines = f.eventLines().size();
    runWithin(f.tags().handleTagStop({u"s1"_s, u"/work/app"_s, u"app"_s, u"Done"_s, u"claude"_s}));
    // No line was added, so this path neither records a finish nor writes an audit event.
    EXPECT_EQ(f.eventLines().size(), lines);
    EXPECT_FALSE(f.tags().tagPolicyGate().sessions().contains(u"s1"_s));
}

TEST(TagSessions, AStopFinishesTheSessionsWorkerCreatingItWhenUnknown)
{
    TagFixture f;
    ASSERT_TRUE(f.startHub());
    f.judge(TagFixture::hook(u"ls"_s));
    // Confirms that the hook did create gate state; otherwise its absence after the Stop would
    // prove nothing.
    ASSERT_TRUE(f.tags().tagPolicyGate().sessions().contains(u"s1"_s));
    runWithin(f.tags().handleTagStop({u"s1"_s, u"/work/app"_s, u"app"_s, u"Wrote the file."_s, u"claude"_s}));
    EXPECT_FALSE(f.tags().tagPolicyGate().sessions().contains(u"s1"_s));
    // A session seen for the first time through its Stop, and with no closing message: it gets a
    // worker, and its summary falls back to "Session finished".
    runWithin(f.tags().handleTagStop({u"s2"_s, u"/work/other"_s, u"other"_s, std::nullopt, u"codex"_s}));
    const QStringList lines = f.eventLines();
    ASSERT_GE(lines.size(), 2);
    // Compares the last two lines in ordinal order, so anything the start-up or the first hook
    // wrote before them does not matter.
    EXPECT_EQ(lines.mid(lines.size() - 2), (QStringList{u"finished: Wrote the file."_s, u"finished: Session finished"_s}));
    EXPECT_EQ(f.tags().tagWorkers().size(), 2);
    EXPECT_TRUE(f.hub->fleet().directory().contains(f.tags().tagWorkers().value(u"s2"_s)));
}

TEST(TagSessions, EachSessionGetsOneWorkerFiledAndListed)
{
    TagFixture f;
    ASSERT_TRUE(f.startHub());
    GatewayService& tags = f.tags();
    // Two hooks of a new session back to back: the second takes the worker being filed.
    auto first = tags.tagWorkerID(u"a"_s, u"/one/app"_s, u"app"_s, u"claude"_s);
    // Called before either result is awaited. Running the first to its end at this point would
    // turn the second into a plain lookup and leave the overlap untested.
    auto second = tags.tagWorkerID(u"a"_s, u"/one/app"_s, u"app"_s, u"claude"_s);
    const WorkerID one = runWithin(std::move(first)).value();
    EXPECT_EQ(runWithin(std::move(second)), one);
    // An adoption left in the pending list would make later hooks of the session wait on a filing
    // that is already over.
    EXPECT_TRUE(tags.pendingTagAdoptions().isEmpty());
    EXPECT_TRUE(tags.tagWorkerLastSeen().contains(one));

    // Another folder of the same name while the first worker is listed; a Codex session.
    const WorkerID two = runWithin(tags.tagWorkerID(u"b"_s, u"/two/app"_s, u"app"_s, u"codex"_s)).value();
    const registry::WorkerRegistry& registry = *f.hub->stores().registry();
    const std::optional<Worker> first_ = (registry.worker(one));
    const std::optional<Worker> second_ = (registry.worker(two));
    ASSERT_TRUE(first_ && second_);
    EXPECT_EQ(first_->name, u"app"_s);
    // The name comes from the folder's last part, and the first "app" is still listed, so the
    // second gets a number.
    EXPECT_EQ(second_->name, u"app 2"_s);
    EXPECT_EQ(first_->runtime, u"Claude Code (tagged)"_s);
    EXPECT_EQ(second_->runtime, u"Codex (tagged)"_s);
    // The provider is the same for both kinds of session; the runtime text is what tells the Codex
    // one apart.
    EXPECT_EQ(second_->provider, AgentProvider::claudeCode);
    EXPECT_EQ(second_->role, u"Tagged session"_s);
    EXPECT_EQ(second_->avatarSymbol, u"sparkle"_s);
    EXPECT_TRUE(second_->isAdopted());
    EXPECT_EQ(second_->machineID, QUuid::fromString(u"00000000-0000-4000-8000-0000000000aa"_s));
    // A name held back while its worker is being filed must be given up afterwards, or it would
    // stay blocked for later sessions.
    EXPECT_TRUE(f.hub->fleet().reservedWorkerNames().isEmpty());
    // Filed into a case of its own, named as the session's folder.
    const QList<WorkSession> cases = f.hub->fleet().workSessions();
    EXPECT_TRUE(std::any_of(cases.cbegin(), cases.cend(), [&](const WorkSession& s) { return s.workerIDs.contains(two); }));

    // A worker removed from the directory is replaced on the session's next contact.
    FleetService::RegistryChange removal = [one](registry::WorkerRegistry& r) {
        r.removeWorker(one);
        return true;
    };
    // Removes the worker through the fleet service, while the gateway had been serving session "a"
    // with it. The next contact must notice that the id is gone from the registry instead of
    // handing it out again.
    runWithin(f.hub->fleet().updateRegistry(false, std::move(removal)));
    const WorkerID again = runWithin(tags.tagWorkerID(u"a"_s, u"/one/app"_s, u"app"_s, u"claude"_s)).value();
    EXPECT_NE(again, one);
    EXPECT_EQ(tags.tagWorkers().value(u"a"_s), again);
}

// Filing has a burst of five and then about one new session a second, measured on the manual
// clock. That clock stands still during a flood, so how long the real requests take does not
// change the counts.
TEST(TagSessions, NewSessionsAreFiledAtABoundedRate)
{
    TagFixture f;
    ASSERT_TRUE(f.startHub());
    f.clearRules();
    GatewayService& tags = f.tags();
    ASSERT_TRUE(tags.tagGateway() && tags.tagGateway()->port());
    const quint16 port = *tags.tagGateway()->port();
    const QByteArray token = tags.tagGatewayToken().toUtf8();
    const auto post = [&](const QByteArray& path, const QJsonObject& payload) {
        const QByteArray body = QJsonDocument(payload).toJson(QJsonDocument::Compact);
        return quillmar::testing::exchangeRaw(port, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                                        "application/json\r\nx-quillmar-token: " + token
                                                        + "\r\nContent-Length: " + QByteArray::number(body.size())
                                                        + "\r\nConnection: close\r\n\r\n" + body);
    };
    // A Stop needs just the session and its folder; a hook adds the tool fields. Each session gets
    // a folder of its own, so none is matched by folder to another.
    const auto payload = [](const QString& session, bool hook) {
        QJsonObject object{{u"session_id"_s, session}, {u"cwd"_s, QString(u"/work/"_s + session)}};
        if (hook) {
            object.insert(u"tool_name"_s, u"Bash"_s);
            object.insert(u"tool_input"_s, QJsonObject{{u"command"_s, u"ls"_s}});
        }
        return object;
    };
    // Shared by the floods and the single hook, so each call invents a session not seen before.
    // The first flood uses flood-1 to flood-40, and the hook after it flood-41.
    int invented = 0;
    // Stops of sessions never heard of, each answered as always; true when all were.
    const auto flood = [&](int count) {
        bool answered = true;
        for (int i = 0; i < count; ++i) {
            const quillmar::testing::RawExchange answer = post("/v1/stop", payload(u"flood-"_s + QString::number(++invented), false));
            answered = answered && answer.status == 200 && answer.json == QJsonObject{{u"ok"_s, true}};
        }
        // The Stops are taken up by the loop after their answer; the filed ones end listed.
        QTest::qWait(50);
        // An empty pending list alone is not enough, as it is also empty before the loop has taken
        // up the first Stop; the short wait comes first for that reason.
        return answered && QTest::qWaitFor([&] { return tags.pendingTagAdoptions().isEmpty(); }, 5000);
    };
    const auto hookOfANewSession = [&] {
        return post("/v1/hook", payload(u"flood-"_s + QString::number(++invented), true));
    };
    const auto refusals = [](const RuntimeLogCapture& log) {
        return log.lines.filter(u"new sessions arrive faster"_s).size();
    };
    // The start-up may have made cases of its own, so the checks count from here.
    const qsizetype cases = f.hub->fleet().workSessions().size();
    RuntimeLogCapture log;

    // A burst's worth is filed, each session a worker and a case; the rest are only answered.
    ASSERT_TRUE(flood(40));
    // Five of the forty are filed and thirty-five dropped, yet each of the forty got its usual
    // answer.
    EXPECT_EQ(tags.tagWorkers().size(), 5);
    EXPECT_EQ(f.hub->fleet().workSessions().size(), cases + 5);
    // Each filed session's end is recorded after its filing.
    (void)QTest::qWaitFor([&] { return f.eventLines().count(u"finished: Session finished"_s) >= 5; }, 5000);
    // The wait before it stops at five or more; this line then rejects a sixth finish and shows
    // the real count on failure.
    EXPECT_EQ(f.eventLines().count(u"finished: Session finished"_s), 5);
    // Unlike a Stop, a hook has to be given a decision, so a new session beyond the limit is
    // denied with a reason of its own.
    const quillmar::testing::RawExchange denied = hookOfANewSession();
    EXPECT_EQ(denied.json.value(u"decision"_s).toString(), u"deny"_s) << denied.received.constData();
    EXPECT_EQ(denied.json.value(u"reason"_s).toString(), GatewayService::kFilingBusyText);
    EXPECT_EQ(tags.tagWorkers().size(), 5);
    // A session already filed is served as before.
    const quillmar::testing::RawExchange known = post("/v1/hook", payload(u"flood-1"_s, true));
    EXPECT_EQ(known.json.value(u"decision"_s).toString(), u"allow"_s) << known.received.constData();
    // Thirty-five Stops and one hook were turned away, and together they gave one log line.
    EXPECT_EQ(refusals(log), 1);

    // About one a second after that; a clock set back gives no room.
    f.clock.advanceSeconds(1.2);
    ASSERT_TRUE(flood(3));
    // The 1.2 seconds make room for one more, so one of the three is filed: 5 becomes 6.
    EXPECT_EQ(tags.tagWorkers().size(), 6);
    f.clock.advanceSeconds(-30);
    ASSERT_TRUE(flood(3));
    EXPECT_EQ(tags.tagWorkers().size(), 6);
    // Room is counted from the set-back time on: 2.1 seconds allow two more, and 6 becomes 8. Had
    // the filing waited for the clock to pass its earlier reading, nothing would have been filed
    // here.
    f.clock.advanceSeconds(2.1);
    ASSERT_TRUE(flood(3));
    EXPECT_EQ(tags.tagWorkers().size(), 8);
    EXPECT_EQ(refusals(log), 1);

    // Once the bucket has filled again a new burst is filed, and its overflow logged anew.
    f.clock.advanceSeconds(60);
    ASSERT_TRUE(flood(7));
    // Sixty seconds give room for five, not sixty, as the burst is capped: 8 becomes 13 and two of
    // the seven are dropped. That overflow brings the second log line.
    EXPECT_EQ(tags.tagWorkers().size(), 13);
    EXPECT_EQ(f.hub->fleet().workSessions().size(), cases + 13);
    EXPECT_EQ(refusals(log), 2);
}

TEST(TagSessions, TheIdleSweepEndsSilentSessionsWithoutWaitingApprovals)
{
    TagFixture f;
    ASSERT_TRUE(f.startHub());
    GatewayService& tags = f.tags();
    const Date start = f.clock.now();
    // Files a session as last seen the given number of minutes before start, then puts the clock
    // back. The four sessions made this way stay within the burst of five that the gateway files
    // without time passing.
    auto seenAgo = [&](const QString& key, double minutes) {
        f.clock.set(start.addingSeconds(-minutes * 60));
        const WorkerID id = runWithin(tags.tagWorkerID(key, u"/w/"_s + key, key, u"claude"_s)).value();
        f.clock.set(start);
        return id;
    };
    const WorkerID recent = seenAgo(u"recent"_s, 29);
    const WorkerID old = seenAgo(u"old"_s, 31);
    // Exactly at the limit of 30 minutes, which still counts as alive; the one at 31 is ended.
    const WorkerID atCutoff = seenAgo(u"cutoff"_s, 30);
    const WorkerID waiting = seenAgo(u"waiting"_s, 300);
    // Turned back again for the hook, so that its contact does not make the session look recent.
    // What keeps this one from being ended is the waiting approval.
    f.clock.set(start.addingSeconds(-300 * 60));
    ClaudeTagGateway::TagHookRequest held = TagFixture::hook(u"touch x"_s, u"waiting"_s, u"/w/waiting"_s);
    f.judge(held);
    f.clock.set(start);
    const qsizetype snapshots = f.broadcaster->snapshots.size();
    runWithin(tags.sweepIdleTagSessions());
    EXPECT_EQ(f.broadcaster->snapshots.size(), snapshots + 1);
    // Sorted so that the comparison does not rest on the order in which the container gives its
    // keys.
    QStringList kept = tags.tagWorkers().keys();
    kept.sort();
    EXPECT_EQ(kept, (QStringList{u"cutoff"_s, u"recent"_s, u"waiting"_s}));
    const registry::WorkerRegistry& registry = *f.hub->stores().registry();
    EXPECT_FALSE((registry.worker(old)));
    EXPECT_TRUE((registry.worker(recent)));
    EXPECT_TRUE((registry.worker(atCutoff)));
    EXPECT_TRUE((registry.worker(waiting)));
    EXPECT_FALSE(tags.tagWorkerLastSeen().contains(old));
    EXPECT_EQ(f.eventLines().count(GatewayService::kIdleEndedLabel), 1);

    // A pass that ends nothing sends nothing.
    runWithin(tags.sweepIdleTagSessions());
    EXPECT_EQ(f.broadcaster->snapshots.size(), snapshots + 1);
    EXPECT_EQ(f.eventLines().count(GatewayService::kIdleEndedLabel), 1);
}

TEST(TagSessions, TheDiscoveryFileIsTheUsersAloneAndGoesAtQuit)
{
    TagFixture f;
    // An older file that others could read.
    QDir().mkpath(TagInstall::tagFolder(f.home));
    {
        // The block closes the file before its mode is changed and the runtime starts, so the old
        // content is fully on disk by then.
        QFile old(f.discoveryFile());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(R"({"port":1,"token":"old"})");
    }
    ::chmod(QFile::encodeName(f.discoveryFile()).constData(), 0644);
    // Composed here rather than through startHub(), because the status signal has to be connected
    // before the start-up sends the gateway's message.
    f.hub = f.composeStartup();
    QStringList messages;
    QObject::connect(&f.hub->status(), &StatusService::statusMessageChanged, &f.hub->status(),
                     [&] { messages.append(f.hub->status().statusMessage().value_or(QString())); });
    ASSERT_TRUE(f.startAndSettle(*f.hub));
    ASSERT_TRUE(f.tags().tagGateway());
    const quint16 port = *f.tags().tagGateway()->port();
    EXPECT_TRUE(messages.contains(u"Tag gateway on 127.0.0.1:"_s + QString::number(port))) << messages.join(u" | ").toStdString();
    EXPECT_FALSE(messages.contains(GatewayService::kDiscoveryFailedText));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(f.discoveryFile()).constData(), &info), 0);
    // The mask drops the file-type bits. The old file was 0644, so this shows that the mode is
    // tightened on a file that already exists, not just set on a new one.
    EXPECT_EQ(info.st_mode & 0777, 0600);
    QFile file(f.discoveryFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject discovery = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(discovery.value(u"port"_s).toInt(), port);
    EXPECT_EQ(discovery.value(u"token"_s).toString(), f.tags().tagGatewayToken());
    // The hooks were installed into the same home.
    EXPECT_TRUE(QFileInfo::exists(TagInstall::hooksFolder(f.home)));

    // A held hook is denied at quit, and the file goes.
    f.judge(TagFixture::hook(u"touch x"_s));
    // Fires the quit signal without ending the test's application. The direct connection runs the
    // handlers before this call returns, so the checks below see their result.
    QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);
    EXPECT_FALSE(QFileInfo::exists(f.discoveryFile()));
    EXPECT_FALSE(f.tags().tagGateway()->isListening());
}

TEST(TagSessions, ADiscoveryFolderThatIsALinkIsNotWrittenInto)
{
    TagFixture f;
    // A real folder outside the tag home; anything written through the link would show up here.
    const QString elsewhere = f.folder.filePath(u"elsewhere"_s);
    QDir().mkpath(elsewhere);
    QDir().mkpath(f.home + u"/.claude"_s);
    // The first argument is the target and the second the link, so the tag folder itself is the
    // link. Its parent is made beforehand, as link() does not create folders.
    ASSERT_TRUE(QFile::link(elsewhere, TagInstall::tagFolder(f.home)));
    f.hub = f.composeStartup();
    QStringList messages;
    QObject::connect(&f.hub->status(), &StatusService::statusMessageChanged, &f.hub->status(),
                     [&] { messages.append(f.hub->status().statusMessage().value_or(QString())); });
    // Starts the gateway alone; the discovery file is its work, so the rest of the start-up is not
    // needed.
    runWithin(f.tags().startTagGateway());
    EXPECT_TRUE(messages.contains(GatewayService::kDiscoveryFailedText)) << messages.join(u" | ").toStdString();
    EXPECT_FALSE(QFileInfo::exists(elsewhere + u"/gateway.json"_s));
}

TEST(TagSessions, SessionCommandsStopTheirJobAndReachTheStore)
{
    TagFixture f;
    f.hub = f.composeStartup();
    // Before the session manager: nothing, not even the job's cancellation.
    const WorkTaskID task = WorkTaskID::random();
    // Listed as running, so a cancellation made too early would succeed and be recorded, and the
    // check below would catch it.
    f.jobs->running.insert(task);
    // The session id is random and belongs to no case, and the same command is sent before and
    // after the start-up.
    SessionCommand cancel{WorkSessionID::random(), SessionCommand::Action::TaskSetStatus{task, WorkTaskStatus::cancelled}};
    runWithin(f.hub->sessionService().performSessionCommand(cancel));
    EXPECT_TRUE(f.jobs->cancelled.isEmpty());

    ASSERT_TRUE(f.startAndSettle(*f.hub));
    // The executor declines a task of no case; the job is stopped all the same.
    runWithin(f.hub->sessionService().performSessionCommand(cancel));
    // One entry: the command given before the start was dropped, not kept for later.
    EXPECT_TRUE(f.jobs->cancelled == QList<WorkTaskID>{task});

    const std::shared_ptr<sessions::SessionManager> manager = f.hub->stores().sessions();
    ASSERT_TRUE(manager);
    const WorkSessionID id = WorkSessionID::random();
    runWithin(f.hub->sessionService().performSessionCommand(
        {id, SessionCommand::Action::CreateSession{u"First"_s}}));
    runWithin(f.hub->sessionService().performSessionCommand({id, SessionCommand::Action::Rename{u"Renamed"_s}}));
    // Read from the manager itself: finding the new name shows that both commands, the creation
    // and the rename after it, reached the store under the same id.
    const std::optional<WorkSession> session = manager->session(id);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->name, u"Renamed"_s);
}

} // namespace
} // namespace quillmar::runtime::tests
