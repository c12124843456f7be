// The real program with browser capture switched on: what it publishes for the capture handler
// in the app-group suite, its capture server reached by curl with the token of the test
// keyring, the capture filed into a new case of its session store, and the stop.

#include "CompanionProgram.h"

#include "QuillmarCore/Capture/CaptureIngress.h"
#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"

#include "models/Foundation/Paths.h"
#include "models/Foundation/UserDefaults.h"

#include "PrivateKeyring.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTcpServer>

namespace quillmar::companion::tests {
namespace {

// One POST through curl, its Authorization header read from a file so that the token is on
// no command line; the status and body.
std::pair<int, QByteArray> postCapture(quint16 port, const QString& path, const QByteArray& token,
                                       const QByteArray& body, const QString& scratch)
{
    QFile header(scratch + u"/authorization");
    EXPECT_TRUE(header.open(QIODevice::WriteOnly | QIODevice::Truncate));
    header.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    header.write("Authorization: Bearer " + token + '\n');
    header.close();
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("--silent"), QStringLiteral("--noproxy"), QStringLiteral("*"), QStringLiteral("--max-time"),
                QStringLiteral("20"), QStringLiteral("--output"), QStringLiteral("-"), QStringLiteral("--write-out"),
                QStringLiteral("\n%{http_code}"), QStringLiteral("--header"), u'@' + header.fileName(),
                QStringLiteral("--header"), QStringLiteral("Content-Type: application/json"),
                QStringLiteral("--data-binary"), QStringLiteral("@-"),
                QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)});
    EXPECT_TRUE(curl.waitForStarted(5000));
    curl.write(body);
    curl.closeWriteChannel();
    EXPECT_TRUE(curl.waitForFinished(25000));
    QFile::remove(header.fileName());
    const QByteArray out = curl.readAllStandardOutput();
    const qsizetype last = out.lastIndexOf('\n');
    if (last < 0)
        return {0, {}};
    return {out.sliced(last + 1).toInt(), out.first(last)};
}

class CaptureProgram : public quillmar::tests::PrivateKeyringTest {};

TEST_F(CaptureProgram, withCaptureOnTheSuiteIsReadyAndAPostedCaptureIsFiledIntoANewCase)
{
    ProgramHome home;
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    {
        UserDefaults defaults(home.defaultsFile());
        defaults.setBool(QStringLiteral("companion.captureIngressEnabled"), true);
        // A free port first, so that parallel runs never meet on 8765.
        defaults.setInt(QStringLiteral("companion.captureIngressPort"), port);
        defaults.sync();
    }
    const QString suitePath = home.path(QStringLiteral("data/")) + QString::fromUtf16(paths::kAppGroupIdentifier)
        + u"/defaults.ini";
    WorkSessionID filed;
    QByteArray token;
    {
        Program program(home);
        ASSERT_TRUE(program.waitForLine(kReady, milliseconds(30000))) << program.errors().toStdString();
        {
            QSettings suite(suitePath, QSettings::IniFormat);
            EXPECT_EQ(suite.value(QStringLiteral("quillmar.captureReady")).toString(), QStringLiteral("true"));
            EXPECT_EQ(suite.value(QStringLiteral("quillmar.captureReason")).toString(), QString());
            EXPECT_EQ(suite.value(QStringLiteral("companion.captureCases")).toByteArray(), "[]");
            EXPECT_EQ(suite.value(QStringLiteral("companion.captureIngressPort")).toInt(), port);
            EXPECT_FALSE(suite.contains(QStringLiteral("companion.captureIngressToken")));
        }
        const keychain::KeychainReadResult stored = QCoro::waitFor(keychain::readItem(
            networking::CompanionIdentityStore::service, CaptureIngress::kTokenAccount.toString()));
        ASSERT_TRUE(stored.status.isSuccess()) << stored.status.errorText.toStdString();
        token = stored.data;
        ASSERT_EQ(token.size(), 43);

        const auto [status, body] = postCapture(
            port, QStringLiteral("/capture"), token,
            R"({"title":"Quarterly numbers","url":"https://example.org/q3","note":"for the report"})", home.root.path());
        ASSERT_EQ(status, 200) << body.toStdString() << program.errors().toStdString();
        const QJsonObject reply = QJsonDocument::fromJson(body).object();
        EXPECT_EQ(reply.value(QStringLiteral("ok")), true);
        const std::optional<WorkSessionID> id = WorkSessionID::fromString(reply.value(QStringLiteral("sessionID")).toString());
        ASSERT_TRUE(id) << body.toStdString();
        filed = *id;
        EXPECT_EQ(postCapture(port, QStringLiteral("/capture"), token.chopped(1) + "x", "{}", home.root.path()).first, 401);

        program.signal(SIGTERM);
        EXPECT_TRUE(program.waitForLine(kStopped, milliseconds(10000)));
        EXPECT_EQ(program.waitForExit(milliseconds(10000)), 0) << program.errors().toStdString();
        EXPECT_FALSE(program.lines().join(u'\n').contains(QString::fromUtf8(token)));
        EXPECT_FALSE(program.errors().contains(QString::fromUtf8(token)));
    }
    // The stop does not turn capture off: the handler still reads ready.
    EXPECT_EQ(QSettings(suitePath, QSettings::IniFormat).value(QStringLiteral("quillmar.captureReady")).toString(),
              QStringLiteral("true"));
    EXPECT_TRUE(quillmar::tests::filesContaining(home.root.path(), token).isEmpty())
        << quillmar::tests::filesContaining(home.root.path(), token).join(u' ').toStdString();

    expectStoresReopen(home);
    const sessionstore::SessionStore store = quillmar::tests::runTask(
        sessionstore::SessionStore::open(home.dataFolder() + u"/sessions.sqlite", QUuid::createUuid()));
    const QList<WorkSession> sessions = quillmar::tests::runTask(store.allSessions());
    store.close();
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_EQ(sessions.first().id, filed);
}

} // namespace
} // namespace quillmar::companion::tests
