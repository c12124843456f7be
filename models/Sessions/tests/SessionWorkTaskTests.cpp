/*
 * Covers the work task itself: decoding with defaults, tolerance for bad members, the round trip,
 * derived labels and predicates, sort order, and the test for a draft nobody has touched. Most
 * cases start from one minimal JSON object, either overlaid with extra members before decoding or
 * changed field by field afterwards. The table-driven tests build a fresh task for each row, so no
 * row can affect the next.
 */
#include "models/Sessions/WorkTask.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

const QByteArray kTaskTestMinimal
    = R"({"id":"00000000-0000-4000-8000-000000000001","sessionID":"00000000-0000-4000-8000-0000000000AA"})";

// Overlays a whole JSON object, braces included, on the minimal task. A member with the same name
// is replaced, and the merged object is written out again so that the decoder sees ordinary input.
QByteArray taskWith(const char* members)
{
    QJsonObject object = parseJson(kTaskTestMinimal).toObject();
    const QJsonObject extra = parseJson(QByteArray(members)).toObject();
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    return canonicalJson(object);
}

// A draft that passes the untouched check as it stands. The accents in the name are deliberate
// input for the name comparison.
WorkTask spawnDraft()
{
    WorkTask task = decodeJson<WorkTask>(kTaskTestMinimal);
    task.name = QStringLiteral("Résumé review");
    task.createdBy = QStringLiteral("spawn");
    return task;
}

} // namespace

TEST(SessionWorkTask, MinimalTaskDefaultsAndWritesBack)
{
    const auto task = decodeJson<WorkTask>(kTaskTestMinimal);
    EXPECT_EQ(task.name, QString());
    EXPECT_EQ(task.status, WorkTaskStatus::draft);
    EXPECT_EQ(task.createdAt, Date::fromUnixSeconds(0));
    EXPECT_EQ(task.updatedAt, task.createdAt);
    // Only presence is tested, so a cost or sort index of 0 would count as set.
    EXPECT_FALSE(task.parentID || task.intent || task.executor || task.schedule || task.createdBy || task.runOf
                 || task.occurrence || task.costUSD || task.workerID || task.error || task.sortIndex || task.metadata);
    // The lists are written even when empty, while the twelve unset optionals are omitted. The
    // order is alphabetical because QJsonObject sorts its keys.
    EXPECT_EQ(toJson(task).toObject().keys(),
              (QStringList{QStringLiteral("artifacts"), QStringLiteral("attachments"), QStringLiteral("children"),
                           QStringLiteral("createdAt"), QStringLiteral("dependsOn"), QStringLiteral("id"),
                           QStringLiteral("name"), QStringLiteral("sessionID"), QStringLiteral("status"),
                           QStringLiteral("updatedAt")}));

    // As in decoding, make() fills a missing update time from the creation time, here 77, so both
    // ways of getting a task agree.
    const auto dated = decodeJson<WorkTask>(taskWith(R"({"createdAt":"2024-05-01T10:00:00.000Z"})"));
    EXPECT_EQ(dated.updatedAt, dated.createdAt);
    const auto made = WorkTask::make(WorkTaskID::random(), WorkSessionID::random(), std::nullopt, QStringLiteral("n"),
                                     std::nullopt, {}, std::nullopt, WorkTaskStatus::queued, std::nullopt, {}, {},
                                     std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt,
                                     std::nullopt, std::nullopt, Date::fromUnixSeconds(77), std::nullopt, std::nullopt);
    EXPECT_EQ(made.updatedAt, Date::fromUnixSeconds(77));
}

TEST(SessionWorkTask, TolerantAndStrictMembers)
{
    struct Case {
        const char* members;
        bool decodes;
    };
    // Tolerance depends on the member. Unknown status text, an executor in an unexpected form and
    // an unreadable recurrence are forgiven, but a status that is not text, a bad id, a bad date,
    // a fractional sort index or a non-text metadata value fails the task.
    const Case cases[] = {
        {R"({"status":"Queued"})", true},
        {R"({"status":"blocked"})", true},
        {R"({"status":null,"name":null,"children":null})", true},
        {R"({"executor":"agent"})", true},
        {R"({"executor":{"type":"deterministic"}})", true},
        {R"({"schedule":{"recurrence":{"hourly":{}},"at":"2024-05-01T10:00:00.000Z","timeZoneID":"Europe/Berlin"}})", true},
        {R"({"schedule":{"recurrence":{"daily":{"hour":"x"}}}})", true},
        {R"({"status":2})", false},
        {R"({"attachments":"a"})", false},
        {R"({"dependsOn":["not-a-uuid"]})", false},
        {R"({"occurrence":"yesterday"})", false},
        {R"({"schedule":{"at":5}})", false},
        {R"({"schedule":{"timeZoneID":[]}})", false},
        {R"({"sortIndex":1.5})", false},
        {R"({"metadata":{"k":1}})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        if (c.decodes) {
            const auto task = decodeJson<WorkTask>(taskWith(c.members));
            // This holds for every decoding row: "Queued" and "blocked" are not known texts and
            // fall back to draft, and the other rows leave the status null or absent.
            EXPECT_EQ(task.status, WorkTaskStatus::draft);
        } else {
            EXPECT_THROW((void)decodeJson<WorkTask>(taskWith(c.members)), DecodingError);
        }
    }
    // The session id has no default, so an id alone is not a task.
    EXPECT_THROW((void)decodeJson<WorkTask>(R"({"id":"00000000-0000-4000-8000-000000000001"})"), DecodingError);
    // Decoded on its own, the status refuses text that the task would turn into a draft.
    EXPECT_THROW((void)decodeJson<WorkTaskStatus>("\"Queued\""), DecodingError);

    // Only the unreadable part of a schedule is lost: the recurrence is dropped, while the time
    // and the time zone beside it stay. An executor that is present but unreadable becomes an
    // agent, unlike an absent one, which stays unset.
    const auto lenient = decodeJson<WorkTask>(taskWith(
        R"({"schedule":{"recurrence":{"hourly":{}},"at":"2024-05-01T10:00:00.000Z","timeZoneID":"Europe/Berlin"},"executor":7})"));
    ASSERT_TRUE(lenient.schedule.has_value());
    EXPECT_FALSE(lenient.schedule->recurrence.has_value());
    EXPECT_TRUE(lenient.schedule->at.has_value());
    EXPECT_EQ(lenient.schedule->timeZoneID, QStringLiteral("Europe/Berlin"));
    EXPECT_EQ(lenient.executor, JobExecutor::agent());
}

TEST(SessionWorkTask, FullTaskRoundTrips)
{
    // Every optional gets a value and every list an entry, so a member forgotten in encoding, or
    // in decoding, shows up as a difference. The dates are whole seconds and lose nothing in the
    // text form.
    WorkTask task = decodeJson<WorkTask>(kTaskTestMinimal);
    task.parentID = WorkTaskID::random();
    task.name = QStringLiteral("Invoice run");
    task.intent = QStringLiteral("file them");
    task.attachments = {QStringLiteral("a.pdf")};
    task.executor = JobExecutor::deterministic(QStringLiteral("/usr/bin/make"), {QStringLiteral("all")});
    task.status = WorkTaskStatus::waiting;
    task.schedule = TaskSchedule{Date::fromUnixSeconds(1e9), ScheduleSpec::weekly(2, 9, 0), QStringLiteral("UTC")};
    task.children = {WorkTaskID::random()};
    task.dependsOn = {WorkTaskID::random()};
    task.createdBy = QStringLiteral("planner");
    task.runOf = WorkTaskID::random();
    task.occurrence = Date::fromUnixSeconds(1e9 + 60);
    task.artifacts = {QStringLiteral("out.txt")};
    task.costUSD = 0.75;
    task.workerID = WorkerID::random();
    task.error = QStringLiteral("none");
    task.sortIndex = -4;
    task.createdAt = Date::fromUnixSeconds(1e9);
    task.updatedAt = Date::fromUnixSeconds(2e9);
    task.metadata = StringMap{{QStringLiteral("jobID"), QStringLiteral("j")}};
    const WorkTask back = decodeJson<WorkTask>(encodeJson(task));
    EXPECT_EQ(back, task);
    // Shows that equality looks at the metadata; otherwise the round-trip check above could pass
    // with the map lost.
    WorkTask other = task;
    other.metadata = StringMap{};
    EXPECT_NE(other, task);
}

TEST(SessionWorkTask, SmallRules)
{
    WorkTask task = decodeJson<WorkTask>(kTaskTestMinimal);
    // With no executor and no children, the task counts as a step for a human.
    EXPECT_TRUE(task.isLeaf() && task.isHumanStep() && !task.isRun() && !task.isRecurring());
    task.children = {WorkTaskID::random()};
    // The label depends on the executor alone, so it stays "Human" after a child is added.
    // isHumanStep() also needs a leaf and turns false.
    EXPECT_EQ(task.executorLabel(), QStringLiteral("Human"));
    EXPECT_FALSE(task.isHumanStep());
    task.executor = JobExecutor::agent(QStringLiteral("claude"));
    EXPECT_EQ(task.executorLabel(), QStringLiteral("AI"));
    task.executor = JobExecutor::deterministic(QStringLiteral("make"), {});
    EXPECT_EQ(task.executorLabel(), QStringLiteral("Job"));
    // A time zone by itself schedules nothing, so such a schedule counts as empty although the
    // optional is set.
    task.schedule = TaskSchedule{std::nullopt, std::nullopt, QStringLiteral("UTC")};
    EXPECT_TRUE(task.schedule->isEmpty());
    EXPECT_FALSE(task.isRecurring());
    task.schedule->recurrence = ScheduleSpec::daily(1, 2);
    EXPECT_TRUE(task.isRecurring() && task.schedule->isRecurring());

    // Each status belongs to exactly one of four groups. All four predicates are checked for every
    // row, so a status that slips into a second group fails as well.
    const std::pair<WorkTaskStatus, const char*> predicates[] = {
        {WorkTaskStatus::draft, "pending"},   {WorkTaskStatus::planning, "pending"}, {WorkTaskStatus::queued, "pending"},
        {WorkTaskStatus::running, "running"}, {WorkTaskStatus::waiting, "waiting"},  {WorkTaskStatus::done, "terminal"},
        {WorkTaskStatus::failed, "terminal"}, {WorkTaskStatus::cancelled, "terminal"},
    };
    for (const auto& [status, kind] : predicates) {
        const std::string expected = kind;
        EXPECT_EQ(isPending(status), expected == "pending") << kind;
        EXPECT_EQ(isRunning(status), expected == "running") << kind;
        EXPECT_EQ(isWaiting(status), expected == "waiting") << kind;
        EXPECT_EQ(isTerminal(status), expected == "terminal") << kind;
    }
}

TEST(SessionWorkTask, NewestFirstPlacesRunsByOccurrence)
{
    WorkTask a = decodeJson<WorkTask>(kTaskTestMinimal);
    WorkTask b = a;
    // fromString returns an optional; the text is a valid id, so it can be dereferenced directly.
    b.id = *WorkTaskID::fromString(u"00000000-0000-4000-8000-000000000002");
    a.createdAt = b.createdAt = Date::fromUnixSeconds(100);
    // With equal dates the id text decides, larger first, which puts ...002 before ...001 and
    // makes the order repeatable.
    EXPECT_TRUE(WorkTask::newestFirst(b, a)) << "greater id text first on equal dates";
    EXPECT_FALSE(WorkTask::newestFirst(a, b));
    // A task must not come before itself, since std::sort requires a strict ordering.
    EXPECT_FALSE(WorkTask::newestFirst(a, a));

    // A run is placed by its occurrence, not by its creation. The run is created on day 10 for day
    // 3 (259200 s), the other task on day 9 (777600 s), so the other one comes first although it
    // was created earlier.
    const Date now = Date::fromUnixSeconds(10 * 86400);
    WorkTask yesterday = a;
    yesterday.createdAt = now.addingSeconds(-86400);
    WorkTask run = b;
    run.createdAt = now;
    run.occurrence = now.addingSeconds(-7 * 86400);
    EXPECT_TRUE(WorkTask::newestFirst(yesterday, run));
    EXPECT_FALSE(WorkTask::newestFirst(run, yesterday));
}

TEST(SessionWorkTask, UntouchedSpawnDraft)
{
    // The name comparison ignores case and accents, so "Résumé review" matches "RESUME REVIEW". It
    // does not trim, so a leading space is a mismatch.
    EXPECT_TRUE(spawnDraft().isUntouchedSpawnDraft(QStringLiteral("RESUME REVIEW")));
    EXPECT_FALSE(spawnDraft().isUntouchedSpawnDraft(QStringLiteral(" resume review")));

    struct Change {
        const char* name;
        std::function<void(WorkTask&)> apply;
        bool untouched;
    };
    // Any jobID entry, even an empty one, marks the draft as touched, while unrelated metadata
    // does not. An empty intent counts as none, but a single space does not. A schedule matters
    // only if it is not empty, so a time zone alone leaves the draft untouched.
    const Change changes[] = {
        {"jobID set to empty text", [](WorkTask& t) { t.setJobID(QString()); }, false},
        {"other metadata", [](WorkTask& t) { t.setMetadata(QStringLiteral("x"), QStringLiteral("y")); }, true},
        {"blank intent", [](WorkTask& t) { t.intent = QStringLiteral(" "); }, false},
        {"empty intent", [](WorkTask& t) { t.intent = QString(); }, true},
        {"scheduled time", [](WorkTask& t) { t.schedule = TaskSchedule{Date::fromUnixSeconds(1), std::nullopt, std::nullopt}; }, false},
        {"time zone only", [](WorkTask& t) { t.schedule = TaskSchedule{std::nullopt, std::nullopt, QStringLiteral("UTC")}; }, true},
        {"planner made it", [](WorkTask& t) { t.createdBy = QStringLiteral("planner"); }, false},
        {"queued", [](WorkTask& t) { t.status = WorkTaskStatus::queued; }, false},
        {"has a parent", [](WorkTask& t) { t.parentID = WorkTaskID::random(); }, false},
        {"has a worker", [](WorkTask& t) { t.workerID = WorkerID::random(); }, false},
        {"has an artifact", [](WorkTask& t) { t.artifacts = {QStringLiteral("a")}; }, false},
        {"is a run", [](WorkTask& t) { t.runOf = WorkTaskID::random(); }, false},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        // Each row changes its own new draft, so the result depends on that one change only.
        WorkTask task = spawnDraft();
        change.apply(task);
        EXPECT_EQ(task.isUntouchedSpawnDraft(QStringLiteral("resume review")), change.untouched);
    }
}
