/*
 * Checks the JSON form of RegistrySnapshot, and of records inside it, by encoding, decoding,
 * comparing and hashing values built by a few shared helpers. coreSnapshot leaves the ten optional
 * members absent, and fullSnapshot starts from it and sets them, so the two mark the ends of the
 * range the tests work in. The golden test compares exact bytes and then decodes them, while the
 * edge-case table edits a fresh core JSON object per case and sends it through text to the
 * decoder. The helpers return new values, so the tests share constants but no mutable state.
 */
#include "models/Snapshot/RegistrySnapshot.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace quillmar;

namespace {

// The parse result is dereferenced with no check, so the text must be a well-formed UUID; this is
// meant for literals in this test, not for input that may fail to parse.
QUuid uuid(const char* text)
{
    return *parseUuid(QString::fromUtf8(text));
}

// The half second is exact in binary and appears as ".500Z" in the golden text, so an encoder that
// dropped or rounded away the fraction would fail there. The whole part is 2025-12-06T05:46:40Z.
const Date kGenerated = Date::fromUnixSeconds(1'765'000'000.5);
// Typed in lower case on purpose of contrast: the golden text has "6BA7B810-...", so the
// comparison also fixes that this id is written in upper case however it was parsed.
const WorkerID kWorker(uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8"));
// Made of digits only, so its text is the same in either letter case. The moves test below can
// therefore compare the map key with a plain literal.
const WorkSessionID kSession(uuid("11111111-2222-4333-8444-555555555555"));

// The smallest snapshot the tests use: four empty lists and ten absent optionals. Encoding it
// yields just the keys in kCoreKeys, which makes it the value to expect when later members are
// missing, null or unknown.
RegistrySnapshot coreSnapshot()
{
    // The initializers are positional and follow the member order of RegistrySnapshot. A member
    // added or moved there has to be matched here, since neighbouring entries of the same shape,
    // such as two empty lists, can trade places without a compile error.
    return RegistrySnapshot{
        Machine{uuid("0f0e0d0c-0b0a-4908-8706-050403020100"), QStringLiteral("Studio"), Machine::State::running,
                std::nullopt},
        {},
        {},
        {},
        {},
        kGenerated,
        42,
        std::nullopt,
        std::nullopt,
        std::nullopt,
        std::nullopt,
        std::nullopt,
        std::nullopt,
        std::nullopt,
        std::nullopt,
        std::nullopt,
        std::nullopt,
    };
}

// A bot with both optional ids absent, the ones fullSnapshot later fills as colorID and sessionID.
// Of the three flags only needsYou is false, which lets the golden text tell it from hasUnread and
// isLive.
BotSummary bareBot()
{
    return BotSummary{QStringLiteral("bot-1"), QStringLiteral("Scout"), QStringLiteral("triage"), std::nullopt,
                      std::nullopt, true, false, true};
}

// Sets each optional member of the snapshot and puts at least one element in each list, so the
// golden text covers the nested records too. Changing a value here means changing the golden text,
// and some edge cases and hash edits rely on the elements being there.
RegistrySnapshot fullSnapshot()
{
    RegistrySnapshot snapshot = coreSnapshot();

    // Members left unset keep their defaults, and the golden text records those too: this worker
    // is written with "provider":"claudeCode" and an empty capabilities list although neither is
    // assigned here.
    Worker worker;
    worker.id = kWorker;
    worker.name = QStringLiteral("Ada");
    worker.wakeName = QStringLiteral("ada");
    worker.avatarSymbol = QStringLiteral("hare");
    worker.role = QStringLiteral("builder");
    worker.personality = QStringLiteral("calm");
    worker.status = WorkerStatus::working;
    worker.runtime = QStringLiteral("native");
    // Taken from the snapshot's own machine so that the worker refers to a machine that is
    // present; the golden text shows the same id in both places.
    worker.machineID = snapshot.machine.id;
    snapshot.workers = {worker};

    WorkerTask task;
    task.id = TaskID(uuid("22222222-3333-4444-8555-666666666666"));
    task.workerID = kWorker;
    task.title = QStringLiteral("Build");
    task.startedAt = Date::fromUnixSeconds(1'765'000'000);
    snapshot.activeTasks = {task};

    ApprovalRequest approval;
    approval.id = uuid("33333333-4444-4555-8666-777777777777");
    approval.workerID = kWorker;
    approval.title = QStringLiteral("Run tests");
    approval.detail = QStringLiteral("pytest -x");
    approval.createdAt = Date::fromUnixSeconds(1'765'000'000);
    snapshot.pendingApprovals = {approval};

    WorkerEvent event;
    event.id = uuid("44444444-5555-4666-8777-888888888888");
    event.workerID = kWorker;
    // An event kind is written as an object keyed by its case name, {"paused":{}}, not as a plain
    // string like the worker status.
    event.kind = WorkerEventKind::paused();
    event.timestamp = Date::fromUnixSeconds(1'765'000'000);
    event.ordinal = 7;
    snapshot.recentEvents = {event};

    WorkerRuntimeStats stats;
    stats.workerID = kWorker;
    // One counter is set and the other three stay at zero. The golden text lists them as 0, so
    // zero counters are written, not left out.
    stats.sessionUsage.inputTokens = 10;
    stats.updatedAt = Date::fromUnixSeconds(1'765'000'000);
    snapshot.runtimeStats = QList<WorkerRuntimeStats>{stats};

    PolicyRule rule;
    rule.id = uuid("55555555-6666-4777-8888-999999999999");
    rule.label = QStringLiteral("Tests auto-approve");
    rule.matcher.commandRegex = QStringLiteral("^pytest");
    rule.verdict = PolicyVerdict::autoApprove;
    // The policy carries its own version, 3, apart from the snapshot's 42. Distinct numbers keep a
    // mix-up of the two from going unnoticed.
    snapshot.policy = PolicySnapshot{{rule}, 3, QStringLiteral("~/.quillmar/policy.md")};

    WorkSession session;
    session.id = kSession;
    session.name = QStringLiteral("Launch");
    session.owner = DeviceID(uuid("66666666-7777-4888-8999-aaaaaaaaaaaa"));
    session.createdAt = Date::fromUnixSeconds(1'764'000'000);
    session.updatedAt = Date::fromUnixSeconds(1'764'000'000);
    session.workerIDs = {kWorker};
    snapshot.sessions = QList<WorkSession>{session};

    snapshot.outboxDocuments = QList<OutboxDocument>{
        OutboxDocument{kSession, kWorker, QStringLiteral("brief.pdf"), 2048, Date::fromUnixSeconds(1'764'500'000)}};

    WorkTask workTask;
    workTask.id = WorkTaskID(uuid("77777777-8888-4999-8aaa-bbbbbbbbbbbb"));
    workTask.sessionID = kSession;
    workTask.name = QStringLiteral("Draft notes");
    workTask.createdAt = Date::fromUnixSeconds(1'764'000'000);
    workTask.updatedAt = Date::fromUnixSeconds(1'764'000'000);
    snapshot.tasks = QList<WorkTask>{workTask};

    RuntimeHostSummary host;
    host.id = QStringLiteral("this-mac");
    host.displayName = QStringLiteral("This Mac");
    host.ok = true;
    snapshot.runtimeHosts = QList<RuntimeHostSummary>{host};

    MoveSummary move;
    move.targetHostID = QStringLiteral("attic");
    move.targetHostName = QStringLiteral("Attic");
    move.stage = MoveStage::freeze;
    move.totalSteps = 6;
    // The map key is the session id in text form, because JSON object keys are strings. The
    // decoder takes other strings as well, as the case with key "B" shows.
    snapshot.moves = QMap<QString, MoveSummary>{{kSession.description(), move}};

    // The two 32-byte keys are filled with different letters so that swapping them would show: the
    // 's' bytes come out as signingKey "c3Nz..." and the 'a' bytes as agreementKey "YWFh...", each
    // 44 Base64 characters with one "=" of padding.
    snapshot.supervisors = QList<SupervisorSummary>{SupervisorSummary{
        uuid("88888888-9999-4aaa-8bbb-cccccccccccc"), QStringLiteral("attic"), SupervisorSummary::Kind::mac,
        QStringLiteral("relay-route"), QByteArray(32, 's'), QByteArray(32, 'a'), Machine::State::running,
        std::nullopt}};

    BotSummary bot = bareBot();
    bot.colorID = QStringLiteral("teal");
    bot.sessionID = kSession;
    snapshot.bots = QList<BotSummary>{bot};
    // One schedule with a next run and one without, so the golden text shows both forms:
    // "daily-brief" has nextRunAt 2025-12-07T07:00:00.000Z, while "weekly" has no such key.
    snapshot.schedules = QList<ScheduleSummary>{
        ScheduleSummary{QStringLiteral("daily-brief"), QStringLiteral("Daily brief"), true,
                        Date::fromUnixSeconds(1'765'090'800)},
        ScheduleSummary{QStringLiteral("weekly"), QStringLiteral("Weekly"), false, std::nullopt}};
    return snapshot;
}

// The starting object for each edge case. It comes from the encoder, not from handwritten text, so
// a case differs from valid input only by its own edit.
QJsonObject coreJson()
{
    return toJson(coreSnapshot()).toObject();
}

// Reads the member names back from encoded output. QJsonObject returns its keys in ascending
// order, so the result can be compared with a sorted list.
QStringList keysOf(const RegistrySnapshot& snapshot)
{
    return toJson(snapshot).toObject().keys();
}

// Must stay in alphabetical order, because it is compared with QJsonObject::keys() as a list and
// not as a set.
const QStringList kCoreKeys{QStringLiteral("activeTasks"),  QStringLiteral("generatedAt"),
                            QStringLiteral("machine"),      QStringLiteral("pendingApprovals"),
                            QStringLiteral("recentEvents"), QStringLiteral("version"),
                            QStringLiteral("workers")};

} // namespace

// Fixes the exact bytes, so a renamed key, a changed default or another date format fails here
// even when encoder and decoder still agree with each other.
TEST(RegistrySnapshot, GoldenWireBytes)
{
    const RegistrySnapshot snapshot = fullSnapshot();
    const QByteArray bytes = encodeJson(snapshot);
    // Object keys are in ascending order, there is no white space between tokens and slashes are
    // not escaped. Absent optionals leave no key, but empty collections are written, as in
    // "tags":[] and "variables":{}. Dates carry three decimals even when these are zero.
    const QByteArray golden =
        "{\"activeTasks\":[{\"id\":\"22222222-3333-4444-8555-666666666666\",\"riskLevel\":\"safe\","
        "\"startedAt\":\"2025-12-06T05:46:40.000Z\",\"title\":\"Build\","
        "\"workerID\":\"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\"}],"
        "\"bots\":[{\"colorID\":\"teal\",\"hasUnread\":true,\"helpsWith\":\"triage\",\"id\":\"bot-1\",\"isLive\":true,"
        "\"name\":\"Scout\",\"needsYou\":false,\"sessionID\":\"11111111-2222-4333-8444-555555555555\"}],"
        "\"generatedAt\":\"2025-12-06T05:46:40.500Z\","
        "\"machine\":{\"id\":\"0F0E0D0C-0B0A-4908-8706-050403020100\",\"name\":\"Studio\",\"state\":\"running\"},"
        "\"moves\":{\"11111111-2222-4333-8444-555555555555\":{\"capabilities\":[],\"carriesConversation\":false,"
        "\"completedSteps\":0,\"imageReadiness\":\"unknown\",\"ships\":[],\"stage\":\"freeze\",\"targetHostID\":\"attic\","
        "\"targetHostName\":\"Attic\",\"totalSteps\":6}},"
        "\"outboxDocuments\":[{\"byteSize\":2048,\"filename\":\"brief.pdf\",\"modifiedAt\":\"2025-11-30T10:53:20.000Z\","
        "\"sessionID\":\"11111111-2222-4333-8444-555555555555\","
        "\"workerID\":\"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\"}],"
        "\"pendingApprovals\":[{\"createdAt\":\"2025-12-06T05:46:40.000Z\",\"detail\":\"pytest -x\","
        "\"id\":\"33333333-4444-4555-8666-777777777777\",\"requiresBiometrics\":false,\"risk\":\"safe\","
        "\"title\":\"Run tests\",\"workerID\":\"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\"}],"
        "\"policy\":{\"rules\":[{\"id\":\"55555555-6666-4777-8888-999999999999\",\"isBuiltIn\":false,\"isEnabled\":true,"
        "\"label\":\"Tests auto-approve\",\"matcher\":{\"commandRegex\":\"^pytest\"},\"verdict\":\"autoApprove\"}],"
        "\"sourcePath\":\"~/.quillmar/policy.md\",\"version\":3},"
        "\"recentEvents\":[{\"id\":\"44444444-5555-4666-8777-888888888888\",\"kind\":{\"paused\":{}},\"ordinal\":7,"
        "\"timestamp\":\"2025-12-06T05:46:40.000Z\",\"workerID\":\"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\"}],"
        "\"runtimeHosts\":[{\"capabilities\":[],\"displayName\":\"This Mac\",\"id\":\"this-mac\",\"ok\":true}],"
        "\"runtimeStats\":[{\"sessionUsage\":{\"cacheCreationTokens\":0,\"cacheReadTokens\":0,\"inputTokens\":10,"
        "\"outputTokens\":0},\"updatedAt\":\"2025-12-06T05:46:40.000Z\","
        "\"workerID\":\"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\"}],"
        "\"schedules\":[{\"enabled\":true,\"id\":\"daily-brief\",\"name\":\"Daily brief\","
        "\"nextRunAt\":\"2025-12-07T07:00:00.000Z\"},{\"enabled\":false,\"id\":\"weekly\",\"name\":\"Weekly\"}],"
        "\"sessions\":[{\"createdAt\":\"2025-11-24T16:00:00.000Z\",\"id\":\"11111111-2222-4333-8444-555555555555\","
        "\"name\":\"Launch\",\"owner\":\"66666666-7777-4888-8999-AAAAAAAAAAAA\",\"status\":\"active\",\"tags\":[],"
        "\"updatedAt\":\"2025-11-24T16:00:00.000Z\",\"variables\":{},"
        "\"workerIDs\":[\"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\"]}],"
        "\"supervisors\":[{\"agreementKey\":\"YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWE=\","
        "\"id\":\"88888888-9999-4AAA-8BBB-CCCCCCCCCCCC\",\"kind\":\"mac\",\"name\":\"attic\",\"relayToken\":\"relay-route\","
        "\"signingKey\":\"c3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3M=\",\"state\":\"running\"}],"
        "\"tasks\":[{\"artifacts\":[],\"attachments\":[],\"children\":[],\"createdAt\":\"2025-11-24T16:00:00.000Z\","
        "\"dependsOn\":[],\"id\":\"77777777-8888-4999-8AAA-BBBBBBBBBBBB\",\"name\":\"Draft notes\","
        "\"sessionID\":\"11111111-2222-4333-8444-555555555555\",\"status\":\"draft\","
        "\"updatedAt\":\"2025-11-24T16:00:00.000Z\"}],"
        "\"version\":42,"
        "\"workers\":[{\"avatarSymbol\":\"hare\",\"capabilities\":[],\"id\":\"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\","
        "\"machineID\":\"0F0E0D0C-0B0A-4908-8706-050403020100\",\"name\":\"Ada\",\"personality\":\"calm\","
        "\"provider\":\"claudeCode\",\"role\":\"builder\",\"runtime\":\"native\",\"status\":\"working\",\"wakeName\":\"ada\"}]}";
    EXPECT_EQ(bytes, golden);
    // Decoding must give back an equal value, not just succeed. The dates used are whole seconds
    // or end in .5, so the three decimals on the wire lose nothing and equality can hold.
    EXPECT_EQ(decodeJson<RegistrySnapshot>(bytes), snapshot);
}

// Runs a table of edits against the core JSON. Cases with a failure kind must throw DecodingError;
// the others must decode and then pass their own check.
TEST(RegistrySnapshot, DecodingEdgeCases)
{
    using Edit = std::function<void(QJsonObject&)>;
    using Check = std::function<void(const RegistrySnapshot&)>;
    // Exactly one of failure and check matters per case. A case without a failure needs a check,
    // since the loop calls it unconditionally and an empty std::function throws when called.
    struct Case {
        const char* name;
        Edit edit;
        std::optional<DecodingErrorKind> failure; // with the coding path it names
        // A null string means the path is not compared, as in the cases for missing top-level
        // keys, where only the error kind is tested. An empty but non-null string would be
        // compared.
        QString failurePath;
        Check check;
    };
    // These values are built once and captured by reference in the lambdas below. They have to be
    // declared before the table and outlive the loop that runs it.
    const QJsonObject session = toJson(fullSnapshot().sessions->first()).toObject();
    const QJsonObject move = toJson(fullSnapshot().moves->first()).toObject();
    const QJsonValue bots = toJson(fullSnapshot().bots);
    const QJsonValue schedules = toJson(fullSnapshot().schedules);
    // Shared by the cases whose edit must leave no trace: the result equals the core snapshot, and
    // encoding it again brings back neither the unknown keys nor the nulls.
    const auto absentLaterMembers = [](const RegistrySnapshot& s) {
        EXPECT_EQ(s, coreSnapshot());
        EXPECT_EQ(keysOf(s), kCoreKeys) << "only the seven members are written again";
    };

    // The version cases separate two kinds of error. -1 and 1.5 are JSON numbers the member can't
    // hold and give dataCorrupted, while the text "42" has the wrong JSON type and gives
    // typeMismatch.
    const Case cases[] = {
        {"seven members only", [](QJsonObject&) {}, {}, {}, absentLaterMembers},
        {"unknown members are ignored",
         [](QJsonObject& j) {
             j.insert(u"futureMember", QJsonObject{{QStringLiteral("x"), QJsonArray{1, QJsonValue::Null}}});
             // Differs from a real member only in letter case, and its value would be the wrong
             // type for a list. Decoding succeeds because names are matched exactly.
             j.insert(u"SESSIONS", 1);
         },
         {}, {}, absentLaterMembers},
        {"every later member null is absent",
         [](QJsonObject& j) {
             // The ten optional members. An explicit null has to read the same as a missing key,
             // so the result must equal the core snapshot and not hold empty lists.
             for (const char* key : {"runtimeStats", "policy", "sessions", "outboxDocuments", "tasks", "runtimeHosts",
                                     "moves", "supervisors", "bots", "schedules"})
                 j.insert(QString::fromUtf8(key), QJsonValue::Null);
         },
         {}, {}, absentLaterMembers},
        {"sessions empty is a present empty list", [](QJsonObject& j) { j.insert(u"sessions", QJsonArray{}); }, {}, {},
         [](const RegistrySnapshot& s) {
             ASSERT_TRUE(s.sessions);
             EXPECT_TRUE(s.sessions->isEmpty());
             // A present empty list and an absent list are different values, so the snapshot must
             // not compare equal to the core one, and the next check wants the empty array written
             // out again.
             EXPECT_NE(s, coreSnapshot());
             EXPECT_EQ(toJson(s).toObject().value(u"sessions"), QJsonArray{});
         }},
        {"one bad session fails the whole",
         [&](QJsonObject& j) {
             QJsonObject bad = session;
             bad.insert(u"workerIDs", QJsonArray{QStringLiteral("not-a-uuid")});
             // The good session comes first, so the expected path sessions[1].workerIDs[0] proves
             // that indexes count from zero and that one bad element discards the whole snapshot,
             // not just itself.
             j.insert(u"sessions", QJsonArray{session, bad});
         },
         DecodingErrorKind::dataCorrupted, QStringLiteral("sessions[1].workerIDs[0]"), {}},
        {"moves with two keys",
         [&](QJsonObject& j) {
             j.insert(u"moves", QJsonObject{{kSession.description(), move}, {QStringLiteral("B"), move}});
         },
         {}, {},
         [](const RegistrySnapshot& s) {
             ASSERT_TRUE(s.moves);
             // QMap sorts its keys, and the digit '1' comes before the letter 'B', which gives
             // this order whatever the order of insertion.
             EXPECT_EQ(s.moves->keys(), (QStringList{QStringLiteral("11111111-2222-4333-8444-555555555555"),
                                                     QStringLiteral("B")}));
             EXPECT_EQ(s.moves->value(QStringLiteral("B")).stage, MoveStage::freeze);
         }},
        {"moves empty is a present empty map", [](QJsonObject& j) { j.insert(u"moves", QJsonObject{}); }, {}, {},
         [](const RegistrySnapshot& s) {
             ASSERT_TRUE(s.moves);
             EXPECT_TRUE(s.moves->isEmpty());
             EXPECT_EQ(toJson(s).toObject().value(u"moves"), QJsonObject{});
         }},
        {"a bad move fails the whole",
         [](QJsonObject& j) { j.insert(u"moves", QJsonObject{{QStringLiteral("A"), 1}}); },
         DecodingErrorKind::typeMismatch, QStringLiteral("moves.A"), {}},
        {"bots and schedules are kept",
         [&](QJsonObject& j) {
             j.insert(u"bots", bots);
             j.insert(u"schedules", schedules);
         },
         {}, {},
         [&](const RegistrySnapshot& s) {
             EXPECT_EQ(s.bots, fullSnapshot().bots);
             EXPECT_EQ(s.schedules, fullSnapshot().schedules);
             const QJsonObject again = toJson(s).toObject();
             // Compared as JSON as well as by value, so a member lost in both decoding and the
             // equality operator would still show up.
             EXPECT_EQ(again.value(u"bots"), bots);
             EXPECT_EQ(again.value(u"schedules"), schedules);
         }},
        {"a bot without hasUnread fails the whole",
         [](QJsonObject& j) {
             QJsonObject bot = toJson(bareBot()).toObject();
             // The expected path is bots[0] and not bots[0].hasUnread: for a missing key the error
             // names the object that lacks it. A null or mistyped value is reported at the key
             // itself, as with "machine" and "version".
             bot.remove(u"hasUnread");
             j.insert(u"bots", QJsonArray{bot});
         },
         DecodingErrorKind::keyNotFound, QStringLiteral("bots[0]"), {}},
        {"missing version", [](QJsonObject& j) { j.remove(u"version"); }, DecodingErrorKind::keyNotFound, {}, {}},
        {"missing generatedAt", [](QJsonObject& j) { j.remove(u"generatedAt"); }, DecodingErrorKind::keyNotFound, {},
         {}},
        {"missing workers", [](QJsonObject& j) { j.remove(u"workers"); }, DecodingErrorKind::keyNotFound, {}, {}},
        {"null machine", [](QJsonObject& j) { j.insert(u"machine", QJsonValue::Null); },
         DecodingErrorKind::valueNotFound, QStringLiteral("machine"), {}},
        {"version -1", [](QJsonObject& j) { j.insert(u"version", -1); }, DecodingErrorKind::dataCorrupted,
         QStringLiteral("version"), {}},
        {"version 1.5", [](QJsonObject& j) { j.insert(u"version", 1.5); }, DecodingErrorKind::dataCorrupted,
         QStringLiteral("version"), {}},
        {"version as text", [](QJsonObject& j) { j.insert(u"version", QStringLiteral("42")); },
         DecodingErrorKind::typeMismatch, QStringLiteral("version"), {}},
        {"version 2^63-1",
         [](QJsonObject& j) { j.insert(u"version", std::numeric_limits<qint64>::max()); }, {}, {},
         [](const RegistrySnapshot& s) {
             // 2^63-1 is the largest value a signed 64-bit integer holds. Passing through a double
             // would round it to 9223372036854775808, so both the decoded number and the text have
             // to be exact.
             EXPECT_EQ(s.version, 9'223'372'036'854'775'807ull);
             // The trailing comma makes the match end with the number, so extra digits or a
             // fraction would not slip through.
             EXPECT_TRUE(encodeJson(s).contains("\"version\":9223372036854775807,"));
         }},
        {"runtimeStats as an object", [](QJsonObject& j) { j.insert(u"runtimeStats", QJsonObject{}); },
         DecodingErrorKind::typeMismatch, QStringLiteral("runtimeStats"), {}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so one edit can't leak into the next.
        QJsonObject json = coreJson();
        c.edit(json);
        // Through text, as the phone link carries it.
        const QByteArray text = canonicalJson(json);
        if (c.failure) {
            // Written with try and catch because the kind and path of the error are inspected,
            // which EXPECT_THROW alone doesn't allow. Reaching ADD_FAILURE means that the bad
            // input was accepted.
            try {
                (void)decodeJson<RegistrySnapshot>(text);
                ADD_FAILURE() << "decoded";
            } catch (const DecodingError& error) {
                EXPECT_EQ(error.kind(), *c.failure);
                if (!c.failurePath.isNull()) {
                    EXPECT_EQ(error.codingPath(), c.failurePath);
                }
            }
        } else {
            c.check(decodeJson<RegistrySnapshot>(text));
        }
    }
}

TEST(RegistrySnapshot, LargestVersionDecodesExactly)
{
    // GTEST_SKIP returns from the test at once, so the statements after it don't run while it is
    // there.
    GTEST_SKIP() << "the coding layer still reads integers above 2^63-1 through a double; "
                    "this runs once it reads and writes every unsigned 64-bit integer exactly";
    QByteArray text = canonicalJson(coreJson());
    // The number goes in as text because QJsonValue keeps integers as signed 64-bit and can't hold
    // 2^64-1 exactly.
    text.replace("\"version\":42", "\"version\":18446744073709551615");
    const RegistrySnapshot snapshot = decodeJson<RegistrySnapshot>(text);
    EXPECT_EQ(snapshot.version, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(encodeJson(snapshot), text);
}

// Tests bots, schedules and policies on their own, without a snapshot around them: which keys are
// written, which may be absent, and which are required.
TEST(RegistrySnapshot, SmallRecords)
{
    const BotSummary bare = fromJson<BotSummary>(toJson(bareBot()));
    EXPECT_EQ(bare, bareBot());
    EXPECT_EQ(toJson(bare).toObject().keys(),
              (QStringList{QStringLiteral("hasUnread"), QStringLiteral("helpsWith"), QStringLiteral("id"),
                           QStringLiteral("isLive"), QStringLiteral("name"), QStringLiteral("needsYou")}));
    QJsonObject badSession = toJson(bareBot()).toObject();
    // A missing sessionID is fine, but one that is present must parse. Text that is no UUID throws
    // instead of being read as absent.
    badSession.insert(u"sessionID", QStringLiteral("session-1"));
    EXPECT_THROW((void)fromJson<BotSummary>(badSession), DecodingError);

    const QJsonObject nullRun{{QStringLiteral("id"), QStringLiteral("s")},
                              {QStringLiteral("name"), QStringLiteral("S")},
                              {QStringLiteral("enabled"), true},
                              {QStringLiteral("nextRunAt"), QJsonValue::Null}};
    // Null on input becomes an absent value, and writing it again drops the key, so the JSON that
    // comes out is not the JSON that went in.
    const ScheduleSummary schedule = fromJson<ScheduleSummary>(nullRun);
    EXPECT_EQ(schedule.nextRunAt, std::nullopt);
    EXPECT_FALSE(toJson(schedule).toObject().contains(u"nextRunAt"));
    QJsonObject noEnabled = nullRun;
    noEnabled.remove(u"enabled");
    EXPECT_THROW((void)fromJson<ScheduleSummary>(noEnabled), DecodingError);

    PolicySnapshot policy = *fullSnapshot().policy;
    // Leaves just the two keys rules and version. The round trip shows that sourcePath may be
    // absent, and the removal further down shows that rules may not.
    policy.sourcePath.reset();
    const QJsonObject policyJson = toJson(policy).toObject();
    EXPECT_EQ(policyJson.keys(), (QStringList{QStringLiteral("rules"), QStringLiteral("version")}));
    EXPECT_EQ(fromJson<PolicySnapshot>(policyJson), policy);
    QJsonObject noRules = policyJson;
    noRules.remove(u"rules");
    EXPECT_THROW((void)fromJson<PolicySnapshot>(noRules), DecodingError);
}

TEST(RegistrySnapshot, EqualityAndHashCoverEveryMember)
{
    // Equal snapshots built separately must have equal hashes, otherwise lookups in a QHash or
    // QSet would miss them.
    const RegistrySnapshot a = fullSnapshot();
    EXPECT_EQ(a, fullSnapshot());
    EXPECT_EQ(qHash(a), qHash(fullSnapshot()));

    // Each edit makes one change that must affect both equality and hash. Some are deliberately
    // small: one millisecond, an absent date turned into a default one, or a list with one session
    // turned into a present empty list.
    const std::function<void(RegistrySnapshot&)> edits[] = {
        [](RegistrySnapshot& s) { s.generatedAt = s.generatedAt.addingSeconds(0.001); },
        [](RegistrySnapshot& s) { s.version += 1; },
        [](RegistrySnapshot& s) { s.sessions = QList<WorkSession>{}; },
        [](RegistrySnapshot& s) { s.tasks.reset(); },
        [](RegistrySnapshot& s) { (*s.moves)[QStringLiteral("other")] = MoveSummary{}; },
        [](RegistrySnapshot& s) { s.bots->first().hasUnread = false; },
        [](RegistrySnapshot& s) { s.schedules->last().nextRunAt = Date(); },
        [](RegistrySnapshot& s) { s.policy->version = 4; },
        [](RegistrySnapshot& s) { s.supervisors->first().relayToken = QStringLiteral("other-route"); },
    };
    for (std::size_t i = 0; i < std::size(edits); ++i) {
        // A fresh copy keeps the edits from adding up. The Qt containers detach when written to,
        // so changing b through first() or last() leaves a as it was.
        RegistrySnapshot b = a;
        edits[i](b);
        EXPECT_NE(a, b) << i;
        // Different values may in general share a hash. The test demands a difference for these
        // particular edits, to show that the changed member feeds the hash.
        EXPECT_NE(qHash(a), qHash(b)) << i;
    }
}
