/*
 * Checks how a worker's reply finds its task. Callers queue the turns they expect from a worker,
 * and attributeWorkerReply uses the next one to claim the dispatched task, to start a new task
 * named after the reply's first line, or to answer with nothing. The middle test runs a table of
 * scenes against one shared manager, so each scene brings its own worker and the order of
 * expecting a turn before attributing the reply matters. The last test covers the title cut by
 * itself.
 */
#include "SessionManagerTaskFixture.h"

#include "TestText.h"

namespace quillmar::sessions::tests {
namespace {

using quillmar::tests::q;
using ExpectedTurn = SessionManager::ExpectedTurn;
using quillmar::tasks::TaskRefusal;

class AttributionTest : public SessionManagerTaskFixture {};

// The expected turns form a queue per worker: expectTurn adds at the back, takeExpectedTurn
// removes from the front, and dropLastExpectedTurn takes back the newest one.
TEST_F(AttributionTest, ExpectedTurnsAreTakenOldestFirst)
{
    const WorkerID worker = WorkerID::random();
    const WorkTaskID task = WorkTaskID::random();
    auto& m = manager();
    m.expectTurn(ExpectedTurn::chat(), worker);
    m.expectTurn(ExpectedTurn::dispatch(task), worker);
    // This removes the dispatch and not the chat, as the take two lines below shows.
    m.dropLastExpectedTurn(worker);
    EXPECT_EQ(m.expectedTurnCount(worker), 1);
    EXPECT_EQ(m.takeExpectedTurn(worker), ExpectedTurn::chat());
    EXPECT_EQ(m.expectedTurnCount(worker), 0);
    EXPECT_FALSE(m.takeExpectedTurn(worker));
    // Dropping from an empty queue has to do nothing; the turns queued next still come out in full
    // and in order.
    m.dropLastExpectedTurn(worker);

    m.expectTurn(ExpectedTurn::dispatch(task), worker);
    m.expectTurn(ExpectedTurn::unattributed(), worker);
    EXPECT_EQ(m.takeExpectedTurn(worker), ExpectedTurn::dispatch(task));
    // An unattributed turn is a real entry in the queue, unlike the empty answer that a take on an
    // empty queue gives.
    EXPECT_EQ(m.takeExpectedTurn(worker), ExpectedTurn::unattributed());
    EXPECT_NE(ExpectedTurn::dispatch(task), ExpectedTurn::dispatch(WorkTaskID::random()));
}

TEST_F(AttributionTest, WhereAStartedPieceOfWorkGoes)
{
    // Each case gets a session and a worker of its own.
    struct Scene {
        WorkSessionID session;
        WorkerID worker = WorkerID::random();
        // Left empty, no turn is queued for the worker, which is a different case from queueing an
        // unattributed one.
        std::optional<ExpectedTurn> turn;
        // The first line is the name that isNewReply expects, so a scene that changes the text has
        // to check the name itself.
        QString text = QStringLiteral("Write the summary\nwith details");
        // Checks the answer and the tasks afterwards.
        std::function<void(const std::optional<WorkTask>&)> check;
    };
    const auto sceneIn = [](const WorkSessionID& session) {
        Scene s;
        s.session = session;
        return s;
    };
    // Returns the task as it stands after the change, so a scene can later compare against the
    // state it really set up.
    const auto holding = [&](const WorkTask& t, const WorkerID& worker, WorkTaskStatus status) {
        return change(t.id, [&](WorkTask& task) {
            task.workerID = worker;
            task.status = status;
        });
    };
    // ASSERT_TRUE returns from the function it stands in, so this lambda must return void, and a
    // failed assertion ends this check but not the test.
    const auto isNewReply = [&](const std::optional<WorkTask>& result, const WorkerID& worker,
                                std::optional<WorkTaskID> parent) {
        ASSERT_TRUE(result);
        EXPECT_EQ(result->name, QStringLiteral("Write the summary"));
        EXPECT_EQ(result->status, WorkTaskStatus::running);
        EXPECT_EQ(result->workerID, worker);
        EXPECT_EQ(result->createdBy, QStringLiteral("worker"));
        EXPECT_EQ(result->executor, JobExecutor::agent());
        EXPECT_EQ(result->parentID, parent);
        EXPECT_EQ(manager().task(result->id), result);
    };

    // The scenes are functions and not values, so the sessions and tasks of a scene are created
    // when the loop reaches it.
    std::vector<std::pair<const char*, std::function<Scene()>>> cases;
    cases.emplace_back("dispatch of a queued leaf", [&] {
        Scene s = sceneIn(addSession().id);
        const WorkTask goal = add(q("Goal"), at(1), std::nullopt, std::nullopt, WorkTaskStatus::draft, s.session);
        const WorkTask leaf = add(q("Leaf"), at(2), goal.id, std::nullopt, WorkTaskStatus::queued, s.session);
        s.turn = ExpectedTurn::dispatch(leaf.id);
        // The scene function has returned by the time a check runs, so its locals are captured by
        // copy. Copying the scene before check is assigned also keeps the closure from holding
        // itself.
        s.check = [leaf, s](const std::optional<WorkTask>& result) {
            ASSERT_TRUE(result);
            EXPECT_EQ(result->id, leaf.id);
            EXPECT_EQ(result->status, WorkTaskStatus::running);
            EXPECT_EQ(result->workerID, s.worker);
            // The time passed with the reply, at(10), becomes the update time of the claimed task.
            EXPECT_EQ(result->updatedAt, at(10));
        };
        return s;
    });
    cases.emplace_back("dispatch while the worker runs another task", [&] {
        Scene s = sceneIn(addSession().id);
        const WorkTask busy = holding(add(q("Busy"), at(1), std::nullopt, std::nullopt, WorkTaskStatus::draft,
                                          s.session),
                                      s.worker, WorkTaskStatus::running);
        const WorkTask queued = add(q("Queued"), at(2), std::nullopt, std::nullopt, WorkTaskStatus::queued, s.session);
        s.turn = ExpectedTurn::dispatch(queued.id);
        s.check = [this, busy, queued](const std::optional<WorkTask>& result) {
            // A running task of the worker wins over the task named in the turn. Both comparisons
            // cover the whole task, so not even the update times may move.
            EXPECT_EQ(result, busy);
            EXPECT_EQ(manager().task(queued.id), queued);
        };
        return s;
    });
    // Each change alone stops a queued target from being claimed. The reply then becomes a new
    // task instead of being lost.
    const std::vector<std::pair<const char*, std::function<void(WorkTask&)>>> unclaimable = {
        {"running under another worker",
         [](WorkTask& t) {
             t.status = WorkTaskStatus::running;
             t.workerID = WorkerID::random();
         }},
        {"finished", [](WorkTask& t) { t.status = WorkTaskStatus::done; }},
        {"with children", [](WorkTask& t) { t.children = {WorkTaskID::random()}; }},
        {"machine-driven", [](WorkTask& t) { t.setMetadata(QStringLiteral("machineRunID"), QStringLiteral("m1")); }},
    };
    for (const auto& [what, mutation] : unclaimable) {
        // The closure runs after this loop has ended, so it keeps its own copy of the change.
        cases.emplace_back(what, [&, mutation = mutation] {
            Scene s = sceneIn(addSession().id);
            WorkTask target = add(q("Target"), at(1), std::nullopt, std::nullopt, WorkTaskStatus::queued, s.session);
            target = change(target.id, mutation);
            s.turn = ExpectedTurn::dispatch(target.id);
            s.check = [&, target, s](const std::optional<WorkTask>& result) {
                // The target is the session's only root, so the new task goes under it.
                isNewReply(result, s.worker, target.id);
                // Status and worker are compared one by one because the target gains the new task
                // as a child and no longer equals the copy.
                EXPECT_EQ(manager().task(target.id)->status, target.status);
                EXPECT_EQ(manager().task(target.id)->workerID, target.workerID);
            };
            return s;
        });
    }
    cases.emplace_back("chat during a step", [&] {
        Scene s = sceneIn(addSession().id);
        const WorkTask first = add(q("First root"), at(1), std::nullopt, std::nullopt, WorkTaskStatus::draft,
                                   s.session);
        add(q("Second root"), at(2), std::nullopt, std::nullopt, WorkTaskStatus::draft, s.session);
        // The worker is busy with a step when the chat arrives. The step is set to waiting with an
        // error, and the new task goes under the first root, beside the step and not below it.
        const WorkTask step = holding(add(q("Step"), at(3), first.id, std::nullopt, WorkTaskStatus::draft, s.session),
                                      s.worker, WorkTaskStatus::running);
        s.turn = ExpectedTurn::chat();
        s.check = [&, first, step, s](const std::optional<WorkTask>& result) {
            isNewReply(result, s.worker, first.id);
            EXPECT_EQ(manager().task(step.id)->status, WorkTaskStatus::waiting);
            EXPECT_EQ(manager().task(step.id)->error,
                      q("This step's worker moved on without finishing it \u2014 run it again."));
            EXPECT_TRUE(manager().task(first.id)->children.contains(result->id));
        };
        return s;
    });
    cases.emplace_back("no turn: the first root whose next leaf is queued", [&] {
        Scene s = sceneIn(addSession().id);
        // The first root's next runnable leaf is a draft, so its queued leaf is not looked at.
        const WorkTask r1 = add(q("R1"), at(1), std::nullopt, std::nullopt, WorkTaskStatus::draft, s.session);
        add(q("R1 draft"), at(2), r1.id, std::nullopt, WorkTaskStatus::draft, s.session);
        add(q("R1 queued"), at(3), r1.id, std::nullopt, WorkTaskStatus::queued, s.session);
        const WorkTask r2 = add(q("R2"), at(4), std::nullopt, std::nullopt, WorkTaskStatus::draft, s.session);
        // R1 comes first but its next leaf is the draft from at(2), so the search moves on to R2,
        // whose next leaf is this one.
        const WorkTask wanted = add(q("R2 queued"), at(5), r2.id, std::nullopt, WorkTaskStatus::queued, s.session);
        s.check = [&, wanted, s](const std::optional<WorkTask>& result) {
            ASSERT_TRUE(result);
            EXPECT_EQ(result->id, wanted.id);
            EXPECT_EQ(result->workerID, s.worker);
            EXPECT_EQ(result->status, WorkTaskStatus::running);
        };
        return s;
    });
    cases.emplace_back("no turn and nothing queued", [&] {
        Scene s = sceneIn(addSession().id);
        // The turn names no task and the session has no root to hang a new one on, so the new task
        // becomes a root itself.
        s.turn = ExpectedTurn::unattributed();
        s.check = [&, s](const std::optional<WorkTask>& result) { isNewReply(result, s.worker, std::nullopt); };
        return s;
    });
    cases.emplace_back("a blank first line", [&] {
        Scene s = sceneIn(addSession().id);
        const WorkTask step = holding(add(q("Step"), at(1), std::nullopt, std::nullopt, WorkTaskStatus::draft,
                                          s.session),
                                      s.worker, WorkTaskStatus::waiting);
        s.turn = ExpectedTurn::chat();
        // The line of spaces and a tab counts as the first line, and the second line is not used
        // in its place. Without a name no task is made and the step stays as it was, yet the
        // expected turn is used up.
        s.text = q("   \t\nSecond line");
        s.check = [&, step, s](const std::optional<WorkTask>& result) {
            EXPECT_FALSE(result);
            EXPECT_EQ(manager().sessionTasks(s.session), QList<WorkTask>{step});
            EXPECT_EQ(manager().expectedTurnCount(s.worker), 0);
        };
        return s;
    });
    cases.emplace_back("a first line of sixty characters", [&] {
        Scene s = sceneIn(addSession().id);
        s.turn = ExpectedTurn::chat();
        // Sixty characters are still within the limit, so the name is kept whole and gets no
        // ellipsis.
        s.text = QString(60, QLatin1Char('x')) + q("\nmore");
        s.check = [](const std::optional<WorkTask>& result) {
            ASSERT_TRUE(result);
            EXPECT_EQ(result->name, QString(60, QLatin1Char('x')));
        };
        return s;
    });
    cases.emplace_back("chat in an unknown session", [&] {
        Scene s = sceneIn(WorkSessionID::random());
        // The step is in the fixture's session, not in the unknown one. It is still set to
        // waiting, so letting go of a worker's step does not depend on the session being known.
        const WorkTask step = holding(add(q("Step"), at(1)), s.worker, WorkTaskStatus::running);
        s.turn = ExpectedTurn::chat();
        s.check = [&, step](const std::optional<WorkTask>& result) {
            EXPECT_FALSE(result);
            EXPECT_EQ(manager().task(step.id)->status, WorkTaskStatus::waiting);
        };
        return s;
    });

    for (const auto& [what, scene] : cases) {
        SCOPED_TRACE(what);
        // Building the scene comes first, since the turn may name a task that the scene has just
        // added.
        const Scene s = scene();
        if (s.turn)
            manager().expectTurn(*s.turn, s.worker);
        s.check(manager().attributeWorkerReply(s.session, s.worker, s.text, at(10)));
    }
    // One comparison after all scenes shows that what they claimed, created or set to waiting also
    // reached the store.
    EXPECT_EQ(stored(), manager().taskIndex());
}

TEST(TaskTitle, FirstLineCutAtASpace)
{
    // Seventy characters whose last space among the first sixty is the 53rd.
    const QString seventy = QString(30, QLatin1Char('a')) + q(" ") + QString(21, QLatin1Char('b')) + q(" ") +
                            QString(17, QLatin1Char('c'));
    // Three emoji of two UTF-16 units each and two joiners make eight units, but one character on
    // screen.
    const QString family = q("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    // Empty lines at the start are skipped, and U+0085, U+2028 and U+2029 end a line too. Over the
    // limit the cut falls at the last space, so seventy keeps 52 characters and loses the space
    // itself. With no space to cut at, exactly sixty stay. The ellipsis is not counted, so a title
    // can be 61 long. In the last case 59 letters and the family make sixty, and the b is cut.
    const std::vector<std::pair<QString, QString>> cases = {
        {q("  Fix the login page  \nIt fails on Safari."), q("Fix the login page")},
        {q("\r\n\u2028First\u2029Second"), q("First")},
        {q("One\u0085Two"), q("One")},
        {q("\n\n"), QString()},
        {seventy, seventy.left(52) + q("\u2026")},
        {QString(70, QLatin1Char('a')), QString(60, QLatin1Char('a')) + q("\u2026")},
        {QString(60, QLatin1Char('a')), QString(60, QLatin1Char('a'))},
        // Characters are what the user sees: a family emoji is one.
        {QString(59, QLatin1Char('a')) + family + q("b"), QString(59, QLatin1Char('a')) + family + q("\u2026")},
    };
    for (const auto& [text, title] : cases)
        EXPECT_EQ(SessionManager::taskTitle(text, 60), title) << text.toStdString();
}

} // namespace
} // namespace quillmar::sessions::tests
