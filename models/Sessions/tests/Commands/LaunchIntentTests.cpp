/*
 * Checks how a launch request and the record of where a run took place turn into JSON, string
 * metadata and sentences, and are read back. A LaunchIntent goes through strict JSON decoding and
 * also yields a small registration map. An ExecutionSummary has two stored forms: JSON, which
 * rejects missing or mistyped required members, and flat metadata keys, which tolerate them apart
 * from the runtime itself. Storing a summary updates those keys and the sentence together, and the
 * task and session helpers are held to the same results.
 */
#include "models/Sessions/Commands/ExecutionSummary.h"
#include "models/Sessions/Commands/LaunchIntent.h"
#include "models/Sessions/WorkSession.h"
#include "models/Sessions/WorkTask.h"

#include "QtPrinters.h"
#include "TestText.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

// The two ids differ in a single digit of the first group, so a swapped session and worker id
// would show.
const QString kLaunchSession = QStringLiteral("6BA7B814-9DAD-11D1-80B4-00C04FD430C8");
const QString kLaunchWorker = QStringLiteral("6BA7B812-9DAD-11D1-80B4-00C04FD430C8");

LaunchIntent fullIntent()
{
    LaunchIntent intent;
    intent.sessionID = WorkSessionID::fromString(kLaunchSession);
    intent.workerID = WorkerID::fromString(kLaunchWorker);
    intent.solutionID = q("disk-care");
    intent.solutionDisplayName = q("Disk care");
    intent.contractID = q("disk-report@1");
    intent.runtimePreference = RuntimePreference::cloud(q("fsn1"));
    intent.spawnMetadata = {{q("squadConcurrency"), q("2")}};
    intent.sourceSurface = LaunchSurface::solution;
    return intent;
}

TEST(LaunchIntent, JsonFormRoundTripsAndFailsWhole)
{
    const LaunchIntent intent = fullIntent();
    EXPECT_EQ(decodeJson<LaunchIntent>(encodeJson(intent)), intent);

    // Ids and names left unset are omitted from the JSON, while an empty spawnMetadata is still
    // written as {}. The comparison is on exact bytes, so key order and spacing count too.
    LaunchIntent bare;
    bare.runtimePreference = RuntimePreference::mac();
    bare.sourceSurface = LaunchSurface::chat;
    EXPECT_EQ(encodeJson(bare), QByteArray(R"({"runtimePreference":{"mac":{}},"sourceSurface":"chat","spawnMetadata":{}})"));
    EXPECT_EQ(decodeJson<LaunchIntent>(encodeJson(bare)), bare);
    // An explicit null for an optional id reads the same as a missing one, and "unknown" is an
    // accepted surface, so the result equals a default intent.
    EXPECT_EQ(decodeJson<LaunchIntent>(
                  R"({"runtimePreference":{"auto":{}},"sourceSurface":"unknown","spawnMetadata":{},"sessionID":null,"contractID":null})"),
              LaunchIntent{});
    EXPECT_EQ(decodeJson<LaunchIntent>(QByteArray("{\"sessionID\":\"" + kLaunchSession.toLower().toUtf8() +
                                                  R"(","runtimePreference":{"auto":{}},"sourceSurface":"chat","spawnMetadata":{}})"))
                  .sessionID,
              WorkSessionID::fromString(kLaunchSession));

    // Each entry spoils one member, and the decode must throw instead of falling back. The first
    // lacks spawnMetadata, which is required even when empty; null is refused there though it is
    // allowed for an id. "phone" is not mapped to unknown, and a malformed workerID is not treated
    // as absent.
    const QByteArray failing[] = {
        R"({"runtimePreference":{"auto":{}},"sourceSurface":"chat","sessionID":"6BA7B814-9DAD-11D1-80B4-00C04FD430C8","solutionID":"s","contractID":"c"})",
        R"({"runtimePreference":{"auto":{}},"sourceSurface":"chat","spawnMetadata":null})",
        R"({"runtimePreference":{"auto":{}},"spawnMetadata":{}})",
        R"({"runtimePreference":{"auto":{}},"sourceSurface":"phone","spawnMetadata":{}})",
        R"({"runtimePreference":{"auto":{}},"sourceSurface":"Chat","spawnMetadata":{}})",
        R"({"sourceSurface":"chat","spawnMetadata":{}})",
        R"({"runtimePreference":"auto","sourceSurface":"chat","spawnMetadata":{}})",
        R"({"runtimePreference":{"auto":{}},"sourceSurface":"chat","spawnMetadata":{"n":1}})",
        R"({"runtimePreference":{"auto":{}},"sourceSurface":"chat","spawnMetadata":{},"workerID":"nope"})",
        R"({"runtimePreference":{"auto":{}},"sourceSurface":"chat","spawnMetadata":{},"solutionID":3})",
    };
    for (const QByteArray& json : failing)
        EXPECT_THROW((void)decodeJson<LaunchIntent>(json), DecodingError) << json.toStdString();
}

TEST(LaunchIntent, WorkerMetadataAndCopies)
{
    LaunchIntent intent = fullIntent();
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_EQ(intent.registrationMetadata(),
              (StringMap{{q("contractID"), q("disk-report@1")}, {q("launchSurface"), q("solution")}}));
    intent.contractID = QString();
    intent.sourceSurface = LaunchSurface::unknown;
    EXPECT_EQ(intent.registrationMetadata(), StringMap{});
    intent.contractID = q("c@1");
    intent.sourceSurface = LaunchSurface::chat;
    EXPECT_EQ(intent.registrationMetadata(), (StringMap{{q("contractID"), q("c@1")}, {q("launchSurface"), q("chat")}}));

    // The with-methods return changed copies, so they can be chained. nullopt clears the session,
    // and the session's id text serves here merely as a valid worker id that differs from the
    // intent's own.
    const LaunchIntent detached = intent.withSession(std::nullopt).withWorker(WorkerID::fromString(kLaunchSession));
    EXPECT_EQ(detached.sessionID, std::nullopt);
    EXPECT_EQ(detached.workerID, WorkerID::fromString(kLaunchSession));
    EXPECT_EQ(detached.withSession(intent.sessionID).withWorker(intent.workerID), intent);

    EXPECT_EQ(allCases<LaunchSurface>().size(), 6);
    EXPECT_EQ(allCases<LaunchSurface>().first(), LaunchSurface::unknown);
    EXPECT_EQ(rawValue(ExecutionKind::scheduledAutomation), q("scheduledAutomation"));
    for (ExecutionKind kind : allCases<ExecutionKind>())
        EXPECT_EQ(supportsRuntimeSelection(kind), kind != ExecutionKind::workflowMachine);
}

// The first two arguments share a type, so swapping the runtime that ran with the stated one
// compiles silently. Passing {} as the reason means no fallback, while QString() means a fallback
// with an empty reason; the tests depend on that difference. Latency is in seconds.
ExecutionSummary summaryOf(RuntimePreference ran, RuntimePreference stated, std::optional<QString> reason,
                           std::optional<double> latency, WorkspaceSource source)
{
    return ExecutionSummary{std::move(ran), std::move(stated), std::move(reason), latency, source};
}

TEST(ExecutionSummary, SentencesByPlaceStatedRuntimeAndFallback)
{
    const auto automatic = RuntimePreference::automatic();
    struct Case {
        ExecutionSummary summary;
        std::optional<QString> note;
        // Tells whether noteWorthWriting repeats the sentence from note. It makes no difference in
        // a row without a note, where both outcomes are nullopt.
        bool notable;
    };
    // "automatically" appears when the stated runtime is automatic, and a non-empty reason follows
    // a dash. So dockerContainer run in place of mac, with a reason, gives "Ran on this computer,
    // in Docker", the dash and the reason. An automatic run on mac or container is not worth
    // writing down, yet an empty reason makes it so without changing its text. An automatic
    // runtime in the first position names no place and therefore has no sentence.
    const Case cases[] = {
        {summaryOf(RuntimePreference::mac(), automatic, {}, {}, WorkspaceSource::none), q("Ran automatically on this computer."), false},
        {summaryOf(RuntimePreference::container(), automatic, {}, {}, WorkspaceSource::none), q("Ran automatically on this computer."), false},
        {summaryOf(RuntimePreference::mac(), RuntimePreference::mac(), {}, {}, WorkspaceSource::none), q("Ran on this computer."), true},
        {summaryOf(RuntimePreference::dockerContainer(), RuntimePreference::mac(), q("the sandbox was off"), {}, WorkspaceSource::none),
         QStringLiteral("Ran on this computer, in Docker \u2014 the sandbox was off."), true},
        {summaryOf(RuntimePreference::existingWorker(), automatic, {}, {}, WorkspaceSource::none), q("Ran automatically on this case's existing worker."), true},
        {summaryOf(RuntimePreference::cloud(q("fsn1-box")), RuntimePreference::cloud(), {}, {}, WorkspaceSource::none), q("Ran on fsn1-box."), true},
        {summaryOf(RuntimePreference::cloud(q("fsn1-box")), automatic, {}, {}, WorkspaceSource::none), q("Ran automatically on fsn1-box."), true},
        {summaryOf(RuntimePreference::cloud(QString()), automatic, {}, {}, WorkspaceSource::none), q("Ran automatically on the cloud."), true},
        {summaryOf(RuntimePreference::mac(), automatic, QString(), {}, WorkspaceSource::none), q("Ran automatically on this computer."), true},
        {summaryOf(RuntimePreference::mac(), RuntimePreference::container(), QString(), {}, WorkspaceSource::none), q("Ran on this computer."), true},
        {summaryOf(automatic, RuntimePreference::mac(), q("why"), {}, WorkspaceSource::none), std::nullopt, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.summary.note(), c.note) << c.note.value_or(q("<none>")).toStdString();
        EXPECT_EQ(c.summary.noteWorthWriting(), c.notable ? c.note : std::nullopt) << c.note.value_or(q("<none>")).toStdString();
    }
    // The presence of a reason decides here, not its text: an empty string still counts as a
    // fallback.
    EXPECT_TRUE(summaryOf(automatic, automatic, {}, {}, WorkspaceSource::none).honoured());
    EXPECT_FALSE(summaryOf(automatic, automatic, QString(), {}, WorkspaceSource::none).honoured());
}

TEST(ExecutionSummary, MetadataWritingAndReading)
{
    // The automatic stated runtime and the missing reason leave no key. Latency is stored in whole
    // milliseconds, so 1.5 seconds becomes "1500".
    const ExecutionSummary ordinary =
        summaryOf(RuntimePreference::mac(), RuntimePreference::automatic(), {}, 1.5, WorkspaceSource::sessionWorkspace);
    EXPECT_EQ(ordinary.writing(std::nullopt),
              (StringMap{{q("executionRuntime"), q("mac")}, {q("executionLatencyMS"), q("1500")},
                         {q("executionWorkspace"), q("sessionWorkspace")}}));

    // Halves round away from zero: 0.0025 seconds is 2.5 ms and becomes 3, its negative becomes
    // -3. A latency of 0.0 is still written, unlike an absent one.
    const std::pair<double, const char*> latencies[] = {{0.0025, "3"}, {0.25, "250"}, {-0.0025, "-3"}, {0.0, "0"}, {12.3456, "12346"}};
    for (const auto& [seconds, text] : latencies) {
        const auto map = summaryOf(RuntimePreference::mac(), RuntimePreference::automatic(), {}, seconds, WorkspaceSource::none)
                             .writing(std::nullopt);
        EXPECT_EQ(map.value(q("executionLatencyMS")), q(text)) << seconds;
    }

    // Writing replaces earlier execution keys and leaves the others alone.
    const StringMap before{{q("executionStated"), q("mac")}, {q("executionFallback"), q("old")},
                           {q("executionLatencyMS"), q("9")}, {q("executionWorkspace"), q("nativeFolder")}, {q("jobID"), q("j")}};
    // The reason is present but empty and yields no executionFallback key. The missing latency and
    // the none workspace likewise only remove their earlier keys.
    EXPECT_EQ(summaryOf(RuntimePreference::cloud(q("x")), RuntimePreference::automatic(), QString(), {}, WorkspaceSource::none).writing(before),
              (StringMap{{q("executionRuntime"), q("cloud:x")}, {q("jobID"), q("j")}}));

    // Reading: the stated runtime, latency and workspace fall back; the runtime must parse.
    const auto read = [](StringMap map) { return ExecutionSummary::fromMetadata(map); };
    EXPECT_EQ(read({{q("executionRuntime"), q("docker")}}),
              summaryOf(RuntimePreference::dockerContainer(), RuntimePreference::automatic(), {}, {}, WorkspaceSource::none));
    // Runtime text is case-sensitive, and without a readable runtime there is no summary at all,
    // even if a stated one is given.
    EXPECT_EQ(read({{q("executionRuntime"), q("Docker")}}), std::nullopt);
    EXPECT_EQ(read({{q("executionStated"), q("mac")}}), std::nullopt);
    EXPECT_EQ(ExecutionSummary::fromMetadata(std::nullopt), std::nullopt);
    // White space around the runtime is trimmed, the unrecognised "moon" falls back to automatic,
    // and an empty fallback value reads as a present, empty reason. The 250 milliseconds become
    // 0.25 seconds.
    EXPECT_EQ(read({{q("executionRuntime"), q(" mac\t")}, {q("executionStated"), q("moon")}, {q("executionFallback"), q("")},
                    {q("executionLatencyMS"), q("250")}, {q("executionWorkspace"), q("remoteMounted")}}),
              summaryOf(RuntimePreference::mac(), RuntimePreference::automatic(), QString(), 0.25, WorkspaceSource::remoteMounted));
    // Latency text, unlike the runtime, is not trimmed. Hexadecimal, non-finite and overflowing
    // numbers count as no latency, but the summary itself must still be read because the arrow
    // dereferences it.
    for (const char* latency : {" 250", "250 ", "", "abc", "nan", "inf", "1e999", "0x10"})
        EXPECT_EQ(read({{q("executionRuntime"), q("mac")}, {q("executionLatencyMS"), q(latency)}})->launchLatency, std::nullopt) << latency;
    EXPECT_EQ(read({{q("executionRuntime"), q("mac")}, {q("executionLatencyMS"), q("-3")}})->launchLatency, -0.003);
    EXPECT_EQ(read({{q("executionRuntime"), q("mac")}, {q("executionWorkspace"), q("None")}})->workspaceSource, WorkspaceSource::none);

    // The round trip is exact because 0.25 seconds is a whole 250 ms; 12.3456 seconds would come
    // back as 12.346.
    const ExecutionSummary full = summaryOf(RuntimePreference::cloud(q("fsn1")), RuntimePreference::dockerContainer(),
                                            q("no Docker here"), 0.25, WorkspaceSource::containerLayer);
    EXPECT_EQ(ExecutionSummary::fromMetadata(full.writing(std::nullopt)), full);
}

TEST(ExecutionSummary, StoringKeepsTheNoteInStepAndDropsAnEmptiedMap)
{
    std::optional<StringMap> metadata;
    ExecutionSummary::store(metadata,
                            summaryOf(RuntimePreference::dockerContainer(), RuntimePreference::mac(), q("the sandbox was off"), {},
                                      WorkspaceSource::none));
    ASSERT_TRUE(metadata.has_value());
    EXPECT_EQ(metadata->value(q("executionStated")), q("mac"));
    EXPECT_EQ(metadata->value(q("runtimeNote")), QStringLiteral("Ran on this computer, in Docker \u2014 the sandbox was off."));

    // An ordinary run, and a run with no place, leave no note behind.
    ExecutionSummary::store(metadata, summaryOf(RuntimePreference::mac(), RuntimePreference::automatic(), {}, {}, WorkspaceSource::none));
    EXPECT_FALSE(metadata->contains(q("runtimeNote")));
    (*metadata)[q("runtimeNote")] = q("stale");
    // The stale note was planted by hand so that this call has one to remove; an automatic runtime
    // offers no sentence to replace it.
    ExecutionSummary::store(metadata, summaryOf(RuntimePreference::automatic(), RuntimePreference::mac(), {}, {}, WorkspaceSource::none));
    EXPECT_FALSE(metadata->contains(q("runtimeNote")));

    ExecutionSummary::store(metadata, std::nullopt);
    EXPECT_EQ(metadata, std::nullopt) << "a map holding only execution keys goes away";

    // The unrelated jobID keeps the map alive, while the note goes together with the execution
    // keys.
    metadata = StringMap{{q("jobID"), q("j")}, {q("runtimeNote"), q("old")}, {q("executionRuntime"), q("mac")}};
    ExecutionSummary::store(metadata, std::nullopt);
    EXPECT_EQ(metadata, (StringMap{{q("jobID"), q("j")}}));
}

TEST(ExecutionSummary, KeptOnTasksAndCases)
{
    // A container run is worded as on this computer, and the stated cloud runtime keeps
    // "automatically" out of the sentence.
    const ExecutionSummary fellBack = summaryOf(RuntimePreference::container(), RuntimePreference::cloud(), q("no cloud key"),
                                                2.0, WorkspaceSource::containerLayer);
    WorkTask task;
    EXPECT_EQ(executionSummary(task), std::nullopt);
    setExecutionSummary(task, fellBack);
    EXPECT_EQ(executionSummary(task), fellBack);
    EXPECT_EQ(task.runtimeNote(), QStringLiteral("Ran on this computer \u2014 no cloud key."));
    setExecutionSummary(task, std::nullopt);
    EXPECT_EQ(task.metadata, std::nullopt);

    WorkSession session;
    // The unrelated key must survive both setting and clearing, so the session keeps its map where
    // the task lost its own.
    session.metadata = StringMap{{q("memory"), q("off")}};
    setExecutionSummary(session, fellBack);
    EXPECT_EQ(executionSummary(session), fellBack);
    EXPECT_EQ(runtimeNote(session), QStringLiteral("Ran on this computer \u2014 no cloud key."));
    setExecutionSummary(session, std::nullopt);
    EXPECT_EQ(session.metadata, (StringMap{{q("memory"), q("off")}}));
    EXPECT_EQ(runtimeNote(session), std::nullopt);
    session.metadata.reset();
    EXPECT_EQ(runtimeNote(session), std::nullopt);
}

TEST(ExecutionSummary, JsonForm)
{
    // Unlike the metadata form, JSON keeps latency in seconds, writes the runtime as an object and
    // spells out an automatic stated runtime.
    const ExecutionSummary summary = summaryOf(RuntimePreference::cloud(q("fsn1")), RuntimePreference::automatic(), q("r"), 0.5,
                                               WorkspaceSource::remoteMounted);
    EXPECT_EQ(encodeJson(summary),
              QByteArray(R"({"fallbackReason":"r","launchLatency":0.5,"runtime":{"cloud":{"serverID":"fsn1"}},)"
                         R"("statedRuntime":{"auto":{}},"workspaceSource":"remoteMounted"})"));
    EXPECT_EQ(decodeJson<ExecutionSummary>(encodeJson(summary)), summary);
    const ExecutionSummary bare = summaryOf(RuntimePreference::mac(), RuntimePreference::mac(), {}, {}, WorkspaceSource::none);
    EXPECT_EQ(encodeJson(bare), QByteArray(R"({"runtime":{"mac":{}},"statedRuntime":{"mac":{}},"workspaceSource":"none"})"));

    // Metadata reading falls back when the stated runtime is missing or the workspace is unknown,
    // but JSON decoding must throw. Latency has to be a number here, so the string "1" fails.
    const QByteArray failing[] = {
        R"({"statedRuntime":{"mac":{}},"workspaceSource":"none"})",
        R"({"runtime":{"mac":{}},"workspaceSource":"none"})",
        R"({"runtime":{"mac":{}},"statedRuntime":{"mac":{}}})",
        R"({"runtime":{"mac":{}},"statedRuntime":{"mac":{}},"workspaceSource":null})",
        R"({"runtime":{"mac":{}},"statedRuntime":{"mac":{}},"workspaceSource":"disk"})",
        R"({"runtime":{"mac":{}},"statedRuntime":{"mac":{}},"workspaceSource":"none","launchLatency":"1"})",
    };
    for (const QByteArray& json : failing)
        EXPECT_THROW((void)decodeJson<ExecutionSummary>(json), DecodingError) << json.toStdString();
}

} // namespace
