// Run under Xvfb and a private keyring by the mail and capture settings window test: the
// program's window mode driven as a user would. Ctrl+, opens Settings; the sign-in test of the
// Settings hub is pointed at the test's dovecot (its IMAP port). On the "Mail Account" card the
// address and the app password are typed, then the IMAP and SMTP hosts and the SMTP port under
// Advanced (opened on the guessed hosts), and "Test & Save" is pressed: without the test's
// authority the certificate fails in words, "Save anyway" reads "Saved, not yet working" and
// "Change…" shows the hosts saved; with SSL_CERT_FILE naming the authority "Test & Save"
// passes and the summary names the address. On the "Browser capture" card the switch is turned
// on and "Copy" pressed; a capture is posted with the copied token through curl, its
// Authorization header read from a 0600 file, and the case it was filed into is printed
// ("filed case: <id>"). Prints one "fact: yes|no" line per check; exits 0 when every check held.
//
//   quillmar_mail_capture_settings_probe <IMAP port> <authority PEM file> <address> <password> <SMTP port>

#include "QuillmarCompanion/StopSignals.h"
#include "QuillmarCompanion/tests/CapturePost.h"

#include "WindowProbe.h"
#include "WindowProbes.h"

#include "QuillmarCompanion/Runtime/Hub/SettingsSurface.h"
#include "QuillmarCompanion/Views/App/WindowHost.h"
#include "QuillmarCompanion/Views/Settings/BrowserCaptureCard.h"
#include "QuillmarCompanion/Views/Settings/MailAccountCard.h"
#include "QuillmarCompanion/Views/Settings/SettingsPanelView.h"
#include "QuillmarCompanion/Views/Shell/MainWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QSslCertificate>
#include <QTest>

using namespace quillmar;

namespace {
namespace QUILLMAR_UNITY_ID {

using e2e::report;
using e2e::waitFor;

struct Probe {
    quint16 imapPort = 0;
    QString authorityFile;
    QString address;
    QString password;
    QString smtpPort;
    bool all = true;

    void check(const char* fact, bool holds) { all = report(fact, holds) && all; }

    void drive(runtime::CompanionRuntime&, app::WindowHost& windows)
    {
        QWidget* settings = e2e::settingsOpened(windows, [this](const char* fact, bool holds) { check(fact, holds); });
        if (!settings)
            return;
        auto* panel = settings->findChild<settingsviews::SettingsPanelView*>();
        auto* hub = panel ? dynamic_cast<runtime::RuntimeSettingsHub*>(panel->hub()) : nullptr;
        check("settings hub reached", hub != nullptr);
        if (!hub)
            return;
        // The test's authority is trusted only once SSL_CERT_FILE names it, as OpenSSL has it.
        runtime::MailSignInOptions options;
        options.imapPort = imapPort;
        options.stepTimeout = std::chrono::seconds(20);
        check("test authority read", !QSslCertificate::fromPath(authorityFile).isEmpty());
        qunsetenv("SSL_CERT_FILE");
        qunsetenv("SSL_CERT_DIR");
        hub->setMailSignInOptions(options);
        settings->activateWindow();
        (void)QTest::qWaitForWindowActive(settings, 10000);
        mail(panel);
        capture(panel, *hub);
    }

    // Types `text` into `field` in place of what it holds.
    static bool type(QLineEdit* field, const QString& text)
    {
        if (!field || !field->isVisible())
            return false;
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
        return field->text() == text;
    }

    void mail(settingsviews::SettingsPanelView* panel)
    {
        settingsviews::MailAccountCard* card = panel->mailAccountCard();
        check("mail account card shown", card && card->isVisible());
        if (!card)
            return;
        e2e::scrollIntoView(card);
        check("no account saved yet", waitFor([&] { return card->emailField()->isVisible(); }, 60000)
                                           && !card->state().savedUser);
        check("address typed", type(card->emailField(), address));
        check("password typed", type(card->passwordField(), password));
        check("password field masked", card->passwordField()->echoMode() == QLineEdit::Password);
        // A domain of no known provider: Advanced opens on the guessed host.
        check("advanced opened", waitFor([&] { return card->state().advancedExpanded; }, 60000));
        check("IMAP host typed", type(card->findChild<QLineEdit*>(QStringLiteral("IMAP host")), QStringLiteral("localhost")));
        // The guessed SMTP host ("smtp." and the domain) is the test server's too.
        check("SMTP host typed", type(card->findChild<QLineEdit*>(QStringLiteral("SMTP host")), QStringLiteral("localhost")));
        check("SMTP port typed", type(card->findChild<QLineEdit*>(QStringLiteral("SMTP port")), smtpPort));
        auto* test = card->findChild<QAbstractButton*>(QStringLiteral("testAndSave"));
        check("test and save enabled", test && test->isVisible() && test->isEnabled());
        if (!test)
            return;
        untrusted(card, test);
        qputenv("SSL_CERT_FILE", authorityFile.toLocal8Bit());
        check("password typed again", type(card->passwordField(), password));
        QTest::mouseClick(test, Qt::LeftButton);
        check("test ended", waitFor([&] {
                  return !card->state().testing && (card->state().savedUser || card->state().errorText);
              }, 90000));
        check("no error line", !card->state().errorText);
        check("account saved", waitFor([&] { return card->state().savedUser == address; }, 60000));
        if (card->state().errorText)
            std::printf("error: %s\n", qPrintable(*card->state().errorText));
        auto* line = card->findChild<QLabel*>(QStringLiteral("summaryLine"));
        check("summary names the address",
              waitFor([&] { return line && line->isVisible() && line->text().contains(address); }, 60000));
        check("password field cleared", card->passwordField()->text().isEmpty());
        auto* seal = card->findChild<QWidget*>(QStringLiteral("workingSeal"));
        check("the working account wears the seal", seal && seal->isVisible() && line->text().startsWith(u"Watching INBOX"));
        auto* change = card->findChild<QAbstractButton*>(QStringLiteral("change"));
        // The save ends once the keyring has been read back, the focus put on Change… then.
        check("the focus is on Change after the save", waitFor([&] { return change && change->hasFocus(); }, 60000));
        e2e::screenshot(card->window(), "mail-working");
    }

    // Against the system's trust alone the test server's certificate fails in words, its
    // reason on request; saved anyway the account says it does not work yet, and Change…
    // shows the hosts saved.
    void untrusted(settingsviews::MailAccountCard* card, QAbstractButton* test)
    {
        test->setFocus();
        QTest::mouseClick(test, Qt::LeftButton);
        check("the untrusted test ended", waitFor([&] { return !card->state().testing && card->state().errorText; }, 90000));
        auto* error = card->findChild<QLabel*>(QStringLiteral("error"));
        const QString said = error ? error->text() : QString();
        std::printf("  untrusted: %s\n", qPrintable(said));
        check("the certificate is said in words",
              error && error->isVisible() && said.endsWith(u"The server's certificate isn't trusted by this computer."));
        check("the focus stays on Test & Save", test->hasFocus());
        auto* toggle = card->findChild<QAbstractButton*>(QStringLiteral("errorDetailsToggle"));
        auto* details = card->findChild<QLabel*>(QStringLiteral("errorDetails"));
        check("the details wait to be asked for", toggle && toggle->isVisible() && details && !details->isVisible());
        if (toggle)
            QTest::mouseClick(toggle, Qt::LeftButton);
        check("the details are shown on request", details && details->isVisible() && !details->text().isEmpty());
        if (details)
            std::printf("  details: %s\n", qPrintable(details->text()));
        e2e::screenshot(card->window(), "mail-untrusted");
        auto* anyway = card->findChild<QAbstractButton*>(QStringLiteral("saveAnyway"));
        check("save anyway offered", anyway && anyway->isVisible());
        if (!anyway)
            return;
        QTest::mouseClick(anyway, Qt::LeftButton);
        auto* line = card->findChild<QLabel*>(QStringLiteral("summaryLine"));
        check("saved anyway, it reads not yet working", waitFor([&] {
                  return card->state().savedUser == address && line && line->isVisible()
                         && line->text().startsWith(u"Saved, not yet working: ");
              }, 60000));
        auto* seal = card->findChild<QWidget*>(QStringLiteral("workingSeal"));
        check("no seal and no Watching INBOX", seal && !seal->isVisible() && !line->text().contains(u"Watching INBOX"));
        auto* change = card->findChild<QAbstractButton*>(QStringLiteral("change"));
        check("the focus is on Change after saving anyway", waitFor([&] { return change && change->hasFocus(); }, 60000));
        e2e::screenshot(card->window(), "mail-not-working");
        if (change)
            QTest::mouseClick(change, Qt::LeftButton);
        check("Change shows the hosts saved", waitFor([&] {
                  return card->emailField()->isVisible()
                         && card->findChild<QLineEdit*>(QStringLiteral("IMAP host"))->text() == u"localhost"
                         && card->findChild<QLineEdit*>(QStringLiteral("SMTP host"))->text() == u"localhost"
                         && card->findChild<QLineEdit*>(QStringLiteral("SMTP port"))->text() == smtpPort;
              }, 60000));
    }

    void capture(settingsviews::SettingsPanelView* panel, runtime::RuntimeSettingsHub& hub)
    {
        settingsviews::BrowserCaptureCard* card = panel->browserCaptureCard();
        check("browser capture card shown", card && card->isVisible());
        if (!card)
            return;
        e2e::scrollIntoView(card);
        auto* toggle = card->findChild<QAbstractButton*>(QStringLiteral("switch"));
        check("capture switch off", toggle && toggle->isVisible() && !toggle->isChecked());
        if (!toggle)
            return;
        QTest::mouseClick(toggle, Qt::LeftButton);
        check("capture on with a token and a port", waitFor([&] {
                  return card->captureEnabled() && card->token() && hub.captureIngressPort();
              }, 30000));
        const std::optional<quint16> port = hub.captureIngressPort();
        auto* endpoint = card->findChild<QLabel*>(QStringLiteral("endpoint"));
        const QString shown = endpoint ? endpoint->text() : QString();
        check("endpoint shows the bound port",
              port && shown == QStringLiteral("http://127.0.0.1:%1").arg(*port));
        auto* token = card->findChild<QLabel*>(QStringLiteral("token"));
        check("token hidden", token && card->token() && !token->text().contains(*card->token()));
        auto* copy = card->findChild<QAbstractButton*>(QStringLiteral("copy"));
        check("copy enabled", copy && copy->isVisible() && copy->isEnabled());
        if (!copy || !port)
            return;
        QApplication::clipboard()->clear();
        QTest::mouseClick(copy, Qt::LeftButton);
        QString copied;
        check("token copied", waitFor([&] {
                  copied = QApplication::clipboard()->text();
                  return card->copied() && !copied.isEmpty();
              }, 60000) && card->token() && copied == *card->token());
        // The header file in the home, as a user's would be.
        const auto [status, body] = companion::tests::postCapture(
            shown + u"/capture", copied.toUtf8(),
            R"({"title":"Quarterly numbers","url":"https://example.org/q3","note":"for the report"})", QDir::homePath());
        check("capture accepted", status == 200);
        const QJsonObject reply = QJsonDocument::fromJson(body).object();
        const QString filed = reply.value(QStringLiteral("sessionID")).toString();
        check("capture filed into a case", reply.value(QStringLiteral("ok")).toBool() && !filed.isEmpty());
        std::printf("filed case: %s\n", qPrintable(filed));
        std::fflush(stdout);
    }
};

} // namespace QUILLMAR_UNITY_ID
} // namespace

int quillmar::e2e::mailCaptureSettingsWindowProbeMain(int argc, char** argv)
{
    using QUILLMAR_UNITY_ID::Probe;
    return e2e::probeMain<Probe>(
        argc, argv, 5,
        "usage: quillmar_mail_capture_settings_probe <IMAP port> <authority PEM file> <address> <password> <SMTP port>\n",
        [](const QStringList& given) {
            return Probe{static_cast<quint16>(given[0].toUInt()), given[1], given[2], given[3], given[4]};
        });
}
