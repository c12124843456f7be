#pragma once
// The mail account card's rules over its form state, with no view: the IMAP host guessed from
// the address (four providers known by their domains, else "imap." + the domain), the SMTP
// host derived from it by the outbound sender's own rule (`RunActionExecutor::mailConfig`), the
// values a test and a save use, the prefill of the Advanced fields, the saved account as the
// summary reads it, and the items a save writes: the IMAP host, user and password always, the
// SMTP host, port and From only where they differ from what would be derived.
//
// "Blank" trimming removes spaces and tabs at both ends, not line breaks.

#include "QuillmarCompanion/Runtime/Hub/SettingsSurface.h"

#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

namespace quillmar::settingsviews {

struct MailFormState {
    QString email;
    // As typed; never filled from the keyring.
    QString password;
    QString imapHostField;
    QString smtpHostField;
    QString smtpPortField;
    QString smtpFromField;
    bool advancedExpanded = false;
    bool testing = false;
    std::optional<QString> errorText;
    // What the failure's words leave out, shown on request ("Details").
    std::optional<QString> errorDetails;
    bool detailsShown = false;
    bool authFailedHint = false;
    // The account was saved here without a test that passed: why it may not work. Said while
    // no watcher has signed in with it.
    std::optional<QString> savedNotWorking;
    std::optional<QString> savedUser;
    std::optional<QString> savedFrom;
    bool editing = false;
    bool showRemoveConfirm = false;

    friend bool operator==(const MailFormState&, const MailFormState&) = default;
};

struct DefaultIMAPHost {
    QString host;
    bool guessed = false;

    friend bool operator==(const DefaultIMAPHost&, const DefaultIMAPHost&) = default;
};

namespace mailaccount {

inline constexpr int kDefaultSMTPPort = 587;

// The lower-cased domain of an address with exactly one "@" between non-empty parts.
[[nodiscard]] std::optional<QString> mailDomain(const QString& address);
// The nine domains of the four providers, each to its IMAP server.
[[nodiscard]] const QHash<QString, QString>& knownIMAPHosts();
[[nodiscard]] DefaultIMAPHost defaultIMAPHost(const QString& address);
// Empty for an empty host; the outbound sender's derivation, else the IMAP host itself.
[[nodiscard]] QString derivedSMTPHost(const QString& imapHost);
[[nodiscard]] QString effectiveIMAPHost(const MailFormState& state);
[[nodiscard]] QString effectiveSMTPHost(const MailFormState& state);
// The field as a decimal integer (one leading sign allowed), else 587; no range check.
[[nodiscard]] qint64 effectiveSMTPPort(const MailFormState& state);
[[nodiscard]] bool canSubmit(const MailFormState& state);
// Overwrites the four Advanced fields from the address; opens the group for a guessed host.
void prefillFromAddress(MailFormState& state);
// `savedUser` and `savedFrom` from what is stored (the password only by its presence).
void applySavedAccount(MailFormState& state, const runtime::SavedMailAccount& saved);
// The form opened over the stored account.
void beginChange(MailFormState& state, const runtime::SavedMailAccount& saved);
// Clears the failure and marks the test running; the values the test signs in with.
[[nodiscard]] runtime::MailSignInRequest startTest(MailFormState& state);
// The test's result applied; true when it succeeded and the form is to be saved.
[[nodiscard]] bool finishTest(MailFormState& state, const runtime::MailSignInResult& result);
// The six items a save writes (an empty value removes its item).
[[nodiscard]] QMap<QString, QString> saveItems(const MailFormState& state);
// After the items are written: the form closed and its password dropped.
void afterSave(MailFormState& state);
// After the items are removed: every field empty, the group closed.
void afterRemove(MailFormState& state);
// The provider's page for making an app password; none for another domain.
[[nodiscard]] std::optional<QUrl> appPasswordURL(const QString& address);

// The summary's status line, read from the e-mail watchers as they are now: the seal only while
// a watcher signed in as the saved user holds its mailbox.
struct SummaryLine {
    enum class Mark { seal, warning, none };
    Mark mark = Mark::none;
    QString text;

    friend bool operator==(const SummaryLine&, const SummaryLine&) = default;
};
[[nodiscard]] SummaryLine summaryLine(const MailFormState& state, const QList<runtime::SettingsHub::MailboxWatch>& watches);

} // namespace mailaccount

} // namespace quillmar::settingsviews
