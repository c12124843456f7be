/*
 * Holds the mail form's rules as plain functions over MailFormState, apart from any widget. An
 * address gives a domain, the domain an IMAP host and that host an SMTP host; a field that isn't
 * blank overrides its step of this chain. Other functions carry the state through its stages: an
 * account loaded, opened for change, tested, saved or removed. summaryLine() combines the saved
 * part of the state with the hub's watches into one status line.
 */
#include "QuillmarCompanion/Views/Settings/MailAccountSettings.h"

#include "models/Coding/Text.h"

#include <QHash>
#include <QStringList>

#include <algorithm>


using namespace Qt::StringLiterals;

namespace quillmar::settingsviews::mailaccount {

namespace {

struct Provider {
    QString imapHost;
    QUrl appPasswordPage;
};

// Built on the first call and shared from then on. Several domains share one entry, as
// googlemail.com does with gmail.com. The keys must be lower case, because mailDomain() lowers the
// address before the lookup.
const QHash<QString, Provider>& providers()
{
    static const QHash<QString, Provider> table = [] {
        const Provider gmail{u"imap.gmail.com"_s, QUrl(u"https://myaccount.google.com/apppasswords"_s)};
        const Provider outlook{u"outlook.office365.com"_s, QUrl(u"https://account.live.com/proofs/manage/additional"_s)};
        const Provider icloud{u"imap.mail.me.com"_s, QUrl(u"https://support.apple.com/en-us/102654"_s)};
        const Provider yahoo{u"imap.mail.yahoo.com"_s, QUrl(u"https://help.yahoo.com/kb/SLN15241.html"_s)};
        return QHash<QString, Provider>{
            {u"gmail.com"_s, gmail},     {u"googlemail.com"_s, gmail}, {u"outlook.com"_s, outlook},
            {u"hotmail.com"_s, outlook}, {u"live.com"_s, outlook},     {u"icloud.com"_s, icloud},
            {u"me.com"_s, icloud},       {u"mac.com"_s, icloud},       {u"yahoo.com"_s, yahoo},
        };
    }();
    return table;
}

} // namespace

std::optional<QString> mailDomain(const QString& address)
{
    const QStringList pieces = text::trimmedSpacesAndTabs(address).toLower().split(u'@', Qt::SkipEmptyParts);
    if (pieces.size() != 2)
        return std::nullopt;
    return pieces.at(1);
}

// Derived from providers(), so a provider added there is known here without a second list to
// maintain.
const QHash<QString, QString>& knownIMAPHosts()
{
    static const QHash<QString, QString> hosts = [] {
        QHash<QString, QString> table;
        for (auto it = providers().cbegin(); it != providers().cend(); ++it)
            table.insert(it.key(), it->imapHost);
        return table;
    }();
    return hosts;
}

DefaultIMAPHost defaultIMAPHost(const QString& address)
{
    const std::optional<QString> domain = mailDomain(address);
    if (!domain)
        return {};
    if (const auto found = knownIMAPHosts().constFind(*domain); found != knownIMAPHosts().constEnd())
        return {.host = *found, .guessed = false};
    return {.host = u"imap."_s + *domain, .guessed = true};
}

// When the hub has no derived name for a host, the IMAP host itself serves for sending too.
QString derivedSMTPHost(const QString& imapHost)
{
    if (imapHost.isEmpty())
        return {};
    return runtime::SettingsHub::derivedSMTPHost(imapHost).value_or(imapHost);
}

QString effectiveIMAPHost(const MailFormState& state)
{
    const QString field = text::trimmedSpacesAndTabs(state.imapHostField);
    return field.isEmpty() ? defaultIMAPHost(state.email).host : field;
}

// A blank field derives from the effective IMAP host and not from the address, so an IMAP host
// typed by hand carries over to SMTP.
QString effectiveSMTPHost(const MailFormState& state)
{
    const QString field = text::trimmedSpacesAndTabs(state.smtpHostField);
    return field.isEmpty() ? derivedSMTPHost(effectiveIMAPHost(state)) : field;
}

qint64 effectiveSMTPPort(const MailFormState& state)
{
    const QString field = text::trimmedSpacesAndTabs(state.smtpPortField);
    // A sign, then decimal digits only: nothing else that toLongLong would take.
    const QStringView digits = field.startsWith(u'+') || field.startsWith(u'-') ? QStringView(field).sliced(1) : field;
    // The empty case needs its own test, since all_of is true for an empty range and a lone "+"
    // would pass as a number. So "+" and "58a" give the default port, and "+25" gives 25.
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return kDefaultSMTPPort;
    bool ok = false;
    // Digits alone can still exceed 64 bits; ok is then false and the default port is used.
    const qint64 port = field.toLongLong(&ok, 10);
    return ok ? port : kDefaultSMTPPort;
}

// The address need not contain a domain: "me" can be submitted once an IMAP host is typed, but
// with that field blank there is no host to try. The password is not trimmed, so spaces count as
// input.
bool canSubmit(const MailFormState& state)
{
    return !text::trimmedSpacesAndTabs(state.email).isEmpty() && !state.password.isEmpty() && !effectiveIMAPHost(state).isEmpty();
}

// Overwrites all four Advanced fields. A guessed host opens the section; a known one leaves it as
// it is, so it does not close again while an address is being typed.
void prefillFromAddress(MailFormState& state)
{
    const DefaultIMAPHost imap = defaultIMAPHost(state.email);
    state.imapHostField = imap.host;
    state.smtpHostField = derivedSMTPHost(imap.host);
    state.smtpPortField = QString::number(kDefaultSMTPPort);
    state.smtpFromField = text::trimmedSpacesAndTabs(state.email);
    if (imap.guessed)
        state.advancedExpanded = true;
}

// An account counts as stored when it has both a user and a password; one without the other shows
// the form. An empty or absent sender falls back to the user.
void applySavedAccount(MailFormState& state, const runtime::SavedMailAccount& saved)
{
    if (saved.imapUser && !saved.imapUser->isEmpty() && saved.hasPassword) {
        state.savedUser = saved.imapUser;
        state.savedFrom = saved.smtpFrom && !saved.smtpFrom->isEmpty() ? saved.smtpFrom : saved.imapUser;
    } else {
        state.savedUser.reset();
        state.savedFrom.reset();
    }
}

// Works in layers, later ones winning: defaults from the address, then the saved hosts, then the
// saved overrides. The address comes from savedUser, so applySavedAccount() must have run before.
// The password starts empty and has to be typed again.
void beginChange(MailFormState& state, const runtime::SavedMailAccount& saved)
{
    state.email = state.savedUser.value_or(QString());
    state.password.clear();
    prefillFromAddress(state);
    // The hosts as saved: an SMTP host saved as derived derives from the IMAP host saved, not
    // from the address's default.
    if (saved.imapHost) {
        state.imapHostField = *saved.imapHost;
        state.smtpHostField = derivedSMTPHost(text::trimmedSpacesAndTabs(*saved.imapHost));
    }
    if (saved.smtpHost)
        state.smtpHostField = *saved.smtpHost;
    if (saved.smtpPort)
        state.smtpPortField = *saved.smtpPort;
    if (saved.smtpFrom)
        state.smtpFromField = *saved.smtpFrom;
    // The IMAP host is left out of this test because saveItems() stores it for each account, so
    // its presence does not mean that the user changed anything.
    if (saved.smtpHost || saved.smtpPort || saved.smtpFrom)
        state.advancedExpanded = true;
    state.errorText.reset();
    state.errorDetails.reset();
    state.detailsShown = false;
    state.authFailedHint = false;
    state.editing = true;
}

// Clears the previous failure, so that an old message does not stand beside a running test, and
// sets testing, which finishTest() takes back.
runtime::MailSignInRequest startTest(MailFormState& state)
{
    state.errorText.reset();
    state.errorDetails.reset();
    state.detailsShown = false;
    state.authFailedHint = false;
    state.testing = true;
    return {.imapHost = effectiveIMAPHost(state),
            .smtpHost = effectiveSMTPHost(state),
            .smtpPort = effectiveSMTPPort(state),
            .user = text::trimmedSpacesAndTabs(state.email),
            .password = state.password};
}

bool finishTest(MailFormState& state, const runtime::MailSignInResult& result)
{
    state.testing = false;
    if (result.failure) {
        state.errorText = result.failure;
        state.errorDetails = result.details;
        state.detailsShown = false;
        state.authFailedHint = result.rejected;
        return false;
    }
    // Without this a note from an earlier "Save anyway" would outlive the passed test, since
    // afterSave() sets the note but does not clear it.
    state.savedNotWorking.reset();
    return true;
}

QMap<QString, QString> saveItems(const MailFormState& state)
{
    const QString user = text::trimmedSpacesAndTabs(state.email);
    const QString imapHost = effectiveIMAPHost(state);
    const QString derived = derivedSMTPHost(imapHost);
    const QString host = text::trimmedSpacesAndTabs(state.smtpHostField);
    const QString port = text::trimmedSpacesAndTabs(state.smtpPortField);
    const QString from = text::trimmedSpacesAndTabs(state.smtpFromField);
    return {
        {u"IMAP_HOST"_s, imapHost},
        {u"IMAP_USER"_s, user},
        {u"IMAP_PASSWORD"_s, state.password},
        {u"SMTP_HOST"_s, !host.isEmpty() && host != derived ? host : QString()},
        {u"SMTP_PORT"_s, port.isEmpty() || port == u"587"_s ? QString() : port},
        {u"SMTP_FROM"_s, !from.isEmpty() && from != user ? from : QString()},
    };
}

// The error text has to move to savedNotWorking before it is reset below.
void afterSave(MailFormState& state)
{
    // Saved anyway after a failed test: the card says it does not work yet, and why.
    if (state.errorText)
        state.savedNotWorking = state.errorText;
    state.errorText.reset();
    state.errorDetails.reset();
    state.detailsShown = false;
    state.authFailedHint = false;
    state.editing = false;
    state.password.clear();
}

void afterRemove(MailFormState& state)
{
    state.email.clear();
    state.password.clear();
    state.imapHostField.clear();
    state.smtpHostField.clear();
    state.smtpPortField.clear();
    state.smtpFromField.clear();
    state.advancedExpanded = false;
    state.editing = false;
    state.errorText.reset();
    state.errorDetails.reset();
    state.detailsShown = false;
    state.savedNotWorking.reset();
}

// Unlike the IMAP host, a page is not guessed: an unknown domain gives nothing, and the card hides
// its link.
std::optional<QUrl> appPasswordURL(const QString& address)
{
    const std::optional<QString> domain = mailDomain(address);
    if (!domain)
        return std::nullopt;
    const auto found = providers().constFind(*domain);
    if (found == providers().constEnd())
        return std::nullopt;
    return found->appPasswordPage;
}

// The least settled state wins: a failure, then a pending sign-in, then watching, then no watch at
// all. With INBOX watching and Work still signing in, the line names just Work and carries no
// mark.
SummaryLine summaryLine(const MailFormState& state, const QList<runtime::SettingsHub::MailboxWatch>& watches)
{
    using State = automationsources::EmailSignIn::State;
    const QString user = state.savedUser.value_or(QString());
    const QString sendsAs = u"Sends as "_s + state.savedFrom.value_or(user);
    QStringList watching;
    QStringList signingIn;
    for (const runtime::SettingsHub::MailboxWatch& watch : watches) {
        // A result for another account (or none yet) is a sign-in still to come.
        const bool ours = watch.signIn.user == user;
        // Returns at the first failed watch in the list's order, whatever the others report.
        if (ours && watch.signIn.state == State::failed)
            return {SummaryLine::Mark::warning, u"Not watching "_s + watch.mailbox + u": "_s + watch.signIn.failure};
        if (ours && watch.signIn.state == State::watching)
            watching.append(watch.mailbox);
        else
            signingIn.append(watch.mailbox);
    }
    if (!signingIn.isEmpty())
        return {SummaryLine::Mark::none, u"Signing in to watch "_s + signingIn.join(u", "_s) + u"\u2026 \u00B7 "_s + sendsAs};
    if (!watching.isEmpty())
        return {SummaryLine::Mark::seal, u"Watching "_s + watching.join(u", "_s) + u" \u00B7 "_s + sendsAs};
    QString saved = state.savedNotWorking ? u"Saved, not yet working: "_s + *state.savedNotWorking : u"Saved \u00B7 "_s + sendsAs;
    // A quoted failure may bring its own full stop; this adds one just where it is missing, before
    // the next sentence follows.
    if (!saved.endsWith(u'.'))
        saved += u'.';
    return {SummaryLine::Mark::warning,
            saved + u" Nothing watches this inbox: an automation that runs \u201CWhen an email arrives\u201D watches "
                    u"INBOX while it is on."_s};
}

} // namespace quillmar::settingsviews::mailaccount
