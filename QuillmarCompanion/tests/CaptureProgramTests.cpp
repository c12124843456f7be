// The real program with browser capture switched on: what it publishes for the capture handler
// in the app-group suite, its capture server reached by curl with the token of the test
// keyring, the capture filed into a new case of its session store, and the stop.

#include "CapturePost.h"
#include "CompanionProgram.h"

#include "QuillmarCore/Capture/CaptureIngress.h"
#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"

#include "models/Foundation/Paths.h"
#include "models/Sessions/WorkTask.h"
#include "models/Foundation/UserDefaults.h"

#include "PrivateKeyring.h"

#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTcpServer>

namespace quillmar::companion::tests {
namespace {

// Adds nothing to the base fixture; TEST_F needs a named class, and the test reads the token back
// from the keyring in its own process.
class CaptureProgram : public quillmar::tests::PrivateKeyringTest {};

// Three stages that must keep their order: the settings are written before the program starts, the
// posts are made while it runs, and the session store is opened here only after it has exited. A
// post answered 200 has its case id kept for the last stage.
TEST_F(CaptureProgram, withCaptureOnTheSuiteIsReadyAndAPostedCaptureIsFiledIntoANewCase)
{
    ProgramHome home;
    QTcpServer probe;
    // Port 0 lets the system pick a free port. The number is read before close(), since
    // serverPort() gives 0 once the server no longer listens, and the close frees the port for the
    // program to bind.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    {
        UserDefaults defaults(home.defaultsFile());
        defaults.setBool(QStringLiteral("companion.captureIngressEnabled"), true);
        // A free port first, so that parallel runs never meet on 8765.
        defaults.setInt(QStringLiteral("companion.captureIngressPort"), port);
        // Written out before the program starts, because another process sees these values only
        // through the file.
        defaults.sync();
    }
    const QString suitePath = home.path(QStringLiteral("data/")) + QString::fromUtf16(paths::kAppGroupIdentifier)
        + u"/defaults.ini";
    // Declared outside the program's scope because the checks after its exit compare the stores
    // and files with them.
    WorkSessionID filed;
    WorkSessionID reviewed;
    QByteArray token;
    {
        Program program(home);
        // The suite is read and the server posted to only after this line.
        ASSERT_TRUE(program.waitForLine(kReady, milliseconds(30000))) << program.errors().toStdString();
        {
            QSettings suite(suitePath, QSettings::IniFormat);
            EXPECT_EQ(suite.value(QStringLiteral("quillmar.captureReady")).toString(), QStringLiteral("true"));
            // Holds for an empty value and for an absent key alike, as toString() gives an empty
            // string for both.
            EXPECT_EQ(suite.value(QStringLiteral("quillmar.captureReason")).toString(), QString());
            // An empty JSON array: nothing has been captured in this new home yet.
            EXPECT_EQ(suite.value(QStringLiteral("companion.captureCases")).toByteArray(), "[]");
            EXPECT_EQ(suite.value(QStringLiteral("companion.captureIngressPort")).toInt(), port);
            EXPECT_FALSE(suite.contains(QStringLiteral("companion.captureIngressToken")));
        }
        // The suite must not carry the token, so it is fetched from the keyring; waitFor runs the
        // event loop until the read completes.
        const keychain::KeychainReadResult stored = QCoro::waitFor(keychain::readItem(
            networking::CompanionIdentityStore::service, CaptureIngress::kTokenAccount.toString()));
        ASSERT_TRUE(stored.status.isSuccess()) << stored.status.errorText.toStdString();
        token = stored.data;
        ASSERT_EQ(token.size(), 43);

        const QString url = QStringLiteral("http://127.0.0.1:%1/capture").arg(port);
        const auto [status, body] = postCapture(
            url, token,
            R"({"title":"Quarterly numbers","url":"https://example.org/q3","note":"for the report"})", home.root.path());
        // postCapture gives status 0 when curl brought no answer, so this also stops the test if
        // the server was not reached.
        ASSERT_EQ(status, 200) << body.toStdString() << program.errors().toStdString();
        const QJsonObject reply = QJsonDocument::fromJson(body).object();
        EXPECT_EQ(reply.value(QStringLiteral("ok")), true);
        const std::optional<WorkSessionID> id = WorkSessionID::fromString(reply.value(QStringLiteral("sessionID")).toString());
        // An id that does not parse ends the test here, before the optional is dereferenced.
        ASSERT_TRUE(id) << body.toStdString();
        filed = *id;
        EXPECT_EQ(postCapture(url, token.chopped(1) + "x", "{}", home.root.path()).first, 401);
        // A pull request is bound to the built-in catalogue's review job, with no catalog
        // endpoint set.
        const auto [prStatus, prBody] = postCapture(
            url, token, R"({"title":"Fix the parser","url":"https://github.com/acme/widget/pull/7"})", home.root.path());
        ASSERT_EQ(prStatus, 200) << prBody.toStdString() << program.errors().toStdString();
        const std::optional<WorkSessionID> prCase =
            WorkSessionID::fromString(QJsonDocument::fromJson(prBody).object().value(QStringLiteral("sessionID")).toString());
        ASSERT_TRUE(prCase) << prBody.toStdString();
        reviewed = *prCase;

        program.signal(SIGTERM);
        EXPECT_TRUE(program.waitForLine(kStopped, milliseconds(120000)));
        EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0) << program.errors().toStdString();
        // Looked at after the exit, so that output written during the stop counts too.
        EXPECT_FALSE(program.lines().join(u'\n').contains(QString::fromUtf8(token)));
        EXPECT_FALSE(program.errors().contains(QString::fromUtf8(token)));
    }
    // The stop does not turn capture off: the handler still reads ready.
    EXPECT_EQ(QSettings(suitePath, QSettings::IniFormat).value(QStringLiteral("quillmar.captureReady")).toString(),
              QStringLiteral("true"));
    // Searches the whole home, which was also the scratch folder of the posts: postCapture removes
    // its authorization file before returning, otherwise that file would be found here.
    EXPECT_TRUE(quillmar::tests::filesContaining(home.root.path(), token).isEmpty())
        << quillmar::tests::filesContaining(home.root.path(), token).join(u' ').toStdString();

    expectStoresReopen(home);
    const sessionstore::SessionStore store = quillmar::tests::runTask(
        sessionstore::SessionStore::open(home.dataFolder() + u"/sessions.sqlite", QUuid::createUuid()));
    const QList<WorkSession> sessions = quillmar::tests::runTask(store.allSessions());
    const QList<WorkTask> tasks = quillmar::tests::runTask(store.allTasks());
    store.close();
    QList<WorkSessionID> cases;
    for (const WorkSession& session : sessions)
        cases.append(session.id);
    // Exactly two cases for three posts: the one answered 401 must leave none behind.
    EXPECT_TRUE(cases.contains(filed) && cases.contains(reviewed) && cases.size() == 2);
    // One entry per case, since insert replaces an earlier value for the same key.
    QHash<WorkSessionID, std::optional<QString>> jobs;
    for (const WorkTask& task : tasks)
        jobs.insert(task.sessionID, task.jobID());
    EXPECT_EQ(jobs.value(filed), std::nullopt);
    // The two accepted posts differ in outcome by their page: the /q3 page gets no job, the
    // /pull/7 page gets pr-review.
    EXPECT_EQ(jobs.value(reviewed), std::optional<QString>(QStringLiteral("pr-review")));
}

} // namespace
} // namespace quillmar::companion::tests
