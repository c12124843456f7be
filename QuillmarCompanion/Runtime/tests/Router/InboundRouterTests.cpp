/*
 * Payloads from a paired device are delivered to a runtime here, and the tests check who is
 * called, what is logged and what is sent back. A first test compares the routing table with a
 * separate list of all message cases and needs no runtime. The others hand payloads to `deliver`
 * and read the shared records `calls` and `logs.lines`, which must be cleared between steps whose
 * results are compared exactly. Together they fix the order of the checks: a stopping runtime
 * drops a payload before its sender is stamped, and the stamp is set even for cases that are then
 * ignored or refused.
 */
#include "InboundFixture.h"
#include "QtPrinters.h"

#include "QuillmarCompanion/Runtime/Startup/StartupService.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <map>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

class InboundRouterTest : public ::testing::Test, protected InboundFixture {
protected:
    // Capture is switched on for all tests by default; the browser capture test sets the flag
    // again for each of its rows.
    InboundRouterTest() { facts->captureIngress = true; }
    // A member is constructed after the base classes, so lines logged while the fixture itself is
    // being built are not captured.
    RuntimeLogCapture logs;
    QString deviceText() const { return device.description(); }
};

// The case index of the dispatch: every case of the message set in exactly one group.
const std::map<InboundClass, QList<QStringView>>& expectedIndex()
{
    // Written by hand and apart from the routing table, so a change in one without the other
    // fails. A new message case has to be added here too. The views point at string literals,
    // which live as long as the program.
    static const std::map<InboundClass, QList<QStringView>> index = {
        {InboundClass::ignored,
         {u"event", u"snapshot", u"approvalRequest", u"voiceReply", u"terminalOutput", u"terminalSignal",
          u"screenshotData", u"knowledgeSnapshot", u"credentialAvailability", u"visionPin", u"knowledgeStore",
          u"runtimeStatus", u"automations", u"automationHistory", u"automationRunUpdate", u"sessionSearch",
          u"captureGuidance", u"captureIngest", u"installEvalResult", u"pairing", u"ack", u"sealed", u"pinPeer",
          u"terminalSessions", u"terminalTree", u"previewResponseHead", u"previewResponseChunk",
          u"previewResponseEnd", u"documentPageResponseHead", u"documentPageResponseChunk",
          u"documentPageResponseEnd", u"outboxFileResponseHead", u"outboxFileChunk", u"outboxFileResponseEnd",
          u"taskRunHistory", u"pluginInstallItem", u"pluginInstallEnd", u"runActionResult"}},
        {InboundClass::refused, {u"tlsIdentity", u"spawnWorkerHere", u"unsupported", u"browserCapture"}},
        {InboundClass::forwarded,
         {u"chatMessage", u"approvalDecision", u"supervisorIntroduction", u"setVisionPin", u"previewSocketOpen",
          u"previewSocketData", u"previewSocketClose", u"tossbinCatalog", u"tossbinFileBegin", u"tossbinFileChunk",
          u"tossbinFileEnd", u"tossbinReceived", u"tossbinPull", u"tossbinUseInWorker", u"tossbinP2POffer",
          u"tossbinCatalogRequest", u"createAutomation", u"updateAutomation", u"setAutomationEnabled",
          u"deleteAutomation", u"runAutomationNow", u"sessionJournal", u"sessionCommand", u"automationEvent",
          u"captureMediaBegin", u"captureMediaChunk", u"captureMediaEnd", u"captureSessionStart", u"captureFrame",
          u"captureSessionEnd", u"containerCleanupRequest"}},
        {InboundClass::answered,
         {u"voiceRequest", u"syncRequest", u"screenshotRequest", u"knowledgeRequest", u"solutionKnowledgeRequest",
          u"previewRequest", u"documentPageRequest", u"outboxFileRequest", u"sessionFileRequest",
          u"automationHistoryRequest", u"taskRunHistoryRequest", u"sessionJournalRequest", u"sessionSearchRequest",
          u"pluginInstallRequest", u"runAction", u"credentialAvailabilityRequest", u"visionPinRequest",
          u"knowledgeStoreRequest", u"runtimeStatusRequest"}},
        {InboundClass::verb,
         {u"command", u"terminalInput", u"terminalResize", u"terminalAttach", u"terminalOpen", u"terminalClose",
          u"terminalFileBegin", u"terminalFileChunk", u"terminalFileEnd", u"deleteWorker", u"finishWorker",
          u"terminalTreeRequest"}},
        {InboundClass::spawn, {u"spawnWorker", u"spawnRemoteWorker", u"createCloudServer", u"spawnLocalWorker"}},
        {InboundClass::attachment,
         {u"spawnAttachment", u"spawnAttachmentBegin", u"spawnAttachmentChunk", u"spawnAttachmentEnd"}},
    };
    return index;
}

// Three checks work together: the table has as many rows as there are cases, the index has as many
// names, and each case is found in exactly one group. A stray name in the index would then make
// its total too large.
TEST(InboundRouterTable, holdsOneRowPerCaseInDeclaredOrderTreatedAsTheIndexSays)
{
    const QList<Payload::CaseInfo>& cases = Payload::cases();
    const std::span<const InboundRouter::Route> routes = InboundRouter::routes();
    // This must stop the test, because the loop below indexes the rows by the position of the
    // case.
    ASSERT_EQ(routes.size(), static_cast<std::size_t>(cases.size()));
    qsizetype indexed = 0;
    for (const auto& [treatment, names] : expectedIndex())
        indexed += names.size();
    EXPECT_EQ(indexed, cases.size());

    for (qsizetype i = 0; i < cases.size(); ++i) {
        // Row i must describe case i. A table with the right rows in another order fails on the
        // name.
        const InboundRouter::Route& route = routes[static_cast<std::size_t>(i)];
        const QString name = textView(cases[i].name).toString();
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(textView(route.caseName).toString(), name);
        // Stays empty for a case that no group lists, and then differs from the row's treatment
        // below. A second group naming the same case is caught before the value is overwritten.
        std::optional<InboundClass> expected;
        for (const auto& [treatment, names] : expectedIndex()) {
            if (names.contains(QStringView(name))) {
                EXPECT_FALSE(expected) << "listed twice";
                expected = treatment;
            }
        }
        EXPECT_EQ(std::optional(route.treatment), expected);
        // An ignored case calls nothing; every other case has its call and its handler.
        EXPECT_EQ(route.treatment == InboundClass::ignored, route.handler == nullptr);
        // Together with the handler check this rules out half-filled rows, with a call but no
        // handler or the reverse.
        EXPECT_EQ(route.treatment == InboundClass::ignored, route.call.isEmpty());
    }
}

// The stamp records that the device was heard from, which is true whatever becomes of its message.
// It is therefore checked with one ignored and one refused case.
TEST_F(InboundRouterTest, stampsTheSenderForEveryPayloadIncludingIgnoredAndRefusedOnes)
{
    // Must be connected before the first delivery, or the count of two below would miss a signal.
    QSignalSpy stamped(&runtime->supervisors(), &SupervisorService::supervisorLastSeenChanged);
    deliver(Payload::VisionPinCase{});
    EXPECT_EQ(runtime->supervisors().supervisorLastSeen().value(device.rawValue()), clock.now());

    // Moves the clock on so that the second stamp differs from the first; at the same time an
    // update that never happened would go unnoticed.
    clock.advance(std::chrono::seconds(5));
    deliver(Payload::TlsIdentityCase{QByteArray(32, 'k'), quint16(4433)});
    EXPECT_EQ(runtime->supervisors().supervisorLastSeen().value(device.rawValue()), clock.now());
    EXPECT_EQ(stamped.count(), 2);
    EXPECT_EQ(*calls, QStringList());
    // Only the refused payload leaves a line. The ignored visionPin before it is passed over in
    // silence.
    EXPECT_EQ(logs.lines, QStringList(u"info ignoring tlsIdentity from device " + deviceText()
                                      + u" \u2014 that noun travels the other way"));
}

// The count belongs to the device link and not to the router, and each log line shows the total
// including the payload it reports.
TEST_F(InboundRouterTest, unsupportedPayloadsAreCountedByTheDeviceLinkAndLoggedWithTheirCount)
{
    // "hologram" is no case of the message set, so the payload arrives as unsupported and keeps
    // the unknown key as its name for the log.
    for (int i = 0; i < 3; ++i)
        deliver(wire(QByteArrayLiteral(R"({"hologram":{"depth":3}})")));

    EXPECT_EQ(runtime->devices().unsupportedPayloadDrops(), 3);
    QStringList expected;
    for (int count = 1; count <= 3; ++count) {
        expected.append(u"critical inbound: dropped unsupported payload hologram from device " + deviceText()
                        + u" \u2014 this build is older than its peer (" + QString::number(count)
                        + u" dropped so far)");
    }
    EXPECT_EQ(logs.lines, expected);
    EXPECT_EQ(*calls, QStringList());
}

// Names in a payload are chosen by the peer and end up in the log. Line breaks and control
// characters have to be escaped so that one payload cannot appear as several log entries, and long
// names are cut.
TEST_F(InboundRouterTest, peerTextInLogLinesIsEscapedAndCut)
{
    const QString longName = QString(130, u'n');
    // The first field holds a newline and U+2028, a line separator that is easy to overlook. The
    // second is 130 characters long, of which 120 are kept and followed by an ellipsis.
    deliver(Payload::SpawnWorkerHereCase{u"evil\ninfo forged line\u2028x"_s, longName, StringMap{}});
    deliver(wire(QByteArrayLiteral(R"({"bell\r\n\u001b[2J":{}})")));

    // Two payloads must give exactly two lines, and the indexing below depends on it.
    ASSERT_EQ(logs.lines.size(), 2);
    EXPECT_EQ(logs.lines[0],
              u"info declining spawnWorkerHere for evil\\ninfo forged line\\u2028x (" + QString(120, u'n')
                  + u"\u2026) \u2014 that verb belongs to a supervisor on its own box; use spawnWorker for this computer");
    // Only the beginning is compared, up to the escaped name. It shows that carriage return,
    // newline and the escape character are covered as well.
    EXPECT_TRUE(logs.lines[1].startsWith(u"critical inbound: dropped unsupported payload bell\\r\\n\\u001b[2J from"))
        << logs.lines[1].toStdString();
    EXPECT_EQ(*calls, QStringList());
}

// Dropping comes before everything else: no call is made and the sender is not stamped.
TEST_F(InboundRouterTest, payloadsThatArriveWhileTheRuntimeStopsAreDroppedWithOneLine)
{
    runWithin(runtime->startup().shutDown());
    // The stop itself may tell the phones what it found of the engines as it stops the boxes.
    logs.lines.clear();
    // Emptied after the shutdown, since the comparison below is meant for the late payload alone.
    calls->clear();
    deliver(Payload::ContainerCleanupRequestCase{});

    EXPECT_EQ(*calls, QStringList());
    EXPECT_TRUE(runtime->supervisors().supervisorLastSeen().isEmpty());
    // The line does not give the payload's own case name; a containerCleanupRequest is reported as
    // "other".
    EXPECT_EQ(logs.lines, QStringList(u"info inbound: dropped other from device " + deviceText()
                                      + u" \u2014 the runtime is stopping"));
}

// The switch is looked at first, then the content. A title or an address is enough on its own, and
// text made only of white space counts as missing.
TEST_F(InboundRouterTest, aBrowserCaptureIsFiledOnlyWhenCaptureIsOnAndItHasATitleOrAddress)
{
    const WorkSessionID session = WorkSessionID::random();
    // `landsIn` is the session the capture service reports back, or nothing when it has none to
    // name.
    struct Case {
        const char* name;
        bool captureOn;
        QString title;
        QString url;
        std::optional<WorkSessionID> landsIn;
        QStringList calls;
        QStringList lines;
    };
    const QString off = u"critical inbound: dropped a browser capture from device " + deviceText()
                        + u" \u2014 browser capture is switched off on this computer";
    const QString unusable =
        QStringLiteral("critical inbound: dropped an unusable browser capture (no title, no address)");
    // The first row has a blank title and no address too, yet expects only the switched-off line,
    // which proves the order of the checks. In the last row the capture is passed on but no
    // session comes back, so no landing line is written.
    const std::vector<Case> cases = {
        {"capture off", false, u"  "_s, u""_s, session, {}, {off}},
        {"blank title and address", true, u"  \n"_s, u"\t"_s, session, {}, {unusable}},
        {"landed", true, u"Docs"_s, u""_s, session, {u"capture.ingestCapture Docs"_s},
         {u"info inbound: browser capture from a device landed in session " + session.description()}},
        {"no session manager", true, u""_s, u"https://example.org"_s, std::nullopt, {u"capture.ingestCapture "_s}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls->clear();
        logs.lines.clear();
        // Replaces the default from the constructor; each row sets both the switch and the
        // session, so none depends on the one before.
        facts->captureIngress = c.captureOn;
        capture->landsIn = c.landsIn;
        BrowserCapture browser;
        browser.title = c.title;
        browser.url = c.url;
        deliver(Payload::BrowserCaptureMessageCase{browser});
        EXPECT_EQ(*calls, c.calls);
        EXPECT_EQ(logs.lines, c.lines);
    }
}

// The consumers are asked in a fixed order, automation, crews, hand-offs, and the first that takes
// the decision ends the search. Only a decision nobody takes is applied to the pending approvals.
TEST_F(InboundRouterTest, anApprovalDecisionGoesToTheFirstConsumerThatTakesItAndLastlyWithTheSender)
{
    const QString applied = u"applyApprovalDecision device by " + deviceText();
    struct Case {
        const char* name;
        bool automationTakes;
        bool crewsTake;
        bool handoffsTake;
        QStringList calls;
    };
    // In the earlier rows the later consumers are willing too. Their absence from the expected
    // calls shows that they were not asked, not that they declined.
    const std::vector<Case> cases = {
        {"automation", true, true, true, {u"automation.resolveApproval"_s}},
        {"crews", false, true, true, {u"automation.resolveApproval"_s, u"crews.resumeApprovalWaiter"_s}},
        {"hand-offs", false, false, true,
         {u"automation.resolveApproval"_s, u"crews.resumeApprovalWaiter"_s, u"handoffs.resumeApprovalWaiter"_s}},
        {"pending", false, false, false,
         {u"automation.resolveApproval"_s, u"crews.resumeApprovalWaiter"_s, u"handoffs.resumeApprovalWaiter"_s,
          applied}},
    };
    ApprovalDecision decision;
    decision.requestID = QUuid::fromString(u"0000000a-0000-4000-8000-000000000001"_s);
    decision.verdict = ApprovalDecision::Verdict::approve;
    // The same device that delivers the payload. Any other value here is rejected, as the block
    // below shows.
    decision.decidedBy = device;
    decision.decidedAt = clock.now();
    // A decision that names another device than the one the link authenticated reaches no one.
    {
        ApprovalDecision forged = decision;
        // Only the deciding device changes, so nothing else can be the reason for the rejection.
        // The log stays empty, which means that not even automation was asked.
        forged.decidedBy = DeviceID::random();
        calls->clear();
        automation->takesApprovals = false;
        deliver(Payload::ApprovalDecisionCase{forged});
        EXPECT_EQ(*calls, QStringList());
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls->clear();
        automation->takesApprovals = c.automationTakes;
        crewWaiters->holdsWaiter = c.crewsTake;
        handoffWaiters->holdsWaiter = c.handoffsTake;
        deliver(Payload::ApprovalDecisionCase{decision});
        EXPECT_EQ(*calls, c.calls);
    }
    // Of the four accepted deliveries only the "pending" row reaches the approvals, so exactly one
    // decision is held at the end.
    ASSERT_EQ(approvals->decisions.size(), 1);
    EXPECT_EQ(approvals->decisions.first().requestID, decision.requestID);
}

// Ten payloads are delivered and eleven calls expected, because the container cleanup makes two.
// None of them gets a reply, so the phone learns of a result only by other messages.
TEST_F(InboundRouterTest, forwardedCasesReachTheirOwnersWithoutAnAnswer)
{
    const QUuid socket = QUuid::fromString(u"50c0e700-0000-4000-8000-000000000001"_s);
    const QString socketText = socket.toString(QUuid::WithoutBraces);
    ChatMessage chat;
    chat.body = ChatMessage::Body::text(u"hello"_s);
    deliver(Payload::ChatMessageCase{chat});
    deliver(Payload::PreviewSocketCloseCase{socket, 4000, u"going away"_s});
    // A close without code and reason must reach the preview just like the one with both before
    // it.
    deliver(Payload::PreviewSocketCloseCase{socket, std::nullopt, std::nullopt});
    deliver(Payload::PreviewSocketDataCase{socket, true, "ping"_ba});
    deliver(Payload::TossbinCatalogRequestCase{});
    deliver(Payload::TossbinPullCase{QUuid::fromString(u"70550000-0000-4000-8000-000000000001"_s)});
    deliver(Payload::SetAutomationEnabledCase{u"nightly"_s, false});
    deliver(Payload::DeleteAutomationCase{u"nightly"_s});
    deliver(Payload::CaptureSessionEndCase{QUuid::fromString(u"ca000000-0000-4000-8000-000000000001"_s), std::nullopt});
    deliver(Payload::ContainerCleanupRequestCase{});

    // The list follows the order of delivery. Its last two lines both come from the one cleanup
    // request, removing orphans first and then reclaiming stopped containers, each marked as
    // forced.
    EXPECT_EQ(*calls, (QStringList{
                          u"sendToWorker"_s,
                          u"preview.closeSocket " + socketText,
                          u"preview.closeSocket " + socketText,
                          u"preview.sendSocketData " + socketText + u" ping",
                          u"tossbin.handlePayload tossbinCatalogRequest"_s,
                          u"tossbin.macItems"_s,
                          u"automation.setEnabled nightly off"_s,
                          u"automation.delete nightly"_s,
                          u"capture.handlePayload captureSessionEnd"_s,
                          u"reapOrphanContainers forced"_s,
                          u"reclaimStoppedContainers forced"_s,
                      }));
    EXPECT_EQ(messaging->messages, QList<ChatMessage>{chat});
    EXPECT_TRUE(replies.isEmpty());
}

// The pieces of a direct transfer are sealed with the key of the pairing, so without a sealer for
// the sender the offer is dropped after that one question.
TEST_F(InboundRouterTest, aPeerToPeerOfferNeedsTheSendersSealerAndOpensPiecesWithIt)
{
    const Payload offer = Payload::TossbinP2POfferCase{QUuid::fromString(u"7a000000-0000-4000-8000-000000000001"_s),
                                                       QUuid::fromString(u"7a000000-0000-4000-8000-000000000002"_s),
                                                       u"photo.heic"_s, 9'000'000};
    // No key is set yet, so the pairing centre is asked and has nothing to give.
    deliver(offer);
    EXPECT_EQ(*calls, QStringList(u"pairing.sealer"_s));
    EXPECT_EQ(pairing->sealersAsked, QList<DeviceID>{device});

    calls->clear();
    const QByteArray key(32, '\x07');
    pairing->sealerKey = key;
    deliver(offer);
    EXPECT_EQ(*calls, (QStringList{u"pairing.sealer"_s, u"tossbin.receivePeerToPeer photo.heic 9000000"_s}));
    // The second offer asks again, so a key that becomes available after a failed offer is found.
    EXPECT_EQ(pairing->sealersAsked, (QList<DeviceID>{device, device}));
    // Plays the sending side: it seals with the same key, and the function handed to the tossbin
    // must turn the result back into the plain bytes.
    const link::PayloadSealer peer = link::PayloadSealer::initSymmetricKey(key);
    ASSERT_TRUE(tossbin->lastOpener);
    EXPECT_EQ(tossbin->lastOpener(peer.sealData("piece one")), "piece one"_ba);
}

// An attachment is a path that would be read on this computer, so a device may name only its own
// transfers. Others are removed one by one and the event itself still goes on.
TEST_F(InboundRouterTest, anAutomationEventKeepsOnlyAttachmentsTheDeviceTransferred)
{
    const QString transfer = u"capture-transfer://0000000F-0000-4000-8000-000000000001"_s;
    AutomationEvent event;
    event.id = u"evt-1"_s;
    event.source = u"capture://phone"_s;
    event.type = u"capture.page"_s;
    event.time = clock.now();
    // One attachment is a proper transfer address with an id. The second is a plain file path, and
    // the third has the right scheme but a relative path where the id belongs, so the prefix alone
    // is not enough.
    event.attachments = {EventAttachment{u"page.html"_s, transfer, 10, std::nullopt},
                         EventAttachment{u"keys"_s, u"/Users/me/.ssh/id_ed25519"_s, 400, std::nullopt},
                         EventAttachment{u"up"_s, u"capture-transfer://../../etc/passwd"_s, 1, std::nullopt}};
    deliver(Payload::AutomationEventMessageCase{event});

    EXPECT_EQ(*calls, QStringList(u"capture.handlePayload automationEvent"_s));
    ASSERT_EQ(capture->payloads.size(), 1);
    const auto* passed = capture->payloads.first().as<Payload::AutomationEventMessageCase>();
    ASSERT_TRUE(passed);
    ASSERT_EQ(passed->_0.attachments.size(), 1);
    // The address is passed on exactly as it was sent, with the capital F in its id kept.
    EXPECT_EQ(passed->_0.attachments.first().spoolPath, transfer);
    // Both removals are reported in a single line with their number, and the names and paths are
    // left out of it.
    EXPECT_EQ(logs.lines, QStringList(u"warning inbound: dropped 2 attachment(s) of an automation event from device "
                                      + deviceText() + u" \u2014 a device may only name files it transferred"));
}

// Questions and spawns are passed on with the device that sent them, which their handlers need for
// answering and for ownership. The attachment calls log only the file and its target.
TEST_F(InboundRouterTest, questionsSpawnsAndAttachmentsGoToTheirHandlersWithTheSender)
{
    // The empty braces set every field to its default first, so the two fields filled below are
    // the only ones that carry a request.
    Payload::SpawnLocalWorkerCase local{};
    local.runtime = u"codex"_s;
    local.terminal = true;
    deliver(Payload::SyncRequestCase{12});
    deliver(Payload::RuntimeStatusRequestCase{});
    deliver(local);
    deliver(Payload::SpawnAttachmentCase{u"Fixer"_s, SpawnAttachment{u"notes.txt"_s, "hi"_ba}});
    // Begin, chunk and end belong together through their shared id. Only the begin names the file,
    // the worker and the size; the chunk and the end are matched by the id alone.
    deliver(Payload::SpawnAttachmentBeginCase{u"Fixer"_s, QUuid::fromString(u"a7000000-0000-4000-8000-000000000001"_s),
                                              u"big.zip"_s, 30'000'000});
    deliver(Payload::SpawnAttachmentChunkCase{QUuid::fromString(u"a7000000-0000-4000-8000-000000000001"_s), "abc"_ba});
    // The flag marks the transfer as cancelled, and the handler must pass that on instead of
    // reporting a normal end.
    deliver(Payload::SpawnAttachmentEndCase{QUuid::fromString(u"a7000000-0000-4000-8000-000000000001"_s), true});

    EXPECT_EQ(*calls, (QStringList{
                          u"answers.syncRequest from " + deviceText(),
                          u"answers.runtimeStatusRequest from " + deviceText(),
                          u"spawns.spawnLocalWorker from " + deviceText(),
                          u"acceptSpawnAttachment notes.txt for Fixer"_s,
                          u"beginAttachmentTransfer big.zip for Fixer 30000000"_s,
                          u"appendAttachmentChunk abc"_s,
                          u"endAttachmentTransfer cancelled"_s,
                      }));
}

// Messages that come by the relay enter through a hook the runtime places in the pairing centre.
// They must take the same path as those delivered directly, including the stamp of the sender.
TEST_F(InboundRouterTest, thePairingCentresRelayDeliveryReachesTheRouter)
{
    // An empty std::function throws when called, so the test stops here if the hook was not set.
    ASSERT_TRUE(pairing->hooks.onInbound);
    runWithin(pairing->hooks.onInbound(wire(Payload::ContainerCleanupRequestCase{}), device, DeviceReply{}));
    EXPECT_TRUE(runtime->supervisors().supervisorLastSeen().contains(device.rawValue()));
    EXPECT_EQ(*calls, (QStringList{u"reapOrphanContainers forced"_s, u"reclaimStoppedContainers forced"_s}));

    // Once the runtime is gone the hook does nothing.
    runtime.reset();
    // The pairing centre still holds the hook after the runtime is destroyed, so the hook itself
    // has to notice. The count stays at the two calls made before.
    runWithin(pairing->hooks.onInbound(Payload::ContainerCleanupRequestCase{}, device, DeviceReply{}));
    EXPECT_EQ(calls->size(), 2);
}

} // namespace
} // namespace quillmar::runtime::tests
