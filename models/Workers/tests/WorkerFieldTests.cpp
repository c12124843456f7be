// Every member of the worker records counts for equality, hashing and the JSON form.

#include "models/Workers/ChatMessage.h"
#include "models/Workers/Citation.h"
#include "models/Workers/Conversation.h"
#include "models/Workers/Machine.h"
#include "models/Workers/SupervisorSummary.h"
#include "models/Workers/Worker.h"
#include "models/Workers/WorkerEvent.h"
#include "models/Workers/WorkerRuntimeStats.h"
#include "models/Workers/WorkerTask.h"
#include "models/Workers/WatchStartOffer.h"

#include "QtPrinters.h"
#include "TestText.h"
#include "RecordChecks.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

// The pattern for the tests below: build one sample record, then give checkFieldChanges a list of
// labelled lambdas that each change a single member. The lists are written by hand, so a member
// added to a record needs an entry of its own.
TEST(WorkerFields, Worker)
{
    // The task, last event and metadata start as nullopt, so their entries compare absent with
    // present. The sample uses sampleUuid 1 and 2, and the entries use 3, 4 and 5, so no new id
    // repeats one already in the record.
    const Worker sample(WorkerID(sampleUuid(1)), q("Ada"), q("ada"), q("sparkles"), q("builder"), q("calm"),
                        AgentProvider::claudeCode, WorkerStatus::working, std::nullopt, {q("usage")}, q("native"),
                        sampleUuid(2), std::nullopt, std::nullopt);
    // An entry must set a value other than the sample's, or the changed record would still equal
    // it. Capabilities go from {usage} to {usage, context}; inserting usage again would leave the
    // set as it was. Metadata has two entries because it starts absent: an empty map must count as
    // different from no map, just as a map with a value does.
    checkFieldChanges<Worker>(sample, {
        {"id", [](Worker& w) { w.id = WorkerID(sampleUuid(3)); }},
        {"name", [](Worker& w) { w.name = q("Grace"); }},
        {"wakeName", [](Worker& w) { w.wakeName = q("grace"); }},
        {"avatarSymbol", [](Worker& w) { w.avatarSymbol = q("star"); }},
        {"role", [](Worker& w) { w.role = q("reviewer"); }},
        {"personality", [](Worker& w) { w.personality = q("brisk"); }},
        {"provider", [](Worker& w) { w.provider = AgentProvider::openHands; }},
        {"status", [](Worker& w) { w.status = WorkerStatus::idle; }},
        {"currentTaskID", [](Worker& w) { w.currentTaskID = TaskID(sampleUuid(4)); }},
        {"capabilities", [](Worker& w) { w.capabilities.insert(q("context")); }},
        {"runtime", [](Worker& w) { w.runtime = q("docker"); }},
        {"machineID", [](Worker& w) { w.machineID = sampleUuid(5); }},
        {"lastEventAt", [](Worker& w) { w.lastEventAt = sampleDate(); }},
        {"metadata, empty", [](Worker& w) { w.metadata = StringMap{}; }},
        {"metadata, one value", [](Worker& w) { w.metadata = StringMap{{q("k"), q("1")}}; }},
    });
}

TEST(WorkerFields, WorkerTask)
{
    // The values are positional, so reordering the members of WorkerTask means reordering them
    // here too. The five nullopt slots let the detail, progress, file, finish and ETA entries go
    // from absent to present.
    const WorkerTask sample{TaskID(sampleUuid(1)), WorkerID(sampleUuid(2)), q("Build"), std::nullopt, std::nullopt,
                            std::nullopt, sampleDate(), std::nullopt, std::nullopt, WorkerTask::RiskLevel::caution};
    // The id and workerID entries can share sampleUuid(3) because the sample holds 1 and 2. A
    // progress of 0.25 is an exact binary fraction, so rounding plays no part in the comparison.
    checkFieldChanges<WorkerTask>(sample, {
        {"id", [](WorkerTask& t) { t.id = TaskID(sampleUuid(3)); }},
        {"workerID", [](WorkerTask& t) { t.workerID = WorkerID(sampleUuid(3)); }},
        {"title", [](WorkerTask& t) { t.title = q("Test"); }},
        {"detail", [](WorkerTask& t) { t.detail = q("d"); }},
        {"progress", [](WorkerTask& t) { t.progress = 0.25; }},
        {"currentFile", [](WorkerTask& t) { t.currentFile = q("a.cpp"); }},
        {"startedAt", [](WorkerTask& t) { t.startedAt = sampleDate(1); }},
        {"finishedAt", [](WorkerTask& t) { t.finishedAt = sampleDate(60); }},
        {"etaSeconds", [](WorkerTask& t) { t.etaSeconds = 30; }},
        {"riskLevel", [](WorkerTask& t) { t.riskLevel = WorkerTask::RiskLevel::safe; }},
    });
}

TEST(WorkerFields, WorkerEventAndItsKinds)
{
    // The kind carries data of its own, here success = true and the summary "done", so the entries
    // below can vary that data while the case stays finishedTask.
    const WorkerEvent sample{sampleUuid(1), WorkerID(sampleUuid(2)), std::nullopt,
                             WorkerEventKind::finishedTask(true, q("done")), sampleDate(), 7};
    // One kind entry switches the case and the others keep finishedTask but alter one part of its
    // data. The last ordinal is 2^53 + 1 = 9007199254740993, which a double cannot hold: it would
    // round to 9007199254740992. The entry therefore needs a JSON form that keeps 64-bit integers
    // whole.
    checkFieldChanges<WorkerEvent>(sample, {
        {"id", [](WorkerEvent& e) { e.id = sampleUuid(3); }},
        {"workerID", [](WorkerEvent& e) { e.workerID = WorkerID(sampleUuid(3)); }},
        {"taskID", [](WorkerEvent& e) { e.taskID = TaskID(sampleUuid(4)); }},
        {"kind, another case", [](WorkerEvent& e) { e.kind = WorkerEventKind::idle(); }},
        {"kind, success", [](WorkerEvent& e) { e.kind = WorkerEventKind::finishedTask(false, q("done")); }},
        {"kind, summary", [](WorkerEvent& e) { e.kind = WorkerEventKind::finishedTask(true, q("half")); }},
        {"kind, retryable", [](WorkerEvent& e) { e.kind = WorkerEventKind::finishedTask(true, q("done"), std::nullopt, std::nullopt, true); }},
        {"kind, failure kind", [](WorkerEvent& e) {
             // The failure kind is the sixth argument, so the three optional ones before it are
             // spelled out as nullopt. Only "quota" then differs from the sample.
             e.kind = WorkerEventKind::finishedTask(true, q("done"), std::nullopt, std::nullopt, std::nullopt, q("quota"));
         }},
        {"timestamp", [](WorkerEvent& e) { e.timestamp = sampleDate(1); }},
        {"ordinal", [](WorkerEvent& e) { e.ordinal = 8; }},
        {"ordinal, past 2^53", [](WorkerEvent& e) { e.ordinal = (quint64{1} << 53) + 1; }},
    });

    // The kind is also checked without an event around it. The tool name is set here, so its entry
    // goes from present to absent, the reverse of the optional members in the records above.
    const WorkerEventKind tool = WorkerEventKind::toolFinished(q("t1"), q("Bash"), true, q("ok"));
    // An entry replaces the whole kind through its factory and repeats the arguments that should
    // stay equal. The last one calls toolInvoked with the same three strings, so a comparison that
    // looked at the texts but not at the case would miss it.
    checkFieldChanges<WorkerEventKind>(tool, {
        {"toolUseID", [](WorkerEventKind& k) { k = WorkerEventKind::toolFinished(q("t2"), q("Bash"), true, q("ok")); }},
        {"tool", [](WorkerEventKind& k) { k = WorkerEventKind::toolFinished(q("t1"), std::nullopt, true, q("ok")); }},
        {"success", [](WorkerEventKind& k) { k = WorkerEventKind::toolFinished(q("t1"), q("Bash"), false, q("ok")); }},
        {"outputSummary", [](WorkerEventKind& k) { k = WorkerEventKind::toolFinished(q("t1"), q("Bash"), true, q("no")); }},
        {"the case", [](WorkerEventKind& k) { k = WorkerEventKind::toolInvoked(q("t1"), q("Bash"), q("ok")); }},
    });
}

TEST(WorkerFields, ChatMessageAndCitation)
{
    // Author and body are both a case plus a value. The device id uses sampleUuid(3), which the
    // worker entry below reuses on purpose.
    const ChatMessage sample{sampleUuid(1), sampleUuid(2), ChatMessage::Author::user(DeviceID(sampleUuid(3))),
                             ChatMessage::Body::text(q("hi")), sampleDate(), std::nullopt, std::nullopt, std::nullopt};
    // The author and body get two entries each, one for the value and one for the case. The worker
    // author keeps sampleUuid(3) and the diff body keeps "hi", so only the case tells them from
    // the sample. Citations and affordances go from absent to a list of one.
    checkFieldChanges<ChatMessage>(sample, {
        {"id", [](ChatMessage& m) { m.id = sampleUuid(4); }},
        {"conversationID", [](ChatMessage& m) { m.conversationID = sampleUuid(4); }},
        {"author, the device", [](ChatMessage& m) { m.author = ChatMessage::Author::user(DeviceID(sampleUuid(4))); }},
        {"author, a worker", [](ChatMessage& m) { m.author = ChatMessage::Author::worker(WorkerID(sampleUuid(3))); }},
        {"body, the text", [](ChatMessage& m) { m.body = ChatMessage::Body::text(q("ho")); }},
        {"body, a diff", [](ChatMessage& m) { m.body = ChatMessage::Body::diff(q("hi")); }},
        {"sentAt", [](ChatMessage& m) { m.sentAt = sampleDate(1); }},
        {"citations", [](ChatMessage& m) { m.citations = QList<Citation>{Citation{q("a.pdf"), 1, {}, {}, {}, {}}}; }},
        {"affordances", [](ChatMessage& m) { m.affordances = QList<Affordance>{Affordance{q("open"), q("Open"), {}, {}}}; }},
        {"portability", [](ChatMessage& m) { m.portability = ChatMessage::Portability::localOnly; }},
    });

    // The box and the confidence are set from the start, so their entries compare two present
    // values, while qkfPage and quote start absent.
    const Citation citation{q("a.pdf"), 3, std::nullopt, std::nullopt, QList<double>{0.0, 1.0}, 0.5};
    // The new bbox has the same length and the same last number as the old one, so the elements
    // must be compared and not just the size.
    checkFieldChanges<Citation>(citation, {
        {"document", [](Citation& c) { c.document = q("b.pdf"); }},
        {"page", [](Citation& c) { c.page = 4; }},
        {"qkfPage", [](Citation& c) { c.qkfPage = q("iv"); }},
        {"quote", [](Citation& c) { c.quote = q("so it goes"); }},
        {"bbox", [](Citation& c) { c.bbox = QList<double>{0.5, 1.0}; }},
        {"confidence", [](Citation& c) { c.confidence = 0.75; }},
    });
}

TEST(WorkerFields, RuntimeStatsAndWatchOffers)
{
    const WorkerRuntimeStats stats{WorkerID(sampleUuid(1)), WorkerUsage{}, std::nullopt, std::nullopt, std::nullopt,
                                   std::nullopt, sampleDate()};
    // The usage entry changes a count inside the nested record, which shows that the nested values
    // take part. The two context entries set one number each; contextFraction() gives nullopt when
    // either is absent, so comparing that result in place of the raw numbers would miss both
    // changes.
    checkFieldChanges<WorkerRuntimeStats>(stats, {
        {"workerID", [](WorkerRuntimeStats& s) { s.workerID = WorkerID(sampleUuid(2)); }},
        {"sessionUsage", [](WorkerRuntimeStats& s) { s.sessionUsage.outputTokens = 5; }},
        {"usageTodayCostUSD", [](WorkerRuntimeStats& s) { s.usageTodayCostUSD = 1.5; }},
        {"session", [](WorkerRuntimeStats& s) { s.session = SessionInfo{q("s1"), std::nullopt, 5, std::nullopt}; }},
        {"contextUsedTokens", [](WorkerRuntimeStats& s) { s.contextUsedTokens = 100; }},
        {"contextMaxTokens", [](WorkerRuntimeStats& s) { s.contextMaxTokens = 200; }},
        {"updatedAt", [](WorkerRuntimeStats& s) { s.updatedAt = sampleDate(1); }},
    });

    // No expiry is passed, so expiresAt holds whatever the constructor gives it. The
    // sampleDate(60) in its entry has to differ from that value.
    const WatchStartOffer offer(sampleUuid(1), WatchStartOffer::Kind::bot, q("Start"), q("A bot"), std::nullopt,
                                sampleDate());
    checkFieldChanges<WatchStartOffer>(offer, {
        {"id", [](WatchStartOffer& o) { o.id = sampleUuid(2); }},
        {"kind", [](WatchStartOffer& o) { o.kind = WatchStartOffer::Kind::job; }},
        {"title", [](WatchStartOffer& o) { o.title = q("Go"); }},
        {"detail", [](WatchStartOffer& o) { o.detail = q("A job"); }},
        {"colorID", [](WatchStartOffer& o) { o.colorID = q("blue"); }},
        {"createdAt", [](WatchStartOffer& o) { o.createdAt = sampleDate(1); }},
        {"expiresAt", [](WatchStartOffer& o) { o.expiresAt = sampleDate(60); }},
    });
}

TEST(WorkerFields, MachinesConversationsAndSupervisors)
{
    // The record is built in place because nothing else needs it. Its state starts as running, so
    // the state entry has to pick another case.
    checkFieldChanges<Machine>(Machine{sampleUuid(1), q("Studio"), Machine::State::running, std::nullopt}, {
        {"id", [](Machine& m) { m.id = sampleUuid(2); }},
        {"name", [](Machine& m) { m.name = q("Laptop"); }},
        {"state", [](Machine& m) { m.state = Machine::State::offline; }},
        {"lastSeenAt", [](Machine& m) { m.lastSeenAt = sampleDate(); }},
    });
    checkFieldChanges<Conversation>(Conversation{sampleUuid(1), WorkerID(sampleUuid(2)), std::nullopt}, {
        {"id", [](Conversation& c) { c.id = sampleUuid(3); }},
        {"workerID", [](Conversation& c) { c.workerID = WorkerID(sampleUuid(3)); }},
        {"lastMessageAt", [](Conversation& c) { c.lastMessageAt = sampleDate(); }},
    });

    // Kind, state and lastSeenAt are left at their defaults, so the mac, running and sampleDate()
    // entries below must differ from those defaults.
    SupervisorSummary supervisor;
    supervisor.id = sampleUuid(1);
    supervisor.name = q("box-1");
    supervisor.relayToken = q("token");
    // The two keys get different fill bytes, so a mix-up of signing and agreement key would show
    // up as a changed record.
    supervisor.signingKey = QByteArray(SupervisorSummary::keyLength, 'a');
    supervisor.agreementKey = QByteArray(SupervisorSummary::keyLength, 'b');
    // Both key entries use the fill 'c', which matches neither 'a' nor 'b', and keep the full key
    // length, so the content alone makes the difference.
    checkFieldChanges<SupervisorSummary>(supervisor, {
        {"id", [](SupervisorSummary& s) { s.id = sampleUuid(2); }},
        {"name", [](SupervisorSummary& s) { s.name = q("box-2"); }},
        {"kind", [](SupervisorSummary& s) { s.kind = SupervisorSummary::Kind::mac; }},
        {"relayToken", [](SupervisorSummary& s) { s.relayToken = q("other"); }},
        {"signingKey", [](SupervisorSummary& s) { s.signingKey = QByteArray(SupervisorSummary::keyLength, 'c'); }},
        {"agreementKey", [](SupervisorSummary& s) { s.agreementKey = QByteArray(SupervisorSummary::keyLength, 'c'); }},
        {"state", [](SupervisorSummary& s) { s.state = Machine::State::running; }},
        {"lastSeenAt", [](SupervisorSummary& s) { s.lastSeenAt = sampleDate(); }},
    });
}

} // namespace
