// A browser capture sent by a paired phone, filed end to end: the headless host (standing in
// for the capture ingress server, which this build does not have) holds a seeded case; the
// phone sends a capture naming it; after SIGTERM the reopened session store holds the case
// task's new intent with the page's two attachments, and the case inbox the page's HTML and
// its text. And a phone's media through the real program: a photo sent in chunks, then an
// automation event naming its transfer; the attachment spool holds the photo, the staging
// folder is empty, and the automation the event fires has a run in the reopened store.

#include "CompanionProgram.h"
#include "PairingLaunch.h"
#include "SeededWorkers.h"

#include "QuillmarCore/Automation/AutomationRunStore.h"
#include "QuillmarCore/SessionStore/SessionStore.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarNetworking/tests/support/OwnedWait.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "models/AutomationRules/Automation.h"
#include "models/Automation/ExecutionRecord.h"
#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "protocol/Messages/Payload.h"

#include "PrivateKeyring.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <functional>
#include <optional>

#include <unistd.h>

namespace quillmar::companion::tests {
namespace {
namespace captureprogram {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using quillmar::testing::PhonePairing;
using quillmar::testing::runOwned;
using quillmar::tests::runTask;

// The whole test stays within 60 s: each wait below is bounded.
constexpr milliseconds kSendWait{10'000};
constexpr milliseconds kFiledWait{20'000};

const QString kPage = u"<html><head><title>Notes</title></head><body><h1>Release 4.2</h1>"
                      u"<p>Faster &amp; smaller.</p><script>alert(1)</script></body></html>"_s;

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class CaptureEndToEnd : public quillmar::tests::PrivateKeyringTest {};

TEST_F(CaptureEndToEnd, aPhonesBrowserCaptureIsFiledIntoTheCaseItNamesWithThePageInTheCaseInbox)
{
    QElapsedTimer whole;
    whole.start();
    ProgramHome home;
    runOnce(home);
    const networking::CompanionIdentityStore::IdentityLoad identity = storedIdentity(home);

    // A case with one task that already says something.
    const WorkSessionID sessionID = WorkSessionID::random();
    WorkTaskID taskID;
    {
        const std::shared_ptr<sessions::SessionManager> manager = runTask(sessions::SessionManager::open(
            home.dataFolder() + u'/' + sessionstore::SessionStore::kFileName, identity.identity.machineID));
        manager->sessionOrCreate(sessionID, u"Release"_s, identity.identity.deviceID, std::nullopt, {},
                                 SystemClock::shared().now());
        const std::optional<WorkTask> task =
            manager->createTask(WorkTaskID::random(), sessionID, std::nullopt, u"Announce the release"_s,
                                u"Write the announcement"_s, {}, std::nullopt, WorkTaskStatus::draft, std::nullopt,
                                u"phone"_s, std::nullopt, SystemClock::shared().now());
        ASSERT_TRUE(task);
        taskID = task->id;
        ASSERT_EQ(runTask(manager->flushPending()), 0);
    }

    QProcessEnvironment environment = home.environment();
    environment.insert(u"QT_LOGGING_RULES"_s, u"com.quillmar.companion.capture-ingress.info=true"_s);
    const QString casesFile = home.path(u"cases.json"_s);
    PhonePairing phone(SystemClock::shared(), u"Pocket phone"_s);
    PairingRun running = launchWithPairingLink(std::make_unique<Program>(
        environment, QStringList{u"--capture-cases"_s, casesFile}, QStringLiteral(QUILLMAR_E2E_HOST)));
    ASSERT_TRUE(running.program && running.port != 0);
    ASSERT_TRUE(phone.connectTo(running.payload));
    ASSERT_TRUE(phone.pair(running.payload, false));

    BrowserCapture capture;
    capture.title = u"Release 4.2 notes"_s;
    capture.url = u"https://www.example.com/releases/4.2"_s;
    capture.note = u"Use these in the announcement"_s;
    capture.html = kPage;
    capture.sessionID = sessionID.description();
    runOwned(phone.peer().send(phone.sealer()->seal(Payload::BrowserCaptureMessageCase{._0 = capture}),
                               phone.sealer()->suite()),
             kSendWait);

    // Filed: the runtime says so once the page is staged, routed and announced.
    const QString filed = u"capture ingested into session "_s + sessionID.description();
    QString log;
    QElapsedTimer waited;
    waited.start();
    while (!log.contains(filed) && waited.elapsed() < kFiledWait.count()) {
        (void)phone.nextOpened();
        log += running.program->errors();
    }
    ASSERT_TRUE(log.contains(filed)) << log.toStdString();
    // The case list the runtime published after its broadcast names the seeded case.
    const QJsonArray cases = QJsonDocument::fromJson(readFile(casesFile)).array();
    EXPECT_TRUE(std::any_of(cases.cbegin(), cases.cend(), [&](const QJsonValue& one) {
        return one.toObject().value(u"id"_s).toString() == sessionID.description();
    })) << readFile(casesFile).constData();

    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(120s), 0) << running.program->errors().toStdString();

    const sessionstore::SessionStore store = runTask(sessionstore::SessionStore::open(
        home.dataFolder() + u'/' + sessionstore::SessionStore::kFileName, QUuid::createUuid()));
    const QList<WorkTask> tasks = runTask(store.sessionTasks(sessionID));
    store.close();
    ASSERT_EQ(tasks.size(), 1);
    const WorkTask& task = tasks.first();
    EXPECT_EQ(task.id, taskID);
    EXPECT_EQ(task.intent, u"Write the announcement\n\nUse these in the announcement\n\n"
                           u"Source: https://www.example.com/releases/4.2"_s);
    ASSERT_EQ(task.attachments.size(), 2);
    const QString inbox = home.path(u"data/Quillmar/Workspaces/"_s) + sessionID.description() + u"/inbox"_s;
    const QString page = task.attachments.at(0);
    const QString text = task.attachments.at(1);
    EXPECT_TRUE(page.startsWith(u"inbox/page-"_s) && page.endsWith(u".html"_s)) << page.toStdString();
    EXPECT_EQ(text, page.chopped(5) + u".md"_s);
    EXPECT_EQ(readFile(inbox + u'/' + page.section(u'/', -1)), kPage.toUtf8());
    const QString markdown = QString::fromUtf8(readFile(inbox + u'/' + text.section(u'/', -1)));
    EXPECT_TRUE(markdown.startsWith(u"# Release 4.2 notes\n\nSource: https://www.example.com/releases/4.2\n\n"_s))
        << markdown.toStdString();
    EXPECT_TRUE(markdown.contains(u"Faster & smaller."_s)) << markdown.toStdString();
    EXPECT_FALSE(markdown.contains(u"alert(1)"_s)) << markdown.toStdString();
    EXPECT_EQ(QDir(inbox).entryList(QDir::Files).size(), 2);
    EXPECT_LT(whole.elapsed(), 60'000);
}

// The first payload the phone opens that `wanted` takes, within `limit`.
std::optional<Payload> awaitOpened(PhonePairing& phone, const std::function<bool(const Payload&)>& wanted,
                                   milliseconds limit)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < limit.count()) {
        if (std::optional<Payload> opened = phone.nextOpened(); opened && wanted(*opened))
            return opened;
    }
    return std::nullopt;
}

TEST_F(CaptureEndToEnd, aPhonesPhotoSentInChunksReachesTheAutomationSpoolAndTheEngineThroughItsEvent)
{
    QElapsedTimer whole;
    whole.start();
    ProgramHome home;
    // An automation the phone's event fires only when its first attachment is the spooled photo.
    const QString storePath = home.path(u"data/Quillmar/Automation/automation.db"_s);
    QDir().mkpath(QFileInfo(storePath).absolutePath());
    {
        Automation automation;
        automation.id = u"field-photos"_s;
        automation.name = u"Field photos"_s;
        automation.trigger.eventType = u"capture.photo"_s;
        automation.conditions = {
            Condition::field(u"attachments[0].spoolPath"_s, Condition::Op::contains,
                             JSONValue(u"/Quillmar/Automation/spool/"_s)),
            Condition::field(u"attachments[0].bytes"_s, Condition::Op::eq, JSONValue(3.0 * 1024 * 1024)),
        };
        automation.action.jobID = u"photo-job"_s;
        automation.action.jobName = u"Field photos"_s;
        automation.action.recipe.id = u"claude"_s;
        automation.action.recipe.runtime = u"claude-code"_s;
        automation.action.promptTemplate = u"Describe the photo."_s;
        automation.runtime = RuntimePreference::mac();
        const automation::AutomationRunStore store = runTask(automation::AutomationRunStore::open(storePath));
        runTask(store.saveAutomation(automation));
        store.close();
    }

    // The program's temporary folder in the home, so that its staging folder can be looked at.
    QProcessEnvironment environment = home.environment();
    QDir().mkpath(home.path(u"tmp"_s));
    environment.insert(u"TMPDIR"_s, home.path(u"tmp"_s));
    environment.insert(u"QT_LOGGING_RULES"_s, u"com.quillmar.companion.runtime.info=true"_s);
    const QString staging = home.path(u"tmp/quillmar-"_s) + QString::number(::getuid()) + u"/QuillmarCapture/partials"_s;
    PhonePairing phone(SystemClock::shared(), u"Pocket phone"_s);
    PairingRun running = launchWithPairingLink(
        std::make_unique<Program>(environment, QStringList{u"--headless"_s, u"--pair"_s}));
    ASSERT_TRUE(running.program && running.port != 0);
    ASSERT_TRUE(phone.connectTo(running.payload));
    ASSERT_TRUE(phone.pair(running.payload, false));
    EXPECT_TRUE(QFileInfo(home.path(u"data/Quillmar/CaptureLibrary"_s)).isDir());
    // The engine is up once the phone is told of its automations; an event before that would
    // find none.
    const bool listed = awaitOpened(
                            phone,
                            [](const Payload& payload) {
                                const auto* list = payload.as<Payload::AutomationsCase>();
                                return list && std::any_of(list->_0.cbegin(), list->_0.cend(),
                                                           [](const Automation& one) { return one.id == u"field-photos"; });
                            },
                            kFiledWait)
                            .has_value();
    ASSERT_TRUE(listed) << running.program->errors().toStdString();

    const auto send = [&](Payload payload) {
        runOwned(phone.peer().send(phone.sealer()->seal(std::move(payload)), phone.sealer()->suite()), kSendWait);
    };
    // 3 MiB in twelve chunks, every byte its own so that a chunk out of place shows.
    const QUuid transfer = randomUuid();
    QByteArray photo(3 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype at = 0; at < photo.size(); ++at)
        photo[at] = static_cast<char>((at * 7 + at / 4096) & 0xff);
    send(Payload::CaptureMediaBeginMessageCase{
        ._0 = CaptureMediaBegin{transfer, u"field.jpg"_s, photo.size(), u"image/jpeg"_s, u"glasses"_s}});
    constexpr qsizetype kChunk = 256 * 1024;
    for (qsizetype at = 0; at < photo.size(); at += kChunk)
        send(Payload::CaptureMediaChunkCase{.transferID = transfer, .data = photo.mid(at, kChunk)});
    send(Payload::CaptureMediaEndCase{.transferID = transfer, .cancelled = false});

    AutomationEvent event;
    event.id = u"phone-photo-1"_s;
    event.source = u"phone://camera"_s;
    event.type = u"capture.photo"_s;
    event.time = SystemClock::shared().now();
    event.subject = u"A field photo"_s;
    event.data = JSONValue(JSONValue::Object{});
    event.attachments = {EventAttachment{u"field.jpg"_s, EventAttachment::kCaptureTransferScheme + uuidText(transfer),
                                         photo.size(), u"image/jpeg"_s}};
    send(Payload::AutomationEventMessageCase{._0 = event});

    // The run the event started is reported to the phone.
    const bool ran = awaitOpened(
                         phone,
                         [](const Payload& payload) {
                             const auto* update = payload.as<Payload::AutomationRunUpdateCase>();
                             return update && update->_0.automationID == u"field-photos";
                         },
                         kFiledWait)
                         .has_value();
    EXPECT_TRUE(ran) << running.program->errors().toStdString();

    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(120s), 0) << running.program->errors().toStdString();

    // The spool's copy is named after the staged file: "<prefix>-<transfer>-field.jpg".
    const QString spool = home.path(u"data/Quillmar/Automation/spool"_s);
    const QStringList spooled = QDir(spool).entryList({u"*-"_s + uuidText(transfer) + u"-field.jpg"_s}, QDir::Files);
    ASSERT_EQ(spooled.size(), 1);
    EXPECT_EQ(readFile(spool + u'/' + spooled.first()), photo);
    ASSERT_TRUE(QFileInfo(staging).isDir());
    EXPECT_TRUE(QDir(staging).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());

    const automation::AutomationRunStore store = runTask(automation::AutomationRunStore::open(storePath));
    const QList<ExecutionRecord> runs = runTask(store.recentRuns(u"field-photos"_s, 10));
    store.close();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs.first().eventID, u"phone-photo-1"_s);
    EXPECT_LT(whole.elapsed(), 90'000);
}

} // namespace captureprogram
} // namespace
} // namespace quillmar::companion::tests
