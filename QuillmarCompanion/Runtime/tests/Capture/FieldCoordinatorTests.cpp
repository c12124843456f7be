// The field coordinator against a scripted model server on 127.0.0.1, on a manual clock: the
// start with and without a vision client, turns on the newest frame only, the requests (system
// prompt, history, one PNG), the replies made guidance or dropped, a failed request, a reply
// after stop, the 400-turn cap, and the usage summed and booked through a recording ledger.

#include "QuillmarCompanion/Runtime/Capture/Field/FieldCoordinator.h"
#include "QuillmarCompanion/Runtime/Capture/Field/FieldVisionClient.h"

#include "QuillmarCore/tests/support/ScriptedModelServer.h"
#include "Capture/FieldFrames.h"
#include "support/RecordingUsageLedger.h"

#include "models/Foundation/Clock.h"

#include "EventWait.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::testing::ModelFault;
using quillmar::testing::ModelRule;
using quillmar::testing::ScriptedModelServer;
using quillmar::tests::waitUntil;

// Used for both the session and the worker ID in make(), so the ledger checks can compare bookings
// with it as well.
const QUuid kGuidedSession = QUuid(u"1B4E28BA-2FA1-11D2-883F-0016D3CCA427"_s);

// Flattens guidance to one line so it can share the log with status texts, as in "guidance Step
// left|-|shown|none". A missing detail is written as "-".
QString describe(const CaptureGuidance& guidance)
{
    return u"guidance "_s + guidance.title + u'|' + guidance.detail.value_or(u"-"_s) + u'|'
        + (guidance.speak ? u"spoken"_s : u"shown"_s) + u'|' + rawValue(guidance.action);
}

// The rule serves one request, so rules added in a row answer successive requests in that order.
ModelRule answer(QString text, std::optional<ModelFault> fault = std::nullopt)
{
    ModelRule rule;
    rule.text = std::move(text);
    rule.times = 1;
    rule.fault = std::move(fault);
    return rule;
}

class FieldCoordinatorTest : public ::testing::Test {
protected:
    // The server must be running before make() asks it for its URL.
    void SetUp() override { models.start(); }
    // A test that has already stopped its coordinator stops it a second time here, so stop() has
    // to tolerate the repeat.
    void TearDown() override
    {
        if (coordinator)
            coordinator->stop();
    }

    // Reads the fixture's fields at the moment of the call: a test that wants another solution,
    // device or capability set changes them first. Calling it again replaces the coordinator.
    void make(bool withClient = true)
    {
        FieldCoordinatorSetup setup;
        setup.sessionID = kGuidedSession;
        setup.solutionID = solutionID;
        setup.provider = u"mentra"_s;
        setup.device = device;
        setup.capabilities = capabilities;
        if (withClient) {
            setup.visionClient = std::make_shared<ChatFieldVisionClient>(llm::OpenAICompatibleClient(
                models.url(u"/v1"_s).toString(), u"sk-test"_s, u"https://quillmar.app"_s, u"Quillmar"_s, std::nullopt,
                16384, {}));
            setup.model = u"vision-1"_s;
        }
        // A QCoro task starts running when it is called and record() never suspends, so the log
        // entry is there as soon as the callback returns.
        setup.guidance = [this](CaptureGuidance guidance) { return record(std::move(guidance)); };
        setup.status = [this](QString text) { log.append(u"status "_s + text); };
        setup.turnsChanged = [this] { ++turnsChanged; };
        setup.ledger = ledger;
        setup.usageWorkerID = WorkerID(kGuidedSession);
        coordinator = std::make_shared<FieldCoordinator>(std::move(setup), clock);
    }

    // Takes the guidance by value so the coroutine frame owns it. The checks are EXPECT because
    // ASSERT expands to a plain return, which a coroutine may not contain.
    QCoro::Task<void> record(CaptureGuidance guidance)
    {
        EXPECT_EQ(guidance.sessionID, kGuidedSession);
        EXPECT_EQ(guidance.iconName, std::nullopt);
        log.append(describe(guidance));
        co_return;
    }

    // One pass of the loop with `frame` held, until `settled` holds.
    void pass(std::optional<FieldFrame> frame, const std::function<bool()>& settled)
    {
        // The frame has to be in place before the clock moves, since the advance is what makes the
        // next turn due.
        if (frame)
            coordinator->setLatestFrame(std::move(*frame));
        clock.advance(FieldCoordinator::kTurnInterval);
        EXPECT_TRUE(waitUntil(settled)) << log.join(u'\n').toStdString();
    }
    // A pass that sends the model one request, and waits for what its reply gives.
    void requestedPass(quint64 seq, const QByteArray& jpeg = jpegFrame())
    {
        // Both counts are taken before the pass so the waits look for growth. The second wait's
        // result is ignored on purpose: a dropped reply logs nothing, and the wait then simply
        // runs out.
        const qsizetype asked = requests().size();
        const qsizetype logged = log.size();
        pass(FieldFrame{seq, jpeg}, [&] { return requests().size() > asked; });
        // The reply's guidance or status (or nothing) follows its request at once.
        waitUntil([&] { return log.size() > logged; }, 500);
    }
    // A pass whose turn is counted but asks nothing.
    void countedPass(quint64 seq, const QByteArray& bytes)
    {
        // The turn count shows when the turn was taken. The wait on a condition that never holds
        // then gives a wrongly sent request time to arrive before the requests are compared.
        const qsizetype asked = requests().size();
        const int turns = turnsChanged;
        pass(FieldFrame{seq, bytes}, [&] { return turnsChanged > turns; });
        waitUntil([] { return false; }, 50);
        EXPECT_EQ(requests().size(), asked);
    }
    // A pass after which nothing is asked.
    void quietPass(std::optional<FieldFrame> frame = std::nullopt)
    {
        // With nothing to wait for, the pass settles at once, and the fixed wait after it gives an
        // unwanted turn or request the chance to show up.
        const qsizetype asked = requests().size();
        const int turns = turnsChanged;
        pass(std::move(frame), [] { return true; });
        waitUntil([] { return false; }, 100);
        EXPECT_EQ(requests().size(), asked);
        EXPECT_EQ(turnsChanged, turns);
    }

    [[nodiscard]] QList<testing::RecordedRequest> requests() const { return models.requests("/v1/chat/completions"); }
    // The index counts from zero in order of arrival. A body that is not a JSON object gives an
    // empty array, which the size checks of the callers catch.
    [[nodiscard]] QJsonArray messagesOf(qsizetype request) const
    {
        return QJsonDocument::fromJson(requests().at(request).body).object().value(u"messages"_s).toArray();
    }

    ManualClock clock;
    ScriptedModelServer models;
    std::shared_ptr<RecordingUsageLedger> ledger = std::make_shared<RecordingUsageLedger>();
    std::optional<QString> solutionID = u"roof_inspection-north"_s;
    std::optional<QString> device = u"Live glasses"_s;
    QSet<QString> capabilities{u"hud"_s, u"stream"_s};
    QStringList log;
    int turnsChanged = 0;
    // Declared last, so the fixture lets go of it before the log, counter and clock that its
    // callbacks and loop use.
    std::shared_ptr<FieldCoordinator> coordinator;
};

TEST_F(FieldCoordinatorTest, WithoutAClientTheWearerIsToldAndOnlyTheEndIsBooked)
{
    make(false);
    coordinator->start();
    // Checked without waiting: the status and then the spoken guidance must both be out before
    // start() returns.
    EXPECT_EQ(log, (QStringList{u"status "_s + FieldCoordinator::kNoModelStatus,
                                u"guidance No vision model|Add an AI provider in the Companion's AI settings on this computer "
                                u"for live field guidance.|spoken|none"_s}));
    quietPass(FieldFrame{1, jpegFrame()});
    EXPECT_EQ(coordinator->turns(), 0);
    // No begin is booked without a client, so the end booked by stop() below is the ledger's first
    // entry.
    EXPECT_TRUE(ledger->bookings.isEmpty());

    coordinator->stop();
    ASSERT_EQ(ledger->bookings.size(), 1);
    EXPECT_EQ(ledger->bookings.at(0).signal, UsageRunSignal::end());
    EXPECT_EQ(ledger->bookings.at(0).worker, WorkerID(kGuidedSession));
}

TEST_F(FieldCoordinatorTest, TurnsTakeTheNewestFrameOnceAndTheirRepliesGuideTheWearer)
{
    // Four rules in one reply: the object is found inside prose, the title is trimmed, a blank
    // detail counts as none, and the unknown action "zoomIn" becomes none.
    models.addRule(answer(u"Sure! {\"title\": \"  Step left \", \"detail\": \"   \", \"action\": \"zoomIn\"} done"_s));
    // The brace and escaped quotes inside the detail must not end the object early, and a numeric
    // speak of 1 counts as true.
    models.addRule(answer(
        u"```json\n{\"title\": \"Hold steady\", \"detail\": \"Keep the } \\\"vent\\\" framed\", \"speak\": 1, "
        u"\"action\": \"capturePhoto\"}\n```"_s));
    make();
    // Nothing moves the manual clock before the first pass, so the begin booking must carry
    // exactly this time.
    const Date started = clock.now();
    coordinator->start();
    EXPECT_EQ(log, QStringList{u"guidance Coordinator watching|Point at what you're working on and I'll guide you."
                               u"|shown|none"_s});
    ASSERT_EQ(ledger->bookings.size(), 1);
    EXPECT_EQ(ledger->bookings.at(0).signal, UsageRunSignal::begin());
    EXPECT_EQ(ledger->bookings.at(0).attribution,
              (UsageAttribution{std::nullopt, std::nullopt, std::nullopt, u"roof_inspection-north"_s, std::nullopt,
                                u"Field Coordinator"_s, u"vision-1"_s}));
    EXPECT_EQ(ledger->bookings.at(0).at, started);

    quietPass();
    EXPECT_EQ(coordinator->turns(), 0) << "no frame yet";

    // A newer frame replaced the older one meanwhile: only it is sent.
    coordinator->setLatestFrame(FieldFrame{1, "older"});
    // Frame 1 holds bytes that are no image, so sending it would produce no request and fail this
    // pass.
    requestedPass(2);
    // The replaced frame cost no turn: two frames were set but one was taken.
    EXPECT_EQ(coordinator->turns(), 1);
    EXPECT_EQ(log.constLast(), u"guidance Step left|-|shown|none"_s);
    QJsonArray messages = messagesOf(0);
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages.at(0)[u"role"_s], u"system"_s);
    EXPECT_EQ(messages.at(0)[u"content"_s].toString(), coordinator->systemPrompt());
    const QJsonArray parts = messages.at(1)[u"content"_s].toArray();
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts.at(0)[u"text"_s], FieldCoordinator::kUserPrompt);
    const QString image = parts.at(1)[u"image_url"_s][u"url"_s].toString();
    ASSERT_TRUE(image.startsWith(u"data:image/png;base64,"_s));
    // The prefix "data:image/png;base64," is 22 characters long; what follows is the picture
    // itself.
    EXPECT_EQ(QImage::fromData(QByteArray::fromBase64(image.mid(22).toLatin1()), "png").size(), QSize(64, 36));

    quietPass();
    EXPECT_EQ(coordinator->turns(), 1) << "the same frame is not sent twice";

    requestedPass(3);
    EXPECT_EQ(log.constLast(), u"guidance Hold steady|Keep the } \"vent\" framed|spoken|capturePhoto"_s);
    messages = messagesOf(1);
    // System prompt, the earlier instruction, and the new view. The earlier view is not sent
    // again; only the guidance it led to stays in the history, as "Step left" without a colon
    // because it had no detail.
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages.at(1)[u"role"_s], u"assistant"_s);
    EXPECT_EQ(messages.at(1)[u"content"_s], u"Step left"_s);

    // A frame that does not decode counts its turn and asks nothing.
    countedPass(4, "not a jpeg");
    // Frames 2, 3 and 4 each took a turn, the last one without a request.
    EXPECT_EQ(coordinator->turns(), 3);
    EXPECT_EQ(turnsChanged, 3);

    // The usage of both replies is summed and each reading booked.
    EXPECT_GT(coordinator->cumulative().inputTokens, 0);
    EXPECT_GT(coordinator->cumulative().outputTokens, 0);
    EXPECT_EQ(coordinator->cumulative().model, u"vision-1"_s);
    // One begin and one observation for each of the two replies; the undecodable frame booked
    // nothing.
    ASSERT_EQ(ledger->bookings.size(), 3);
    // An observation carries the running total, not the usage of its own reply, so the latest one
    // equals the cumulative figure.
    EXPECT_EQ(ledger->bookings.at(2).signal, UsageRunSignal::observe(coordinator->cumulative()));
    coordinator->stop();
    EXPECT_EQ(ledger->bookings.constLast().signal, UsageRunSignal::end());
}

TEST_F(FieldCoordinatorTest, TheSeventhInstructionPushesOutTheFirst)
{
    for (int n = 1; n <= 8; ++n)
        models.addRule(answer(u"{\"title\": \"Step "_s + QString::number(n) + u"\", \"detail\": \"d\"}"_s));
    make();
    coordinator->start();
    for (quint64 seq = 1; seq <= 8; ++seq)
        requestedPass(seq);
    // Eight replies leave Steps 3 to 8 in the history.
    ASSERT_EQ(coordinator->history().size(), 6);
    EXPECT_EQ(coordinator->history().constFirst().content, u"Step 3: d"_s);
    // The eighth request went out before its own reply existed, so it carries Steps 2 to 7, one
    // step behind the history checked above.
    const QJsonArray messages = messagesOf(7);
    ASSERT_EQ(messages.size(), 8) << "the system prompt, 6 instructions and the view";
    EXPECT_EQ(messages.at(1)[u"content"_s], u"Step 2: d"_s);
    EXPECT_EQ(messages.at(6)[u"content"_s], u"Step 7: d"_s);
}

TEST_F(FieldCoordinatorTest, RepliesWithoutGuidanceAndFailedRequestsLeaveTheLoopGoing)
{
    // In order: no object at all, a trailing comma, a blank title, a title that is not a string,
    // and an object cut off before its end.
    for (const QString& reply : {u"No JSON here."_s, u"{\"title\": \"Step left\", }"_s, u"{\"title\": \"   \"}"_s,
                                 u"{\"title\": 7}"_s, u"{\"title\": \"Cut off\", \"detail\": \"before the"_s})
        models.addRule(answer(reply));
    models.addRule(answer(u"x"_s, ModelFault::httpStatus(503, QJsonObject{{u"error"_s, QJsonObject{{u"message"_s,
                                                                                                 u"overloaded"_s}}}})));
    models.addRule(answer(u"{\"title\": \"Back on track\"}"_s));
    make();
    coordinator->start();
    // Drops the greeting logged by start(), so that an empty log later means nothing reached the
    // wearer.
    log.clear();
    for (quint64 seq = 1; seq <= 5; ++seq)
        requestedPass(seq);
    EXPECT_TRUE(log.isEmpty()) << log.join(u'\n').toStdString();
    EXPECT_TRUE(coordinator->history().isEmpty());

    requestedPass(6);
    ASSERT_EQ(log.size(), 1);
    // Matched by its start, leaving room for details of the failure after the fixed text.
    EXPECT_TRUE(log.at(0).startsWith(u"status "_s + FieldCoordinator::kRequestFailed)) << log.at(0).toStdString();
    requestedPass(7);
    EXPECT_EQ(log.constLast(), u"guidance Back on track|-|shown|none"_s);
    // Dropped replies and the failed request count as turns too: five, one and one make 7.
    EXPECT_EQ(coordinator->turns(), 7);
}

TEST_F(FieldCoordinatorTest, AReplyAfterStopIsDropped)
{
    models.addRule(answer(u"{\"title\": \"Too late\"}"_s, ModelFault::slow(100, std::chrono::milliseconds(150))));
    make();
    coordinator->start();
    // Waits just for the request to arrive, so that stop() falls while the slow reply is still
    // under way.
    pass(FieldFrame{1, jpegFrame()}, [&] { return requests().size() == 1; });
    coordinator->stop();
    // Longer than the whole reply takes.
    waitUntil([] { return false; }, 2500);
    // Two intervals would be enough for another turn if the loop were still running.
    clock.advance(FieldCoordinator::kTurnInterval * 2);
    waitUntil([] { return false; }, 100);
    // The one entry is the greeting from start().
    EXPECT_EQ(log.size(), 1) << log.join(u'\n').toStdString();
    EXPECT_EQ(requests().size(), 1);
}

TEST_F(FieldCoordinatorTest, WithoutALedgerUsageIsStillSummed)
{
    ledger->present = false;
    models.setDefaultText(u"{\"title\": \"Fine\"}"_s);
    make();
    coordinator->start();
    requestedPass(1);
    EXPECT_GT(coordinator->cumulative().inputTokens, 0);
    coordinator->stop();
    // Checked after stop(), so it covers the end signal as well as begin and observations.
    EXPECT_TRUE(ledger->bookings.isEmpty());
}

TEST_F(FieldCoordinatorTest, TheFourHundredthTurnIsTheLast)
{
    make();
    coordinator->start();
    for (quint64 seq = 1; seq <= quint64(FieldCoordinator::kMaxTurns); ++seq) {
        // Bytes that do not decode use up a turn without a request, so the cap is reached with no
        // scripted replies.
        coordinator->setLatestFrame(FieldFrame{seq, "undecodable"});
        clock.advance(FieldCoordinator::kTurnInterval);
        const int expected = int(seq);
        // Each turn is awaited before the next frame is set; otherwise a newer frame could replace
        // one not yet taken and the count would fall behind.
        ASSERT_TRUE(waitUntil([&] { return coordinator->turns() == expected; }, 60000)) << seq;
    }
    // This frame does decode, so a turn past the cap would show as a request.
    quietPass(FieldFrame{401, jpegFrame()});
    EXPECT_EQ(coordinator->turns(), FieldCoordinator::kMaxTurns);
}

TEST_F(FieldCoordinatorTest, SystemPromptNamesTheDeviceTheTaskAndHowGuidanceIsShown)
{
    struct Row {
        std::optional<QString> solutionID;
        std::optional<QString> device;
        QSet<QString> capabilities;
        QString holds;
    };
    const QString ending = u"It renders as a HUD card, so"_s;
    // Each dash or underscore becomes one space, so "--" leaves two. Without a device the
    // provider, mentra, is named instead. Without a solution the task falls back to the general
    // wording.
    for (const Row& row : {
             Row{u"roof_inspection--north"_s, u"Live glasses"_s, {u"hud"_s},
                 u"wearing a Live glasses capture device in the field, over a live first-person video feed. Their "
                 u"task: roof inspection  north.\n\n"_s},
             Row{u" -_ "_s, std::nullopt, {}, u"wearing a mentra capture device"_s},
             Row{std::nullopt, std::nullopt, {u"stream"_s},
                 u"Their task: document and inspect what's in front of them."_s},
         }) {
        solutionID = row.solutionID;
        device = row.device;
        capabilities = row.capabilities;
        // The prompt needs neither a client nor a started loop.
        make(false);
        const QString prompt = coordinator->systemPrompt();
        EXPECT_TRUE(prompt.startsWith(u"You are a Field Coordinator guiding a worker "_s));
        EXPECT_TRUE(prompt.contains(row.holds)) << prompt.toStdString();
        // The hud capability decides the wording: the first row gets the card text, the other two
        // the spoken one.
        const QString shown = row.capabilities.contains(u"hud"_s) ? ending : u"It is spoken aloud, so"_s;
        const qsizetype at = prompt.indexOf(shown);
        // indexOf gives -1 when the text is missing, and stopping here keeps the slice below
        // meaningful.
        ASSERT_GT(at, 0);
        // Counted in UTF-8 bytes and equal for both wordings, so a change to the closing
        // instructions has to change this number.
        EXPECT_EQ(prompt.mid(at + shown.size()).toUtf8().size(), 600) << "the closing instructions";
        EXPECT_TRUE(prompt.endsWith(u"\"endSession\"}"_s));
    }
}

TEST_F(FieldCoordinatorTest, RepliesAreReadAsTheWearerMayBeShownThem)
{
    make(false);
    const QString longTitle = QString(100, u'x');
    struct Row {
        QString reply;
        // Empty when the reply must be dropped.
        std::optional<QString> described;
    };
    // Action names are case-sensitive, and a speak of "yes" does not count as true. Newlines and
    // tabs become spaces while other control characters vanish, so an escape sequence leaves its
    // harmless "[2J" behind. A title of nothing but control characters drops the reply, and an
    // overlong one is cut to kTitleCharacters.
    for (const Row& row : {
             Row{u"{\"title\": \"Look up\", \"speak\": true, \"action\": \"CapturePhoto\"}"_s,
                 u"guidance Look up|-|spoken|none"_s},
             Row{u"{\"title\": \"Stop\", \"speak\": 0, \"action\": \"stopRecording\"}"_s,
                 u"guidance Stop|-|shown|stopRecording"_s},
             Row{u"{\"title\": \"Go\", \"speak\": \"yes\", \"action\": \"endSession\"}"_s,
                 u"guidance Go|-|shown|endSession"_s},
             Row{u"{\"title\": \"Line\\u0007one\\ntwo\", \"detail\": \"\\u001b[2Jclear\\tit\"}"_s,
                 u"guidance Lineone two|[2Jclear it|shown|none"_s},
             Row{u"{\"title\": \""_s + longTitle + u"\"}"_s,
                 u"guidance "_s + QString(FieldCoordinator::kTitleCharacters, u'x') + u"|-|shown|none"_s},
             Row{u"{\"title\": \"\\u0000\"}"_s, std::nullopt},
             Row{u"[{\"title\": \"In a list\"}]"_s, u"guidance In a list|-|shown|none"_s},
         }) {
        const std::optional<CaptureGuidance> guidance = coordinator->parseGuidance(row.reply);
        EXPECT_EQ(guidance ? std::optional<QString>(describe(*guidance)) : std::nullopt, row.described)
            << row.reply.toStdString();
    }
}

} // namespace
} // namespace quillmar::runtime::tests
