// A model server refusing the key, through the shim: the pinned agent against the scripted
// server answering 401, the shim on this machine, the worker's frames through a real ingest
// gateway. The worker tells of the refused key in the words a worker on this computer uses,
// which lead to Agent keys (and, once a key is saved, to a Retry of the step).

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
};

class ShimRefusedKey : public ShimAgentTurn, public ::testing::WithParamInterface<RefusingCell> {
protected:
    void SetUp() override
    {
        ShimAgentTurn::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        server.start();
        quillmar::testing::ModelRule refusing;
        refusing.fault = quillmar::testing::ModelFault::httpStatus(
            401, QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), 401},
                                                                   {QStringLiteral("message"), QStringLiteral("scripted fault")}}}});
        server.addRule(refusing);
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

TEST_P(ShimRefusedKey, TheWorkerSaysTheKeyWasRefused)
{
    if (HasFatalFailure())
        return;
    prompt(QStringLiteral("Say hello"));
    ASSERT_TRUE(waitForEvents([&](const QList<WorkerEvent>&) { return firstTrouble().has_value(); }, 90000))
        << kindNames().toStdString() << shimErrors().toStdString();
    EXPECT_EQ(*firstTrouble(), ModelCallTrouble::kKeyRefused.toString()) << shimErrors().toStdString();
    // The turn ends failed with the same reason, never left working.
    ASSERT_TRUE(waitFor<WorkerEventKind::FinishedTask>(1, 90000)) << kindNames().toStdString();
    const WorkerEventKind::FinishedTask finished = all<WorkerEventKind::FinishedTask>().front();
    EXPECT_FALSE(finished.success);
    EXPECT_EQ(finished.summary, ModelCallTrouble::kKeyRefused.toString());
}

INSTANTIATE_TEST_SUITE_P(
    Agents, ShimRefusedKey,
    ::testing::Values(RefusingCell{"gemini", quillmar::testing::AgentProgram::gemini, "gemini"},
                      RefusingCell{"codex", quillmar::testing::AgentProgram::codex, "codex"}),
    [](const ::testing::TestParamInfo<RefusingCell>& info) { return std::string(info.param.name); });

} // namespace
