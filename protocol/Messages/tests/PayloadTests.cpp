// The message set: its one table against the declared order and key sets, coding both ways,
// lenient reading, broadcast rules, kind names and secrets.

#include "protocol/Messages/LenientPayload.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"
#include "RecordChecks.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace quillmar;
using namespace quillmar::tests;

namespace {


// The declared order, position 0 to 111.
const char* const kDeclaredOrder[] = {
    "event", "snapshot", "approvalRequest", "voiceReply", "chatMessage", "terminalOutput", "terminalSignal",
    "tlsIdentity", "command", "approvalDecision", "voiceRequest", "spawnWorker", "spawnAttachment",
    "spawnAttachmentBegin", "spawnAttachmentChunk", "spawnAttachmentEnd", "spawnRemoteWorker", "createCloudServer",
    "spawnWorkerHere", "supervisorIntroduction", "pinPeer", "spawnLocalWorker", "syncRequest", "screenshotRequest",
    "screenshotData", "knowledgeRequest", "solutionKnowledgeRequest", "knowledgeSnapshot",
    "credentialAvailabilityRequest", "credentialAvailability", "setVisionPin", "visionPinRequest", "visionPin",
    "knowledgeStoreRequest", "knowledgeStore", "runtimeStatusRequest", "containerCleanupRequest", "runtimeStatus",
    "terminalInput", "terminalResize", "terminalAttach", "terminalOpen", "terminalClose", "terminalSessions",
    "terminalFileBegin", "terminalFileChunk", "terminalFileEnd", "deleteWorker", "finishWorker",
    "terminalTreeRequest", "terminalTree", "previewRequest", "previewResponseHead", "previewResponseChunk",
    "previewResponseEnd", "documentPageRequest", "documentPageResponseHead", "documentPageResponseChunk",
    "documentPageResponseEnd", "outboxFileRequest", "sessionFileRequest", "outboxFileResponseHead",
    "outboxFileChunk", "outboxFileResponseEnd", "previewSocketOpen", "previewSocketData", "previewSocketClose",
    "tossbinCatalog", "tossbinFileBegin", "tossbinFileChunk", "tossbinFileEnd", "tossbinReceived",
    "tossbinCatalogRequest", "tossbinPull", "tossbinUseInWorker", "tossbinP2POffer", "createAutomation",
    "updateAutomation", "setAutomationEnabled", "deleteAutomation", "runAutomationNow", "automationHistoryRequest",
    "automations", "automationHistory", "automationRunUpdate", "taskRunHistoryRequest", "taskRunHistory",
    "sessionJournalRequest", "sessionJournal", "sessionSearchRequest", "sessionSearch", "pluginInstallRequest",
    "pluginInstallItem", "pluginInstallEnd", "sessionCommand", "automationEvent", "captureMediaBegin",
    "captureMediaChunk", "captureMediaEnd", "captureSessionStart", "captureFrame", "captureGuidance",
    "captureIngest", "captureSessionEnd", "browserCapture", "installEvalResult", "runAction", "runActionResult",
    "pairing", "ack", "sealed", "unsupported",
};

// The member keys of every case object, in declared order.
const std::map<std::string, std::string> kKeySets{
    {"tlsIdentity", "spkiHash,quicPort"},
    {"spawnWorker", "recipe,name,credentials,mcpServers,skills,solutionID,prompt,knowledgeBaseIDs"},
    {"spawnAttachment", "workerName,attachment"},
    {"spawnAttachmentBegin", "workerName,transferID,name,totalBytes"},
    {"spawnAttachmentChunk", "transferID,data"}, {"tossbinFileChunk", "transferID,data"},
    {"captureMediaChunk", "transferID,data"},
    {"spawnAttachmentEnd", "transferID,cancelled"}, {"tossbinFileEnd", "transferID,cancelled"},
    {"captureMediaEnd", "transferID,cancelled"},
    {"spawnRemoteWorker", "server,recipe,name,credentials,mcpServers,skills"},
    {"createCloudServer", "request,recipe,name,credentials,mcpServers,skills"},
    {"spawnWorkerHere", "name,image,environment"},
    {"supervisorIntroduction", "introduction"},
    {"pinPeer", "deviceID,machineID,name,signingKey,agreementKey,endorsement"},
    {"spawnLocalWorker", "runtime,backend,name,role,credentials,path,terminal,gitURL,mcpServers,skills"},
    {"syncRequest", "lastOrdinal"},
    {"screenshotRequest", "reference"},
    {"knowledgeRequest", "workerID"}, {"deleteWorker", "workerID"},
    {"solutionKnowledgeRequest", "solutionID"},
    {"credentialAvailability", "envVars"},
    {"knowledgeStore", "stores"},
    {"terminalResize", "workerID,sessionID,cols,rows"},
    {"terminalAttach", "workerID,sessionID"}, {"terminalClose", "workerID,sessionID"},
    {"terminalOpen", "workerID,sessionID,command"},
    {"terminalSessions", "workerID,sessions"},
    {"terminalFileChunk", "workerID,transferID,data"},
    {"terminalFileEnd", "workerID,transferID,cancelled"},
    {"finishWorker", "workerID,commit"},
    {"terminalTreeRequest", "workerID,path"},
    {"terminalTree", "workerID,path,entries"},
    {"previewResponseHead", "requestID,status,headers"},
    {"previewResponseChunk", "requestID,seq,data"}, {"documentPageResponseChunk", "requestID,seq,data"},
    {"outboxFileChunk", "requestID,seq,data"},
    {"previewResponseEnd", "requestID,error"}, {"documentPageResponseEnd", "requestID,error"},
    {"outboxFileResponseEnd", "requestID,error"},
    {"documentPageRequest", "requestID,workerID,file,page"},
    {"documentPageResponseHead", "requestID,status,pixelWidth,pixelHeight,error"},
    {"outboxFileRequest", "requestID,workerID,filename"},
    {"sessionFileRequest", "requestID,sessionID,filename"},
    {"outboxFileResponseHead", "requestID,status,byteSize,error"},
    {"previewSocketOpen", "socketID,workerID,path,headers"},
    {"previewSocketData", "socketID,isText,data"},
    {"previewSocketClose", "socketID,code,reason"},
    {"tossbinCatalog", "items,fromMac"},
    {"tossbinReceived", "itemID"}, {"tossbinPull", "itemID"},
    {"tossbinUseInWorker", "itemID,workerID"},
    {"tossbinP2POffer", "transferID,itemID,name,size"},
    {"setAutomationEnabled", "id,enabled"},
    {"deleteAutomation", "id"}, {"runAutomationNow", "id"},
    {"automationHistoryRequest", "automationID"},
    {"automationHistory", "automationID,records"},
    {"taskRunHistoryRequest", "taskID,before,beforeID,limit"},
    {"taskRunHistory", "taskID,runs,hasMore"},
    {"sessionJournalRequest", "sessionID,afterTenure,afterOrdinal,limit"},
    {"sessionJournal", "sessionID,entries,hasMore,gap"},
    {"sessionSearchRequest", "query,limit"},
    {"sessionSearch", "query,hits"},
    {"pluginInstallRequest", "requestID,request"},
    {"pluginInstallItem", "requestID,item"},
    {"pluginInstallEnd", "requestID,end"},
    {"captureSessionEnd", "sessionID,reason"},
    {"runAction", "request"},
    {"runActionResult", "result"},
    {"sealed", "ciphertext"},
    {"unsupported", "caseName"},
};

// The cases without members. The table test looks here first, then in kKeySets, and expects the
// single key "_0" for a case found in neither. A new case without members must be added here, or
// its empty key list is compared with "_0".
const QSet<QString> kEmptyCases{QStringLiteral("credentialAvailabilityRequest"), QStringLiteral("visionPinRequest"),
                                QStringLiteral("knowledgeStoreRequest"), QStringLiteral("runtimeStatusRequest"),
                                QStringLiteral("containerCleanupRequest"), QStringLiteral("tossbinCatalogRequest")};

// One default value of every case of this build, in declared order.
QList<Payload> everyCase()
{
    QList<Payload> out;
    // Walks the alternatives of Payload::Value at compile time. The index sequence supplies each
    // index I, and the comma fold at the end calls add from left to right, so the list keeps the
    // order of the variant. A case added to the variant joins all tests that use this list without
    // a change here.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        // The index comes in as an integral_constant so that J can be deduced from the argument
        // and used as a template argument; an ordinary function parameter could not select a
        // variant alternative.
        auto add = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
            using Case = std::variant_alternative_t<J, Payload::Value>;
            // These branches must be if constexpr, because the braces that build a CaptureIngest
            // would not compile for the other alternatives.
            if constexpr (std::is_same_v<Case, Payload::CaptureIngestMessageCase>) {
                // An ingest always names two absolute addresses.
                out.append(Payload(Case{CaptureIngest{sampleUuid(1), q("http://10.0.0.2:8889/whip"), q("rtmp://10.0.0.2/live")}}));
            } else if constexpr (!std::is_same_v<Case, std::monostate>) {
                // std::monostate is no case and adds nothing to the list. For that reason a
                // variant index should not be taken for a declared position.
                out.append(Payload(Case{}));
            }
        };
        (add(std::integral_constant<std::size_t, I>{}), ...);
    }(std::make_index_sequence<std::variant_size_v<Payload::Value>>{});
    return out;
}

// The strict reading: a case name that is not in the table is a DecodingError.
Payload read(const QByteArray& text)
{
    return decodeJson<Payload>(text);
}

// The lenient reading goes through the LenientPayload wrapper. It turns a failure to find exactly
// one known case into an UnsupportedCase, while faults inside a known case still throw.
Payload readLeniently(const QByteArray& text)
{
    return decodeJson<LenientPayload>(text).payload;
}

QString nameOf(const Payload& payload)
{
    return textView(payload.caseName()).toString();
}

TEST(Payload, TableMatchesTheDeclaredOrderAndKeySets)
{
    // The loop below runs to the literal 112 and indexes this array, so both sizes are asserted
    // first. A new case means changing the array and the number together.
    ASSERT_EQ(std::size(kDeclaredOrder), 112u);
    const QList<Payload::CaseInfo>& cases = Payload::cases();
    ASSERT_EQ(cases.size(), 112);
    qsizetype next = 0;
    for (int position = 0; position < 112; ++position) {
        const QString name = q(kDeclaredOrder[position]);
        SCOPED_TRACE(name.toStdString());
        ASSERT_LT(next, cases.size());
        // The table is walked by its own counter, and the position stored in the entry is compared
        // with the loop's. An entry in the right place with a wrong position number is therefore
        // caught as well.
        const Payload::CaseInfo& info = cases.at(next++);
        EXPECT_EQ(textView(info.name), name);
        EXPECT_EQ(info.position, position);
        QStringList keys;
        for (const auto key : info.memberKeys)
            keys.append(textView(key).toString());
        // Three kinds of case are told apart. For instance visionPinRequest must have no keys,
        // syncRequest must have "lastOrdinal", and event, which stands in neither list, must have
        // just "_0". The keys are compared as one joined text, so their order counts too.
        const auto expected = kKeySets.find(name.toStdString());
        if (kEmptyCases.contains(name))
            EXPECT_TRUE(keys.isEmpty());
        else if (expected != kKeySets.end())
            EXPECT_EQ(keys.join(u','), q(expected->second.c_str()));
        else
            EXPECT_EQ(keys, QStringList{q("_0")});
    }
    EXPECT_EQ(next, cases.size());

    // Ties the variant to the table: the alternative at place i must report the name and position
    // of table entry i. Adding a case to only one of them, or in a different place, fails here.
    const QList<Payload> all = everyCase();
    ASSERT_EQ(all.size(), cases.size());
    for (qsizetype i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].position(), cases[i].position);
        EXPECT_EQ(all[i].caseName(), cases[i].name);
    }
    EXPECT_EQ(all.first().position(), 0);
    EXPECT_EQ(all.last().position(), 111);
}

TEST(Payload, EveryCaseRoundTrips)
{
    for (const Payload& payload : everyCase()) {
        // An unsupported case can be read but not written, so it has no text to round-trip.
        // WritingUnsupportedFails covers it.
        if (payload.as<Payload::UnsupportedCase>())
            continue;
        const QString name = nameOf(payload);
        SCOPED_TRACE(name.toStdString());
        // Catching inside the loop turns an exception into a failure of this one case and lets the
        // remaining cases run; outside the loop the first throw would end the test.
        try {
            const QByteArray text = encodeJson(payload);
            EXPECT_EQ(read(text), payload);
            // For a known case both readings must give the same value; leniency may only show
            // where strict reading fails.
            EXPECT_EQ(readLeniently(text), payload);
            EXPECT_EQ(qHash(read(text)), qHash(payload));
            // The value under the case name is an object for all cases, including those with the
            // single member "_0".
            EXPECT_TRUE(text.startsWith(QByteArray("{\"" + name.toLatin1() + "\":{")));
            if (kEmptyCases.contains(name)) {
                // A case without members is written as an empty object. A null would not do, since
                // StrictAndLenientReading expects the readers to refuse it.
                EXPECT_EQ(text, QByteArray("{\"" + name.toLatin1() + "\":{}}"));
            }
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
    }
}

// The text written straight from a case is the canonical text of its JSON value: what is
// signed and what a peer re-renders from the tree it parsed are the same bytes.
TEST(Payload, DirectTextIsTheCanonicalTextOfEveryCase)
{
    for (const Payload& payload : everyCase()) {
        if (payload.as<Payload::UnsupportedCase>())
            continue;
        SCOPED_TRACE(nameOf(payload).toStdString());
        // The two sides take different ways to the text: one writes it directly from the case, the
        // other builds a JSON tree and renders that. A member added to only one of the writers
        // shows up as a difference.
        EXPECT_EQ(encodeJson(payload), canonicalJson(toJson(payload)));
    }
    // The default cases above carry little data, so this one tries a large chunk. 300 * 1024 + 1
    // is 307201 bytes, one more than a multiple of three, so the Base64 text also ends in a padded
    // group. Writing in pieces must not change a byte of it.
    const Payload chunk = Payload::TossbinFileChunkCase{.transferID = sampleUuid(3), .data = QByteArray(300 * 1024 + 1, '\x5A')};
    EXPECT_EQ(encodeJson(chunk), canonicalJson(toJson(chunk)));
}

// EveryCaseRoundTrips uses default values, in which a lost member could go unnoticed because it
// reads back as the same default. The samples here set members to values that differ from one
// another.
TEST(Payload, SamplesRoundTrip)
{
    Payload::TlsIdentityCase tls{QByteArray(32, 'h'), quint16(4433)};
    Payload::SpawnWorkerCase spawn;
    spawn.recipe.id = q("claude-code");
    spawn.name = q("Builder");
    spawn.credentials = StringMap{{q("GITHUB_TOKEN"), q("ghp_x")}};
    spawn.skills = {Skill{}};
    spawn.knowledgeBaseIDs = QStringList{q("kb-1")};
    Payload::TerminalResizeCase resize{WorkerID(sampleUuid(1)), q("main"), 120, 40};
    Payload::PreviewResponseChunkCase chunk{sampleUuid(2), 3, QByteArray("<html>")};
    Payload::SessionJournalRequestCase journal{WorkSessionID(sampleUuid(3)), sampleUuid(4), 17, 50};
    // Both paging members, before and beforeID, are set, so the date has to survive the trip along
    // with the identifiers.
    Payload::TaskRunHistoryRequestCase history{WorkTaskID(sampleUuid(5)), sampleDate(), WorkTaskID(sampleUuid(6)), 25};
    Payload::SetVisionPinCase pin;
    // Holds a default RoutePick, which is not the same as no pick: this one is written with a "_0"
    // object, while SetVisionPinCase{} further down is written without the key.
    pin._0 = RoutePick{};
    Payload::AckCase ack{sampleUuid(7)};
    Payload::PairingCase pairing{PairingMessage{PairingMessage::Reject{q("unexpected message")}}};
    Payload::CommandCase command{WorkerCommand{WorkerCommand::Kind::why, WorkerID(sampleUuid(8))}};
    Payload::TerminalSignalCase signal{TerminalSignal{WorkerID(sampleUuid(1)), q("main"),
                                                      TerminalSignal::WorkingDirectory{q("/a")}, 9}};
    // Each case struct converts to Payload on its own, so the list can mix them without naming
    // Payload.
    const QList<Payload> samples{tls, spawn, resize, chunk, journal, history, pin, ack, pairing, command, signal};
    for (const Payload& payload : samples) {
        SCOPED_TRACE(nameOf(payload).toStdString());
        const QByteArray text = encodeJson(payload);
        EXPECT_EQ(read(text), payload) << text.toStdString();
        EXPECT_EQ(readLeniently(text), payload);
    }
    // Round trips alone would pass if the writer and the reader shared the same mistake in a key
    // name. These fixed texts pin the wire form of a named member, an absent optional, a single
    // identifier and a present optional.
    EXPECT_EQ(encodeJson(Payload(Payload::SyncRequestCase{42})), QByteArray("{\"syncRequest\":{\"lastOrdinal\":42}}"));
    EXPECT_EQ(encodeJson(Payload(Payload::SetVisionPinCase{})), QByteArray("{\"setVisionPin\":{}}"));
    EXPECT_EQ(encodeJson(Payload(ack)), "{\"ack\":{\"_0\":\"" + uuidText(sampleUuid(7)).toLatin1() + "\"}}");
    EXPECT_TRUE(encodeJson(Payload(pin)).startsWith("{\"setVisionPin\":{\"_0\":{"));
}

TEST(Payload, StrictAndLenientReading)
{
    // A case this build lacks.
    EXPECT_THAT([] { (void)read("{\"x\":{\"y\":1}}"); }, ThrowsDecodingError(DecodingErrorKind::typeMismatch, q(""), message_keys::oneKeyFailure()));
    // The unknown name is kept as it was sent, but the members inside it are dropped: the result
    // has no place for "y".
    EXPECT_EQ(readLeniently("{\"x\":{\"y\":1}}"), Payload(Payload::UnsupportedCase{q("x")}));
    // With no member there is no name to keep, so caseName is empty rather than the read failing.
    EXPECT_EQ(readLeniently("{}"), Payload(Payload::UnsupportedCase{q("")}));
    // "Event" and "event " are not "event".
    EXPECT_EQ(readLeniently("{\"Event\":{}}"), Payload(Payload::UnsupportedCase{q("Event")}));
    // Names are matched without folding case or trimming spaces, and the odd spelling is handed on
    // unchanged.
    EXPECT_EQ(readLeniently("{\"event \":{}}"), Payload(Payload::UnsupportedCase{q("event ")}));

    // A known case with a bad inside fails both ways.
    const char* broken[] = {
        "{\"syncRequest\":{}}",
        "{\"syncRequest\":{\"lastOrdinal\":null}}",
        "{\"syncRequest\":{\"lastOrdinal\":\"1\"}}",
        "{\"credentialAvailabilityRequest\":null}",
        "{\"credentialAvailabilityRequest\":[]}",
        "{\"sealed\":{\"ciphertext\":\"***\"}}",
        "{\"command\":{\"_0\":{}}}",
        "{\"createAutomation\":{\"_0\":{}}}",
        "{\"taskRunHistoryRequest\":{\"taskID\":\"6BA7B811-9DAD-41D1-80B4-00C04FD430C8\",\"before\":\"yesterday\",\"limit\":1}}",
        "{\"sessionJournalRequest\":{\"limit\":50,\"sessionID\":\"6BA7B811-9DAD-41D1-80B4-00C04FD430C8\"}}",
        "{\"spawnLocalWorker\":{\"runtime\":\"codex\",\"mcpServers\":[],\"skills\":[]}}",
        "\"event\"", "3", "[]", "null",
    };
    // Leniency covers only the choice of case. The texts include missing, null and wrongly typed
    // members, a null or an array where a case without members needs an object, bad Base64, an
    // unreadable date, and roots that are not objects. None of them may turn into an
    // UnsupportedCase, which would hide a damaged message behind an unknown one.
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        EXPECT_THROW((void)read(text), DecodingError);
        EXPECT_THROW((void)readLeniently(text), DecodingError);
    }
    // The inner one-key failure of a known case is not the message set's own.
    EXPECT_THAT([] { (void)readLeniently("{\"command\":{\"_0\":{}}}"); },
                ThrowsDecodingError(DecodingErrorKind::typeMismatch, q("command._0"), message_keys::oneKeyFailure()));

    // A case without members needs an object as its value but does not look at what is in it, so
    // the extra "x" in the next check is ignored.
    EXPECT_EQ(read("{\"credentialAvailabilityRequest\":{}}"), Payload(Payload::CredentialAvailabilityRequestCase{}));
    EXPECT_EQ(read("{\"credentialAvailabilityRequest\":{\"x\":1}}"), Payload(Payload::CredentialAvailabilityRequestCase{}));
    // At the outer level, too, an unknown key beside one known case is passed over, even in the
    // strict reading.
    EXPECT_EQ(read("{\"syncRequest\":{\"lastOrdinal\":1},\"x\":2}"), Payload(Payload::SyncRequestCase{1}));
    // Two known cases are as wrong as none: the strict reading reports the same one-key failure,
    // and the lenient one gives up on both instead of picking one to act on.
    const QByteArray two = "{\"syncRequest\":{\"lastOrdinal\":1},\"credentialAvailabilityRequest\":{}}";
    EXPECT_THAT([&] { (void)read(two); }, ThrowsDecodingError(DecodingErrorKind::typeMismatch, q(""), message_keys::oneKeyFailure()));
    const Payload lenientTwo = readLeniently(two);
    // as returns a null pointer for any other case, so this must stop the test before the pointer
    // is followed below.
    ASSERT_TRUE(lenientTwo.as<Payload::UnsupportedCase>());
    // Accepts either of the two names, so no caller should rely on which one is reported.
    EXPECT_TRUE(QSet<QString>({q("syncRequest"), q("credentialAvailabilityRequest")})
                    .contains(lenientTwo.as<Payload::UnsupportedCase>()->caseName.name));
    // "unsupported" is itself an entry of the table, so even the strict reading accepts it when it
    // is spelled out with a caseName.
    EXPECT_EQ(read("{\"unsupported\":{\"caseName\":\"x\"}}"), Payload(Payload::UnsupportedCase{q("x")}));
    EXPECT_EQ(readLeniently("{\"unsupported\":{\"caseName\":\"x\"}}"), Payload(Payload::UnsupportedCase{q("x")}));

    // The lenient reading inside a larger value works at that value's own path.
    const QJsonValue envelope = parseJson("{\"payload\":{\"bell\":{}}}");
    const CodingContext context;
    const JsonObjectReader outer(envelope.toObject(), context);
    // Here the one-key failure arises under "payload" and not at the root. It must still be
    // recognised as the message set's own and give an UnsupportedCase, with the name taken from
    // the nested object.
    EXPECT_EQ(outer.required<LenientPayload>(u"payload").payload, Payload(Payload::UnsupportedCase{q("bell")}));
    const QJsonValue badInner = parseJson("{\"payload\":{\"syncRequest\":{}}}");
    // The known case with a missing member throws in the nested position as well, just as it does
    // at the root.
    EXPECT_THROW((void)JsonObjectReader(badInner.toObject(), context).required<LenientPayload>(u"payload"), DecodingError);
}

TEST(Payload, MembersOfTheFleetCases)
{
    const QByteArray recipe = canonicalJson(toJson(WorkerRecipe{}));
    // Only recipe, mcpServers and skills are given. The read must succeed and leave the other five
    // members without a value.
    const auto spawn = read("{\"spawnWorker\":{\"mcpServers\":[],\"recipe\":" + recipe + ",\"skills\":[]}}");
    ASSERT_TRUE(spawn.as<Payload::SpawnWorkerCase>());
    // The reference points into spawn, which is a named local and so outlives the checks on it.
    const auto& s = *spawn.as<Payload::SpawnWorkerCase>();
    EXPECT_FALSE(s.name || s.credentials || s.solutionID || s.prompt || s.knowledgeBaseIDs);

    // Nearly the same text without "terminal" stands in the broken list of
    // StrictAndLenientReading, so that flag has no default and must be sent.
    const QByteArray local = "{\"spawnLocalWorker\":{\"mcpServers\":[],\"runtime\":\"codex\",\"skills\":[],\"terminal\":true}}";
    EXPECT_TRUE(read(local).as<Payload::SpawnLocalWorkerCase>()->terminal);

    EXPECT_EQ(read("{\"setVisionPin\":{}}"), Payload(Payload::SetVisionPinCase{}));
    EXPECT_EQ(encodeJson(Payload(Payload::VisionPinCase{})), QByteArray("{\"visionPin\":{}}"));

    // A null port reads as no port and is then left out on writing, so a text with a null does not
    // come back byte for byte. "AAAA" is only three bytes, which shows that reading does not check
    // the length of the hash.
    const auto tls = read("{\"tlsIdentity\":{\"quicPort\":null,\"spkiHash\":\"AAAA\"}}");
    EXPECT_EQ(tls.as<Payload::TlsIdentityCase>()->quicPort, std::nullopt);
    EXPECT_EQ(encodeJson(tls), QByteArray("{\"tlsIdentity\":{\"spkiHash\":\"AAAA\"}}"));
    // The port is a quint16, which ends at 65535. 70000 must be refused, because cutting it to 16
    // bits would quietly yield port 4464.
    EXPECT_THROW((void)read("{\"tlsIdentity\":{\"quicPort\":70000,\"spkiHash\":\"AAAA\"}}"), DecodingError);

    // U+212A KELVIN SIGN stands for "K"; two members that stand for one case are two.
    const auto kelvin = read("{\"solution\xe2\x84\xaanowledgeRequest\":{\"solutionID\":\"s\"}}");
    // The character is written as its UTF-8 bytes e2 84 aa. Case names match when they are
    // canonically equivalent, so the read gives the ordinary case, not an unknown one.
    EXPECT_EQ(kelvin, Payload(Payload::SolutionKnowledgeRequestCase{q("s")}));
    // Both spellings lead to one case, yet the reader counts members and not distinct cases, so it
    // neither merges them nor lets the later one win.
    const QByteArray twice = "{\"solution\xe2\x84\xaanowledgeRequest\":{\"solutionID\":\"s\"},"
                             "\"solutionKnowledgeRequest\":{\"solutionID\":\"s\"}}";
    EXPECT_THAT([&] { (void)read(twice); }, ThrowsDecodingError(DecodingErrorKind::typeMismatch, q(""), message_keys::oneKeyFailure()));
}

TEST(Payload, WritingUnsupportedFails)
{
    // A hand-written try block is used because both the text and the coding path of the error are
    // checked.
    try {
        (void)encodeJson(Payload(Payload::UnsupportedCase{q("x")}));
        // Reached only when the write went through. ADD_FAILURE does not throw, so the handler
        // below is not entered from here.
        ADD_FAILURE() << "written";
    } catch (const EncodingError& error) {
        EXPECT_EQ(error.description(), q("Payload.unsupported(caseName: \"x\") is receive-only \u2014 it names a case this "
                                         "build does not understand and must never be re-sent."));
        EXPECT_EQ(error.codingPath(), q("unsupported.caseName"));
    }
    // Takes the whole route: a message with an unknown case is read leniently and then cannot be
    // written again. Code that passes messages on must expect this EncodingError.
    EXPECT_THROW((void)encodeJson(readLeniently("{\"fooBar\":{}}")), EncodingError);
}

TEST(Payload, BroadcastKindNamesAndSecrets)
{
    // The sets below are compared for every case in both directions: a listed case must answer yes
    // and an unlisted one must answer no. A new case that belongs in one of them has to be added,
    // or the test fails.
    const QSet<QString> targeted{q("sessionJournalRequest"), q("sessionJournal"), q("sessionSearchRequest"), q("sessionSearch")};
    const QSet<QString> named{q("event"), q("snapshot"), q("approvalRequest"), q("voiceReply"), q("chatMessage"),
                              q("terminalOutput"), q("terminalSignal"), q("tlsIdentity"), q("spawnWorker"),
                              q("spawnRemoteWorker"), q("createCloudServer"), q("spawnLocalWorker"),
                              q("screenshotData"), q("knowledgeSnapshot"), q("knowledgeStore"),
                              q("sessionJournalRequest"), q("sessionJournal"), q("sessionSearchRequest"),
                              q("sessionSearch"), q("sessionCommand")};
    // The answer depends on the case and not on its contents. The values tested are defaults, and
    // a spawnWorker without any credentials must still count as carrying secrets.
    const QSet<QString> secret{q("spawnRemoteWorker"), q("createCloudServer"), q("spawnWorker"), q("spawnLocalWorker"),
                               q("runAction"), q("supervisorIntroduction"), q("pinPeer"), q("createAutomation"),
                               q("updateAutomation"), q("automations")};
    for (const Payload& payload : everyCase()) {
        const QString name = nameOf(payload);
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(payload.isTargetedOnly(), targeted.contains(name));
        // forBroadcast yields nothing exactly when isTargetedOnly is true, so a caller may use
        // either one. When it does yield a payload, the check below wants it unchanged.
        EXPECT_EQ(payload.forBroadcast().has_value(), !targeted.contains(name));
        if (payload.forBroadcast()) {
            EXPECT_EQ(*payload.forBroadcast(), payload);
        }
        EXPECT_EQ(payload.carriesSecrets(), secret.contains(name));
        // Chooses one of three results: the default unsupported case has an empty name and gives
        // "unsupported()", a listed case gives its own name, and each remaining case is just
        // "other". With a name read from the wire, the parentheses hold it, as in
        // "unsupported(fooBar)" below.
        const QString expectedKind = name == u"unsupported" ? q("unsupported()") : named.contains(name) ? name : q("other");
        EXPECT_EQ(payload.kindName(), expectedKind);
    }
    EXPECT_EQ(Payload(Payload::CommandCase{}).kindName(), q("other"));
    EXPECT_EQ(readLeniently("{\"fooBar\":{}}").kindName(), q("unsupported(fooBar)"));

    // The helper returns a request and an answer for the same session. The request starts at the
    // beginning, with no tenure, ordinal 0 and a limit of 50. The answer is empty, with hasMore
    // false and a gap of 0.
    const auto [request, answer] = Payload::journalPair(WorkSessionID(sampleUuid(1)));
    ASSERT_TRUE(request.as<Payload::SessionJournalRequestCase>() && answer.as<Payload::SessionJournalCase>());
    // The extra parentheses around the braced value are needed, because the preprocessor would
    // otherwise split the macro's arguments at the commas inside the braces.
    EXPECT_EQ(*request.as<Payload::SessionJournalRequestCase>(),
              (Payload::SessionJournalRequestCase{WorkSessionID(sampleUuid(1)), std::nullopt, 0, 50}));
    EXPECT_EQ(*answer.as<Payload::SessionJournalCase>(), (Payload::SessionJournalCase{WorkSessionID(sampleUuid(1)), {}, false, 0}));
    EXPECT_FALSE(request.forBroadcast());
    EXPECT_FALSE(answer.forBroadcast());
}

TEST(Payload, AssignmentAndCaseAccessAcrossCases)
{
    const QList<Payload> all = everyCase();
    for (qsizetype i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(nameOf(all[i]).toStdString());
        // Takes the next case in the list and wraps at the end: for i = 111, 112 % 112 is 0. Each
        // assignment therefore replaces a value of another case, so the old alternative has to be
        // destroyed and the new one built.
        const Payload& other = all[(i + 1) % all.size()];
        Payload copied = other;
        copied = all[i];
        EXPECT_EQ(copied, all[i]);
        EXPECT_EQ(copied.position(), all[i].position());
        // Assigns the value to itself through a reference. An assignment that destroyed the old
        // value before copying would lose the contents here.
        const Payload& alias = copied;
        copied = alias;
        EXPECT_EQ(copied, all[i]);

        Payload moved = other;
        // The move needs a copy of its own, since the list is const and its elements are used
        // again in later passes. After the move, source is not read any more.
        Payload source = all[i];
        moved = std::move(source);
        EXPECT_EQ(moved, all[i]);
        // Moves from a temporary, and back to the other case, so the replacement is tried in both
        // directions.
        moved = Payload(other);
        EXPECT_EQ(moved, other);
    }

    Payload payload = Payload::TerminalResizeCase{WorkerID(sampleUuid(1)), q("main"), 80, 24};
    ASSERT_NE(payload.as<Payload::TerminalResizeCase>(), nullptr);
    EXPECT_EQ(payload.as<Payload::TerminalResizeCase>()->cols, 80);
    // Both cases begin with a worker and a session, but as goes by the exact case and not by
    // matching members, so it returns null.
    EXPECT_EQ(payload.as<Payload::TerminalAttachCase>(), nullptr);
    // Assigning a case struct directly changes the case that is held. From then on the old type
    // must give null and the new one a pointer, so as is asked again after the assignment.
    payload = Payload::TerminalAttachCase{WorkerID(sampleUuid(2)), q("side")};
    EXPECT_EQ(payload.as<Payload::TerminalResizeCase>(), nullptr);
    ASSERT_NE(payload.as<Payload::TerminalAttachCase>(), nullptr);
    EXPECT_EQ(payload.as<Payload::TerminalAttachCase>()->sessionID, q("side"));
    ASSERT_NE(all.last().as<Payload::UnsupportedCase>(), nullptr);
    EXPECT_EQ(all.first().as<Payload::UnsupportedCase>(), nullptr);
    ASSERT_NE(all.first().as<Payload::EventCase>(), nullptr);
}

TEST(Payload, EqualityAndHash)
{
    // The case counts as much as its members: cases with the same members differ.
    checkFieldChanges<Payload>(Payload::TossbinFileChunkCase{sampleUuid(1), QByteArray("abc")}, {
        {"case", [](Payload& p) { p = Payload::CaptureMediaChunkCase{sampleUuid(1), QByteArray("abc")}; }},
        {"transferID", [](Payload& p) { p = Payload::TossbinFileChunkCase{sampleUuid(2), QByteArray("abc")}; }},
        {"data", [](Payload& p) { p = Payload::TossbinFileChunkCase{sampleUuid(1), QByteArray("abd")}; }},
    });
    // Both end cases hold the same transferID and cancelled flag, so a comparison of members alone
    // would call them equal.
    checkFieldChanges<Payload>(Payload::TossbinFileEndCase{sampleUuid(1), true}, {
        {"case", [](Payload& p) { p = Payload::CaptureMediaEndCase{sampleUuid(1), true}; }},
    });
    // With no members to compare, the case is all that can tell these two apart.
    checkFieldChanges<Payload>(Payload::VisionPinRequestCase{}, {
        {"another empty case", [](Payload& p) { p = Payload::RuntimeStatusRequestCase{}; }},
    });
    EXPECT_EQ(Payload(Payload::UnsupportedCase{q("x")}), Payload(Payload::UnsupportedCase{q("x")}));
    EXPECT_NE(Payload(Payload::UnsupportedCase{q("x")}), Payload(Payload::UnsupportedCase{q("y")}));

    // Texts compare as canonical equivalents; members count in order.
    const Payload precomposed = Payload::ScreenshotRequestCase{q("caf\u00e9.png")};
    // The first text has the single character U+00E9, 8 UTF-16 units in all; this one has e
    // followed by U+0301, 9 units. A plain QString comparison would call them different.
    const Payload decomposed = Payload::ScreenshotRequestCase{q("cafe\u0301.png")};
    EXPECT_EQ(precomposed, decomposed);
    // Follows from the equality above: if equal payloads hashed differently, a QSet or QHash could
    // hold both or miss one on lookup. The hash has to treat the two spellings alike.
    EXPECT_EQ(qHash(precomposed), qHash(decomposed));
    // Columns and rows hold the same two numbers in swapped places, so a comparison that ignored
    // which member holds which would miss the difference.
    EXPECT_NE(Payload(Payload::TerminalResizeCase{WorkerID(sampleUuid(1)), q("main"), 80, 24}),
              Payload(Payload::TerminalResizeCase{WorkerID(sampleUuid(1)), q("main"), 24, 80}));
    // An absent error and an error with an empty text are different values, even though the
    // QString inside the second one is null.
    EXPECT_NE(Payload(Payload::PreviewResponseEndCase{sampleUuid(1), std::nullopt}),
              Payload(Payload::PreviewResponseEndCase{sampleUuid(1), QString()}));
}

} // namespace
