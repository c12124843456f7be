// Approvals end to end through the runtime's own intake (the attach path, no tag gateway): the
// real codex against the scripted model server, its shell call asked and then approved or
// declined by this Mac's decision; and the user's policy file judging the whole command text,
// not the card's cut detail. Every test ends with the chain intact.

#include "AttachFixture.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"

#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "adapters/Codex/CodexCLIAdapter.h"
#include "adapters/Framework/tests/AdapterTestSupport.h"

#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;
using Source = ApprovalDecisionRecord::Source;

// The approval steps of the start-up are the runtime's own, so the policy file is read.
class ApprovalRoadsFixture : public AttachFixture {
protected:
    ApprovalRoadsFixture()
    {
        adjustEnvironment = [attach = adjustEnvironment](Environment& environment) {
            attach(environment);
            environment.startup.owners.approvals = nullptr;
        };
    }

    eventstore::EventStore store() const { return *hub->stores().store(); }
    std::optional<ApprovalDecisionRecord> rowOf(const QUuid& id) const
    {
        for (const ApprovalDecisionRecord& row : runWithin(store().approvalDecisions(200))) {
            if (row.requestID == id)
                return row;
        }
        return std::nullopt;
    }
    QList<QUuid> pendingRows() const
    {
        QList<QUuid> ids;
        for (const PendingApprovalRecord& record : runWithin(store().pendingApprovals()))
            ids.append(record.request.id);
        return ids;
    }
    void verifyChainAtEnd() const
    {
        if (hub && hub->stores().store()) {
            EXPECT_TRUE(runWithin(store().verifyChain()).isIntact());
        }
    }
};

class CodexApprovalRoadTest : public ::testing::Test, protected ApprovalRoadsFixture {
protected:
    void SetUp() override { server.start(); }
    void TearDown() override { verifyChainAtEnd(); }

    quillmar::testing::ScriptedModelServer server;
};

TEST_F(CodexApprovalRoadTest, anAskedShellCallRunsOnlyWhenThisMacApprovesIt)
{
    quillmar::tests::scriptMarkerTurn(server);
    // Found on the path as the runtime's own lookup finds it.
    quillmar::tests::EnvironmentOverride program;
    program.set("OPENAI_API_KEY", u"dummy"_s);
    program.set("PATH", QFileInfo(quillmar::testing::agentProgramPath(quillmar::testing::AgentProgram::codex)).absolutePath()
                            + u':' + qEnvironmentVariable("PATH"));
    ASSERT_TRUE(startHub());
    struct Case {
        const char* name;
        bool approve;
    };
    const Case cases[] = {{"approved", true}, {"declined", false}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const quillmar::testing::AgentRun run(quillmar::testing::AgentProgram::codex, server);
        quillmar::tests::EnvironmentOverride environment;
        environment.set("CODEX_HOME", run.environment().value(u"CODEX_HOME"_s));
        adapters::AgentProcessSettings settings;
        settings.killGrace = std::chrono::milliseconds(1500);
        const auto adapter = codex::CodexCLIAdapter::create(SystemClock::shared(), settings);
        const std::optional<WorkerID> worker =
            launch(adapter, {.name = QString::fromLatin1(test.name), .folder = run.workFolder()});
        ASSERT_TRUE(worker) << hub->status().statusMessage().value_or(QString()).toStdString();
        const qsizetype broadcastsBefore = broadcaster->approvalRequests.size();
        runWithin(adapter->send(u"Make the marker file"_s), std::chrono::seconds(30));

        ASSERT_TRUE(waitUntil([&] { return hub->approvals().pendingApprovals().size() == 1; }, 60000))
            << storedKinds(*worker).join(u' ').toStdString();
        const ApprovalRequest asked = hub->approvals().pendingApprovals().constFirst();
        EXPECT_EQ(asked.workerID, *worker);
        // Sent to the phones last of all, after the stored row and the registry entry.
        ASSERT_TRUE(waitUntil([&] { return broadcaster->approvalRequests.size() == broadcastsBefore + 1; }));
        EXPECT_EQ(broadcaster->approvalRequests.last().id, asked.id);
        EXPECT_TRUE(pendingRows().contains(asked.id));
        EXPECT_EQ(hub->stores().registry()->snapshot().pendingApprovals.size(), 1);
        EXPECT_FALSE(QFileInfo::exists(run.workFolder() + u"/marker.txt"));

        runWithin(hub->approvals().decideApproval(asked.id, test.approve));
        ASSERT_TRUE(waitUntil([&] { return storedKinds(*worker).contains(u"finishedTask"_s); }, 60000))
            << storedKinds(*worker).join(u' ').toStdString();
        EXPECT_EQ(QFileInfo::exists(run.workFolder() + u"/marker.txt"), test.approve);
        const std::optional<ApprovalDecisionRecord> row = rowOf(asked.id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->verdict, test.approve ? u"approve"_s : u"reject"_s);
        EXPECT_EQ(row->source, Source::macLocal);
        EXPECT_TRUE(storedKinds(*worker).contains(u"needsApproval"_s));
        EXPECT_TRUE(hub->approvals().pendingApprovals().isEmpty());
        EXPECT_FALSE(pendingRows().contains(asked.id));
        runWithin(adapter->stop(), std::chrono::seconds(30));
    }
}

// An agent whose requests carry the command text a test gives them, as an adapter's whole
// policy input beside the card's cut detail.
class CommandGivingAgent final : public AgentAdapterStub {
public:
    std::optional<adapters::PolicyInput> policyInput(const QUuid& request) const override
    {
        if (const auto found = inputs.constFind(request); found != inputs.cend())
            return *found;
        return std::nullopt;
    }
    QHash<QUuid, adapters::PolicyInput> inputs;
};

class PolicyFileRoadTest : public ::testing::Test, protected ApprovalRoadsFixture {
protected:
    void SetUp() override
    {
        const QString home = QDir::homePath() + u"/.quillmar"_s;
        QDir(home).removeRecursively();
        ASSERT_EQ(::mkdir(QFile::encodeName(home).constData(), 0700), 0);
        QFile policy(home + u"/policy.md"_s);
        ASSERT_TRUE(policy.open(QIODevice::WriteOnly));
        policy.write("## Quillmar Policy\n- auto-approve: /^echo /\n");
        policy.close();
        ::chmod(QFile::encodeName(policy.fileName()).constData(), 0600);
    }
    void TearDown() override
    {
        verifyChainAtEnd();
        QDir(QDir::homePath() + u"/.quillmar"_s).removeRecursively();
    }
};

TEST_F(PolicyFileRoadTest, anEchoRuleDoesNotApproveALongEchoThatGoesOnToAnotherCommand)
{
    ASSERT_TRUE(startHub());
    const WorkerID alpha =
        launch(std::make_shared<ScriptedAgent>(), {.name = u"Alpha"_s, .folder = folder.path()}).value_or(WorkerID());
    ASSERT_FALSE(alpha.isNull());
    std::optional<QUuid> echoRule;
    for (const PolicyRule& rule : hub->approvals().policy().rules()) {
        if (rule.matcher.commandRegex == u"^echo ")
            echoRule = rule.id;
    }
    ASSERT_TRUE(echoRule) << "the policy file was not loaded";

    struct Case {
        const char* name;
        QString command;
        bool autoApproved;
    };
    // The card shows the first 160 characters, all of them echo; the rest runs another command.
    const QString longEcho = u"echo "_s + QString(165, u'a');
    const Case cases[] = {
        {"a plain echo", u"echo hello"_s, true},
        {"170 characters of echo, then touch", longEcho + u"; touch y"_s, false},
    };
    const auto agent = std::make_shared<CommandGivingAgent>();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ApprovalRequest request;
        request.id = QUuid::createUuid();
        request.workerID = alpha;
        request.title = u"Allow Bash?"_s;
        request.detail = test.command.left(160);
        request.risk = RiskLevel::caution;
        request.createdAt = clock.now();
        agent->inputs.insert(request.id, adapters::PolicyInput::command(test.command));
        const qsizetype broadcastsBefore = broadcaster->approvalRequests.size();

        runWithin(hub->approvals().handleAdapterApproval(request, agent));

        if (test.autoApproved) {
            ASSERT_TRUE(waitUntil([&] { return rowOf(request.id).has_value(); }, 5000));
            const ApprovalDecisionRecord row = *rowOf(request.id);
            EXPECT_EQ(row.source, Source::policyAuto);
            EXPECT_EQ(row.verdict, u"approve"_s);
            EXPECT_EQ(row.matchedRuleID, uuidText(*echoRule));
            EXPECT_EQ(broadcaster->approvalRequests.size(), broadcastsBefore);
            continue;
        }
        ASSERT_TRUE(hub->approvals().pendingApprovalIndex().contains(request.id));
        EXPECT_TRUE(pendingRows().contains(request.id));
        EXPECT_TRUE(waitUntil([&] { return broadcaster->approvalRequests.size() == broadcastsBefore + 1; }));
        EXPECT_FALSE(rowOf(request.id).has_value());
        runWithin(hub->approvals().decideApproval(request.id, false));
        EXPECT_EQ(rowOf(request.id).value_or(ApprovalDecisionRecord()).verdict, u"reject"_s);
    }
}

} // namespace
} // namespace quillmar::runtime::tests
