// Run under Xvfb and a private keyring by the mail and capture settings window test: the
// program's window mode driven as a user would, twice on one data folder. Ctrl+, opens
// Settings; the sign-in test of the Settings hub and the e-mail watchers are pointed at the
// test's dovecot (its IMAP port; the watchers also trust its authority).
//
// "first": an automation that runs when an email arrives is saved, so a watcher watches INBOX.
// On the "Mail Account" card the address and a password dovecot refuses are typed, then the
// IMAP and SMTP hosts and the SMTP port under Advanced (opened on the guessed hosts), and
// "Test & Save" is pressed: without the test's authority the certificate fails in words, and
// "Save anyway" stores the account. The watcher then signs in with it and is refused: the card
// says so in the watcher's words, with no seal, and again on a Settings panel built anew, where
// "Change…" shows the hosts saved. On the "Browser capture" card the switch is turned on and
// "Copy" pressed; a capture is posted with the copied token through curl, its Authorization
// header read from a 0600 file, and the case it was filed into is printed ("filed case: <id>").
//
// "restart": the program started again on the same data folder: the card says the watcher's
// refusal, with no seal. "Change…", the right password and SSL_CERT_FILE naming the authority:
// "Test & Save" passes, and the seal and "Watching INBOX" come only once the watcher signed in.
// The automation then switched off, the card says what would watch the inbox nothing watches.
//
// Prints one "fact: yes|no" line per check; exits 0 when every check held.
//
//   quillmar_mail_capture_settings_probe <IMAP port> <authority PEM file> <address> <password> <SMTP port> first|restart

#include "QuillmarCompanion/StopSignals.h"
#include "QuillmarCompanion/tests/CapturePost.h"

#include "WindowProbe.h"
#include "WindowProbes.h"

#include "QuillmarCompanion/Runtime/Automation/AutomationService.h"
#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Hub/SettingsSurface.h"
#include "QuillmarCompanion/Views/App/WindowHost.h"
#include "QuillmarCompanion/Views/Settings/BrowserCaptureCard.h"
#include "QuillmarCompanion/Views/Settings/MailAccountCard.h"
#include "QuillmarCompanion/Views/Settings/SettingsPanelView.h"
#include "QuillmarCompanion/Views/Shell/MainWindow.h"

#include "models/AutomationRules/Automation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSslCertificate>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace quillmar;

namespace {
namespace QUILLMAR_UNITY_ID {

using e2e::report;
using e2e::waitFor;

// A password dovecot refuses.
const QString kRefusedPassword = QStringLiteral("not the app password");

struct Probe {
    quint16 imapPort = 0;
    QString authorityFile;
    QString address;
    QString password;
    QString smtpPort;
    bool restart = false;
    bool all = true;
    runtime::AutomationCenter* center = nullptr;

    void check(const char* fact, bool holds) { all = report(fact, holds) && all; }

    void drive(runtime::CompanionRuntime& runtime, app::WindowHost& windows)
    {
        center = runtime.automation().center();
        // The centre opens its store and engine in the start-up's background.
        check("automation centre reached", center && waitFor([&] { return center->engine() != nullptr; }, 60000));
        if (!center || !center->engine())
            return;
        // The watchers sign in to the test's dovecot, trusting its authority; they start over.
        const QList<QSslCertificate> authority = QSslCertificate::fromPath(authorityFile);
        check("test authority read", !authority.isEmpty());
        automationsources::EmailConnection connection;
        connection.port = imapPort;
        connection.authorities = authority;
        connection.commandTimeout = std::chrono::seconds(20);
        center->sources().setEmailConnection(connection);
        if (!restart) {
            Automation onMail;
            onMail.id = QStringLiteral("on-mail");
            onMail.name = QStringLiteral("On mail");
            onMail.enabled = true;
            onMail.trigger = Trigger(QStringLiteral("email.received"), QStringLiteral("email://INBOX"), std::nullopt);
            onMail.runtime = RuntimePreference::container();
            onMail.concurrency = Concurrency::parallel(1);
            QCoro::waitFor(center->save(onMail));
        }
        check("a watcher watches INBOX", waitFor([&] {
                  const QList<runtime::AutomationSourceCoordinator::MailboxWatch> watches = center->sources().mailWatches();
                  return watches.size() == 1 && watches.first().mailbox == u"INBOX";
              }, 60000));

        QWidget* settings = e2e::settingsOpened(windows, [this](const char* fact, bool holds) { check(fact, holds); });
        if (!settings)
            return;
        auto* panel = settings->findChild<settingsviews::SettingsPanelView*>();
        auto* hub = panel ? dynamic_cast<runtime::RuntimeSettingsHub*>(panel->hub()) : nullptr;
        check("settings hub reached", hub != nullptr);
        if (!hub)
            return;
        // The test's authority is trusted by the sign-in test only once SSL_CERT_FILE names it,
        // as OpenSSL has it.
        qunsetenv("SSL_CERT_FILE");
        qunsetenv("SSL_CERT_DIR");
        hub->setMailSignInOptions(signInOptions());
        settings->activateWindow();
        (void)QTest::qWaitForWindowActive(settings, 10000);
        if (restart) {
            afterRestart(panel);
            return;
        }
        mail(panel);
        panel = anewPanel(windows, settings);
        if (!panel)
            return;
        refusedOnANewPanel(panel);
        capture(panel, *dynamic_cast<runtime::RuntimeSettingsHub*>(panel->hub()));
    }

    [[nodiscard]] runtime::MailSignInOptions signInOptions() const
    {
        runtime::MailSignInOptions options;
        options.imapPort = imapPort;
        options.stepTimeout = std::chrono::seconds(20);
        return options;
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

    [[nodiscard]] bool watcherWatches() const
    {
        for (const runtime::AutomationSourceCoordinator::MailboxWatch& watch : center->sources().mailWatches()) {
            if (watch.signIn.state == automationsources::EmailSignIn::State::watching && watch.signIn.user == address)
                return true;
        }
        return false;
    }

    // The summary says the watcher's refusal of the password, in its words, with no seal.
    void saysTheRefusal(settingsviews::MailAccountCard* card, const char* fact, const char* noSeal)
    {
        auto* line = card->findChild<QLabel*>(QStringLiteral("summaryLine"));
        const bool said = waitFor([&] {
            return card->state().savedUser == address && line && line->isVisible()
                   && line->text().startsWith(u"Not watching INBOX: Couldn't sign in to localhost")
                   && line->text().contains(u"AUTHENTICATIONFAILED");
        }, 60000);
        check(fact, said);
        std::printf("  summary: %s\n", line ? qPrintable(line->text()) : "(none)");
        // Scrolled to once the summary has its height, for the screenshot that follows.
        e2e::scrollIntoView(card);
        auto* seal = card->findChild<QWidget*>(QStringLiteral("workingSeal"));
        auto* warning = card->findChild<QWidget*>(QStringLiteral("notWorkingMark"));
        check(noSeal, seal && !seal->isVisible() && warning && warning->isVisible() && line
                          && !line->text().contains(u"Watching INBOX"));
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
        check("password typed", type(card->passwordField(), kRefusedPassword));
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
    }

    // Against the system's trust alone the test server's certificate fails in words, its
    // reason on request; saved anyway, the account is the watcher's to try, which dovecot
    // refuses.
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
        saysTheRefusal(card, "saved anyway, it says the watcher's refusal", "no seal and no Watching INBOX");
        auto* change = card->findChild<QAbstractButton*>(QStringLiteral("change"));
        check("the focus is on Change after saving anyway", waitFor([&] { return change && change->hasFocus(); }, 60000));
        e2e::screenshot(card->window(), "mail-not-working");
    }

    // The Settings window closed and gone, then opened again by Ctrl+,: a new panel and card.
    settingsviews::SettingsPanelView* anewPanel(app::WindowHost& windows, QWidget* settings)
    {
        const QPointer<QWidget> old(settings);
        delete settings;
        check("the settings window is gone", !old && !windows.settingsWindow());
        QWidget* again = e2e::settingsOpened(windows, [this](const char* fact, bool holds) { check(fact, holds); });
        check("settings opened anew", again != nullptr);
        auto* panel = again ? again->findChild<settingsviews::SettingsPanelView*>() : nullptr;
        auto* hub = panel ? dynamic_cast<runtime::RuntimeSettingsHub*>(panel->hub()) : nullptr;
        check("a new settings hub reached", hub != nullptr);
        if (!hub)
            return nullptr;
        hub->setMailSignInOptions(signInOptions());
        again->activateWindow();
        (void)QTest::qWaitForWindowActive(again, 10000);
        return panel;
    }

    void refusedOnANewPanel(settingsviews::SettingsPanelView* panel)
    {
        settingsviews::MailAccountCard* card = panel->mailAccountCard();
        check("mail account card shown anew", card && card->isVisible());
        if (!card)
            return;
        e2e::scrollIntoView(card);
        saysTheRefusal(card, "a new panel says the watcher's refusal", "a new panel shows no seal");
        e2e::screenshot(card->window(), "mail-new-panel");
        auto* change = card->findChild<QAbstractButton*>(QStringLiteral("change"));
        if (change)
            QTest::mouseClick(change, Qt::LeftButton);
        check("Change shows the hosts saved", waitFor([&] {
                  return card->emailField()->isVisible()
                         && card->findChild<QLineEdit*>(QStringLiteral("IMAP host"))->text() == u"localhost"
                         && card->findChild<QLineEdit*>(QStringLiteral("SMTP host"))->text() == u"localhost"
                         && card->findChild<QLineEdit*>(QStringLiteral("SMTP port"))->text() == smtpPort;
              }, 60000));
        auto* cancel = card->findChild<QAbstractButton*>(QStringLiteral("cancel"));
        if (cancel)
            QTest::mouseClick(cancel, Qt::LeftButton);
    }

    // After a restart the card says the watcher's refusal; with the right password the seal
    // comes once the watcher signed in, never before.
    void afterRestart(settingsviews::SettingsPanelView* panel)
    {
        settingsviews::MailAccountCard* card = panel->mailAccountCard();
        check("mail account card shown after the restart", card && card->isVisible());
        if (!card)
            return;
        e2e::scrollIntoView(card);
        saysTheRefusal(card, "after the restart it says the watcher's refusal", "after the restart no seal");
        e2e::screenshot(card->window(), "mail-after-restart");
        auto* change = card->findChild<QAbstractButton*>(QStringLiteral("change"));
        if (change)
            QTest::mouseClick(change, Qt::LeftButton);
        check("the form opened over the account", waitFor([&] { return card->passwordField()->isVisible(); }, 60000));
        qputenv("SSL_CERT_FILE", authorityFile.toLocal8Bit());
        check("password typed again", type(card->passwordField(), password));
        auto* test = card->findChild<QAbstractButton*>(QStringLiteral("testAndSave"));
        check("test and save enabled", test && test->isVisible() && test->isEnabled());
        if (!test)
            return;
        QTest::mouseClick(test, Qt::LeftButton);
        check("test ended", waitFor([&] {
                  return !card->state().testing && (!card->state().editing || card->state().errorText);
              }, 90000));
        check("no error line", !card->state().errorText);
        if (card->state().errorText)
            std::printf("error: %s\n", qPrintable(*card->state().errorText));
        auto* line = card->findChild<QLabel*>(QStringLiteral("summaryLine"));
        auto* seal = card->findChild<QWidget*>(QStringLiteral("workingSeal"));
        // Watched on every turn of the event loop until the seal shows.
        bool sealBeforeTheWatcher = false;
        bool signingInSaid = false;
        const bool sealed = waitFor([&] {
            const bool shown = seal && seal->isVisible() && line && line->isVisible();
            if (line && line->isVisible() && line->text().startsWith(u"Signing in to watch INBOX"))
                signingInSaid = true;
            if (shown && !watcherWatches())
                sealBeforeTheWatcher = true;
            return shown && line->text().startsWith(u"Watching INBOX");
        }, 60000);
        check("the working account wears the seal", sealed && watcherWatches());
        check("no seal before the watcher signed in", !sealBeforeTheWatcher);
        std::printf("  signing in said: %s\n", signingInSaid ? "yes" : "no");
        check("summary names the address", line && line->text().contains(address));
        check("password field cleared", card->passwordField()->text().isEmpty());
        // The save ends once the keyring has been read back, the focus put on Change… then.
        check("the focus is on Change after the save", waitFor([&] { return change && change->hasFocus(); }, 60000));
        e2e::scrollIntoView(card);
        e2e::screenshot(card->window(), "mail-working");

        // The automation switched off: no watcher runs, and the card says what would watch the inbox.
        QCoro::waitFor(center->setEnabled(QStringLiteral("on-mail"), false));
        auto* warning = card->findChild<QWidget*>(QStringLiteral("notWorkingMark"));
        check("with no watcher it says what would watch the inbox", waitFor([&] {
                  return center->sources().mailWatches().isEmpty() && line->text().startsWith(u"Saved \u00B7 Sends as ")
                         && line->text().contains(u"Nothing watches this inbox: an automation that runs \u201CWhen an "
                                                  u"email arrives\u201D watches INBOX while it is on.")
                         && !seal->isVisible() && warning && warning->isVisible();
              }, 60000));
        std::printf("  unwatched: %s\n", line ? qPrintable(line->text()) : "(none)");
        e2e::scrollIntoView(card);
        e2e::screenshot(card->window(), "mail-unwatched");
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
        argc, argv, 6,
        "usage: quillmar_mail_capture_settings_probe <IMAP port> <authority PEM file> <address> <password> <SMTP port> "
        "first|restart\n",
        [](const QStringList& given) {
            return Probe{static_cast<quint16>(given[0].toUInt()), given[1], given[2], given[3], given[4],
                         given[5] == u"restart"};
        });
}
