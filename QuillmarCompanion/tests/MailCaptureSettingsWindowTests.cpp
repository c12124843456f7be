// The mail account and browser capture cards in the real window, under Xvfb (xvfb-run) and the
// private keyring of scripts/with-keyring, on a private home, with Debian's dovecot on loopback
// (IMAP on implicit TLS, submission behind STARTTLS, a certificate of the test's own authority)
// and an automation that runs when an email arrives, so an e-mail watcher watches INBOX. The
// program runs twice on the same data folder. First: the address and a password dovecot
// refuses typed; against the system's trust alone the certificate fails in words with its
// reason on request; saved anyway, the card says the watcher's refusal with no seal, on its
// panel and on one built anew, where Change… shows the hosts saved; browser capture switched
// on, its token copied and a capture posted with it is filed into a new case of the session
// store. Then after a restart: the card says the refusal again; with the right password and
// SSL_CERT_FILE naming the authority Test & Save signs in to both, and the seal and "Watching
// INBOX" come only once the watcher signed in, and with the automation switched off the card says
// what would watch the inbox; the keyring holds the account, and the stores
// reopen after the stop. Neither password nor the token is in the probe's output. Skipped,
// saying why, without xvfb-run or curl.

#include "WindowProbeRun.h"

#include "QuillmarCompanion/Runtime/Support/AgentEnvironment.h"

#include "QuillmarCore/Capture/CaptureIngress.h"
#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"

#include "models/Foundation/UserDefaults.h"

#include "LoopbackDovecot.h"
#include "PrivateKeyring.h"
#include "ScriptedSmtpPeer.h"
#include "TestCertificates.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTcpServer>

namespace quillmar::companion::tests {
namespace {

using namespace std::chrono_literals;

TEST(MailCaptureSettingsWindow, TheCardSaysWhatTheWatcherSignedInToAcrossANewPanelAndARestart)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps installs it)";
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty())
        GTEST_SKIP() << "curl is not installed (scripts/install-deps installs it)";
    ASSERT_TRUE(qEnvironmentVariableIsSet("QUILLMAR_KEYRING_DIR")) << "run under scripts/with-keyring";
    const QString address = QStringLiteral("ada@localhost");
    const QString password = QStringLiteral("app pass word 5e1d");

    quillmar::tests::TestCertificates certificates;
    ASSERT_TRUE(certificates.make()) << "the test certificates could not be made";
    // Dovecot's submission relays to a sink that takes anything; a sign-in test sends nothing.
    smtp::testing::ScriptedSmtpPeer sink(certificates.localhost, certificates.localhostKey,
                                         smtp::testing::ScriptedSmtpPeer::Security::plainOnly);
    sink.requireSignIn = false;
    ASSERT_TRUE(sink.start());
    imap::testing::LoopbackDovecot dovecot(certificates.localhost.toPem(), certificates.localhostKey.toPem(), address,
                                           password, 10s, sink.port());
    ASSERT_TRUE(dovecot.started()) << dovecot.problem().toStdString();

    ProgramHome home;
    const QString authority = home.path(QStringLiteral("authority.pem"));
    {
        QFile pem(authority);
        ASSERT_TRUE(pem.open(QIODevice::WriteOnly));
        pem.write(certificates.authority.toPem());
    }
    {
        // A free port for the capture server, so that parallel runs never meet on 8765.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        UserDefaults defaults(home.defaultsFile());
        defaults.setInt(QStringLiteral("companion.captureIngressPort"), probe.serverPort());
        defaults.sync();
    }

    // One run of the program on `home`, its output kept; each fact must hold in it.
    const auto run = [&](const QString& phase, std::initializer_list<const char*> facts) {
        Program probe(windowProbeEnvironment(home),
                      xvfbProbeArguments(QStringLiteral(QUILLMAR_MAIL_CAPTURE_SETTINGS_PROBE),
                                         {QString::number(dovecot.port()), authority, address, password,
                                          QString::number(dovecot.submissionPort()), phase}),
                      xvfb, true);
        // The sink answers from this process's event loop while the program runs.
        int code = -1;
        QElapsedTimer waited;
        waited.start();
        while ((code = probe.waitForExit(milliseconds(20))) == -1 && waited.elapsed() < 150000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 30);
        const QString output = probe.lines().join(u'\n');
        for (const char* fact : facts)
            EXPECT_TRUE(output.contains(QLatin1StringView(fact) + u": yes")) << phase.toStdString() << ": " << fact << "\n"
                                                                             << output.toStdString();
        EXPECT_EQ(code, 0) << output.toStdString() << probe.errors().toStdString();
        EXPECT_FALSE(output.contains(password) || probe.errors().contains(password)) << "the password is in the output";
        return output;
    };
    const QString output =
        run(QStringLiteral("first"),
            {"automation centre reached", "a watcher watches INBOX", "settings hub reached", "mail account card shown",
             "no account saved yet", "password field masked", "advanced opened", "the untrusted test ended",
             "the certificate is said in words", "the focus stays on Test & Save", "the details wait to be asked for",
             "the details are shown on request", "saved anyway, it says the watcher's refusal",
             "no seal and no Watching INBOX", "the focus is on Change after saving anyway", "the settings window is gone",
             "settings opened anew", "a new settings hub reached", "a new panel says the watcher's refusal",
             "a new panel shows no seal", "Change shows the hosts saved", "capture on with a token and a port",
             "endpoint shows the bound port", "token hidden", "token copied", "capture accepted",
             "capture filed into a case"});
    {
        // Saved anyway: the password dovecot refuses is the one stored.
        const QMap<QString, QString> stored = quillmar::tests::runTask(runtime::storedMailEnvironment());
        EXPECT_EQ(stored.value(QStringLiteral("IMAP_USER")), address);
        EXPECT_NE(stored.value(QStringLiteral("IMAP_PASSWORD")), password);
    }
    const QString restarted =
        run(QStringLiteral("restart"),
            {"automation centre reached", "a watcher watches INBOX", "mail account card shown after the restart",
             "after the restart it says the watcher's refusal", "after the restart no seal",
             "the form opened over the account", "password typed again", "test ended", "no error line",
             "the working account wears the seal", "no seal before the watcher signed in", "summary names the address",
             "password field cleared", "the focus is on Change after the save",
             "with no watcher it says what would watch the inbox"});
    EXPECT_EQ(sink.messages().size(), 0) << "a sign-in test sends nothing";

    // The account in the keyring, the password only there.
    const QMap<QString, QString> stored = quillmar::tests::runTask(runtime::storedMailEnvironment());
    EXPECT_EQ(stored.value(QStringLiteral("IMAP_HOST")), QStringLiteral("localhost"));
    EXPECT_EQ(stored.value(QStringLiteral("IMAP_USER")), address);
    EXPECT_EQ(stored.value(QStringLiteral("IMAP_PASSWORD")), password);
    EXPECT_EQ(stored.value(QStringLiteral("SMTP_PORT")), QString::number(dovecot.submissionPort()));
    // "localhost" is the SMTP host the IMAP host derives: no override.
    EXPECT_FALSE(stored.contains(QStringLiteral("SMTP_HOST")));
    const keychain::KeychainReadResult token = quillmar::tests::runTask(keychain::readItem(
        networking::CompanionIdentityStore::service, CaptureIngress::kTokenAccount.toString()));
    ASSERT_TRUE(token.status.isSuccess()) << token.status.errorText.toStdString();
    EXPECT_FALSE(output.contains(QString::fromUtf8(token.data)) || restarted.contains(QString::fromUtf8(token.data)))
        << "the token is in the output";
    EXPECT_TRUE(quillmar::tests::filesContaining(home.root.path(), token.data).isEmpty())
        << quillmar::tests::filesContaining(home.root.path(), token.data).join(u' ').toStdString();
    EXPECT_TRUE(quillmar::tests::filesContaining(home.root.path(), password.toUtf8()).isEmpty())
        << quillmar::tests::filesContaining(home.root.path(), password.toUtf8()).join(u' ').toStdString();

    const QRegularExpression filedLine(QStringLiteral("^filed case: (.+)$"), QRegularExpression::MultilineOption);
    const std::optional<WorkSessionID> filed = WorkSessionID::fromString(filedLine.match(output).captured(1));
    ASSERT_TRUE(filed) << output.toStdString();
    expectStoresReopen(home);
    const sessionstore::SessionStore store = quillmar::tests::runTask(
        sessionstore::SessionStore::open(home.dataFolder() + u"/sessions.sqlite", QUuid::createUuid()));
    const QList<WorkSession> sessions = quillmar::tests::runTask(store.allSessions());
    store.close();
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_EQ(sessions.first().id, *filed);
}

} // namespace
} // namespace quillmar::companion::tests
