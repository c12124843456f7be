// A browser capture sent by a paired phone, filed end to end: the headless host (standing in
// for the capture ingress server, which this build does not have) holds a seeded case; the
// phone sends a capture naming it; after SIGTERM the reopened session store holds the case
// task's new intent with the page's two attachments, and the case inbox the page's HTML and
// its text.

#include "CompanionProgram.h"
#include "PairingLaunch.h"
#include "SeededWorkers.h"

#include "QuillmarCore/SessionStore/SessionStore.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarNetworking/tests/support/OwnedWait.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "models/Foundation/Clock.h"

#include "PrivateKeyring.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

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
    EXPECT_EQ(running.program->waitForExit(30s), 0) << running.program->errors().toStdString();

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

} // namespace captureprogram
} // namespace
} // namespace quillmar::companion::tests
