/*
 * Fixes the wire format of session commands and the rules for reading them. An action travels as
 * one flat JSON object whose "kind" text picks the case, and the tests take it through encoding,
 * exact golden texts, tolerant decoding and outright failure. One shared list with a value of each
 * case feeds both the round trip and the check of which actions a supervisor refuses, so a new
 * case must be added there and the expected counts raised with it.
 */
#include "models/Sessions/Commands/SessionCommand.h"

#include "QtPrinters.h"
#include "TestText.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {


using Action = SessionCommand::Action;

// In upper case because that is how IDs are encoded, which lets the golden texts splice these
// strings in unchanged. They differ only in the eighth digit, so two IDs that get swapped show up
// as a mismatch.
const QString kTaskText = QStringLiteral("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
const QString kParentText = QStringLiteral("6BA7B811-9DAD-11D1-80B4-00C04FD430C8");
const QString kWorkerText = QStringLiteral("6BA7B812-9DAD-11D1-80B4-00C04FD430C8");
const QString kItemText = QStringLiteral("6BA7B813-9DAD-11D1-80B4-00C04FD430C8");
const QString kSessionText = QStringLiteral("6BA7B814-9DAD-11D1-80B4-00C04FD430C8");

// The results are dereferenced unchecked in these helpers, which holds because the texts above are
// well-formed UUIDs.
WorkTaskID taskID() { return *WorkTaskID::fromString(kTaskText); }
WorkTaskID parentID() { return *WorkTaskID::fromString(kParentText); }
WorkerID workerID() { return *WorkerID::fromString(kWorkerText); }
QUuid itemID() { return *parseUuid(kItemText); }

// Failure output names the kind and the JSON with any credentials left out.
std::string describe(const Action& action)
{
    // Works on a copy, so the action under test keeps its credentials. A present map, even an
    // empty one, is replaced by a marker entry and an absent one stays absent, so the output still
    // tells whether credentials were there.
    Action shown = action;
    if (auto* handoff = std::get_if<Action::Handoff>(&shown.value()); handoff && handoff->credentials)
        handoff->credentials = StringMap{{q("<redacted>"), q("")}};
    return encodeJson(shown).toStdString();
}

Action readAction(const QByteArray& json) { return decodeJson<Action>(json); }

// Puts the task ID after the given members: "kind":"taskRun" becomes
// {"kind":"taskRun","taskID":"6BA7B810-…"}. The members must not be empty or end in a comma, or
// the text is not valid JSON.
QByteArray withTask(const char* members)
{
    return QByteArray("{") + members + ",\"taskID\":\"" + kTaskText.toUtf8() + "\"}";
}

// One value of every case, with optional members present where the case has them.
QList<Action> everyAction()
{
    // The schedule sets both a date and a time zone so that the round trip covers the nested
    // object. The endorsement further down likewise starts with two non-text bytes; its length of
    // 8 is those two plus the six letters of "signed".
    TaskSchedule schedule;
    schedule.at = Date::fromUnixSeconds(1700000000);
    schedule.timeZoneID = q("Europe/Berlin");
    return {
        Action::Rename{q("Quarterly report")},
        Action::SetStatus{WorkSessionStatus::archived},
        Action::SetVariable{q("repo"), q("quillmar/app")},
        Action::RemoveVariable{q("repo")},
        Action::Delete{},
        Action::CreateSession{q("New case")},
        Action::TaskPlan{taskID()},
        Action::AttachWorkflow{q("triage"), q("https://example.invalid/flow.json")},
        Action::TaskCreate{taskID(), parentID(), q("Draft")},
        Action::TaskRename{taskID(), q("Final draft")},
        Action::TaskSetIntent{taskID(), q("Summarise the findings")},
        Action::TaskSetStatus{taskID(), WorkTaskStatus::waiting},
        Action::TaskSetExecutor{taskID(), JobExecutor::deterministic(q("make"), {q("report")})},
        Action::TaskSetJob{taskID(), q("disk-report"), q("disk-report@2")},
        Action::TaskAttach{taskID(), itemID()},
        Action::TaskSetRuntime{taskID(), RuntimePreference::cloud(q("fsn1"))},
        Action::TaskReschedule{taskID(), schedule},
        Action::TaskReorder{parentID(), {taskID(), parentID()}},
        Action::TaskDelete{taskID()},
        Action::TaskRun{taskID()},
        Action::MoveSession{q("host-7")},
        Action::SetAuthority{q("machine-1"), QByteArray("\x01\x02signed", 8)},
        Action::Handoff{workerID(), q("codex"), StringMap{{q("OPENAI_API_KEY"), q("sk-test")}}},
        Action::SetHandoffPolicy{q("auto"), {q("codex"), q("gemini")}, true},
        Action::SetMemoryPreference{q("session")},
        Action::SetSharedContext{{q("sol-a"), q("sol-b")}},
        Action::RestyleDocument{q("letterhead")},
        Action::TrackerSync{},
        Action::MarkMessagePortable{itemID(), false},
        Action::Unknown{},
    };
}

TEST(SessionCommandAction, EveryCaseRoundTripsThroughTheFlatForm)
{
    const QList<Action> actions = everyAction();
    // Guards the shared list itself: a case dropped from it would otherwise go untested without
    // any failure.
    ASSERT_EQ(actions.size(), 30);
    QSet<QString> kinds;
    for (const Action& action : actions) {
        const QJsonObject json = toJson(action).toObject();
        // Unknown has no kind and encodes without the member, so both sides become an empty string
        // for it.
        EXPECT_EQ(json.value(u"kind").toString(), action.kind().value_or(QString())) << describe(action);
        if (action.kind())
            kinds.insert(*action.kind());
        EXPECT_EQ(fromJson<Action>(json), action) << describe(action);
    }
    // One less than the number of actions, as Unknown adds nothing to the set. Two cases sharing a
    // kind text would make it smaller still.
    EXPECT_EQ(kinds.size(), 29) << "every case but unknown has its own kind text";

    // Optional members are left out when absent; lists are written even when empty.
    const QList<Action> sparse = {
        Action::TaskCreate{taskID(), std::nullopt, QString()}, Action::TaskSetIntent{taskID(), std::nullopt},
        Action::TaskSetExecutor{taskID(), std::nullopt},      Action::TaskSetJob{taskID(), QString(), std::nullopt},
        Action::TaskReschedule{taskID(), std::nullopt},       Action::TaskReorder{std::nullopt, {}},
        Action::SetAuthority{q("m"), std::nullopt},           Action::Handoff{workerID(), q("pi"), std::nullopt},
        Action::SetHandoffPolicy{q("off"), {}, false},        Action::SetSharedContext{{}},
    };
    // An absent optional must come back absent and not as an empty text, because the two compare
    // as different.
    for (const Action& action : sparse)
        EXPECT_EQ(fromJson<Action>(toJson(action)), action) << describe(action);
}

TEST(SessionCommandAction, GoldenFlatForms)
{
    // These texts fix the member names, which the C++ fields do not always share: the agent of a
    // hand-off is written as "runtime", the same name a task's runtime preference uses, and a
    // task's status is "taskStatus" while a session's is "status". The endorsement is base64, so
    // the two bytes "hi" become "aGk=".
    const std::pair<Action, QByteArray> cases[] = {
        {Action::Unknown{}, "{}"},
        {Action::Delete{}, R"({"kind":"delete"})"},
        {Action::TaskCreate{taskID(), std::nullopt, q("a")}, "{\"kind\":\"taskCreate\",\"name\":\"a\",\"taskID\":\"" + kTaskText.toUtf8() + "\"}"},
        {Action::TaskReorder{std::nullopt, {}}, R"({"children":[],"kind":"taskReorder"})"},
        {Action::TaskSetStatus{taskID(), WorkTaskStatus::done}, "{\"kind\":\"taskSetStatus\",\"taskID\":\"" + kTaskText.toUtf8() + "\",\"taskStatus\":\"done\"}"},
        {Action::TaskSetRuntime{taskID(), RuntimePreference::dockerContainer()},
         "{\"kind\":\"taskSetRuntime\",\"runtime\":\"docker\",\"taskID\":\"" + kTaskText.toUtf8() + "\"}"},
        {Action::Handoff{workerID(), q("codex"), std::nullopt}, "{\"kind\":\"handoff\",\"runtime\":\"codex\",\"workerID\":\"" + kWorkerText.toUtf8() + "\"}"},
        {Action::SetHandoffPolicy{q("ask"), {q("a")}, false}, R"({"handoffFallback":["a"],"handoffMode":"ask","handoffReturn":false,"kind":"setHandoffPolicy"})"},
        {Action::SetMemoryPreference{q("both")}, R"({"kind":"setMemoryPreference","memoryPreference":"both"})"},
        {Action::SetSharedContext{{q("x")}}, R"({"alsoKnows":["x"],"kind":"setSharedContext"})"},
        {Action::SetAuthority{q("m"), QByteArray("hi")}, R"({"kind":"setAuthority","rootEndorsement":"aGk=","targetMachineID":"m"})"},
        {Action::RestyleDocument{q(" ")}, R"({"kind":"restyleDocument","template":" "})"},
        {Action::MarkMessagePortable{itemID(), true}, "{\"kind\":\"markMessagePortable\",\"messageID\":\"" + kItemText.toUtf8() + "\",\"portable\":true}"},
    };
    for (const auto& [action, json] : cases)
        EXPECT_EQ(encodeJson(action), json);

    // Even an action with nothing to write keeps its member in the envelope, as {}. Decoding needs
    // that, since a command without "action" fails.
    const SessionCommand command{*WorkSessionID::fromString(kSessionText), Action::Unknown{}};
    EXPECT_EQ(encodeJson(command), "{\"action\":{},\"sessionID\":\"" + kSessionText.toUtf8() + "\"}");
    EXPECT_EQ(decodeJson<SessionCommand>(encodeJson(command)), command);
}

// Reading is lenient about content but exact about kinds: "Rename" and " rename" are both Unknown.
// An unknown kind stops the reading there, so the numeric taskID beside "somethingNew" does no
// harm, and a known kind ignores members it does not use. Status texts that are not recognised
// fall back too, to active for a session and to draft for a task.
TEST(SessionCommandAction, TolerantDecodingDefaultsTrimsAndStopsEarly)
{
    // Used by the hand-off rows, which show the reading order. The agent is trimmed and checked
    // first, so a blank one gives Unknown before the malformed worker ID is looked at. A missing
    // worker ID also gives Unknown. Empty credentials are kept as an empty map, distinct from
    // none.
    const QByteArray worker = kWorkerText.toUtf8();
    // Used by the portability rows: a missing "portable" means true, while a missing message ID
    // gives Unknown before the mistyped "portable" is read.
    const QByteArray item = kItemText.toUtf8();
    // The two list members are tidied differently. A fallback list is trimmed and loses empty
    // entries but keeps repeats, so " codex", "", "gemini ", "codex" gives codex, gemini, codex.
    // Shared context also drops repeats and stops at five: from a, " a", "", b, c, d, e, f it
    // keeps a to e. Trimming is not general either: a target machine is trimmed, but a target host
    // and a template are kept as sent.
    const std::pair<QByteArray, Action> cases[] = {
        // Kinds.
        {R"({"kind":"rename"})", Action::Rename{QString()}},
        {R"({"kind":"Rename","name":"x"})", Action::Unknown{}},
        {R"({"kind":" rename","name":"x"})", Action::Unknown{}},
        {R"({})", Action::Unknown{}},
        {R"({"kind":null,"name":"x"})", Action::Unknown{}},
        {R"({"kind":"somethingNew","taskID":5})", Action::Unknown{}},
        {R"({"kind":"delete","name":"ignored"})", Action::Delete{}},
        {R"({"kind":"trackerSync","taskID":"not an id"})", Action::TrackerSync{}},
        // Per-kind defaults.
        {R"({"kind":"setStatus","status":"closed"})", Action::SetStatus{WorkSessionStatus::active}},
        {R"({"kind":"setStatus"})", Action::SetStatus{WorkSessionStatus::active}},
        {R"({"kind":"setStatus","status":"paused"})", Action::SetStatus{WorkSessionStatus::paused}},
        {withTask(R"("kind":"taskSetStatus","taskStatus":"Done")"), Action::TaskSetStatus{taskID(), WorkTaskStatus::draft}},
        {R"({"kind":"setVariable","value":null})", Action::SetVariable{QString(), QString()}},
        {R"({"kind":"taskReorder"})", Action::TaskReorder{std::nullopt, {}}},
        {R"({"kind":"moveSession"})", Action::MoveSession{QString()}},
        {R"({"kind":"moveSession","targetHostID":"  h "})", Action::MoveSession{q("  h ")}},
        {withTask(R"("kind":"taskSetJob")"), Action::TaskSetJob{taskID(), QString(), std::nullopt}},
        {withTask(R"("kind":"taskSetIntent","intent":null)"), Action::TaskSetIntent{taskID(), std::nullopt}},
        {withTask(R"("kind":"taskSetExecutor","executor":5)"), Action::TaskSetExecutor{taskID(), JobExecutor::agent()}},
        {withTask(R"("kind":"taskSetExecutor")"), Action::TaskSetExecutor{taskID(), std::nullopt}},
        // Runtime short forms.
        {withTask(R"("kind":"taskSetRuntime","runtime":"docker")"), Action::TaskSetRuntime{taskID(), RuntimePreference::dockerContainer()}},
        {withTask(R"("kind":"taskSetRuntime","runtime":"cloud:")"), Action::TaskSetRuntime{taskID(), RuntimePreference::cloud()}},
        {withTask(R"("kind":"taskSetRuntime","runtime":"Docker")"), Action::TaskSetRuntime{taskID(), RuntimePreference::automatic()}},
        {withTask(R"("kind":"taskSetRuntime")"), Action::TaskSetRuntime{taskID(), RuntimePreference::automatic()}},
        // Hand-off: the agent travels under "runtime" and is read first.
        {"{\"kind\":\"handoff\",\"agent\":\"codex\",\"workerID\":\"" + worker + "\"}", Action::Unknown{}},
        {"{\"kind\":\"handoff\",\"runtime\":\"  codex \\n\",\"workerID\":\"" + worker + "\"}", Action::Handoff{workerID(), q("codex"), std::nullopt}},
        {R"({"kind":"handoff","runtime":"codex"})", Action::Unknown{}},
        {R"({"kind":"handoff","runtime":"  ","workerID":"malformed"})", Action::Unknown{}},
        {"{\"kind\":\"handoff\",\"runtime\":\"codex\",\"workerID\":\"" + worker + "\",\"credentials\":{}}", Action::Handoff{workerID(), q("codex"), StringMap{}}},
        // Hand-off policy.
        {R"({"kind":"setHandoffPolicy","handoffMode":" ask ","handoffFallback":[" codex","","gemini ","codex"]})",
         Action::SetHandoffPolicy{q("ask"), {q("codex"), q("gemini"), q("codex")}, false}},
        {R"({"kind":"setHandoffPolicy","handoffMode":"ASK","handoffFallback":5})", Action::Unknown{}},
        {R"({"kind":"setHandoffPolicy","handoffReturn":true})", Action::Unknown{}},
        {R"({"kind":"setHandoffPolicy","handoffMode":"off"})", Action::SetHandoffPolicy{q("off"), {}, false}},
        // Memory preference, shared context, template, authority, portability.
        {R"({"kind":"setMemoryPreference","memoryPreference":"session\n"})", Action::SetMemoryPreference{q("session")}},
        {R"({"kind":"setMemoryPreference","memoryPreference":"always"})", Action::Unknown{}},
        {R"({"kind":"setMemoryPreference"})", Action::Unknown{}},
        {R"({"kind":"setSharedContext","alsoKnows":["a"," a","","b","c","d","e","f"]})",
         Action::SetSharedContext{{q("a"), q("b"), q("c"), q("d"), q("e")}}},
        {R"({"kind":"setSharedContext"})", Action::SetSharedContext{{}}},
        {R"({"kind":"restyleDocument","template":""})", Action::Unknown{}},
        {R"({"kind":"restyleDocument"})", Action::Unknown{}},
        {R"({"kind":"restyleDocument","template":" "})", Action::RestyleDocument{q(" ")}},
        {R"({"kind":"setAuthority","targetMachineID":"  m-1\n"})", Action::SetAuthority{q("m-1"), std::nullopt}},
        {R"({"kind":"setAuthority","targetMachineID":"   ","rootEndorsement":7})", Action::Unknown{}},
        {R"({"kind":"setAuthority"})", Action::Unknown{}},
        {"{\"kind\":\"markMessagePortable\",\"messageID\":\"" + item + "\"}", Action::MarkMessagePortable{itemID(), true}},
        {R"({"kind":"markMessagePortable","portable":"no"})", Action::Unknown{}},
    };
    for (const auto& [json, expected] : cases) {
        Action action;
        // A row that throws is reported here and the loop goes on, so one bad row does not hide
        // the ones after it.
        EXPECT_NO_THROW(action = readAction(json)) << json.toStdString();
        EXPECT_EQ(action, expected) << json.toStdString() << " gave " << describe(action);
    }
}

TEST(SessionCommandAction, MissingTaskIdsMalformedIdsAndWrongTypesFail)
{
    // These rows mark where leniency ends. A missing, null or malformed task ID throws, and so
    // does a member of the wrong JSON type in these kinds: status "closed" falls back, but status
    // true fails. A bad worker or message ID throws although a missing one gives Unknown, and a
    // kind of 7 throws although a null kind does not. The taskDelete ID is one digit short.
    const QByteArray failing[] = {
        R"({"kind":"taskRun"})",
        R"({"kind":"taskRun","taskID":null})",
        R"({"kind":"taskPlan","taskID":"nope"})",
        R"({"kind":"taskDelete","taskID":"6ba7b810-9dad-11d1-80b4-00c04fd430c"})",
        R"({"kind":"taskCreate","name":"x"})",
        withTask(R"("kind":"taskAttach")"),
        withTask(R"("kind":"taskAttach","itemID":"x")"),
        withTask(R"("kind":"taskCreate","parentID":"bad")"),
        withTask(R"("kind":"taskReschedule","schedule":{"at":"yesterday"})"),
        withTask(R"("kind":"taskReschedule","schedule":"tomorrow")"),
        withTask(R"("kind":"taskSetRuntime","runtime":3)"),
        withTask(R"("kind":"taskSetStatus","taskStatus":1)"),
        R"({"kind":"taskReorder","children":"a"})",
        R"({"kind":"taskReorder","children":["bad"]})",
        R"({"kind":"rename","name":5})",
        R"({"kind":"setStatus","status":true})",
        R"({"kind":"handoff","runtime":"codex","workerID":"bad"})",
        R"({"kind":"handoff","runtime":5})",
        R"({"kind":"handoff","runtime":"codex","workerID":"6BA7B812-9DAD-11D1-80B4-00C04FD430C8","credentials":{"k":1}})",
        R"({"kind":"setHandoffPolicy","handoffMode":"auto","handoffFallback":"codex"})",
        R"({"kind":"setHandoffPolicy","handoffMode":"auto","handoffReturn":"yes"})",
        R"({"kind":"setSharedContext","alsoKnows":[1]})",
        R"({"kind":"setAuthority","targetMachineID":"m","rootEndorsement":"not base64!"})",
        R"({"kind":"markMessagePortable","messageID":"bad"})",
        R"({"kind":7})",
    };
    for (const QByteArray& json : failing)
        EXPECT_THROW((void)readAction(json), DecodingError) << json.toStdString();

    const QByteArray session = kSessionText.toUtf8();
    // The envelope has no fallbacks: the session ID and an action object are both required, and
    // null counts as missing. The last row shows that a failure inside the action fails the whole
    // command instead of turning it into Unknown.
    const QByteArray badCommands[] = {
        R"({"action":{}})",
        R"({"sessionID":null,"action":{}})",
        R"({"sessionID":"not-a-uuid","action":{}})",
        "{\"sessionID\":\"" + session + "\"}",
        "{\"sessionID\":\"" + session + "\",\"action\":null}",
        "{\"sessionID\":\"" + session + "\",\"action\":\"rename\"}",
        "{\"sessionID\":\"" + session + "\",\"action\":{\"kind\":\"taskRun\"}}",
    };
    for (const QByteArray& json : badCommands)
        EXPECT_THROW((void)decodeJson<SessionCommand>(json), DecodingError) << json.toStdString();

    // IDs are read in either letter case, so the lowered text must equal the upper-case constant.
    const auto command = decodeJson<SessionCommand>(QByteArray("{\"sessionID\":\"" + session.toLower() + "\",\"action\":{\"kind\":\"delete\"}}"));
    EXPECT_EQ(command.sessionID, *WorkSessionID::fromString(kSessionText));
    EXPECT_TRUE(command.action.is<Action::Delete>()) << describe(command.action);
}

TEST(SessionCommandAction, EqualityAndTheChangesDecodingMakes)
{
    // Clearing an intent and setting it to an empty text are different commands.
    EXPECT_NE(Action(Action::TaskSetIntent{taskID(), std::nullopt}), Action(Action::TaskSetIntent{taskID(), QString()}));
    // The order of the children is the content of a reorder, so it must count for equality.
    EXPECT_NE(Action(Action::TaskReorder{std::nullopt, {taskID(), parentID()}}),
              Action(Action::TaskReorder{std::nullopt, {parentID(), taskID()}}));
    // Both carry just the text "a"; only the case tells them apart.
    EXPECT_NE(Action(Action::Rename{q("a")}), Action(Action::CreateSession{q("a")}));

    // Values decoding refuses or normalises do not come back as they were.
    const std::pair<Action, Action> changed[] = {
        {Action::SetHandoffPolicy{q("Auto"), {}, false}, Action::Unknown{}},
        {Action::SetHandoffPolicy{q("ask"), {q(" a "), q("")}, false}, Action::SetHandoffPolicy{q("ask"), {q("a")}, false}},
        {Action::SetMemoryPreference{q("everything")}, Action::Unknown{}},
        {Action::RestyleDocument{QString()}, Action::Unknown{}},
        {Action::SetAuthority{q(" "), std::nullopt}, Action::Unknown{}},
        {Action::Handoff{workerID(), q(""), std::nullopt}, Action::Unknown{}},
        {Action::TaskSetRuntime{taskID(), RuntimePreference::cloud(QString())}, Action::TaskSetRuntime{taskID(), RuntimePreference::cloud()}},
    };
    // Encoding writes these values without checking them, and the rules are applied on reading.
    // The mode "Auto" therefore leaves as it is and arrives as Unknown, while the fallback list "
    // a ", "" arrives as just "a". A sender that compares its own value with the received one must
    // expect this.
    for (const auto& [sent, received] : changed)
        EXPECT_EQ(fromJson<Action>(toJson(sent)), received) << describe(sent);
}

TEST(SessionCommandAction, WhatABoxRefuses)
{
    const QString noKey = QStringLiteral(
        "No key for that agent on this iPhone, and the box holding this case has no vault to look in. Add the key in "
        "Settings \u203A Agent keys, or hand authority back to a computer that has one.");
    // Hand-off appears twice because no credentials and an empty map must be refused alike. The
    // other cases are refused whatever they carry, so one value of each is enough.
    const QList<Action> refused = {Action::Delete{}, Action::TaskPlan{taskID()}, Action::AttachWorkflow{},
                                   Action::TaskSetJob{taskID(), q("j"), std::nullopt}, Action::MoveSession{q("h")},
                                   Action::Handoff{workerID(), q("codex"), std::nullopt},
                                   Action::Handoff{workerID(), q("codex"), StringMap{}},
                                   Action::RestyleDocument{q("t")}, Action::TrackerSync{}};
    QSet<QString> sentences;
    for (const Action& action : refused) {
        EXPECT_TRUE(action.refusedByASupervisor()) << describe(action);
        // A missing sentence would enter the set as an empty text and could pass for a distinct
        // one; the check just above catches that.
        sentences.insert(action.supervisorRefusal().value_or(QString()));
    }
    // Nine actions give eight sentences, as the two hand-offs share theirs.
    EXPECT_EQ(sentences.size(), 8) << "one sentence per refused case";
    EXPECT_EQ(Action(Action::Handoff{workerID(), q("codex"), std::nullopt}).supervisorRefusal(), noKey);
    // The length in UTF-16 units stands in for the full wording, so editing that sentence usually
    // means changing this number.
    EXPECT_EQ(Action(Action::Delete{}).supervisorRefusal()->size(), 206);
    EXPECT_TRUE(Action(Action::RestyleDocument{q("t")}).supervisorRefusal()->contains(QStringLiteral(" \u2014 ")));
    EXPECT_TRUE(Action(Action::TrackerSync{}).supervisorRefusal()->contains(QStringLiteral(" \u2014 ")));

    int allowed = 0;
    for (const Action& action : everyAction()) {
        // Compares the variant's index only, so an action matches a refused one by its case,
        // whatever values the two hold.
        const bool boxRefuses = std::any_of(refused.begin(), refused.end(),
                                            [&](const Action& r) { return r.value().index() == action.value().index(); });
        // Hand-off is left out because its answer depends on the credentials and not on the case
        // alone.
        if (action.is<Action::Handoff>() || boxRefuses)
            continue;
        EXPECT_EQ(action.supervisorRefusal(), std::nullopt) << describe(action);
        EXPECT_FALSE(action.refusedByASupervisor());
        ++allowed;
    }
    // The 30 listed actions less the 8 refused cases. The count also proves that the loop did not
    // skip more than it should.
    EXPECT_EQ(allowed, 22);
    // One credential entry is enough to lift the refusal; neither the agent's name nor the key has
    // to be a known one.
    EXPECT_FALSE(Action(Action::Handoff{workerID(), q("anything"), StringMap{{q("K"), q("v")}}}).refusedByASupervisor());
}

} // namespace
