// The mail account and browser capture cards over a composed runtime's settings hub, with a
// Secret Service of the test's own (scripts/with-keyring): the sign-in test against Debian's
// dovecot (IMAP on implicit TLS, submission behind STARTTLS) with a test authority trusted,
// the six items a save writes and a removal deletes, and the capture token's rotation against
// the running capture server.

#include "QuillmarCompanion/Views/Settings/BrowserCaptureCard.h"
#include "QuillmarCompanion/Views/Settings/MailAccountCard.h"
#include "QuillmarCompanion/Views/Settings/SettingsHub.h"

#include "QuillmarCompanion/Runtime/Capture/CaptureOutboxService.h"
#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"
#include "QuillmarCompanion/Runtime/Launch/CredentialVault.h"
#include "QuillmarCompanion/Runtime/Support/AgentEnvironment.h"

#include "QuillmarCore/Capture/CaptureIngress.h"
#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"

#include "models/Foundation/UserDefaults.h"

#include "EventWait.h"
#include "HubFixture.h"
#include "LoopbackPort.h"
#include "LoopbackDovecot.h"
#include "PrivateKeyring.h"
#include "QtPrinters.h"
#include "ScriptedSmtpPeer.h"
#include "TaskWait.h"
#include "TestCertificates.h"

#include <QLineEdit>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace quillmar::settingsviews::keyringtests {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
namespace rt = quillmar::runtime;
using quillmar::tests::runWithin;
using quillmar::tests::TestCertificates;

const QString kUser = u"ada"_s;
// The inner spaces must survive both the sign-in and the keyring, which the comparison of stored
// items checks.
const QString kPassword = u"app pass word"_s;

// The keyring comes from one base and the runtime's parts from the other. Every test gets a new
// runtime and hub, while the certificates are shared by the whole suite.
class MailAccountKeyring : public quillmar::tests::PrivateKeyringTest, protected rt::tests::HubFixture {
protected:
    // The certificates are made once for all tests. Whether that worked is kept in s_made, and
    // each SetUp checks it before anything uses them.
    static void SetUpTestSuite()
    {
        s_certificates = new TestCertificates;
        s_made = s_certificates->make();
    }
    static void TearDownTestSuite()
    {
        delete s_certificates;
        s_certificates = nullptr;
    }

    void SetUp() override
    {
        // A fatal assertion in the base's SetUp returns only from that function, so its outcome
        // has to be asked for before going on without a keyring.
        PrivateKeyringTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(s_made) << "the test certificates could not be made";
        rt::Environment environment = hubEnvironment();
        environment.credentialVault = std::make_shared<rt::CredentialVault>();
        runtime = rt::composeRuntime(std::move(environment));
        openStores();
        // Ports of the test's own, not the capture server's usual ones.
        runtime->capture().ports().captureIngressOptions.candidatePorts = quillmar::tests::freeLoopbackPorts(2);
        // The hub works on the runtime by reference, so it is made after it and must be reset
        // before it.
        hub = std::make_unique<RuntimeSettingsHub>(*runtime);
        // The items have fixed names shared by all tests here, so each test starts by deleting
        // whatever is there.
        clearItems();
    }
    // GoogleTest calls this even when SetUp stopped at a fatal failure, so the hub may still be
    // null. The items are then left alone, as the keyring may not have come up.
    void TearDown() override
    {
        if (hub)
            clearItems();
        hub.reset();
        runtime.reset();
    }

    // Deletes the mail items and the capture token one after another, waiting for each. The
    // results are dropped, since an item that was never written is a normal case here.
    static void clearItems()
    {
        const QString& keyring = networking::CompanionIdentityStore::service;
        for (const QString& name : rt::mailVariableNames())
            (void)QCoro::waitFor(keychain::deleteItem(keyring, rt::byokAccount(name)));
        (void)QCoro::waitFor(keychain::deleteItem(keyring, CaptureIngress::kTokenAccount.toString()));
    }

    // Dovecot on loopback, its submission relaying to a sink that takes anything.
    std::unique_ptr<imap::testing::LoopbackDovecot> startDovecot()
    {
        // The sink is started first because dovecot is given its port. It is a member, so it
        // outlives this function and a test can count the messages that reached it.
        m_sink = std::make_unique<smtp::testing::ScriptedSmtpPeer>(
            s_certificates->localhost, s_certificates->localhostKey, smtp::testing::ScriptedSmtpPeer::Security::plainOnly);
        // Dovecot relays to the sink without signing in, so the sink must not ask for it.
        m_sink->requireSignIn = false;
        // A null result means the sink did not start. Callers check the pointer before asking
        // dovecot for its own problem text.
        if (!m_sink->start())
            return nullptr;
        return std::make_unique<imap::testing::LoopbackDovecot>(s_certificates->localhost.toPem(),
                                                                s_certificates->localhostKey.toPem(), kUser, kPassword,
                                                                10s, m_sink->port());
    }
    // Replaces the hub's sign-in options as a whole. A call without the authority therefore also
    // takes away one that an earlier call had set.
    void trust(quint16 imapPort, bool withAuthority = true)
    {
        rt::MailSignInOptions options;
        options.imapPort = imapPort;
        if (withAuthority)
            options.authorities = {s_certificates->authority};
        options.stepTimeout = 10s;
        hub->setMailSignInOptions(options);
    }
    // The card's form filled as the user types it.
    static void fill(MailAccountCard& card, const QString& email, const QString& password,
                     const QList<std::pair<QString, QString>>& advanced)
    {
        // QLineEdit emits textEdited only for typing and not for setText, so each signal is sent
        // by hand. The empty edit comes first, so that filling in the same address again still
        // passes through a change.
        card.emailField()->setFocus();
        card.emailField()->clear();
        Q_EMIT card.emailField()->textEdited(QString());
        card.emailField()->setText(email);
        Q_EMIT card.emailField()->textEdited(email);
        card.passwordField()->setText(password);
        Q_EMIT card.passwordField()->textEdited(password);
        // These fields come after the address because prefillFromAddress overwrites the server
        // fields, and would undo values set before it. They are found by object name.
        for (const auto& [name, value] : advanced) {
            auto* field = card.findChild<QLineEdit*>(name);
            // A failure here returns only from fill, and the calling test goes on.
            ASSERT_NE(field, nullptr) << name.toStdString();
            field->setText(value);
            Q_EMIT field->textEdited(value);
        }
    }
    // Reads the mail items through the runtime and not through the card, so it shows what was
    // really written.
    static QMap<QString, QString> stored()
    {
        return QCoro::waitFor(rt::storedMailEnvironment());
    }
    // Waits up to a minute for the card's test to end, and returns false if it does not. With no
    // test running it is true at once, so it says something only after a submit.
    static bool settled(MailAccountCard& card)
    {
        return quillmar::tests::waitUntil([&] { return !card.state().testing; }, 60000);
    }

    static inline TestCertificates* s_certificates = nullptr;
    static inline bool s_made = false;
    std::unique_ptr<RuntimeSettingsHub> hub;
    std::unique_ptr<smtp::testing::ScriptedSmtpPeer> m_sink;
};

TEST_F(MailAccountKeyring, TestAndSaveAgainstDovecotStoresTheSixItemsAndRemoveClearsThem)
{
    const std::unique_ptr<imap::testing::LoopbackDovecot> dovecot = startDovecot();
    ASSERT_TRUE(dovecot && dovecot->started()) << (dovecot ? dovecot->problem().toStdString() : "no sink");
    trust(dovecot->port());
    const QString port = QString::number(dovecot->submissionPort());

    MailAccountCard card(hub.get());
    card.loadSavedAccount();
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return !card.state().savedUser; }, 60000));

    // Only the start of each message is compared, because the rest is in the words of the server
    // or the TLS library.
    struct Attempt {
        const char* what;
        QString password;
        QString smtpHost;
        bool withAuthority;
        QString failureStart;
        // None: not asserted (a TLS failure's wording is the TLS library's).
        std::optional<bool> rejected;
    };
    const Attempt failures[] = {
        {"a wrong password", u"wrong"_s, u"localhost"_s, true, u"Couldn't sign in to localhost over IMAP: "_s, true},
        {"SMTP at a host the certificate does not name", kPassword, u"127.0.0.1"_s, true,
         u"IMAP worked, but SMTP sign-in to 127.0.0.1:"_s + port + u" failed: "_s, false},
        {"a certificate no trusted authority signed", kPassword, u"localhost"_s, false,
         u"Couldn't sign in to localhost over IMAP: "_s, std::nullopt},
    };
    for (const Attempt& a : failures) {
        // Set again in each round, because the last case needs the authority left out.
        trust(dovecot->port(), a.withAuthority);
        fill(card, kUser, a.password,
             {{u"IMAP host"_s, u"localhost"_s}, {u"SMTP host"_s, a.smtpHost}, {u"SMTP port"_s, port}});
        // Checked before submitting: if the card did not start a test, the wait below would end at
        // once and show nothing.
        ASSERT_TRUE(mailaccount::canSubmit(card.state())) << a.what;
        card.submit();
        ASSERT_TRUE(settled(card)) << a.what;
        ASSERT_TRUE(card.state().errorText.has_value()) << a.what;
        // Dovecot's log is added to the output only on a mismatch, where it helps to tell which
        // side gave up.
        if (!card.state().errorText->startsWith(a.failureStart))
            ADD_FAILURE() << dovecot->log().toStdString();
        EXPECT_TRUE(card.state().errorText->startsWith(a.failureStart)) << a.what << ": " << card.state().errorText->toStdString();
        // The message is shown to the user, so it must not repeat the password, even where the
        // server's own words are quoted.
        EXPECT_FALSE(card.state().errorText->contains(a.password)) << a.what;
        if (a.rejected) {
            EXPECT_EQ(card.state().authFailedHint, *a.rejected) << a.what << ": " << card.state().errorText->toStdString();
        }
        // A failed test by itself writes nothing, not even the items that were right.
        EXPECT_TRUE(stored().isEmpty()) << a.what;
    }

    // The last failing round left the authority out, so it has to be trusted again before the test
    // that should pass.
    trust(dovecot->port());
    // "ada" has no domain to derive a host from, so the IMAP host is typed. No SMTP host is given,
    // and the card derives it from the IMAP one.
    fill(card, kUser, kPassword,
         {{u"IMAP host"_s, u"localhost"_s}, {u"SMTP port"_s, port}, {u"SMTP From"_s, u"ada@localhost"_s}});
    card.submit();
    ASSERT_TRUE(settled(card));
    // The save follows the test and takes its own time, so the end of the test is not yet the end
    // of the save.
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return card.state().savedUser.has_value(); }, 60000))
        << card.state().errorText.value_or(QString()).toStdString();
    EXPECT_FALSE(card.state().errorText.has_value());
    EXPECT_FALSE(card.state().editing);
    // Once saved, the password is gone from both the form state and the visible field.
    EXPECT_TRUE(card.state().password.isEmpty());
    EXPECT_TRUE(card.passwordField()->text().isEmpty());
    EXPECT_EQ(card.state().savedFrom, u"ada@localhost"_s);
    // The SMTP host equals the derived one ("localhost" maps to itself): no override.
    EXPECT_EQ(stored(), (QMap<QString, QString>{{u"IMAP_HOST"_s, u"localhost"_s},
                                                {u"IMAP_USER"_s, kUser},
                                                {u"IMAP_PASSWORD"_s, kPassword},
                                                {u"SMTP_PORT"_s, port},
                                                {u"SMTP_FROM"_s, u"ada@localhost"_s}}));
    // Dovecot would relay a submitted message to this sink, so an empty sink shows that the test
    // stops after signing in.
    EXPECT_EQ(m_sink->messages().size(), 0) << "a test sends nothing";
    // The hub never hands the password out.
    EXPECT_TRUE(runWithin(hub->loadSavedAccount()).hasPassword);

    card.removeAccount();
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return !card.state().savedUser; }, 60000));
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_TRUE(card.state().email.isEmpty());

    // A user alone is no account.
    ASSERT_TRUE(runWithin(hub->storeToken(kUser, u"IMAP_USER"_s)).stored);
    card.loadSavedAccount();
    QCoreApplication::processEvents();
    // Asked of the hub as well, since the card shows no saved user before this load just as after
    // it.
    EXPECT_FALSE(runWithin(hub->loadSavedAccount()).hasPassword);
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return !card.state().savedUser; }, 60000));
}

// The sign-in test's refusals: SMTP without STARTTLS gets no credential, and an IMAP server
// that accepts and says nothing ends the test at the time-out without trying SMTP.
TEST_F(MailAccountKeyring, NoStartTlsAndSilenceFailTheTestWithNothingSentInClear)
{
    const std::unique_ptr<imap::testing::LoopbackDovecot> dovecot = startDovecot();
    ASSERT_TRUE(dovecot && dovecot->started()) << (dovecot ? dovecot->problem().toStdString() : "no sink");
    // This peer offers no STARTTLS but knows the right user and password. A client that sent them
    // in clear would get in, so the failure has to come from the client holding back.
    smtp::testing::ScriptedSmtpPeer clear(s_certificates->localhost, s_certificates->localhostKey,
                                          smtp::testing::ScriptedSmtpPeer::Security::plainOnly);
    clear.user = kUser.toUtf8();
    clear.password = kPassword.toUtf8();
    ASSERT_TRUE(clear.start());
    trust(dovecot->port());
    const rt::MailSignInResult refused = runWithin(hub->testMailAccount(
        {.imapHost = u"localhost"_s, .smtpHost = u"localhost"_s, .smtpPort = clear.port(), .user = kUser, .password = kPassword}), 60s);
    ASSERT_TRUE(refused.failure.has_value());
    EXPECT_TRUE(refused.failure->startsWith(u"IMAP worked, but SMTP sign-in to localhost:"_s)) << refused.failure->toStdString();
    // Looks for the AUTH command and also for the password alone in base64, the form in which AUTH
    // LOGIN sends it on a line of its own.
    for (const QByteArray& line : clear.commands())
        EXPECT_FALSE(line.startsWith("AUTH") || line.contains(QByteArray(kPassword.toUtf8()).toBase64())) << line.toStdString();

    // The listening socket lets the connection open, but no byte is ever sent back, so the TLS
    // handshake cannot finish.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    // Built by hand instead of through trust, to have a step time-out of 1 second in place of 10.
    rt::MailSignInOptions options;
    options.imapPort = silent.serverPort();
    options.authorities = {s_certificates->authority};
    options.stepTimeout = 1s;
    hub->setMailSignInOptions(options);
    const rt::MailSignInResult quiet = runWithin(hub->testMailAccount(
        {.imapHost = u"localhost"_s, .smtpHost = u"localhost"_s, .smtpPort = clear.port(), .user = kUser, .password = kPassword}), 60s);
    ASSERT_TRUE(quiet.failure.has_value());
    EXPECT_TRUE(quiet.failure->startsWith(u"Couldn't sign in to localhost over IMAP: "_s)) << quiet.failure->toStdString();
    // Silence is not a refusal of the password, so the user must not be told to check it.
    EXPECT_FALSE(quiet.rejected);
}

TEST_F(MailAccountKeyring, SaveAnywayStoresWithoutATest)
{
    trust(1); // nothing listens on port 1
    MailAccountCard card(hub.get());
    fill(card, u" Ann@Example.org "_s, u"pw"_s, {});
    card.submit();
    ASSERT_TRUE(settled(card));
    ASSERT_TRUE(card.state().errorText.has_value());
    // Follows a failed test, whose error text is still showing. The SMTP values equal the derived
    // ones, so only three items are found afterwards.
    card.saveAnyway();
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return card.state().savedUser.has_value(); }, 60000));
    EXPECT_EQ(stored(), (QMap<QString, QString>{{u"IMAP_HOST"_s, u"imap.example.org"_s},
                                                {u"IMAP_USER"_s, u"Ann@Example.org"_s},
                                                {u"IMAP_PASSWORD"_s, u"pw"_s}}));
}

TEST_F(MailAccountKeyring, AnItemTheKeyringRefusesKeepsTheFormOpenWithItsReason)
{
    trust(1);
    MailAccountCard card(hub.get());
    // U+0007 is a control character, which the keyring code refuses. The sign-in test before it
    // fails for another reason, as nothing listens on the port, so the refusal appears only with
    // the save.
    const QString password = u"pw\u0007"_s;
    fill(card, u"ann@example.org"_s, password, {});
    card.submit();
    ASSERT_TRUE(settled(card));
    card.saveAnyway();
    const QString refused =
        u"Couldn't save the account in the keyring: a key can't hold a line break or a control character"_s;
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return card.state().errorText == refused; }, 60000))
        << card.state().errorText.value_or(u"(none)"_s).toStdString();
    EXPECT_FALSE(card.state().savedUser.has_value());
    // The typed password stays in the form, so the user can correct it instead of starting again.
    EXPECT_EQ(card.state().password, password);
    EXPECT_FALSE(stored().contains(u"IMAP_PASSWORD"_s));
}

TEST_F(MailAccountKeyring, CaptureOnMintsATokenAndRotateRetiresTheOldOneAtOnce)
{
    BrowserCaptureCard card(hub.get(), *defaults);
    EXPECT_FALSE(card.captureEnabled());
    card.setCaptureEnabled(true);
    // The test waits for the port and the token together, because the lines below dereference
    // both.
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return hub->captureIngressPort().has_value() && card.token(); }, 60000));
    // The fallback is false here and true in the check after switching off. A setting that was
    // never written would thus fail either check.
    EXPECT_TRUE(defaults->boolValue(u"companion.captureIngressEnabled"_s, false));
    const quint16 port = *hub->captureIngressPort();
    EXPECT_EQ(card.endpointText(), u"http://127.0.0.1:"_s + QString::number(port));
    const QString first = *card.token();
    EXPECT_EQ(first.size(), 43);

    // Sends one capture request with the given token and returns the HTTP status. The request is
    // written by hand, so the token can be a retired one that the card no longer holds.
    const auto statusWith = [&](const QString& token) {
        const QByteArray body = R"({"title":"A page","url":"https://example.org/a"})";
        quillmar::testing::RawHttpClient request(port);
        request.write("POST /capture HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token.toUtf8()
                      + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                      + "\r\n\r\n" + body);
        (void)request.waitClosed(10000);
        return request.status();
    };
    // Only the token is in question here: any status other than 401 means it was accepted.
    EXPECT_NE(statusWith(first), 401);

    // Revealed and copied are both set first, so that the rotation has something to reset.
    card.toggleRevealed();
    card.copy();
    EXPECT_TRUE(card.revealed() && card.copied());
    card.rotate();
    // The old token may still be showing just after the call, so the wait is for a different one,
    // not merely for some token.
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return card.token() && *card.token() != first; }, 60000));
    EXPECT_FALSE(card.revealed());
    EXPECT_FALSE(card.copied());
    // The request goes to the port read before the rotation: the running server itself must have
    // dropped the old token.
    EXPECT_EQ(statusWith(first), 401);
    const int fresh = statusWith(*card.token());
    EXPECT_NE(fresh, 401);
    // A status of 0 would also differ from 401, so it is ruled out separately.
    EXPECT_NE(fresh, 0);

    card.setCaptureEnabled(false);
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return !hub->captureIngressPort().has_value(); }, 60000));
    EXPECT_FALSE(defaults->boolValue(u"companion.captureIngressEnabled"_s, true));
    // Switching capture off stops the server, and the card's token still agrees with the one in
    // the keyring.
    EXPECT_EQ(card.token(), runWithin(hub->storedCaptureToken()));
}

} // namespace
} // namespace quillmar::settingsviews::keyringtests
