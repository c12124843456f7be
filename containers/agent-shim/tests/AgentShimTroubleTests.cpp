// A model server refusing the key or limiting requests, through the shim: the pinned agent
// against the scripted server answering 401 or 429, the shim on this machine, the worker's
// frames through a real ingest gateway. The worker tells of its trouble in the words a worker
// on this computer uses: a refused key leads to Agent keys (and, once a key is saved, to a
// Retry of the step), a call Gemini, pi, Claude Agent or OpenCode tries again is told as it tries.

#include "containers/agent-shim/tests/ShimAgentTurn.h"

#include "models/Workers/ModelCallTrouble.h"

#include "QtPrinters.h"

using namespace quillmar;
using namespace quillmar::shimtest;

namespace {

struct RefusingCell {
    const char* name;
    quillmar::testing::AgentProgram program;
    const char* runtime;
    int status;
    // The first line of trouble starts with this.
    QStringView first;
    // Whether the turn ends failed with the first line as its reason (an agent that gives up).
    bool givesUp;
};

class ShimModelTrouble : public ShimAgentTurn, public ::testing::WithParamInterface<RefusingCell> {
protected:
    void SetUp() override
    {
        ShimAgentTurn::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        server.start();
        quillmar::testing::ModelRule refusing;
        refusing.fault = quillmar::testing::ModelFault::httpStatus(
            GetParam().status,
            QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), GetParam().status},
                                                              {QStringLiteral("message"), QStringLiteral("scripted fault")}}}},
            GetParam().status == 429 ? std::optional(1) : std::nullopt);
        server.addRule(refusing);
        if (GetParam().program == quillmar::testing::AgentProgram::openCode)
            startAgent(GetParam().program, QString::fromLatin1(GetParam().runtime),
                       {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"});
        else
            startAgent(GetParam().program, QString::fromLatin1(GetParam().runtime), {"HOME", "CODEX_HOME"});
    }

    // Gemini takes its model from GEMINI_MODEL in a box.
    void adjustEnvironment(QProcessEnvironment& environment) override
    {
        environment.insert(QStringLiteral("GEMINI_MODEL"), quillmar::testing::AgentRun::modelFor(GetParam().program));
    }

    // The worker's first line of trouble: an error, else a failed turn's reason.
    [[nodiscard]] std::optional<QString> firstTrouble() const
    {
        for (const WorkerEvent& event : events) {
            if (const auto* error = event.kind.as<WorkerEventKind::Error>())
                return error->message;
            if (const auto* finished = event.kind.as<WorkerEventKind::FinishedTask>(); finished && !finished->success)
                return finished->summary.value_or(QString());
        }
        return std::nullopt;
    }
};

TEST_P(ShimModelTrouble, TheWorkerTellsItsTrouble)
{
    if (HasFatalFailure())
        return;
    prompt(QStringLiteral("Say hello"));
    ASSERT_TRUE(waitForEvents([&](const QList<WorkerEvent>&) { return firstTrouble().has_value(); }, 90000))
        << kindNames().toStdString() << shimErrors().toStdString();
    const QString first = GetParam().first.toString();
    EXPECT_TRUE(firstTrouble()->startsWith(first)) << firstTrouble()->toStdString() << shimErrors().toStdString();
    if (!GetParam().givesUp)
        return;
    // The turn ends failed with the same reason, never left working.
    ASSERT_TRUE(waitFor<WorkerEventKind::FinishedTask>(1, 90000)) << kindNames().toStdString();
    const WorkerEventKind::FinishedTask finished = all<WorkerEventKind::FinishedTask>().front();
    EXPECT_FALSE(finished.success);
    EXPECT_EQ(finished.summary, first);
}

INSTANTIATE_TEST_SUITE_P(
    Agents, ShimModelTrouble,
    ::testing::Values(RefusingCell{"gemini401", quillmar::testing::AgentProgram::gemini, "gemini", 401, ModelCallTrouble::kKeyRefused, true},
                      RefusingCell{"codex401", quillmar::testing::AgentProgram::codex, "codex", 401, ModelCallTrouble::kKeyRefused, true},
                      RefusingCell{"gemini429", quillmar::testing::AgentProgram::gemini, "gemini", 429,
                                   u"retrying: the model server is limiting requests (1/", false},
                      // Told from pi's JSON events, the Claude Code CLI's debug log and OpenCode's
                      // own log, as each tries the call again.
                      RefusingCell{"pi429", quillmar::testing::AgentProgram::pi, "pi", 429,
                                   u"retrying: the model server is limiting requests (1/3)", false},
                      RefusingCell{"claudeAgentAcp401", quillmar::testing::AgentProgram::claudeAgentAcp, "claude-agent-acp",
                                   401, u"retrying: the key was refused (1/10)", false},
                      RefusingCell{"opencode429", quillmar::testing::AgentProgram::openCode, "opencode", 429,
                                   u"retrying: the model call failed", false}),
    [](const ::testing::TestParamInfo<RefusingCell>& info) { return std::string(info.param.name); });

} // namespace
