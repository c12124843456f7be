// The mail account card's rules over its form state: the hosts derived from the address, the
// values a test and a save use, the prefill, the items a save writes, the saved account as the
// summary reads it, and the failure texts of the sign-in test.

#include "QuillmarCompanion/Views/Settings/MailAccountSettings.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace quillmar::settingsviews {
namespace {

using namespace Qt::StringLiterals;
namespace mail = mailaccount;
using runtime::MailSignInTest;
using runtime::SavedMailAccount;

TEST(MailAccountRules, DomainsAndDefaultHosts)
{
    // The flag beside the IMAP host is true when the host is only guessed from the domain, and
    // false for a known provider.
    struct Case {
        QString address;
        std::optional<QString> domain;
        DefaultIMAPHost imap;
        QString smtp;
    };
    const Case cases[] = {
        {u"a"_s, std::nullopt, {}, QString()},
        {u"a@"_s, std::nullopt, {}, QString()},
        {u"@b"_s, std::nullopt, {}, QString()},
        {u"a@@b"_s, u"b"_s, {u"imap.b"_s, true}, u"smtp.b"_s}, // empty pieces are dropped
        {u"a@b@c"_s, std::nullopt, {}, QString()},
        {u" A@Gmail.com "_s, u"gmail.com"_s, {u"imap.gmail.com"_s, false}, u"smtp.gmail.com"_s},
        {u"\tann@hotmail.com"_s, u"hotmail.com"_s, {u"outlook.office365.com"_s, false}, u"smtp.office365.com"_s},
        {u"ann@me.com"_s, u"me.com"_s, {u"imap.mail.me.com"_s, false}, u"smtp.mail.me.com"_s},
        {u"ann@yahoo.com"_s, u"yahoo.com"_s, {u"imap.mail.yahoo.com"_s, false}, u"smtp.mail.yahoo.com"_s},
        {u"ann@example.org"_s, u"example.org"_s, {u"imap.example.org"_s, true}, u"smtp.example.org"_s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mail::mailDomain(c.address), c.domain) << c.address.toStdString();
        EXPECT_EQ(mail::defaultIMAPHost(c.address), c.imap) << c.address.toStdString();
        // The SMTP host is derived from the IMAP host and not from the address. Providers need
        // their own pairs, such as outlook.office365.com with smtp.office365.com; an empty host
        // gives an empty one.
        EXPECT_EQ(mail::derivedSMTPHost(c.imap.host), c.smtp) << c.address.toStdString();
    }
    // Pins the size of the provider table, so a change to its entries must be made here too.
    EXPECT_EQ(mail::knownIMAPHosts().size(), 9);
    // A host that is no provider's and has no "imap." keeps itself; "IMAP." in any case maps.
    EXPECT_EQ(mail::derivedSMTPHost(u"mail.example.org"_s), u"mail.example.org"_s);
    // Only the prefix is replaced; the rest of the host keeps its capitals.
    EXPECT_EQ(mail::derivedSMTPHost(u"IMAP.Example.org"_s), u"smtp.Example.org"_s);
    EXPECT_TRUE(mail::appPasswordURL(u"x@googlemail.com"_s).has_value());
    EXPECT_FALSE(mail::appPasswordURL(u"x@example.org"_s).has_value());
    EXPECT_FALSE(mail::appPasswordURL(u"x"_s).has_value());
}

TEST(MailAccountRules, PrefillOpensAdvancedOnlyForAGuessAndOverwritesEdits)
{
    MailFormState state;
    // Gmail is a known provider, so nothing is a guess and the advanced group stays closed.
    state.email = u"ann@gmail.com"_s;
    mail::prefillFromAddress(state);
    EXPECT_EQ(state.imapHostField, u"imap.gmail.com"_s);
    EXPECT_EQ(state.smtpHostField, u"smtp.gmail.com"_s);
    EXPECT_EQ(state.smtpPortField, u"587"_s);
    EXPECT_EQ(state.smtpFromField, u"ann@gmail.com"_s);
    EXPECT_FALSE(state.advancedExpanded);

    // Typed letter by letter, the address passes through a guessed domain: the group opens and
    // stays open.
    state.smtpPortField = u"2525"_s;
    // "ann@g" already has the domain g, which no provider owns, so the guess opens the group. The
    // known host found in the next round does not close it again.
    for (const QString& typed : {u"ann@g"_s, u"ann@gmail.com"_s}) {
        state.email = typed;
        mail::prefillFromAddress(state);
    }
    EXPECT_TRUE(state.advancedExpanded);
    // The 2525 set before the loop is lost: a prefill writes all the server fields, including
    // those the user has edited.
    EXPECT_EQ(state.smtpPortField, u"587"_s);
}

TEST(MailAccountRules, EffectiveValuesAndSubmitting)
{
    struct Case {
        QString port;
        qint64 effective;
    };
    // Outer spaces and a sign are accepted, so "+465" gives 465. Text that is no whole number
    // falls back to 587, as does the last case, which is too large for 64 bits. The values -1 and
    // 99999 are numbers and are returned as they stand, with no check against the range of ports.
    for (const Case& c : {Case{u""_s, 587}, Case{u"+465"_s, 465}, Case{u"-1"_s, -1}, Case{u"99999"_s, 99999},
                          Case{u"x"_s, 587}, Case{u" 2525 "_s, 2525}, Case{u"+"_s, 587}, Case{u"4 65"_s, 587},
                          Case{u"99999999999999999999"_s, 587}}) {
        MailFormState state;
        state.smtpPortField = c.port;
        EXPECT_EQ(mail::effectiveSMTPPort(state), c.effective) << c.port.toStdString();
    }

    // "ann" has no domain, so there is no host to derive and the form cannot be submitted until
    // one is typed.
    MailFormState state;
    state.email = u"ann"_s;
    state.password = u"  "_s;
    EXPECT_FALSE(mail::canSubmit(state)) << "no host without a domain";
    state.imapHostField = u" mail.example.org "_s;
    EXPECT_TRUE(mail::canSubmit(state)) << "a blank password is taken as typed";
    EXPECT_EQ(mail::effectiveIMAPHost(state), u"mail.example.org"_s);
    // With its own field empty, the SMTP host follows the typed IMAP host. That one has no "imap."
    // prefix, so it is used unchanged.
    EXPECT_EQ(mail::effectiveSMTPHost(state), u"mail.example.org"_s);
    state.smtpHostField = u"\tsmtp.other.org"_s;
    EXPECT_EQ(mail::effectiveSMTPHost(state), u"smtp.other.org"_s);
    // A blank address blocks submitting even though both hosts are still filled in.
    state.email = u"  "_s;
    EXPECT_FALSE(mail::canSubmit(state));

    MailFormState test;
    test.email = u" Ann@Example.org "_s;
    test.password = u" pw "_s;
    test.smtpPortField = u"x"_s;
    test.errorText = u"old"_s;
    test.authFailedHint = true;
    // startTest does two things: it builds the request from the effective values, and it moves the
    // form into testing, clearing what an earlier test left behind.
    const runtime::MailSignInRequest request = mail::startTest(test);
    EXPECT_EQ(request.imapHost, u"imap.example.org"_s);
    EXPECT_EQ(request.smtpHost, u"smtp.example.org"_s);
    EXPECT_EQ(request.smtpPort, 587);
    EXPECT_EQ(request.user, u"Ann@Example.org"_s);
    // The address is trimmed but the password is not, since a space may belong to it.
    EXPECT_EQ(request.password, u" pw "_s);
    EXPECT_TRUE(test.testing);
    EXPECT_FALSE(test.errorText.has_value());
    EXPECT_FALSE(test.authFailedHint);
}

TEST(MailAccountRules, ASaveStoresOverridesOnlyWhereTheyDiffer)
{
    // The stored values on the last line are what the save should write for the fields on the line
    // above it; empty means that no override is needed.
    struct Case {
        const char* what;
        QString smtpHost, smtpPort, smtpFrom;
        QString storedHost, storedPort, storedFrom;
    };
    // Each field is compared with its derived value after trimming, so " 587 " counts as the
    // default. Capitals do count: "SMTP.example.org" is stored although only its case differs. The
    // port "abc" is kept as typed, even though effectiveSMTPPort reads such text as 587.
    const Case cases[] = {
        {"all derived", u"smtp.example.org"_s, u" 587 "_s, u"ann@example.org"_s, {}, {}, {}},
        {"all empty", {}, {}, {}, {}, {}, {}},
        {"case differs", u"SMTP.example.org"_s, u"465"_s, u"news@example.org"_s, u"SMTP.example.org"_s, u"465"_s,
         u"news@example.org"_s},
        {"letters kept", {}, u"abc"_s, {}, {}, u"abc"_s, {}},
    };
    for (const Case& c : cases) {
        MailFormState state;
        state.email = u" ann@example.org "_s;
        state.password = u"pw"_s;
        state.smtpHostField = c.smtpHost;
        state.smtpPortField = c.smtpPort;
        state.smtpFromField = c.smtpFrom;
        const QMap<QString, QString> items = mail::saveItems(state);
        // All six names are present in every case, those without an override with an empty value.
        // QMap sorts its keys, hence the alphabetical order.
        EXPECT_EQ(items.keys(), (QStringList{u"IMAP_HOST"_s, u"IMAP_PASSWORD"_s, u"IMAP_USER"_s, u"SMTP_FROM"_s,
                                             u"SMTP_HOST"_s, u"SMTP_PORT"_s}))
            << c.what;
        EXPECT_EQ(items.value(u"IMAP_HOST"_s), u"imap.example.org"_s) << c.what;
        EXPECT_EQ(items.value(u"IMAP_USER"_s), u"ann@example.org"_s) << c.what;
        EXPECT_EQ(items.value(u"IMAP_PASSWORD"_s), u"pw"_s) << c.what;
        EXPECT_EQ(items.value(u"SMTP_HOST"_s), c.storedHost) << c.what;
        EXPECT_EQ(items.value(u"SMTP_PORT"_s), c.storedPort) << c.what;
        EXPECT_EQ(items.value(u"SMTP_FROM"_s), c.storedFrom) << c.what;
    }
}

TEST(MailAccountRules, TheSavedAccountAndChangingIt)
{
    MailFormState state;
    SavedMailAccount userOnly;
    userOnly.imapUser = u"ann@example.org"_s;
    mail::applySavedAccount(state, userOnly);
    EXPECT_FALSE(state.savedUser.has_value()) << "a user without a password is no account";

    SavedMailAccount saved;
    // The saved host differs from the one Gmail's domain would give, so the checks below can tell
    // whether a value came from the saved account or from the address.
    saved.imapHost = u"mail.example.org"_s;
    saved.imapUser = u"ann@gmail.com"_s;
    saved.hasPassword = true;
    mail::applySavedAccount(state, saved);
    EXPECT_EQ(state.savedUser, u"ann@gmail.com"_s);
    // No From address was saved, so the user's own address stands in for it.
    EXPECT_EQ(state.savedFrom, u"ann@gmail.com"_s);
    state.password = u"typed"_s;
    state.errorText = u"old"_s;
    // Fills the form from the saved account. The password starts empty because the saved account
    // only says that there is one, and the text typed earlier is cleared as well.
    mail::beginChange(state, saved);
    EXPECT_EQ(state.email, u"ann@gmail.com"_s);
    EXPECT_TRUE(state.password.isEmpty());
    EXPECT_EQ(state.imapHostField, u"mail.example.org"_s);
    // No SMTP host was saved, so it is the one the saved IMAP host derives, not Gmail's.
    EXPECT_EQ(state.smtpHostField, u"mail.example.org"_s);
    EXPECT_FALSE(state.advancedExpanded) << "a stored IMAP host alone keeps the group closed";
    EXPECT_TRUE(state.editing);
    EXPECT_FALSE(state.errorText.has_value());

    SavedMailAccount withFrom = saved;
    // A separate From address lives in the advanced group, so the group has to open for the user
    // to see it.
    withFrom.smtpFrom = u"news@gmail.com"_s;
    mail::applySavedAccount(state, withFrom);
    EXPECT_EQ(state.savedFrom, u"news@gmail.com"_s);
    mail::beginChange(state, withFrom);
    EXPECT_TRUE(state.advancedExpanded);
    EXPECT_EQ(state.smtpFromField, u"news@gmail.com"_s);

    // After a removal the form is as good as new: no values, the group closed, and no longer
    // editing.
    mail::afterRemove(state);
    EXPECT_TRUE(state.email.isEmpty() && state.imapHostField.isEmpty() && state.smtpFromField.isEmpty());
    EXPECT_FALSE(state.advancedExpanded);
    EXPECT_FALSE(state.editing);
}

// Saved anyway after a failed test, the account says why it does not work until a test passes.
TEST(MailAccountRules, AnAccountSavedAnywayIsNotWorkingUntilATestPasses)
{
    MailFormState state;
    state.email = u"ann@example.org"_s;
    state.password = u"pw"_s;
    (void)mail::startTest(state);
    // The return value says whether the test passed. On a failure the text and the details stay in
    // the state, where afterSave finds them.
    EXPECT_FALSE(mail::finishTest(state, {.failure = u"Couldn't sign in"_s, .rejected = false, .details = u"why"_s}));
    EXPECT_EQ(state.errorDetails, u"why"_s);
    // A save made while a failure is showing moves its text to savedNotWorking, so the error
    // leaves the form but the account keeps the reason.
    mail::afterSave(state);
    EXPECT_EQ(state.savedNotWorking, u"Couldn't sign in"_s);
    EXPECT_FALSE(state.errorText || state.errorDetails);
    (void)mail::startTest(state);
    // A result with no failure text is a pass. The save after it finds no error and so clears the
    // old reason.
    EXPECT_TRUE(mail::finishTest(state, {}));
    mail::afterSave(state);
    EXPECT_FALSE(state.savedNotWorking.has_value());
}

// The summary's line follows the watchers: the seal only while one signed in as the saved user
// holds its mailbox, a failure in its own words, and what would watch an inbox nothing watches.
TEST(MailAccountRules, TheSummaryLineReadsTheWatchersSignIns)
{
    using State = automationsources::EmailSignIn::State;
    using Mark = mail::SummaryLine::Mark;
    using Watch = runtime::SettingsHub::MailboxWatch;
    MailFormState saved;
    saved.savedUser = u"ann@example.org"_s;
    saved.savedFrom = u"news@example.org"_s;
    // Differs from the other state only in the failure it carries, so the cases can show when that
    // failure counts.
    MailFormState savedAnyway = saved;
    savedAnyway.savedNotWorking = u"Couldn't sign in to imap.example.org over IMAP: refused"_s;
    const QString refused = u"Couldn't sign in to imap.example.org \u2014 check the IMAP host, user, and app-password. (no)"_s;
    const QString nothingWatches =
        u" Nothing watches this inbox: an automation that runs \u201CWhen an email arrives\u201D watches INBOX while it is on."_s;
    // Signed in as the saved user, which is what makes it count. Its sign-in is reused below for a
    // second mailbox.
    const Watch watching{u"INBOX"_s, {State::watching, u"ann@example.org"_s, QString()}};
    struct Case {
        const char* what;
        // A reference to one of the two states above, which outlive the table.
        const MailFormState& state;
        QList<Watch> watches;
        mail::SummaryLine line;
    };
    // One failed watcher decides the line even if another is watching. A sign-in made as another
    // user, here bob, is treated as not yet done, so neither its failure nor its text is shown. A
    // working watcher outweighs a failed test kept from the save. With no watcher, the line warns
    // and says what would watch the inbox.
    const Case cases[] = {
        {"watching", saved, {watching}, {Mark::seal, u"Watching INBOX \u00B7 Sends as news@example.org"_s}},
        {"watching two", saved, {watching, {u"Work"_s, watching.signIn}},
         {Mark::seal, u"Watching INBOX, Work \u00B7 Sends as news@example.org"_s}},
        {"watching, though this card's test failed", savedAnyway, {watching},
         {Mark::seal, u"Watching INBOX \u00B7 Sends as news@example.org"_s}},
        {"failed", saved, {watching, {u"Work"_s, {State::failed, u"ann@example.org"_s, refused}}},
         {Mark::warning, u"Not watching Work: "_s + refused}},
        {"not signed in yet", saved, {{u"INBOX"_s, {}}},
         {Mark::none, u"Signing in to watch INBOX\u2026 \u00B7 Sends as news@example.org"_s}},
        {"a result for another account", saved, {{u"INBOX"_s, {State::failed, u"bob@example.org"_s, refused}}},
         {Mark::none, u"Signing in to watch INBOX\u2026 \u00B7 Sends as news@example.org"_s}},
        {"no watcher", saved, {}, {Mark::warning, u"Saved \u00B7 Sends as news@example.org."_s + nothingWatches}},
        {"no watcher, saved anyway", savedAnyway, {},
         {Mark::warning, u"Saved, not yet working: Couldn't sign in to imap.example.org over IMAP: refused."_s + nothingWatches}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mail::summaryLine(c.state, c.watches), c.line) << c.what;
}

TEST(MailAccountRules, FailureTextsAndTheRejectedRule)
{
    EXPECT_EQ(MailSignInTest::imapFailureText(u"imap.example.org"_s, u"NO [AUTHENTICATIONFAILED] nope"_s),
              u"Couldn't sign in to imap.example.org over IMAP: NO [AUTHENTICATIONFAILED] nope"_s);
    EXPECT_EQ(MailSignInTest::smtpFailureText(u"smtp.example.org"_s, 465, u"535 bad"_s),
              u"IMAP worked, but SMTP sign-in to smtp.example.org:465 failed: 535 bad"_s);
    // The words are matched in any case: auth, password, credentials, login and denied each appear
    // in one of these.
    for (const QString& rejected : {u"AUTH failed"_s, u"Invalid PASSWORD"_s, u"bad credentials"_s,
                                    u"LOGIN refused"_s, u"access denied"_s})
        EXPECT_TRUE(MailSignInTest::looksLikeSignInRejection(rejected)) << rejected.toStdString();
    // "Refused" alone is not enough, or a server that is down would be reported as a wrong
    // password. "LOGIN refused" above passes because of its first word.
    EXPECT_FALSE(MailSignInTest::looksLikeSignInRejection(u"Connection refused"_s));
    // The server's words as plain text, cut short.
    const QString shown = MailSignInTest::shownDescription(u"line\r\nbreak\u0007"_s + QString(5000, u'x'));
    // The input has 5012 characters (17 minus the 5 for the escapes' doubling, then 5000), so it
    // has to be cut to reach the limit exactly.
    EXPECT_EQ(shown.size(), MailSignInTest::kDescriptionLimit);
    // Each control character becomes one space: the carriage return and line feed give two, and
    // the bell gives the one before the x.
    EXPECT_TRUE(shown.startsWith(u"line  break x"_s));
}

} // namespace
} // namespace quillmar::settingsviews
