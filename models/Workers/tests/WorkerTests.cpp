/*
 * Checks how workers, their tasks and provider names behave as values: what JSON they write and
 * accept, what the metadata accessors store, and how container names are derived. Small helpers
 * build the same worker or task each time, so expected bytes can be literals and two builds
 * compare equal. The decoding tests start from a valid object and remove or replace one member per
 * attempt, so a failure points at that member. The metadata tests set typed readers and setters
 * against the raw string map beneath them, including the difference between no map and an empty
 * one.
 */
#include "models/Workers/Worker.h"
#include "models/Workers/WorkerTask.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QSet>

#include <algorithm>

using namespace quillmar;

namespace {

// The round-trip test spells this id out in its expected bytes, so the two must change together.
const QUuid kMachine = *parseUuid(u"0F0E0D0C-0B0A-4908-8706-050403020100");

// Passes no wake name, which lets the constructor's default show. Leaving out metadata gives a
// worker with no map at all, while passing StringMap{} gives one with an empty map; several tests
// depend on that difference. The provider matters to the executor tests, because it decides the
// default kind.
Worker makeWorker(std::optional<StringMap> metadata = std::nullopt, AgentProvider provider = AgentProvider::claudeCode)
{
    return Worker(WorkerID(*parseUuid(u"6BA7B810-9DAD-11D1-80B4-00C04FD430C8")), QStringLiteral("Ada"), std::nullopt,
                  QStringLiteral("sparkles"), QStringLiteral("builder"), QStringLiteral("calm"), provider,
                  WorkerStatus::working, std::nullopt, {}, QStringLiteral("native"), kMachine, std::nullopt,
                  std::move(metadata));
}

// Puts the text straight into the map without going through a setter, so readers can be tried on
// values such as "True" or "80x".
Worker workerWith(const QString& key, const QString& value)
{
    return makeWorker(StringMap{{key, value}});
}

// Holds just the ten members that decoding insists on. The UUIDs are in lower case on purpose of
// the later check that writing the id turns it into upper case.
QJsonObject minimalWorkerJson()
{
    return parseJson(R"({"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","name":"Ada","wakeName":"ada",
        "avatarSymbol":"s","role":"r","personality":"p","provider":"openHands","status":"idle",
        "runtime":"native","machineID":"0f0e0d0c-0b0a-4908-8706-050403020100"})").toObject();
}

} // namespace


TEST(Worker, ConstructionTakesNameAsWakeNameWhenNoneIsGiven)
{
    const Worker worker = makeWorker();
    EXPECT_EQ(worker.wakeName, QStringLiteral("Ada"));
    // Rebuilds the worker from its own members, so the wake name is the one argument that differs
    // in effect.
    Worker named(worker.id, worker.name, QStringLiteral("Lovelace"), worker.avatarSymbol, worker.role,
                 worker.personality, worker.provider, worker.status, worker.currentTaskID, worker.capabilities,
                 worker.runtime, worker.machineID, worker.lastEventAt, worker.metadata);
    EXPECT_EQ(named.wakeName, QStringLiteral("Lovelace"));
}

TEST(Worker, RoundTripsEveryMemberAndWritesCapabilitiesSortedOnce)
{
    Worker worker = makeWorker(StringMap{{QStringLiteral("backend"), QStringLiteral("docker:local")}});
    worker.currentTaskID = TaskID(*parseUuid(u"11111111-2222-4333-8444-555555555555"));
    // Given out of order and in mixed case. The expected output is Tools, context, usage: "T"
    // (0x54) comes before "c" (0x63), so the sort goes by character code and does not ignore case.
    worker.capabilities = {QStringLiteral("usage"), QStringLiteral("context"), QStringLiteral("Tools")};
    // The half second must survive as ".500Z" in the expected text; a writer that dropped
    // fractions would also break the equality check after decoding.
    worker.lastEventAt = Date::fromUnixSeconds(1700000000.5);
    const QByteArray bytes = encodeJson(worker);
    // Comparing whole bytes pins the compact layout, the alphabetical member order and the
    // spelling of ids and dates together. A new member that is written for this worker has to be
    // added here in its sorted place.
    EXPECT_EQ(bytes,
              QByteArray(R"({"avatarSymbol":"sparkles","capabilities":["Tools","context","usage"],)"
                         R"("currentTaskID":"11111111-2222-4333-8444-555555555555","id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8",)"
                         R"("lastEventAt":"2023-11-14T22:13:20.500Z","machineID":"0F0E0D0C-0B0A-4908-8706-050403020100",)"
                         R"("metadata":{"backend":"docker:local"},"name":"Ada","personality":"calm","provider":"claudeCode",)"
                         R"("role":"builder","runtime":"native","status":"working","wakeName":"Ada"})"));
    EXPECT_EQ(decodeJson<Worker>(bytes), worker);

    QJsonObject json = minimalWorkerJson();
    // The repeated "usage" collapses because capabilities behave as a set: three entries go in,
    // and two come out in sorted order.
    json.insert(u"capabilities", QJsonArray{QStringLiteral("usage"), QStringLiteral("context"), QStringLiteral("usage")});
    const QJsonObject again = toJson(fromJson<Worker>(json)).toObject();
    EXPECT_EQ(again.value(u"capabilities"), (QJsonArray{QStringLiteral("context"), QStringLiteral("usage")}));
}

TEST(Worker, DecodingRequiresTheFixedMembersAndToleratesTheOptionalOnes)
{
    const Worker minimal = fromJson<Worker>(minimalWorkerJson());
    EXPECT_EQ(minimal.provider, AgentProvider::openHands);
    EXPECT_TRUE(minimal.capabilities.isEmpty());
    EXPECT_EQ(minimal.metadata, std::nullopt);
    EXPECT_EQ(minimal.currentTaskID, std::nullopt);
    // Absent optional members are left out of the object instead of being written as null.
    // Capabilities differ: the set is not optional, so it appears as [] even with nothing in it.
    const QJsonObject written = toJson(minimal).toObject();
    EXPECT_EQ(written.value(u"capabilities"), QJsonArray{}) << "an empty set is still written";
    EXPECT_FALSE(written.contains(u"metadata"));
    EXPECT_FALSE(written.contains(u"currentTaskID"));
    EXPECT_FALSE(written.contains(u"lastEventAt"));
    EXPECT_EQ(written.value(u"id"), QStringLiteral("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"));

    // An explicit null in an optional member must decode exactly like a missing one, and for
    // capabilities that means the empty set.
    QJsonObject nulls = minimalWorkerJson();
    for (const char* key : {"currentTaskID", "lastEventAt", "metadata", "capabilities"})
        nulls.insert(QString::fromLatin1(key), QJsonValue::Null);
    // Unknown members are ignored, so JSON that carries extra keys still decodes.
    nulls.insert(u"somethingNewer", 3);
    EXPECT_EQ(fromJson<Worker>(nulls), minimal);

    // An empty metadata object is a value of its own. It must neither decode to an absent map nor
    // vanish when written again.
    QJsonObject emptyMap = minimalWorkerJson();
    emptyMap.insert(u"metadata", QJsonObject{});
    EXPECT_EQ(fromJson<Worker>(emptyMap).metadata, StringMap{});
    EXPECT_EQ(toJson(fromJson<Worker>(emptyMap)).toObject().value(u"metadata"), QJsonObject{});

    // Takes away one required member at a time from a fresh object, so that no attempt can fail
    // because of an earlier removal.
    for (const char* key : {"id", "name", "wakeName", "avatarSymbol", "role", "personality", "provider", "status",
                            "runtime", "machineID"}) {
        QJsonObject missing = minimalWorkerJson();
        missing.remove(QString::fromLatin1(key));
        EXPECT_THROW((void)fromJson<Worker>(missing), DecodingError) << key;
    }
    // One wrong value per row. Raw values are matched with their case, so "OpenHands" fails where
    // "openHands" decodes; wrong types inside the capabilities array and the metadata map fail the
    // whole worker; and null, which optional members accept, is an error for a required one.
    const std::pair<const char*, QJsonValue> bad[] = {
        {"provider", QStringLiteral("OpenHands")},
        {"status", QStringLiteral("busy")},
        {"id", QStringLiteral("not-a-uuid")},
        {"currentTaskID", 3},
        {"capabilities", QJsonArray{1}},
        {"metadata", QJsonObject{{QStringLiteral("k"), 1}}},
        {"name", QJsonValue::Null},
    };
    for (const auto& [key, value] : bad) {
        QJsonObject json = minimalWorkerJson();
        // Replaces the valid value where the key exists and adds the key where it does not, as
        // with currentTaskID.
        json.insert(QString::fromLatin1(key), value);
        EXPECT_THROW((void)fromJson<Worker>(json), DecodingError) << key;
    }
}

// Clearing a value must not bring a map into being, because nullopt and an empty map compare
// unequal and encode differently.
TEST(WorkerMetadata, WritersCreateTheMapOnlyForAValue)
{
    Worker worker = makeWorker();
    // False is stored as the absence of the key, not as the text "false", so there is nothing to
    // write here.
    worker.setFinished(false);
    EXPECT_EQ(worker.metadata, std::nullopt);
    worker.setPreviewPort(std::nullopt);
    worker.setSessionID(std::nullopt);
    EXPECT_EQ(worker.metadata, std::nullopt) << "removing from an absent map leaves it absent";

    worker.setFinished(true);
    EXPECT_EQ(worker.metadata, (StringMap{{QStringLiteral("finished"), QStringLiteral("true")}}));
    EXPECT_TRUE(worker.finished());
    EXPECT_TRUE(worker.isFinished());
    // Removing the last key leaves an empty map and does not go back to nullopt, so a worker that
    // was finished and then reset is not equal to one that never was.
    worker.setFinished(false);
    EXPECT_EQ(worker.metadata, StringMap{}) << "the map stays, empty";

    // Flags count as set for the exact text "true"; "True" and "yes" both read as false.
    EXPECT_FALSE(workerWith(QStringLiteral("finished"), QStringLiteral("True")).finished());
    EXPECT_FALSE(workerWith(QStringLiteral("adopted"), QStringLiteral("yes")).isAdopted());
    EXPECT_TRUE(workerWith(QStringLiteral("adopted"), QStringLiteral("true")).isAdopted());
    // This flag goes by the presence of its key, so even empty text turns it on.
    EXPECT_TRUE(workerWith(QStringLiteral("terminal"), QString()).hasLiveTerminal());
    EXPECT_FALSE(makeWorker(StringMap{}).hasLiveTerminal());
}

TEST(WorkerMetadata, TextReadersAndDefaults)
{
    EXPECT_EQ(workerWith(QStringLiteral("backend"), QString()).backend(), QString()) << "empty text is a value";
    EXPECT_EQ(makeWorker().backend(), std::nullopt);
    // With no containerName key the worker's name, "Ada", is used as it stands. A stored empty
    // text still wins over that fallback, as the next check shows.
    EXPECT_EQ(makeWorker().containerName(), QStringLiteral("Ada"));
    EXPECT_EQ(workerWith(QStringLiteral("containerName"), QString()).containerName(), QString());
    // The key here is "runID", not the reader's own name; the three readers after it use keys that
    // match their names.
    EXPECT_EQ(workerWith(QStringLiteral("runID"), QStringLiteral("r1")).automationRunID(), QStringLiteral("r1"));
    EXPECT_EQ(workerWith(QStringLiteral("planStepID"), QStringLiteral("p")).planStepID(), QStringLiteral("p"));
    EXPECT_EQ(workerWith(QStringLiteral("solutionID"), QStringLiteral("s")).solutionID(), QStringLiteral("s"));
    EXPECT_EQ(workerWith(QStringLiteral("automationID"), QStringLiteral("a")).automationID(), QStringLiteral("a"));

    Worker worker = makeWorker();
    worker.setSessionName(QStringLiteral("Case"));
    EXPECT_EQ(worker.sessionName(), QStringLiteral("Case"));
    worker.setBackend(QStringLiteral("sandbox:local"));
    EXPECT_EQ(worker.backend(), QStringLiteral("sandbox:local"));
    worker.setBackend(std::nullopt);
    // Reading through the optional is valid because setSessionName has already created the map and
    // removing backend does not take it away.
    EXPECT_FALSE(worker.metadata->contains(QStringLiteral("backend")));
}

// Both readers turn missing, unreadable and too small values into 1, so callers can count on a
// result of at least 1.
TEST(WorkerMetadata, SquadOrdinalAndDepthReadAsAtLeastOne)
{
    // A leading plus is accepted, but a space on either side makes the text unreadable. The last
    // row is larger than a qint64 can hold (9223372036854775807), and it gives 1 like other
    // unreadable text instead of being cut to the largest value.
    const std::pair<const char*, qint64> cases[] = {
        {"0", 1}, {"-3", 1}, {"x", 1}, {"", 1}, {"+4", 4}, {" 4", 1}, {"4 ", 1}, {"7", 7}, {"99999999999999999999", 1},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(workerWith(Worker::SquadKey::ordinal, QString::fromLatin1(text)).squadOrdinal(), expected) << text;
        EXPECT_EQ(workerWith(Worker::SquadKey::depth, QString::fromLatin1(text)).squadDepth(), expected) << text;
    }
    EXPECT_EQ(makeWorker().squadOrdinal(), 1);
    // Pins the text of the key itself, since renaming it would leave values stored under the old
    // key unread.
    EXPECT_EQ(Worker::SquadKey::memberWorkspacePath, QStringLiteral("memberWorkspacePath"));
}

TEST(WorkerMetadata, NumbersSessionsAndHosts)
{
    EXPECT_EQ(workerWith(QStringLiteral("previewPort"), QStringLiteral("-80")).previewPort(), -80) << "no range check";
    // The whole text has to be a number; the leading "80" is not picked out of "80x".
    EXPECT_EQ(workerWith(QStringLiteral("previewPort"), QStringLiteral("80x")).previewPort(), std::nullopt);
    Worker worker = makeWorker();
    worker.setPreviewPort(5173);
    EXPECT_EQ(worker.metadata->value(QStringLiteral("previewPort")), QStringLiteral("5173"));

    // Starts from a lower-case id to show that reading accepts it and that storing the same id
    // again rewrites the text in upper case.
    Worker lower = workerWith(QStringLiteral("sessionID"), QStringLiteral("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"));
    const auto session = lower.sessionID();
    // Stops the test here if the id did not parse, as the following lines need a value.
    ASSERT_TRUE(session);
    lower.setSessionID(session);
    EXPECT_EQ(lower.metadata->value(QStringLiteral("sessionID")), QStringLiteral("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"));
    // Text that is not a UUID reads as no session at all, although the key is present.
    EXPECT_EQ(workerWith(QStringLiteral("sessionID"), QStringLiteral("case-1")).sessionID(), std::nullopt);

    // Unlike backend, where empty text is a value, an empty host id counts as none. The setter
    // follows the same rule and removes the key.
    EXPECT_EQ(workerWith(QStringLiteral("runtimeHostID"), QString()).runtimeHostID(), std::nullopt);
    Worker host = workerWith(QStringLiteral("runtimeHostID"), QStringLiteral("mini"));
    EXPECT_EQ(host.runtimeHostID(), QStringLiteral("mini"));
    host.setRuntimeHostID(QString());
    EXPECT_EQ(host.metadata, StringMap{}) << "empty text removes the key";
}

TEST(WorkerMetadata, SessionFactsAreCompactSortedJson)
{
    Worker worker = makeWorker();
    // Goes in as zeta, alpha and must be stored as alpha, zeta, so equal facts give equal text.
    // The slash in "a/b" stays unescaped.
    worker.setSessionFacts({{QStringLiteral("zeta"), QStringLiteral("1")}, {QStringLiteral("alpha"), QStringLiteral("a/b")}});
    EXPECT_EQ(worker.metadata->value(QStringLiteral("sessionFacts")), QStringLiteral(R"({"alpha":"a/b","zeta":"1"})"));
    EXPECT_EQ(worker.sessionFacts().value(QStringLiteral("alpha")), QStringLiteral("a/b"));
    // No facts means no key, rather than a stored "{}".
    worker.setSessionFacts({});
    EXPECT_EQ(worker.metadata, StringMap{});

    // A value that is not a string, a top level that is not an object, text that is not JSON and
    // empty text all read as no facts; the reader does not throw.
    for (const char* text : {R"({"a":1})", "[\"a\"]", "not json", ""})
        EXPECT_EQ(workerWith(QStringLiteral("sessionFacts"), QString::fromLatin1(text)).sessionFacts(), StringMap{}) << text;
}

// The stored key is an override. The setter compares the requested kind with the provider's
// default and removes the key when they agree.
TEST(WorkerMetadata, ExecutorKindIsStoredOnlyWhenItDiffersFromTheProvidersDefault)
{
    Worker job = makeWorker(std::nullopt, AgentProvider::deterministic);
    EXPECT_EQ(job.executorKind(), ExecutorKind::deterministic);
    // A deterministic provider defaults to the deterministic kind, so agent differs from it and
    // has to be stored.
    job.setExecutorKind(ExecutorKind::agent);
    EXPECT_EQ(job.metadata->value(QStringLiteral("executor")), QStringLiteral("agent"));
    EXPECT_EQ(job.executorKind(), ExecutorKind::agent);
    job.setExecutorKind(ExecutorKind::deterministic);
    EXPECT_FALSE(job.metadata->contains(QStringLiteral("executor")));

    Worker agent = makeWorker();
    EXPECT_EQ(agent.executorKind(), ExecutorKind::agent);
    // Agent is already the default for this provider, so nothing is stored and no map is created.
    agent.setExecutorKind(ExecutorKind::agent);
    EXPECT_EQ(agent.metadata, std::nullopt);
    // The capital letter makes the text unreadable, and the reader falls back to the provider's
    // default, agent.
    EXPECT_EQ(workerWith(QStringLiteral("executor"), QStringLiteral("Deterministic")).executorKind(), ExecutorKind::agent);
    EXPECT_EQ(workerWith(QStringLiteral("executor"), QStringLiteral("deterministic")).executorKind(),
              ExecutorKind::deterministic);
}

TEST(WorkerMetadata, ReconnectsCountAndTime)
{
    // A negative count is treated as no count, so the first noted reconnect gives 1 and not 0.
    Worker worker = workerWith(QStringLiteral("reconnects"), QStringLiteral("-1"));
    EXPECT_EQ(worker.reconnectCount(), std::nullopt);
    EXPECT_EQ(worker.reconnects(), std::nullopt);
    // One call updates two keys, the count and the time. The time is cut to whole seconds:
    // 1700000000.75 is stored as 22:13:20Z, where rounding would give 22:13:21Z, and so it reads
    // back as 1700000000.
    worker.noteReconnect(Date::fromUnixSeconds(1700000000.75));
    EXPECT_EQ(worker.reconnectCount(), 1);
    EXPECT_EQ(worker.metadata->value(QStringLiteral("lastReconnectAt")), QStringLiteral("2023-11-14T22:13:20Z"));
    EXPECT_EQ(worker.lastReconnectAt(), Date::fromUnixSeconds(1700000000));
    worker.noteReconnect(Date::fromUnixSeconds(1700000100));
    EXPECT_EQ(worker.metadata->value(QStringLiteral("reconnects")), QStringLiteral("2"));

    // A negative count is not stored; setting one removes the key that was there.
    worker.setReconnectCount(-5);
    EXPECT_FALSE(worker.metadata->contains(QStringLiteral("reconnects")));
    EXPECT_EQ(workerWith(QStringLiteral("reconnects"), QStringLiteral("+3")).reconnectCount(), 3);

    // The writer drops fractions, but the reader still accepts them: .250Z comes back as a quarter
    // second.
    EXPECT_EQ(workerWith(QStringLiteral("lastReconnectAt"), QStringLiteral("2023-11-14T22:13:20.250Z")).lastReconnectAt(),
              Date::fromUnixSeconds(1700000000.25));
    EXPECT_EQ(workerWith(QStringLiteral("lastReconnectAt"), QStringLiteral("yesterday")).lastReconnectAt(), std::nullopt);
}

TEST(Worker, ContainerSafeName)
{
    // Letters are lowered, each run of other characters becomes one "-", and dashes at the ends
    // are dropped, so "  Build Bot!!" gives "build-bot". Nothing left gives "job". Letters outside
    // ASCII and combining marks are kept, and the result is cut to 40 characters: sixty "A" become
    // forty "a".
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("  Build Bot!!"), QStringLiteral("build-bot")},
        {QStringLiteral("!?--.."), QStringLiteral("job")},
        {QString(), QStringLiteral("job")},
        {QString(60, u'A'), QString(40, u'a')},
        {QStringLiteral("Ünïcode_Name 42"), QStringLiteral("ünïcode-name-42")},
        {QStringLiteral("日本 語"), QStringLiteral("日本-語")},
        {QStringLiteral("e\u0301clair"), QStringLiteral("e\u0301clair")},
        {QStringLiteral("a--b__c"), QStringLiteral("a-b-c")},
        // The cut may leave a "-" last.
        {QString(39, u'x') + QStringLiteral(" y"), QString(39, u'x') + u'-'},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(Worker::containerSafeName(input), expected) << input.toStdString();
        // Both functions must agree on these inputs.
        EXPECT_EQ(Worker::nameSlug(input), expected);
    }
}

namespace {

WorkerTask makeTask()
{
    // Filled in by position, so the order follows the struct's declaration. The five nullopt
    // entries are the optional members that the full round trip sets later. Fixed ids and a fixed
    // start date make separate calls equal, which the null test relies on.
    return WorkerTask{TaskID(*parseUuid(u"11111111-2222-4333-8444-555555555555")),
                      WorkerID(*parseUuid(u"6BA7B810-9DAD-11D1-80B4-00C04FD430C8")),
                      QStringLiteral("Refactor"),
                      std::nullopt,
                      std::nullopt,
                      std::nullopt,
                      Date::fromUnixSeconds(1700000000),
                      std::nullopt,
                      std::nullopt,
                      WorkerTask::RiskLevel::caution};
}

} // namespace

TEST(WorkerTask, MinimalTaskWritesTheFiveRequiredKeysAndRoundTrips)
{
    const WorkerTask task = makeTask();
    const QJsonObject json = toJson(task).toObject();
    // QJsonObject returns its keys sorted, so this compares the exact set of members: an optional
    // one written as null would show up as an extra key.
    EXPECT_EQ(json.keys(), (QStringList{QStringLiteral("id"), QStringLiteral("riskLevel"), QStringLiteral("startedAt"),
                                        QStringLiteral("title"), QStringLiteral("workerID")}));
    EXPECT_EQ(json.value(u"riskLevel"), QStringLiteral("caution"));
    EXPECT_EQ(fromJson<WorkerTask>(json), task);

    WorkerTask full = task;
    full.detail = QStringLiteral("d");
    full.progress = 0.25;
    full.currentFile = QStringLiteral("a.cpp");
    full.finishedAt = Date::fromUnixSeconds(1700000060);
    full.etaSeconds = 30;
    // The same date form is given to the encoder and the decoder, so the round trip covers a form
    // other than the one written out in the worker test.
    EXPECT_EQ(decodeJson<WorkerTask>(encodeJson(full, DateForm::platformDefault), DateForm::platformDefault), full);
}

TEST(WorkerTask, DecodingFailures)
{
    const QJsonObject good = toJson(makeTask()).toObject();
    for (const char* key : {"id", "workerID", "title", "startedAt", "riskLevel"}) {
        QJsonObject json = good;
        json.remove(QString::fromLatin1(key));
        EXPECT_THROW((void)fromJson<WorkerTask>(json), DecodingError) << key;
    }
    QJsonObject capital = good;
    capital.insert(u"riskLevel", QStringLiteral("Critical"));
    EXPECT_THROW((void)fromJson<WorkerTask>(capital), DecodingError);
    // Null in an optional member equals leaving it out, so the result matches the plain task.
    QJsonObject nulls = good;
    nulls.insert(u"progress", QJsonValue::Null);
    nulls.insert(u"finishedAt", QJsonValue::Null);
    EXPECT_EQ(fromJson<WorkerTask>(nulls), makeTask());
    // The estimate is a whole number of seconds; 1.5 is refused and not rounded.
    QJsonObject fraction = good;
    fraction.insert(u"etaSeconds", 1.5);
    EXPECT_THROW((void)fromJson<WorkerTask>(fraction), DecodingError);
}

TEST(WorkerTask, RiskLevelsOrderByCaseNotByText)
{
    // Sorted by text the result would be caution, critical, safe. The expected order is that of
    // rising risk, so the comparison has to use the position of the cases.
    QList<WorkerTask::RiskLevel> levels{WorkerTask::RiskLevel::critical, WorkerTask::RiskLevel::safe,
                                        WorkerTask::RiskLevel::caution};
    std::sort(levels.begin(), levels.end());
    EXPECT_EQ(levels, (QList<WorkerTask::RiskLevel>{WorkerTask::RiskLevel::safe, WorkerTask::RiskLevel::caution,
                                                    WorkerTask::RiskLevel::critical}));
    EXPECT_GT(WorkerTask::RiskLevel::critical, WorkerTask::RiskLevel::caution);
}

TEST(AgentProvider, EveryCaseHasItsOwnDisplayName)
{
    const QList<std::pair<AgentProvider, QString>> names{
        {AgentProvider::claudeCode, QStringLiteral("Claude Code")},
        {AgentProvider::codexCLI, QStringLiteral("Codex CLI")},
        {AgentProvider::antigravity, QStringLiteral("Antigravity")},
        {AgentProvider::openHands, QStringLiteral("OpenHands")},
        {AgentProvider::cline, QStringLiteral("Cline")},
        {AgentProvider::rooCode, QStringLiteral("Roo Code")},
        {AgentProvider::aider, QStringLiteral("Aider")},
        {AgentProvider::localLLM, QStringLiteral("Local LLM")},
        {AgentProvider::acp, QStringLiteral("ACP Agent")},
        {AgentProvider::openCode, QStringLiteral("OpenCode")},
        {AgentProvider::geminiCLI, QStringLiteral("Gemini CLI")},
        {AgentProvider::grok, QStringLiteral("Grok Build")},
        {AgentProvider::pi, QStringLiteral("Pi")},
        {AgentProvider::computerUse, QStringLiteral("Computer Use")},
        {AgentProvider::external, QStringLiteral("External SDK")},
        {AgentProvider::deterministic, QStringLiteral("Pipeline")},
    };
    // The table names every case, in the cases' order.
    QList<AgentProvider> listed;
    for (const auto& [provider, name] : names)
        listed.append(provider);
    // A provider added without a row here, or listed in another place, fails at this point. ASSERT
    // ends the test, because the checks below mean little with an incomplete table.
    ASSERT_EQ(listed, allCases<AgentProvider>());
    QSet<QString> seen;
    for (const auto& [provider, name] : names) {
        EXPECT_EQ(displayName(provider), name) << rawValue(provider).toStdString();
        seen.insert(displayName(provider));
    }
    // A set drops repeats, so two providers with the same display name would make it smaller than
    // the table.
    EXPECT_EQ(seen.size(), names.size());
}
