/*
 * Drives the automation centre through webhooks, configuration, list changes, result handling,
 * approval gates, machine runs and watched folders. CenterFixture gives a test a centre over a
 * temporary data home and a manual clock, and records the status lines, payloads and job starts
 * that come out of it. A test configures the centre first, since the engine exists only after
 * that, then saves automations and triggers them. Runs go on after the triggering call returns, so
 * their results are polled for with waitUntil. Worker turn ends are played by hand, because the
 * fixture's job starter only hands back a random worker id.
 */
#include "QuillmarCompanion/Runtime/Automation/AutomationCenter.h"

#include "QuillmarCompanion/Runtime/Automation/AutomationGates.h"
#include "QuillmarCompanion/Runtime/Automation/JobDispatcher.h"

#include "QuillmarCompanion/Runtime/Automation/AutomationService.h"
#include "QuillmarCompanion/Runtime/Router/InboundRouter.h"
#include "QuillmarCompanion/Runtime/tests/HubFixture.h"

#include "QuillmarCore/Automation/AutomationEngine.h"
#include "QuillmarCore/Automation/AutomationRunStore.h"
#include "QuillmarCore/AutomationKit/AutomationEngineError.h"

#include "protocol/Messages/Payload.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/Paths.h"
#include "models/Workflow/WorkflowMachineCatalog.h"

#include "EventWait.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "support/RecordingGatePresenter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <list>
#include <limits>
#include <stdexcept>

namespace quillmar::runtime::tests {
namespace {

using automationkit::AutomationEngineError;
using automationkit::RuntimeAvailability;
using quillmar::tests::runWithin;
using quillmar::tests::waitUntil;
using namespace Qt::Literals::StringLiterals;

// Lets a plain lambda serve as a sender that must return a task: it records the payload during the
// call itself and hands back a task that has nothing left to do.
QCoro::Task<void> done()
{
    co_return;
}

Automation automationOf(QString id, QString eventType, std::optional<QString> glob = std::nullopt,
                        std::optional<QString> token = std::nullopt, bool enabled = true)
{
    Automation automation;
    automation.id = id;
    automation.name = u"Auto " + id;
    automation.enabled = enabled;
    automation.trigger = Trigger(std::move(eventType), std::move(glob), std::move(token));
    automation.runtime = RuntimePreference::container();
    // Above the 31 posts the rate test gets admitted, so the concurrency limit does not get in the
    // way of what the tests count.
    automation.concurrency = Concurrency::parallel(100);
    return automation;
}

// A webhook automation that hears its own posts only.
Automation webhook(const QString& id, std::optional<QString> token, bool enabled = true)
{
    return automationOf(id, QStringLiteral("webhook.received"), u"webhook://" + id, std::move(token), enabled);
}

// A centre over its own data home and a manual clock; what it shows and sends is recorded.
struct CenterFixture {
    QTemporaryDir folder;
    ManualClock clock;
    QStringList statuses;
    QList<Payload> sent;
    QList<AutomationEvent> spawned;
    // Declared last on purpose: its initialiser needs the folder and the clock, and members are
    // destroyed in reverse order, so the centre goes before the clock and the lists its hooks
    // write to.
    std::unique_ptr<AutomationCenter> center = make(folder.filePath(QStringLiteral("home")));

    std::unique_ptr<AutomationCenter> make(const QString& home)
    {
        // The centre takes the fixture's clock, so time moves for it only when a test advances
        // that clock. The hooks below hold `this`, so the fixture must not be moved.
        auto made = std::make_unique<AutomationCenter>(AutomationCenter::Deps{.clock = clock, .applicationSupport = home});
        made->statusLine = [this](QString line) { statuses.append(std::move(line)); };
        made->sendPayload = [this](Payload payload) {
            sent.append(std::move(payload));
            return done();
        };
        return made;
    }

    // A runtime is always available; each started worker records its event.
    AutomationCenter::Configuration configuration()
    {
        return AutomationCenter::Configuration{
            .availabilityProbe = [](Automation) -> QCoro::Task<RuntimeAvailability> {
                // Matches the container preference that automationOf sets; a run finds no runtime
                // to start on without it.
                RuntimeAvailability available;
                available.containerAvailable = true;
                co_return available;
            },
            .spawnJob = [this](Automation, AutomationEvent event, QString, std::optional<QString>,
                               automationkit::SelectedRuntime) {
                // The event is recorded during the call, before the returned task is awaited.
                spawned.append(std::move(event));
                // The inner lambda captures nothing, because its closure is gone once this
                // statement ends while the task it made lives on.
                return []() -> QCoro::Task<WorkerID> { co_return WorkerID::random(); }();
            },
        };
    }

    void configure(const QList<Automation>& automations = {})
    {
        runWithin(center->configure(configuration()));
        // ASSERT_NE returns from the function it stands in, which is why this helper returns void.
        // The automations are saved only once an engine exists to take them.
        ASSERT_NE(center->engine(), nullptr);
        for (const Automation& automation : automations)
            runWithin(center->save(automation));
    }

    int post(const QString& id, const QString& token, const QByteArray& body)
    {
        return runWithin(center->handleWebhook(id, token, body));
    }
};

TEST(AutomationWebhook, answersEachCheckWithItsCodeInOrder)
{
    CenterFixture fixture;
    fixture.configure({
        webhook(QStringLiteral("hook"), QStringLiteral("s3cret")),
        webhook(QStringLiteral("off"), QStringLiteral("s3cret"), false),
        automationOf(QStringLiteral("timed"), QStringLiteral("schedule.fired"), std::nullopt, QStringLiteral("s3cret")),
        webhook(QStringLiteral("bare"), std::nullopt),
        webhook(QStringLiteral("blank"), QString()),
    });
    // 262,142 letters and two quotes make 262,144 bytes: valid JSON of the largest size that is
    // still admitted.
    const QByteArray exact = '"' + QByteArray(262'142, 'a') + '"';
    ASSERT_EQ(exact.size(), 262'144);
    struct Case {
        QString id;
        QString token;
        QByteArray body;
        int code;
    };
    // The refusals follow the order of the checks: id, token, size, JSON. The oversized body is
    // only spaces and so no JSON either, yet it gets 413, which shows that the size is checked
    // before parsing. A hook with a missing or blank token refuses even an empty one, although
    // tokensMatch calls two empty strings equal.
    const QList<Case> cases{
        {QStringLiteral("nobody"), QStringLiteral("s3cret"), "{}", 404},
        // Switched off, or another trigger type: answered like an unknown id.
        {QStringLiteral("off"), QStringLiteral("s3cret"), "{}", 404},
        {QStringLiteral("timed"), QStringLiteral("s3cret"), "{}", 404},
        {QStringLiteral("bare"), QString(), "{}", 403},
        {QStringLiteral("blank"), QString(), "{}", 403},
        {QStringLiteral("hook"), QStringLiteral("s3cre"), "{}", 403},
        {QStringLiteral("hook"), QStringLiteral("s3cret!"), "{}", 403},
        {QStringLiteral("hook"), QStringLiteral("S3CRET"), "{}", 403},
        {QStringLiteral("hook"), QStringLiteral("s3cret"), QByteArray(262'145, ' '), 413},
        {QStringLiteral("hook"), QStringLiteral("s3cret"), "not json", 415},
        {QStringLiteral("hook"), QStringLiteral("s3cret"), "1, 2", 415},
        {QStringLiteral("hook"), QStringLiteral("s3cret"), "", 415},
        {QStringLiteral("hook"), QStringLiteral("s3cret"), exact, 202},
        {QStringLiteral("hook"), QStringLiteral("s3cret"), "42", 202},
    };
    // Only the first 20 bytes of the body go into the failure message, as two of the bodies are
    // over 262,000 bytes long.
    for (const Case& c : cases)
        EXPECT_EQ(fixture.post(c.id, c.token, c.body), c.code) << c.id.toStdString() << " " << c.body.left(20).toStdString();

    // A 202 says the post was admitted; the job starts later. Two cases expect 202, so two events
    // are due and none from the refused posts.
    ASSERT_TRUE(waitUntil([&] { return fixture.spawned.size() == 2; }));
    // The last admitted post had the body 42, which the data check below relies on.
    const AutomationEvent& event = fixture.spawned.last();
    EXPECT_EQ(event.type, u"webhook.received"_s);
    EXPECT_EQ(event.source, u"webhook://hook"_s);
    EXPECT_EQ(event.data, JSONValue::fromQJsonValue(QJsonValue(42)));
    // The id is a UUID in upper case: converting it to upper case must change nothing, and it must
    // parse.
    EXPECT_EQ(event.id, event.id.toUpper());
    EXPECT_FALSE(QUuid::fromString(event.id).isNull());
}

TEST(AutomationWebhook, admitsThirtyPostsInAnySixtySecondsAndOnlyAdmittedPostsCount)
{
    CenterFixture fixture;
    fixture.configure({webhook(QStringLiteral("hook"), QStringLiteral("t"))});
    // Refused posts leave the window as it was.
    EXPECT_EQ(fixture.post(QStringLiteral("hook"), QStringLiteral("x"), "{}"), 403);
    // The token is right here and only the JSON is cut short, so this post gets past the token
    // check and still must not use up a place.
    EXPECT_EQ(fixture.post(QStringLiteral("hook"), QStringLiteral("t"), "{"), 415);
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(fixture.post(QStringLiteral("hook"), QStringLiteral("t"), "{}"), 202) << i;
        // One second per post puts the 30 admitted posts at seconds 0 to 29 and leaves the clock
        // at 30.
        fixture.clock.advanceSeconds(1);
    }
    // At second 30 the admitted posts are 1 to 30 seconds old, so all 30 places are taken.
    EXPECT_EQ(fixture.post(QStringLiteral("hook"), QStringLiteral("t"), "{}"), 429);
    // The first admitted post is now 60 s old (not strictly younger): it drops out.
    fixture.clock.advanceSeconds(30);
    // At second 60 the post of second 0 has left, so 29 remain and one more fits. Had the post
    // refused at second 30 been counted, the window would still be full here.
    EXPECT_EQ(fixture.post(QStringLiteral("hook"), QStringLiteral("t"), "{}"), 202);
    // The next oldest post, from second 1, is 59 seconds old and still counts, so the window is
    // full again.
    EXPECT_EQ(fixture.post(QStringLiteral("hook"), QStringLiteral("t"), "{}"), 429);
}

TEST(AutomationWebhook, isNotFoundBeforeTheEngineExists)
{
    CenterFixture fixture;
    // No configure call came before this, so there is no engine to look the id up in; the answer
    // is the same as for an unknown id.
    EXPECT_EQ(fixture.post(QStringLiteral("hook"), QStringLiteral("t"), "{}"), 404);
}

TEST(AutomationWebhook, tokensMatchOnlyWhenEveryByteAndTheLengthAgree)
{
    struct Case {
        const char* stored;
        const char* presented;
        bool match;
    };
    // The pairs cover a shorter and a longer token, one differing byte, and a letter that takes
    // two bytes in UTF-8 against one that takes a single byte. Two empty strings match here;
    // refusing a blank stored token is the webhook handler's job, not this comparison's.
    for (const Case& c : {Case{"abc", "abc", true}, Case{"abc", "ab", false}, Case{"ab", "abc", false},
                          Case{"abc", "abd", false}, Case{"", "", true}, Case{"é", "e", false}, Case{"a", "", false}})
        EXPECT_EQ(AutomationCenter::tokensMatch(QString::fromUtf8(c.stored), QString::fromUtf8(c.presented)), c.match)
            << c.stored << " / " << c.presented;
}

TEST(AutomationCenterConfigure, onlyTheFirstSuccessfulCallHasAnEffect)
{
    CenterFixture fixture;
    fixture.configure();
    automation::AutomationEngine* first = fixture.center->engine();
    // The 5 seconds must not be taken over: the time-to-live stays at the 3,600 seconds that the
    // first call got by default.
    runWithin(fixture.center->configure(AutomationCenter::Configuration{.gateTTLSeconds = 5}));
    EXPECT_EQ(fixture.center->engine(), first);
    EXPECT_EQ(fixture.center->gateTTLSeconds(), 3600.0);
    EXPECT_TRUE(QFile::exists(fixture.folder.filePath(QStringLiteral("home/Quillmar/Automation/automation.db"))));
}

TEST(AutomationCenterConfigure, aStoreThatCannotBeMadeLeavesNoEngineAndIsTriedAgain)
{
    CenterFixture fixture;
    // A file where the data home's folder must go.
    const QString home = fixture.folder.filePath(QStringLiteral("blocked"));
    // A plain file in the folder's place makes creating the store fail whatever rights the test
    // runs with; taking away write permission would not stop a privileged user.
    QFile blocker(home);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    fixture.center = fixture.make(home);

    runWithin(fixture.center->configure(AutomationCenter::Configuration{.gateTTLSeconds = 60}));
    EXPECT_EQ(fixture.center->engine(), nullptr);
    ASSERT_EQ(fixture.statuses.size(), 1);
    EXPECT_TRUE(fixture.statuses[0].startsWith(u"Couldn't open the automation store: ")) << fixture.statuses[0].toStdString();
    // The settings of the failed attempt are already in force, although no engine came of it.
    EXPECT_EQ(fixture.center->gateTTLSeconds(), 60.0);

    // Without an engine: changes do nothing and show nothing, history is empty.
    runWithin(fixture.center->deleteAutomation(QStringLiteral("a")));
    runWithin(fixture.center->save(automationOf(QStringLiteral("a"), QStringLiteral("*"))));
    QList<Payload> replies;
    // The request is still answered, with an empty list under the asked id, so the phone gets a
    // reply even without an engine.
    runWithin(fixture.center->sendHistory(QStringLiteral("a"), [&](Payload payload) {
        replies.append(std::move(payload));
        return done();
    }));
    ASSERT_EQ(replies.size(), 1);
    const auto* history = replies[0].as<Payload::AutomationHistoryCase>();
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->automationID, std::optional<QString>(QStringLiteral("a")));
    EXPECT_TRUE(history->records.isEmpty());
    // Still the one line from the failed configure: the delete, the save and the history request
    // added none.
    EXPECT_EQ(fixture.statuses.size(), 1);

    ASSERT_TRUE(QFile::remove(home));
    // A failed attempt does not count as the first successful call, so this one opens the store
    // now that the folder can be made.
    runWithin(fixture.center->configure(AutomationCenter::Configuration{}));
    EXPECT_NE(fixture.center->engine(), nullptr);
}

TEST(AutomationCenterChanges, tellEachRefusalInItsOwnSentence)
{
    CenterFixture fixture;
    fixture.configure();
    runWithin(fixture.center->deleteAutomation(QStringLiteral("gone")));
    runWithin(fixture.center->setEnabled(QStringLiteral("gone"), false));
    // An engine error is told as a refused change with its own reason; the next line's plain
    // exception gets the general wording instead.
    fixture.center->reportChangeError(AutomationEngineError::invalid(QStringLiteral("the glob is empty.")));
    fixture.center->reportChangeError(std::runtime_error("disk full"));
    EXPECT_EQ(fixture.statuses, (QStringList{QStringLiteral("That automation no longer exists."),
                                             QStringLiteral("That automation no longer exists."),
                                             QStringLiteral("Couldn't apply the automation change: the glob is empty."),
                                             QStringLiteral("Automation error: disk full")}));

    // A folder path stepping out of its folder is refused at save and at update; nothing is kept.
    fixture.statuses.clear();
    // Both refusals below, at save and at update, must show this same sentence.
    const QString stepOut = u"Couldn't apply the automation change: "_s + AutomationCenter::kStepOutGlob.toString();
    const struct {
        const char* glob;
        bool refused;
    } globs[] = {
        {"fs:///Users/me/Invoices/../../etc", true},
        {"fs://../secrets/", true},
        {"fs:///Users/me/..", true},
        {"fs:///Users/me/Invoices/", false},
        {"fs:///Users/me/Invoices..old/**/", false},
        {"github://acme/..", false},
    };
    // Only a whole path segment of two dots steps out, so the folder name "Invoices..old" passes.
    // Globs of another scheme are not folder paths and pass even with such a segment.
    for (const auto& c : globs) {
        // The event type is chosen to suit the scheme of the glob, so each automation is a
        // plausible one apart from its path.
        const bool folder = QString::fromUtf8(c.glob).startsWith(u"fs://");
        const Automation automation = automationOf(u"g"_s, folder ? u"fs.file.added"_s : u"github.pr.opened"_s,
                                                   QString::fromUtf8(c.glob));
        EXPECT_EQ(AutomationCenter::globRefusal(automation).has_value(), c.refused) << c.glob;
    }
    runWithin(fixture.center->save(automationOf(u"bad"_s, u"fs.file.added"_s, u"fs:///tmp/../etc"_s)));
    Automation kept = automationOf(u"kept"_s, u"fs.file.added"_s, u"fs:///tmp/in/"_s);
    runWithin(fixture.center->save(kept));
    // The same automation is now changed to a path that ends in the step out, so the update has a
    // stored version to leave untouched.
    kept.trigger = Trigger(u"fs.file.added"_s, u"fs:///tmp/in/.."_s, std::nullopt);
    runWithin(fixture.center->update(kept));
    EXPECT_EQ(fixture.statuses, (QStringList{stepOut, stepOut}));
    const QList<Automation> list = runWithin(fixture.center->automationList());
    ASSERT_EQ(list.size(), 1);
    // The list holds only the automation that was accepted, with the glob it had before the
    // refused update.
    EXPECT_EQ(list.first().trigger.sourceGlob, u"fs:///tmp/in/"_s);
}

TEST(AutomationCenterChanges, aChangedListReArmsTheSourcesBeforeThePhoneHearsOfIt)
{
    CenterFixture fixture;
    fixture.configure();
    QDir(fixture.folder.path()).mkdir(QStringLiteral("in"));
    const QString watched = fixture.folder.filePath(QStringLiteral("in"));
    QStringList watchedWhenSent;
    // Replaces the fixture's sender, to note which folders are being watched at the very moment a
    // list goes out. Reading them after the wait would not show which came first.
    fixture.center->sendPayload = [&](Payload payload) {
        if (payload.as<Payload::AutomationsCase>())
            watchedWhenSent = fixture.center->sources().watchedFolders();
        fixture.sent.append(std::move(payload));
        return done();
    };
    runWithin(fixture.center->save(automationOf(QStringLiteral("f"), QStringLiteral("fs.file.added"), u"fs://" + watched)));
    // Looks at the latest payload only, and holds once that is a list with the new automation in
    // it.
    ASSERT_TRUE(waitUntil([&] {
        const auto* list = fixture.sent.isEmpty() ? nullptr : fixture.sent.last().as<Payload::AutomationsCase>();
        return list && list->_0.size() == 1;
    }));
    // Were the list sent before the sources were re-armed, the noted folders would be empty.
    EXPECT_EQ(watchedWhenSent, QStringList{watched});
}

TEST(AutomationResults, parseResultBlockDecodesJSONUpToTheOutputCap)
{
    CenterFixture fixture;
    // No result block is a normal case: it gives nothing and shows no status line, unlike a block
    // that cannot be read.
    EXPECT_EQ(fixture.center->parseResultBlock(std::nullopt), std::nullopt);
    EXPECT_TRUE(fixture.statuses.isEmpty());
    const std::optional<JSONValue> object = fixture.center->parseResultBlock(QStringLiteral("{\"schema\":\"x@1\",\"n\":2}"));
    ASSERT_TRUE(object.has_value());
    EXPECT_EQ(object->toQJsonValue().toObject().value(u"n"), QJsonValue(2));
    EXPECT_TRUE(fixture.center->parseResultBlock(QStringLiteral("[1]")).has_value());
    // Cut short, no JSON at all, and valid JSON that is too long: as many letters as the cap
    // allows, plus two quotes, is two bytes over it. Each gives the same status line.
    for (const QString& bad : {QStringLiteral("{\"a\":"), QStringLiteral("not json"),
                               QString(u"\"" + QString(AutomationCenter::kMaxStructuredOutputBytes, u'a') + u"\"")}) {
        fixture.statuses.clear();
        EXPECT_EQ(fixture.center->parseResultBlock(bad), std::nullopt);
        EXPECT_EQ(fixture.statuses, QStringList{AutomationCenter::kInvalidResultBlock.toString()});
    }
}

TEST(AutomationResults, notificationAndKnowledgeNoteTakeTheirDefaults)
{
    CenterFixture fixture;
    QStringList shown;
    fixture.center->userNotification = [&](QString title, QString body) { shown.append(title + u" | " + body); };
    QStringList notes;
    AutomationCenter::Configuration configuration = fixture.configuration();
    // Set on the configuration, so it must be in place before configure is called.
    configuration.writeSolutionNote = [&](QString solution, QString title, QString body) {
        notes.append(solution + u" | " + title + u" | " + body);
    };
    runWithin(fixture.center->configure(configuration));

    Automation automation = automationOf(QStringLiteral("a"), QStringLiteral("*"));
    automation.name = QStringLiteral("Digest");
    ExecutionRecord record;
    record.startedAt = Date::fromUnixSeconds(1'700'000'000);
    // With no title given it becomes the automation's name and "finished", and with no error the
    // body is "Run completed."
    runWithin(fixture.center->notifyRunFinished(automation, record, std::nullopt));
    record.error = QStringLiteral("worker failed");
    // Here both defaults give way: the given title replaces the made-up one, and the record's
    // error becomes the body.
    runWithin(fixture.center->notifyRunFinished(automation, record, QStringLiteral("Heads up")));
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Digest finished | Run completed."),
                                  QStringLiteral("Heads up | worker failed")}));

    JobResult result;
    result.summary = QStringLiteral("Filed 2 invoices.");
    result.output = JSONValue::fromQJsonValue(QJsonObject{{u"path"_s, u"a/b"_s}, {u"count"_s, 2}});
    // The automation names no solution yet, so there is nowhere to put a note and none is written.
    // That is why three calls leave two notes.
    runWithin(fixture.center->writeKnowledge(automation, record, result));
    automation.action.solutionID = QStringLiteral("sol");
    runWithin(fixture.center->writeKnowledge(automation, record, result));
    // JSON has no way to write infinity, so the note keeps the summary and leaves out the code
    // block.
    result.output = JSONValue::fromQJsonValue(QJsonValue(std::numeric_limits<double>::infinity()));
    runWithin(fixture.center->writeKnowledge(automation, record, result));
    const QString title = u"Digest: " + AutomationCenter::noteDate(record.startedAt);
    // The output is indented, "count" stands before "path" although it was inserted second, and
    // the slash in "a/b" is not escaped.
    EXPECT_EQ(notes, (QStringList{
                         u"sol | " + title + u" | Filed 2 invoices.\n\n```json\n{\n    \"count\": 2,\n    \"path\": \"a/b\"\n}\n```",
                         u"sol | " + title + u" | Filed 2 invoices.",
                     }));
}

// The phone's automation messages through the router of a composed runtime.
TEST(AutomationCenterThroughRouter, createRunAndHistoryReachThePhone)
{
    HubFixture hub;
    AutomationCenter* center = hub.runtime->automation().center();
    ASSERT_NE(center, nullptr);
    QList<Payload> broadcast;
    // What the centre sends on its own lands in `broadcast`, while answers to the asking device
    // land in `replies`. Keeping them apart shows which way each message travels.
    center->sendPayload = [&](Payload payload) {
        broadcast.append(std::move(payload));
        return done();
    };
    // This configuration sets no availability probe and no job starter, which is what makes the
    // run further down fail.
    runWithin(center->configure(AutomationCenter::Configuration{}));
    ASSERT_TRUE(center->hasEngine());
    const DeviceID phone = DeviceID::random();
    QList<Payload> replies;
    // Waits until the message itself is handled. Work that it sets off may still be going on, so
    // each step below polls for its result.
    const auto deliver = [&](Payload payload) {
        runWithin(hub.runtime->handleInbound(std::move(payload), phone, [&](Payload answer) {
            replies.append(std::move(answer));
            return done();
        }));
    };

    const Automation automation = automationOf(QStringLiteral("daily"), QStringLiteral("schedule.fired"));
    deliver(Payload::CreateAutomationCase{._0 = automation});
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(broadcast.cbegin(), broadcast.cend(), [](const Payload& payload) {
            const auto* list = payload.as<Payload::AutomationsCase>();
            return list && list->_0.size() == 1 && list->_0[0].id == u"daily"_s;
        });
    }));

    deliver(Payload::RunAutomationNowCase{.id = QStringLiteral("daily")});
    // No runtime is available: the run is recorded as failed and reported.
    ASSERT_TRUE(waitUntil([&] {
        // Waits for an update that carries an end time, as an update about a run still going would
        // not do.
        return std::any_of(broadcast.cbegin(), broadcast.cend(), [](const Payload& payload) {
            const auto* update = payload.as<Payload::AutomationRunUpdateCase>();
            return update && update->_0.automationID == u"daily"_s && update->_0.finishedAt.has_value();
        });
    }));

    deliver(Payload::AutomationHistoryRequestCase{.automationID = QStringLiteral("daily")});
    // The history is an answer to the phone that asked, so it is looked for in `replies` and not
    // among the broadcasts.
    ASSERT_TRUE(waitUntil([&] { return !replies.isEmpty(); }));
    const auto* history = replies.last().as<Payload::AutomationHistoryCase>();
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->automationID, std::optional<QString>(QStringLiteral("daily")));
    // The failed start still left one record, which shows that a run is kept even when no worker
    // came of it.
    ASSERT_EQ(history->records.size(), 1);
    EXPECT_EQ(history->records[0].automationID, u"daily"_s);
}

// A gated result through the real centre and engine: the gate is shown on the phone, the
// phone's approval lets the run succeed; a gate nobody answers is withdrawn at its
// time-to-live and the run is declined.
TEST(AutomationCenterGates, aGatedResultWaitsForThePhoneAndFailsClosedAtItsTimeToLive)
{
    CenterFixture fixture;
    const auto presenter = std::make_shared<RecordingGatePresenter>();
    fixture.center->gatePresenter = presenter;
    AutomationCenter::Configuration configuration = fixture.configuration();
    // A time-to-live of 60 seconds, against the default 3,600, sets the 59 + 1 second steps at the
    // end of the test.
    configuration.gateTTLSeconds = 60;
    runWithin(fixture.center->configure(std::move(configuration)));
    ASSERT_NE(fixture.center->engine(), nullptr);
    Automation gated = automationOf(QStringLiteral("gated"), QStringLiteral("manual.run"));
    gated.resultHandlers = {ResultHandler::requireApproval(std::nullopt)};
    runWithin(fixture.center->save(gated));

    // A turn end waits while the gate does: it is held, not awaited.
    std::list<QCoro::Task<void>> finishing;
    // Plays one run up to its gate: triggers it, waits for its worker, and reports that worker's
    // turn end. The lambda returns a value, so a failed wait is reported with ADD_FAILURE and an
    // empty id, since ASSERT macros cannot be used here.
    const auto runOnce = [&]() -> WorkerID {
        runWithin(fixture.center->runNow(gated.id));
        if (!waitUntil([&] { return !fixture.center->inFlightAutomationWorkers().isEmpty(); })) {
            const QList<ExecutionRecord> runs = runWithin(fixture.center->engine()->runHistory(gated.id, 10));
            ADD_FAILURE() << "no worker started: " << (runs.isEmpty() ? std::string("no run")
                                                                      : runs[0].error.value_or(QString()).toStdString())
                          << " / " << fixture.statuses.join(u'\n').toStdString();
            return WorkerID{};
        }
        const WorkerID worker = *fixture.center->inFlightAutomationWorkers().begin();
        // Taken out by hand before the turn end is reported. If it stayed in, the second round
        // could take this worker for its own.
        fixture.center->removeInFlightAutomationWorker(worker);
        IAutomationCentre::WorkerTurnEnd turnEnd;
        turnEnd.workerID = worker;
        turnEnd.success = true;
        turnEnd.summary = QStringLiteral("Done.");
        finishing.push_back(fixture.center->workerFinished(std::move(turnEnd)));
        return worker;
    };
    // Waits for the newest run, which is first in the history, to end. On the second call that is
    // the run with the unanswered gate, not the approved one.
    const auto lastRun = [&] {
        QList<ExecutionRecord> runs;
        EXPECT_TRUE(waitUntil([&] {
            runs = runWithin(fixture.center->engine()->runHistory(gated.id, 10));
            return !runs.isEmpty() && runs[0].finishedAt.has_value();
        }));
        return runs.isEmpty() ? ExecutionRecord{} : runs[0];
    };

    const WorkerID first = runOnce();
    ASSERT_TRUE(waitUntil([&] { return presenter->shown.size() == 1; }));
    const ApprovalRequest asked = presenter->shown[0];
    EXPECT_EQ(asked.workerID, first);
    EXPECT_TRUE(asked.title.startsWith(AutomationGates::kResultTitlePrefix)) << asked.title.toStdString();
    ApprovalDecision approve;
    approve.requestID = asked.id;
    approve.verdict = ApprovalDecision::Verdict::approve;
    // Another device than the one shown the request may not decide it.
    approve.decidedBy = DeviceID::random();
    // True means that the id belongs to a gate here, not that the decision was accepted: the gate
    // is still pending on the next line.
    EXPECT_TRUE(runWithin(fixture.center->resolveApproval(approve)));
    EXPECT_EQ(fixture.center->gates().pendingGates(), QList<QUuid>{asked.id});
    approve.decidedBy = presenter->phone;
    // The same decision now comes from the device that was shown the request, so it counts and the
    // run goes on to succeed.
    EXPECT_TRUE(runWithin(fixture.center->resolveApproval(approve)));
    EXPECT_EQ(lastRun().verdict, RunVerdict::succeeded());
    // An id no gate holds is left for the next handler.
    approve.requestID = QUuid::createUuid();
    EXPECT_FALSE(runWithin(fixture.center->resolveApproval(approve)));

    runOnce();
    ASSERT_TRUE(waitUntil([&] { return presenter->shown.size() == 2; }));
    const QUuid unanswered = presenter->shown[1].id;
    // One second short of the time-to-live: the gate must still be open.
    fixture.clock.advanceSeconds(59);
    // Gives anything that became due a chance to run, so a gate that closed too early would be
    // noticed by the next check.
    QCoreApplication::processEvents();
    EXPECT_EQ(fixture.center->gates().pendingGates(), QList<QUuid>{unanswered});
    fixture.clock.advanceSeconds(1);
    // The withdrawal must also reach the presenter, so the phone does not keep showing a request
    // that is already decided.
    ASSERT_TRUE(waitUntil([&] { return presenter->cleared.contains(unanswered); }));
    EXPECT_EQ(lastRun().verdict, RunVerdict::gateDeclined());
    EXPECT_TRUE(fixture.center->gates().pendingGates().isEmpty());
    // Both held turn ends must finish once their gates are settled, one by approval and the other
    // by running out of time.
    EXPECT_TRUE(waitUntil([&] {
        return std::all_of(finishing.begin(), finishing.end(), [](const QCoro::Task<void>& task) { return task.isReady(); });
    }));
}

// The built-in invoice machine through the real centre: its agent step goes to the job
// starter, its command step runs here in the run's folder, and its approval state is shown
// as a machine gate; declining it cancels the run.
TEST(AutomationCenterMachines, aBuiltInMachinesCommandStepRunsHereAndItsGateIsShown)
{
    CenterFixture fixture;
    const auto presenter = std::make_shared<RecordingGatePresenter>();
    fixture.center->gatePresenter = presenter;
    QStringList runIDs;
    AutomationCenter::Configuration configuration = fixture.configuration();
    // Replaces the fixture's job starter to keep the run id, since the run's folder is named after
    // it.
    configuration.spawnJob = [&runIDs](Automation, AutomationEvent, QString runID, std::optional<QString>,
                                       automationkit::SelectedRuntime) {
        runIDs.append(std::move(runID));
        return []() -> QCoro::Task<WorkerID> { co_return WorkerID::random(); }();
    };
    runWithin(fixture.center->configure(std::move(configuration)));
    ASSERT_NE(fixture.center->engine(), nullptr);
    Automation invoice = automationOf(QStringLiteral("invoices"), QStringLiteral("manual.run"));
    // Naming a machine makes the run follow its steps; the fixture's other automations leave this
    // unset.
    invoice.action.machineID = WorkflowMachineCatalog::invoice().id;
    runWithin(fixture.center->save(invoice));

    runWithin(fixture.center->runNow(invoice.id));
    ASSERT_TRUE(waitUntil([&] { return !fixture.center->inFlightAutomationWorkers().isEmpty(); }));
    ASSERT_EQ(runIDs.size(), 1);
    // The extracting worker leaves the validator and the extract in its outbox; its turn end
    // hands them to the run's folder, where the validating command finds them.
    const QString runFolder = paths::privateTemporaryFolder() + u"/quillmar-machine-runs/" + runIDs[0];
    const QString outbox = fixture.folder.filePath(u"outbox"_s);
    ASSERT_TRUE(QDir().mkpath(outbox));
    QFile validator(outbox + u"/validate_invoice.py");
    ASSERT_TRUE(validator.open(QIODevice::WriteOnly));
    // The script uses relative names only, so it finds invoice.json and writes report.txt just
    // where it is started. The report turning up in the run's folder shows that the command ran
    // there.
    validator.write("import json\nopen('report.txt', 'w').write(json.load(open('invoice.json'))['total'])\n");
    validator.close();
    QFile extract(outbox + u"/invoice.json");
    ASSERT_TRUE(extract.open(QIODevice::WriteOnly));
    extract.write("{\"total\": \"12.50\"}");
    extract.close();
    // A link in the outbox is not followed into the run's folder.
    ASSERT_TRUE(QFile::link(u"/etc/hostname"_s, outbox + u"/hostname"_s));
    const WorkerID extractor = *fixture.center->inFlightAutomationWorkers().begin();
    // A worker id that belongs to no run must copy nothing, which the next line checks before the
    // real worker's files are collected.
    fixture.center->collectStepOutput(WorkerID::random(), outbox);
    EXPECT_FALSE(QFileInfo::exists(runFolder + u"/invoice.json"));
    // Collected before the turn end is reported, because that report sets off the command step,
    // which needs both files in the run's folder.
    fixture.center->collectStepOutput(extractor, outbox);
    EXPECT_TRUE(QFile::exists(runFolder + u"/invoice.json"));
    EXPECT_FALSE(QFileInfo::exists(runFolder + u"/hostname"));
    fixture.center->removeInFlightAutomationWorker(extractor);
    IAutomationCentre::WorkerTurnEnd turnEnd;
    turnEnd.workerID = extractor;
    turnEnd.success = true;
    turnEnd.summary = QStringLiteral("Extracted.");
    // Held and not awaited: the turn end carries on into the command step and then waits at the
    // gate that this test answers further down.
    QCoro::Task<void> finishing = fixture.center->workerFinished(std::move(turnEnd));

    // The longer limit leaves room for the command, which runs as a real process before the gate
    // appears.
    ASSERT_TRUE(waitUntil([&] { return !presenter->shown.isEmpty(); }, 60000)) << fixture.statuses.join(u'\n').toStdString();
    EXPECT_TRUE(presenter->shown[0].title.startsWith(AutomationGates::kMachineTitlePrefix))
        << presenter->shown[0].title.toStdString();
    EXPECT_EQ(presenter->shown[0].detail, u"Send the invoice report?"_s);
    QFile report(runFolder + u"/report.txt");
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    // The total from the extract is already in the report when the gate is shown, so the approval
    // is asked for after the command and not before it.
    EXPECT_EQ(report.readAll(), "12.50");
    report.close();
    ApprovalDecision decline;
    decline.requestID = presenter->shown[0].id;
    // A rejection from the device that was shown the gate; it is claimed like an approval and ends
    // the run.
    decline.verdict = ApprovalDecision::Verdict::reject;
    decline.decidedBy = presenter->phone;
    EXPECT_TRUE(runWithin(fixture.center->resolveApproval(decline)));
    QList<ExecutionRecord> runs;
    EXPECT_TRUE(waitUntil([&] {
        // The declined run must still get an end time, as its folder is removed only after that.
        runs = runWithin(fixture.center->engine()->runHistory(invoice.id, 10));
        return !runs.isEmpty() && runs[0].finishedAt.has_value();
    }));
    EXPECT_TRUE(waitUntil([&] { return finishing.isReady(); }));
    // Its record on disk, the ended run's folder goes.
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(runFolder); }));
}

// At start-up the folders of finished runs go, and those no record names once they are a day
// old; a newer one of no record stays (its run's record may still be on its way).
TEST(AutomationCenterMachines, runFoldersOfEndedRunsAreSweptAtStartUp)
{
    QTemporaryDir temporary;
    // Kept so that the variable can be put back at the end; other tests in the same process read
    // it too.
    const QByteArray oldTmp = qgetenv("TMPDIR");
    // Set before the fixture is made, so the run folders are made and swept inside this test's own
    // temporary folder and no other runs are touched.
    qputenv("TMPDIR", QFile::encodeName(temporary.path()));
    {
        CenterFixture fixture;
        const QString storeFolder = fixture.folder.filePath(u"home/Quillmar/Automation"_s);
        ASSERT_TRUE(QDir().mkpath(storeFolder));
        ExecutionRecord finished;
        finished.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        finished.automationID = u"gone"_s;
        finished.automationName = u"Gone"_s;
        finished.startedAt = fixture.clock.now();
        finished.finishedAt = fixture.clock.now();
        finished.verdict = RunVerdict::succeeded();
        {
            // The record is written through a store of its own, which is closed again before the
            // centre opens the same database file.
            const automation::AutomationRunStore store =
                runWithin(automation::AutomationRunStore::open(storeFolder + u"/automation.db"));
            runWithin(store.saveRun(finished));
            store.close();
        }
        const QString root = paths::privateTemporaryFolder();
        const QString unknownOld = u"OLD-RUN"_s;
        const QString unknownNew = u"NEW-RUN"_s;
        // One folder for each case: a run recorded as finished, an old one without a record, and a
        // new one without a record.
        for (const QString& runID : {finished.id, unknownOld, unknownNew})
            ASSERT_TRUE(JobDispatchCentre::makeRunFolder(root, runID));
        const QString runs = root + u"/quillmar-machine-runs/"_s;
        // Puts a file into the finished run's folder, so removing it has to work on a folder that
        // is not empty.
        QFile(runs + finished.id + u"/report.txt").open(QIODevice::WriteOnly);
        // Two days back by the fixture's clock, which is the time the centre goes by, and so past
        // the one-day limit.
        const auto twoDaysAgo = static_cast<time_t>(fixture.clock.now().unixSeconds() - 2 * 86'400);
        const struct timespec times[2] = {{twoDaysAgo, 0}, {twoDaysAgo, 0}};
        // Sets both the access and the modification time. It comes after the folder is made, since
        // creating anything in it later would make it look new again.
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(runs + unknownOld).constData(), times, 0), 0);

        // The centre is configured only now, with the record and the folders in place, because
        // this is what starts the sweep.
        fixture.configure();
        EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(runs + finished.id) && !QFileInfo::exists(runs + unknownOld); }));
        // Checked only after the other two folders have gone; before that, its being there could
        // just mean that the sweep had not come round yet.
        EXPECT_TRUE(QFileInfo(runs + unknownNew).isDir());
    }
    // qgetenv gives an empty value for a variable that was not set, so in that case it is removed
    // and not set to empty.
    if (oldTmp.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", oldTmp);
}

// A folder automation end to end: a real folder watcher on its own thread, the real engine
// and store, and the dispatch that is not wired yet.
TEST(AutomationCenterEndToEnd, aFileDroppedInAWatchedFolderBecomesARecordedRun)
{
    QTemporaryDir folder;
    const QString inbox = folder.filePath(QStringLiteral("inbox"));
    ASSERT_TRUE(QDir().mkpath(inbox));
    // Uses the real clock, since a real watcher does not follow a manual one. The temporary folder
    // is declared earlier and so outlives the centre.
    AutomationCenter center(AutomationCenter::Deps{.clock = SystemClock::shared(),
                                                   .applicationSupport = folder.filePath(QStringLiteral("home"))});
    QStringList statuses;
    center.statusLine = [&](QString line) { statuses.append(std::move(line)); };
    // Only the availability probe is given. With a runtime on offer the run gets past the choice
    // of one and stops at the job starter, which is not set.
    runWithin(center.configure(AutomationCenter::Configuration{
        .availabilityProbe = [](Automation) -> QCoro::Task<RuntimeAvailability> {
            RuntimeAvailability available;
            available.containerAvailable = true;
            co_return available;
        },
    }));
    runWithin(center.save(automationOf(QStringLiteral("files"), QStringLiteral("fs.file.added"), u"fs://" + inbox)));
    // Saving returns before the sources need be armed, so the test waits until the inbox is the
    // one folder being watched.
    ASSERT_TRUE(waitUntil([&] { return center.sources().watchedFolders() == QStringList{inbox}; }));
    // The watcher takes its first listing before the file lands.
    QThread::msleep(200);
    QFile dropped(inbox + u"/invoice.pdf");
    ASSERT_TRUE(dropped.open(QIODevice::WriteOnly));
    dropped.write("%PDF-1.4");
    dropped.close();

    QList<ExecutionRecord> runs;
    // The file has to be noticed, turned into an event, matched and recorded, all with real parts,
    // hence the longer limit.
    ASSERT_TRUE(waitUntil(
        [&] {
            runs = runWithin(center.engine()->runHistory(QStringLiteral("files"), 10));
            return !runs.isEmpty() && runs[0].finishedAt.has_value();
        },
        60000))
        << statuses.join(u'\n').toStdString();
    // The run is expected to fail, and with this error: it shows that the dropped file made it all
    // the way from the watcher to the dispatch.
    ASSERT_TRUE(runs[0].error.has_value());
    EXPECT_TRUE(runs[0].error->contains(AutomationCenter::kNotWired)) << runs[0].error->toStdString();
}

} // namespace
} // namespace quillmar::runtime::tests
