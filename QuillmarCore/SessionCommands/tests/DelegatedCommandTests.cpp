#include "SessionCommandFixture.h"

namespace quillmar::sessioncommands::tests {
namespace {

class DelegatedCommandTest : public SessionCommandTest {};

TEST_F(DelegatedCommandTest, TaskOfAnotherSessionIsDeclinedWithoutItsProviderAndIgnoredWithIt)
{
    EXPECT_EQ(run(A::TaskRun{foreignTaskID}, {QStringLiteral("dispatch")}),
              Outcome::declined(QStringLiteral("taskRun"), DeclineReason::dispatch));
    EXPECT_EQ(run(A::TaskRun{foreignTaskID}), Outcome::handled());
    EXPECT_EQ(calls(), QStringList());
}

TEST_F(DelegatedCommandTest, HandoffOnlyForAWorkerOfTheSession)
{
    const QString upper = [](const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }(worker1.rawValue());
    const WorkSessionID ghost = WorkSessionID::random();
    struct Case {
        const char* what;
        WorkSessionID session;
    };
    for (const Case& c : {Case{"worker of another session", otherSessionID}, Case{"unknown session", ghost}}) {
        SCOPED_TRACE(c.what);
        calls().clear();
        EXPECT_EQ(run(A::Handoff{worker1, QStringLiteral("codex"), StringMap{{QStringLiteral("KEY"), QStringLiteral("v")}}},
                      {}, c.session),
                  Outcome::handled());
        EXPECT_EQ(calls(), QStringList{QStringLiteral("log(refused handoff: worker ") + upper
                                       + QStringLiteral(" is not in session ")
                                       + c.session.rawValue().toString(QUuid::WithoutBraces).toUpper() + u')'});
    }

    calls().clear();
    run(A::Handoff{worker2, QStringLiteral("claude"), std::nullopt});
    EXPECT_EQ(calls(), QStringList{QStringLiteral("handoffWorker(W2, claude, {}, S, now)")});
}

TEST_F(DelegatedCommandTest, RestyleNeedsATemplateAndShowsTheProvidersSentence)
{
    EXPECT_EQ(run(A::RestyleDocument{QStringLiteral(" \n ")}), Outcome::handled());
    EXPECT_EQ(calls(), QStringList());

    recorder->restyleSentence = QStringLiteral("Restyled as Memo.");
    run(A::RestyleDocument{QStringLiteral("  Memo \n")});
    EXPECT_EQ(calls(), QStringList({QStringLiteral("restyleDocument(S, Memo, now)"),
                                    QStringLiteral("showStatus(Restyled as Memo.)"), QStringLiteral("sessionsDidChange")}));
}

TEST_F(DelegatedCommandTest, ProvidersAreCalledForUnknownSessionsTheyDecideAbout)
{
    const WorkSessionID ghost = name(WorkSessionID::random(), "Ghost");
    const Date later = kNow.addingSeconds(5);
    run(A::AttachWorkflow{QStringLiteral(" Flow "), QStringLiteral(" https://x ")}, {}, ghost, later);
    run(A::MoveSession{QStringLiteral("host-2")}, {}, ghost, later);
    run(A::SetAuthority{QStringLiteral("machine-2"), std::nullopt}, {}, ghost, later);
    run(A::TrackerSync{}, {}, ghost, later);
    const QString at = QString::number(later.unixSeconds());
    EXPECT_EQ(calls(), QStringList({QStringLiteral("attachWorkflow( Flow ,  https://x , Ghost, ") + at + u')',
                                    QStringLiteral("sessionsDidChange"),
                                    QStringLiteral("moveSession(Ghost, host-2, ") + at + u')',
                                    QStringLiteral("handOverAuthority(Ghost, machine-2, ") + at + u')',
                                    QStringLiteral("syncTracker(Ghost)")}));
}

TEST_F(DelegatedCommandTest, JobBindingWithoutAContractPassesNone)
{
    run(A::TaskSetJob{taskID, QStringLiteral("job-9"), std::nullopt});
    EXPECT_EQ(calls(), QStringList({QStringLiteral("bindJob(T, job-9, none, now)"), QStringLiteral("sessionsDidChange")}));
}

} // namespace
} // namespace quillmar::sessioncommands::tests
