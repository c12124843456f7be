// A page captured in the browser, end to end: the real companion runs headless with browser
// capture on and a seeded case; QuillmarCapture, started as a browser starts it in the same
// home, finds the companion ready and the case in its list, and queues a capture naming the
// case; the companion's capture inbox files it. After SIGTERM the reopened session store holds
// the case task's new intent with the page's two attachments, the case inbox the page's HTML
// and its text, and the suite still says ready.

#include "CaptureHostRun.h"
#include "CompanionProgram.h"
#include "SeededWorkers.h"

#include "QuillmarCore/SessionStore/SessionStore.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/Paths.h"
#include "models/Foundation/UserDefaults.h"

#include "PrivateKeyring.h"

#include <QDir>
#include <QJsonArray>
#include <QSettings>

#include <algorithm>

namespace quillmar::capturehost::tests {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using companion::tests::Program;
using companion::tests::ProgramHome;
using quillmar::tests::runTask;

// Each wait below is bounded.
constexpr std::chrono::milliseconds kStartWait{30'000};
constexpr std::chrono::milliseconds kListedWait{20'000};
constexpr std::chrono::milliseconds kFiledWait{30'000};

const QString kPage = u"<html><head><title>Notes</title></head><body><h1>Release 4.2</h1>"
                      u"<p>Faster &amp; smaller.</p><script>alert(1)</script></body></html>"_s;

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool listsCase(const QJsonObject& reply, const WorkSessionID& id)
{
    const QJsonArray cases = reply.value(u"cases"_s).toArray();
    return std::any_of(cases.cbegin(), cases.cend(), [&](const QJsonValue& one) {
        return one.toObject() == QJsonObject{{u"id"_s, id.description()}, {u"name"_s, u"Release"_s}};
    });
}

class BrowserCaptureHandlerEndToEnd : public quillmar::tests::PrivateKeyringTest {};

TEST_F(BrowserCaptureHandlerEndToEnd, aPageCapturedThroughTheHandlerIsFiledIntoTheCaseItNames)
{
    ProgramHome home;
    companion::tests::runOnce(home);
    const networking::CompanionIdentityStore::IdentityLoad identity = companion::tests::storedIdentity(home);

    const WorkSessionID sessionID = WorkSessionID::random();
    {
        const std::shared_ptr<sessions::SessionManager> manager = runTask(sessions::SessionManager::open(
            home.dataFolder() + u'/' + sessionstore::SessionStore::kFileName, identity.identity.machineID));
        manager->sessionOrCreate(sessionID, u"Release"_s, identity.identity.deviceID, std::nullopt, {},
                                 SystemClock::shared().now());
        ASSERT_EQ(runTask(manager->flushPending()), 0);
    }
    {
        UserDefaults defaults(home.defaultsFile());
        defaults.setBool(u"companion.captureIngressEnabled"_s, true);
        defaults.sync();
    }
    const QString container = home.path(u"data/"_s) + QString::fromUtf16(paths::kAppGroupIdentifier);
    const QProcessEnvironment environment = home.environment();

    QProcessEnvironment programEnvironment = environment;
    programEnvironment.insert(u"QT_LOGGING_RULES"_s, u"com.quillmar.core.safari-capture-inbox.info=true"_s);
    Program program(programEnvironment, {u"--headless"_s});
    ASSERT_TRUE(program.waitForLine(companion::tests::kReady, kStartWait)) << program.errors().toStdString();

    // The handler, as the browser starts it for each of the extension's requests: ready, and
    // the seeded case in its list once the companion has published it.
    HostRun asked;
    QElapsedTimer listed;
    listed.start();
    do {
        asked = runHost({frame(R"({"probe":true})") + frame(R"({"cases":true})")}, InputEnd::closed, environment);
        ASSERT_EQ(asked.replies.size(), 2) << asked.errors.toStdString();
    } while (!listsCase(asked.replies.at(1), sessionID) && listed.elapsed() < kListedWait.count()
             && (QThread::msleep(200), true));
    EXPECT_EQ(asked.replies.at(0), (QJsonObject{{u"ok"_s, true}, {u"transport"_s, u"app-group"_s}}));
    ASSERT_TRUE(listsCase(asked.replies.at(1), sessionID)) << QJsonDocument(asked.replies.at(1)).toJson().toStdString();

    const QJsonObject capture{
        {u"title"_s, u"Release 4.2 notes"_s},
        {u"url"_s, u"https://www.example.com/releases/4.2"_s},
        {u"note"_s, u"Use these in the announcement"_s},
        {u"html"_s, kPage},
        {u"sessionID"_s, sessionID.description()},
    };
    const HostRun sent = runHost({frame(QJsonDocument(capture).toJson(QJsonDocument::Compact))}, InputEnd::closed,
                                 environment);
    EXPECT_EQ(sent.exitCode, 0);
    ASSERT_EQ(sent.replies, (QList<QJsonObject>{{{u"ok"_s, true}, {u"queued"_s, true}}})) << sent.errors.toStdString();

    // The inbox claims the drop file and hands it to the runtime, which files it.
    static const QRegularExpression kAccepted(u"safari capture [0-9A-F-]{36}\\.json accepted: session "_s
                                              + sessionID.description());
    QString log;
    QElapsedTimer waited;
    waited.start();
    while (!kAccepted.match(log).hasMatch() && waited.elapsed() < kFiledWait.count()) {
        (void)program.waitForLine(companion::tests::kStopped, 200ms);
        log += program.errors();
    }
    ASSERT_TRUE(kAccepted.match(log).hasMatch()) << log.toStdString();

    program.signal(SIGTERM);
    EXPECT_TRUE(program.waitForLine(companion::tests::kStopped, 30s));
    EXPECT_EQ(program.waitForExit(30s), 0) << program.errors().toStdString();

    // Capture stays on across the stop: the suite still says ready, and the drop folder is empty.
    EXPECT_EQ(QSettings(container + u"/defaults.ini"_s, QSettings::IniFormat).value(u"quillmar.captureReady"_s),
              u"true"_s);
    EXPECT_EQ(runHost({frame(R"({"probe":true})")}, InputEnd::closed, environment).replies,
              (QList<QJsonObject>{{{u"ok"_s, true}, {u"transport"_s, u"app-group"_s}}}));
    EXPECT_EQ(QDir(container + u"/Captures/incoming"_s)
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{});

    companion::tests::expectStoresReopen(home);
    const sessionstore::SessionStore store = runTask(sessionstore::SessionStore::open(
        home.dataFolder() + u'/' + sessionstore::SessionStore::kFileName, QUuid::createUuid()));
    const QList<WorkSession> sessions = runTask(store.allSessions());
    const QList<WorkTask> tasks = runTask(store.sessionTasks(sessionID));
    store.close();
    EXPECT_EQ(sessions.size(), 1) << "filed into the seeded case, no new one";
    ASSERT_EQ(tasks.size(), 1);
    const WorkTask& task = tasks.first();
    const QString intent = task.intent.value_or(QString());
    EXPECT_TRUE(intent.endsWith(u"Use these in the announcement\n\nSource: https://www.example.com/releases/4.2"_s))
        << intent.toStdString();
    // Staged as "page-<seconds>.html" and ".md", attached in that order.
    const QString inbox = home.path(u"data/Quillmar/Workspaces/"_s) + sessionID.description() + u"/inbox"_s;
    const QStringList staged = QDir(inbox).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(staged.size(), 2) << staged.join(u' ').toStdString();
    EXPECT_EQ(task.attachments, (QStringList{u"inbox/"_s + staged.at(0), u"inbox/"_s + staged.at(1)}));
    EXPECT_TRUE(staged.at(0).startsWith(u"page-"_s) && staged.at(0).endsWith(u".html"_s)) << staged.at(0).toStdString();
    EXPECT_EQ(staged.at(1), staged.at(0).chopped(5) + u".md"_s);
    EXPECT_EQ(readFile(inbox + u'/' + staged.at(0)), kPage.toUtf8());
    const QString text = QString::fromUtf8(readFile(inbox + u'/' + staged.at(1)));
    EXPECT_TRUE(text.startsWith(u"# Release 4.2 notes\n\nSource: https://www.example.com/releases/4.2\n\n"_s))
        << text.toStdString();
    EXPECT_TRUE(text.contains(u"Faster & smaller."_s) && !text.contains(u"alert(1)"_s)) << text.toStdString();
}

} // namespace
} // namespace quillmar::capturehost::tests
