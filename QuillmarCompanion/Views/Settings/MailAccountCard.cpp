/*
 * Builds the settings card for one mail account and runs its actions against the hub. Edits go
 * into m_state, the functions in mailaccount change that state by rule, and refresh() copies the
 * result back to the widgets, so the state and not the widgets is what counts. Hub calls are
 * coroutines that plain slots start and hand to m_keep. The card can be destroyed while one is
 * suspended, so they look at a QPointer to it before they touch a member again. A passed test
 * leads into save(), and a successful save or removal ends in load(), which reads the stored
 * account back.
 */
#include "QuillmarCompanion/Views/Settings/MailAccountCard.h"

#include "QuillmarCompanion/Views/Settings/SettingsHub.h"
#include "QuillmarCompanion/Views/Settings/SettingsPanelParts.h"
#include "QuillmarCompanion/Views/Settings/SettingsParts.h"

#include "QuillmarUI/Components/DestructiveConfirmation.h"
#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include "models/Coding/Text.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quillmar::settingsviews {

namespace mail_parts = panelparts;

namespace {

const QString kDescription = u"Watches your inbox for automations (IMAP) and sends the one-tap \u201CSend emails\u201D "
                             u"action (SMTP). One app password covers both \u2014 stored in this computer's keyring."_s;
const QString kRemoveMessage = u"Quillmar stops watching this inbox and can no longer send the one-tap \u201CSend "
                               u"emails\u201D action. Clears the address and app password from this computer's "
                               u"keyring."_s;

// The accessible name doubles as the object name. Capitalisation and word prediction are off
// because addresses and host names must arrive as typed. The field has no parent yet: the layout
// that takes it in gives it one.
QLineEdit* plainField(const QString& placeholder, const QString& name)
{
    auto* field = new QLineEdit;
    field->setPlaceholderText(placeholder);
    field->setFont(mail_parts::monoCallout());
    field->setAccessibleName(name);
    field->setObjectName(name);
    field->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    return field;
}

ui::TokenLabel* caption(const QString& text)
{
    return mail_parts::label(text, mail_parts::smallCapsFont(), ui::QMColor::inkTertiary());
}

} // namespace

// build() has to come before refresh(), which uses the widgets without a null check. The stored
// account is not read here but in showEvent(), so until then the card shows the empty form.
MailAccountCard::MailAccountCard(runtime::SettingsHub* hub, QWidget* parent) : QWidget(parent), m_hub(hub)
{
    setObjectName(u"mailAccountCard"_s);
    build();
    // A null hub is allowed: the card still draws, refresh() passes an empty list of watches, and
    // the coroutines check the hub before they use it.
    if (hub)
        connect(hub, &runtime::SettingsHub::mailWatchesChanged, this, &MailAccountCard::refresh);
    refresh();
}

MailAccountCard::~MailAccountCard() = default;

// Creates the summary and the form once, both in the same column, and leaves it to refresh() to
// show one of them. The fields are wired to textEdited, which Qt emits for the user's typing but
// not for setText(), so the writes refresh() makes do not come back as edits.
void MailAccountCard::build()
{
    QVBoxLayout* stack = mail_parts::column(this, 16);
    stack->addWidget(mail_parts::label(kDescription, mail_parts::bodyFont(), ui::QMColor::inkSecondary, true));

    m_summary = new QWidget;
    QVBoxLayout* summary = mail_parts::column(m_summary, 16);
    summary->addWidget(mail_parts::divider());
    auto* statusLine = new QWidget;
    QHBoxLayout* status = mail_parts::row(6);
    statusLine->setLayout(status);
    // The seal and the warning both exist from the start. refresh() shows the one that matches the
    // summary line's mark, or neither while a sign-in is pending.
    m_summarySeal = mail_parts::glyph(u"checkmark.seal.fill"_s, 14, ui::QMColor::positive);
    m_summarySeal->setObjectName(u"workingSeal"_s);
    status->addWidget(m_summarySeal);
    m_summaryWarning = mail_parts::glyph(u"exclamationmark.triangle.fill"_s, 14, ui::QMColor::attention);
    m_summaryWarning->setObjectName(u"notWorkingMark"_s);
    status->addWidget(m_summaryWarning, 0, Qt::AlignTop);
    m_summaryLine = mail_parts::label(QString(), mail_parts::bodyFont(), ui::QMColor::ink, true);
    m_summaryLine->setObjectName(u"summaryLine"_s);
    status->addWidget(m_summaryLine, 1);
    summary->addWidget(statusLine);
    m_summaryUser = mail_parts::label(QString(), mail_parts::monoCallout(), ui::QMColor::inkTertiary());
    m_summaryUser->setTextInteractionFlags(Qt::TextSelectableByMouse);
    summary->addWidget(m_summaryUser);
    QHBoxLayout* actions = mail_parts::row(16);
    auto* change = new TextButton(u"Change\u2026"_s, ui::QMColor::accent, mail_parts::bodyFont());
    change->setObjectName(u"change"_s);
    m_change = change;
    connect(change, &QAbstractButton::clicked, this, &MailAccountCard::beginChange);
    auto* remove = new TextButton(u"Remove"_s, ui::QMColor::negative, mail_parts::bodyFont());
    remove->setObjectName(u"remove"_s);
    connect(remove, &QAbstractButton::clicked, this, &MailAccountCard::askRemove);
    actions->addWidget(change);
    actions->addWidget(remove);
    actions->addStretch(1);
    summary->addLayout(actions);
    stack->addWidget(m_summary);

    m_form = new QWidget;
    QVBoxLayout* form = mail_parts::column(m_form, 16);
    form->addWidget(mail_parts::divider());
    QVBoxLayout* address = mail_parts::column(nullptr, 4);
    address->addWidget(caption(u"EMAIL"_s));
    m_email = plainField(u"you@gmail.com"_s, u"email"_s);
    // An edited address also changes the Advanced fields, so it goes through emailEdited() instead
    // of a plain store.
    connect(m_email, &QLineEdit::textEdited, this, &MailAccountCard::emailEdited);
    address->addWidget(m_email);
    form->addLayout(address);

    QVBoxLayout* secret = mail_parts::column(nullptr, 4);
    secret->addWidget(caption(u"APP PASSWORD"_s));
    m_password = mail_parts::secretField(u"app password"_s, u"app password"_s);
    m_password->setObjectName(u"password"_s);
    // The password is kept exactly as typed, without trimming. The refresh is needed so that the
    // first character can enable the test button and deleting the last one disables it.
    connect(m_password, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_state.password = text;
        refresh();
    });
    connect(m_password, &QLineEdit::returnPressed, this, &MailAccountCard::submit);
    secret->addWidget(m_password);
    secret->addWidget(mail_parts::label(u"Use an app password, not your login password. Gmail, Outlook and iCloud require "
                                   u"2-factor sign-in and issue a separate app password for mail."_s,
                                   mail_parts::captionFont(), ui::QMColor::inkTertiary(), true));
    m_appPasswordLink = new TextButton(u"Create an app password"_s, ui::QMColor::accent, mail_parts::captionFont(), false,
                                       u"arrow.up.right.square"_s);
    m_appPasswordLink->setObjectName(u"appPasswordLink"_s);
    // The page is looked up at the click, from the address as it then stands. refresh() hides the
    // link for addresses without a known page, and the check here covers the same case.
    connect(m_appPasswordLink, &QAbstractButton::clicked, this, [this] {
        if (const std::optional<QUrl> page = mailaccount::appPasswordURL(m_state.email))
            QDesktopServices::openUrl(*page);
    });
    secret->addWidget(m_appPasswordLink, 0, Qt::AlignLeft);
    form->addLayout(secret);

    m_advancedToggle = new TextButton(u"Advanced"_s, ui::QMColor::inkSecondary, mail_parts::bodyFont());
    m_advancedToggle->setObjectName(u"advanced"_s);
    // Flips the flag in the state and not the widget's visibility, because prefillFromAddress()
    // and mailaccount::beginChange() open the same section through that flag.
    connect(m_advancedToggle, &QAbstractButton::clicked, this, [this] {
        m_state.advancedExpanded = !m_state.advancedExpanded;
        refresh();
    });
    form->addWidget(m_advancedToggle, 0, Qt::AlignLeft);
    m_advanced = new QWidget;
    QVBoxLayout* advanced = mail_parts::column(m_advanced, 8);
    advanced->setContentsMargins(0, 4, 0, 0);
    // One handler serves four fields: the pointer to member says which string of m_state an edit
    // goes to. The inner lambda captures it by value because it lives on after build() returns,
    // while the outer one is called within build() and may capture by reference.
    const auto advancedRow = [&](const QString& title, QLineEdit* field, QString MailFormState::* member) {
        QHBoxLayout* line = mail_parts::row(8);
        ui::TokenLabel* name = mail_parts::label(title, mail_parts::captionFont(), ui::QMColor::inkSecondary);
        name->setFixedWidth(90);
        line->addWidget(name);
        line->addWidget(field, 1);
        connect(field, &QLineEdit::textEdited, this, [this, member](const QString& text) {
            m_state.*member = text;
            refresh();
        });
        advanced->addLayout(line);
    };
    m_imapHost = plainField(u"imap.example.com"_s, u"IMAP host"_s);
    m_smtpHost = plainField(u"smtp.example.com"_s, u"SMTP host"_s);
    m_smtpPort = plainField(u"587"_s, u"SMTP port"_s);
    m_smtpFrom = plainField(u"you@example.com"_s, u"SMTP From"_s);
    advancedRow(u"IMAP host"_s, m_imapHost, &MailFormState::imapHostField);
    advancedRow(u"SMTP host"_s, m_smtpHost, &MailFormState::smtpHostField);
    advancedRow(u"SMTP port"_s, m_smtpPort, &MailFormState::smtpPortField);
    advancedRow(u"SMTP From"_s, m_smtpFrom, &MailFormState::smtpFromField);
    advanced->addWidget(mail_parts::label(u"Prefilled from your address. Only edited values are saved as overrides \u2014 "
                                     u"the rest keep deriving from the account."_s,
                                     mail_parts::captionFont(), ui::QMColor::inkTertiary(), true));
    form->addWidget(m_advanced);

    // The hint and the details sit inside this block, so hiding the block hides them too, whatever
    // their own flags in the state say. cancel() relies on that when it clears just the error
    // text.
    m_errorBlock = new QWidget;
    QVBoxLayout* errors = mail_parts::column(m_errorBlock, 2);
    auto* errorLine = new QWidget;
    QHBoxLayout* errorRow = mail_parts::row(4);
    errorLine->setLayout(errorRow);
    errorRow->addWidget(mail_parts::glyph(u"xmark.octagon.fill"_s, 12, ui::QMColor::negative), 0, Qt::AlignTop);
    m_error = mail_parts::label(QString(), mail_parts::captionFont(), ui::QMColor::negative, true);
    m_error->setObjectName(u"error"_s);
    errorRow->addWidget(m_error, 1);
    errors->addWidget(errorLine);
    m_hint = mail_parts::label(u"Sign-in was rejected \u2014 use an app password, not your login password."_s,
                          mail_parts::captionFont(), ui::QMColor::attention, true);
    m_hint->setObjectName(u"rejectedHint"_s);
    errors->addWidget(m_hint);
    m_detailsToggle = new TextButton(u"Details"_s, ui::QMColor::inkSecondary, mail_parts::captionFont());
    m_detailsToggle->setObjectName(u"errorDetailsToggle"_s);
    connect(m_detailsToggle, &QAbstractButton::clicked, this, [this] {
        m_state.detailsShown = !m_state.detailsShown;
        refresh();
    });
    errors->addWidget(m_detailsToggle, 0, Qt::AlignLeft);
    m_details = mail_parts::label(QString(), mail_parts::monoCallout(), ui::QMColor::inkTertiary(), true);
    m_details->setObjectName(u"errorDetails"_s);
    m_details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errors->addWidget(m_details);
    form->addWidget(m_errorBlock);

    QHBoxLayout* buttons = mail_parts::row(16);
    m_testButton = new TextButton(u"Test & Save"_s, ui::QMColor::accent, mail_parts::bodyFont(), true, u"checkmark.circle"_s);
    m_testButton->setObjectName(u"testAndSave"_s);
    connect(m_testButton, &QAbstractButton::clicked, this, &MailAccountCard::startTest);
    m_saveAnyway = new TextButton(u"Save anyway"_s, ui::QMColor::accent, mail_parts::bodyFont());
    m_saveAnyway->setObjectName(u"saveAnyway"_s);
    connect(m_saveAnyway, &QAbstractButton::clicked, this, &MailAccountCard::saveAnyway);
    m_cancel = new TextButton(u"Cancel"_s, ui::QMColor::accent, mail_parts::bodyFont());
    m_cancel->setObjectName(u"cancel"_s);
    connect(m_cancel, &QAbstractButton::clicked, this, &MailAccountCard::cancel);
    buttons->addWidget(m_testButton);
    buttons->addWidget(m_saveAnyway);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    form->addLayout(buttons);
    stack->addWidget(m_form);
}

// Brings the six line edits in step with the state. It runs on each refresh, so also after each
// typed character.
void MailAccountCard::fieldsFromState()
{
    const std::pair<QLineEdit*, const QString*> fields[] = {
        {m_email, &m_state.email},          {m_password, &m_state.password}, {m_imapHost, &m_state.imapHostField},
        {m_smtpHost, &m_state.smtpHostField}, {m_smtpPort, &m_state.smtpPortField}, {m_smtpFrom, &m_state.smtpFromField},
    };
    for (const auto& [field, value] : fields) {
        // setText() moves the cursor to the end. Without this test, typing in the middle of an
        // address would throw the cursor to the end after each character.
        if (field->text() != *value) {
            // setText() also emits textChanged. The blocker keeps a write from the state silent,
            // and it ends with this block, so later typing is reported as usual.
            const QSignalBlocker quiet(field);
            field->setText(*value);
        }
    }
}

// Derives visibility, texts and enabled states from m_state and the hub's watches. It changes no
// state itself, so it can be repeated freely, and it has to follow each change of m_state or the
// card shows old values.
void MailAccountCard::refresh()
{
    // The summary needs a stored account that is not being changed. With no account the form shows
    // even though editing is false; with one, editing decides.
    const bool summary = m_state.savedUser && !m_state.editing;
    m_summary->setVisible(summary);
    m_form->setVisible(!summary);
    // The watchers' own sign-ins, not this card's test, say whether the inbox is watched.
    const mailaccount::SummaryLine line =
        mailaccount::summaryLine(m_state, m_hub ? m_hub->mailWatches() : QList<runtime::SettingsHub::MailboxWatch>());
    m_summarySeal->setVisible(line.mark == mailaccount::SummaryLine::Mark::seal);
    m_summaryWarning->setVisible(line.mark == mailaccount::SummaryLine::Mark::warning);
    m_summaryLine->setText(line.text);
    m_summaryUser->setText(m_state.savedUser.value_or(QString()));

    fieldsFromState();
    const QString email = text::trimmedSpacesAndTabs(m_state.email);
    // Shows the address an empty From field stands for, since applySavedAccount() falls back to
    // the user name when no From is stored.
    m_smtpFrom->setPlaceholderText(email.isEmpty() ? u"you@example.com"_s : email);
    m_appPasswordLink->setVisible(mailaccount::appPasswordURL(m_state.email).has_value());
    m_advancedToggle->setLabel(u"Advanced"_s, m_state.advancedExpanded ? u"chevron.down"_s : u"chevron.right"_s);
    m_advanced->setVisible(m_state.advancedExpanded);

    m_errorBlock->setVisible(m_state.errorText.has_value());
    m_error->setText(m_state.errorText.value_or(QString()));
    m_hint->setVisible(m_state.authFailedHint);
    m_detailsToggle->setVisible(m_state.errorDetails.has_value());
    m_detailsToggle->setLabel(m_state.detailsShown ? u"Hide details"_s : u"Details"_s,
                              m_state.detailsShown ? u"chevron.down"_s : u"chevron.right"_s);
    // Both conditions are needed: the toggle may still be set while the failure at hand has no
    // details.
    m_details->setVisible(m_state.errorDetails.has_value() && m_state.detailsShown);
    m_details->setText(m_state.errorDetails.value_or(QString()));
    const bool submittable = mailaccount::canSubmit(m_state);
    if (m_state.testing)
        m_testButton->setLabel(u"Testing\u2026"_s, u"arrow.triangle.2.circlepath"_s);
    else
        m_testButton->setLabel(u"Test & Save"_s, u"checkmark.circle"_s);
    // Disabled during a test, so that a second click can't start another one beside it.
    m_testButton->setEnabled(submittable && !m_state.testing);
    // The error text is set by a failed test and also by a save the keyring refused, so in both
    // cases the user can try to save without a new test.
    m_saveAnyway->setVisible(m_state.errorText.has_value() && !m_state.testing);
    m_saveAnyway->setEnabled(submittable);
    // Cancel goes back to the summary, which exists just for a stored account.
    m_cancel->setVisible(m_state.savedUser.has_value());
    // Sections have appeared or gone, so the size hint may differ and the parent layout has to ask
    // for it again.
    updateGeometry();
}

// Reads the stored account each time the card is shown, since it may have changed in the meantime.
// applySavedAccount() sets the saved user and sender and leaves the fields alone, so a half-typed
// form survives hiding and showing.
void MailAccountCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    loadSavedAccount();
}

// The address must be in the state before the prefill, which reads it from there. The prefill
// replaces all four Advanced fields, so values typed there last until the next edit of the
// address.
void MailAccountCard::emailEdited(const QString& text)
{
    m_state.email = text;
    mailaccount::prefillFromAddress(m_state);
    refresh();
}

void MailAccountCard::loadSavedAccount()
{
    m_keep(load());
}

QCoro::Task<void> MailAccountCard::load()
{
    co_await applySaved(&mailaccount::applySavedAccount);
}

// The shared path of load() and openChange(), which differ in the function they pass. Without a
// hub it returns early, leaves the state as it was and emits nothing.
QCoro::Task<void> MailAccountCard::applySaved(void (*apply)(MailFormState&, const runtime::SavedMailAccount&))
{
    // These pointers are locals and live in the coroutine's frame, so they can still be read when
    // the card is gone. Reading m_hub through a destroyed card could not.
    const QPointer<MailAccountCard> self(this);
    const QPointer<runtime::SettingsHub> hub = m_hub;
    if (!hub)
        co_return;
    const runtime::SavedMailAccount saved = co_await hub->loadSavedAccount();
    if (!self)
        co_return;
    apply(m_state, saved);
    refresh();
    // Emitted after the refresh, so a listener finds state and widgets in agreement.
    Q_EMIT changed();
}

// The form does not open at the click but when the stored values have arrived, so it appears
// already filled in.
void MailAccountCard::beginChange()
{
    m_keep(openChange());
}

QCoro::Task<void> MailAccountCard::openChange()
{
    // The qualified name selects the free function; the member of the same name is the slot that
    // leads here.
    co_await applySaved(&mailaccount::beginChange);
}

// The Return key lands here. The password field stays enabled during a test and with an incomplete
// form, so the conditions that disable the button have to be checked again.
void MailAccountCard::submit()
{
    if (mailaccount::canSubmit(m_state) && !m_state.testing)
        startTest();
}

// Does not check canSubmit() itself: the button's enabled state and submit() do that before the
// call.
void MailAccountCard::startTest()
{
    // The button is disabled while the test runs, which moves the focus on: it comes back.
    m_testFromButton = m_testButton->hasFocus() || sender() == m_testButton;
    // The request carries its own copies of the values, so typing during the test does not alter
    // what is being tested. Building it also sets testing, which the refresh below turns into the
    // disabled button.
    runtime::MailSignInRequest request = mailaccount::startTest(m_state);
    refresh();
    m_keep(runTest(std::move(request)));
}

// finishTest() reads a result without a failure as a pass. That is why the path without a hub has
// to fill in a failure: an untouched result would lead straight to a save.
QCoro::Task<void> MailAccountCard::runTest(runtime::MailSignInRequest request)
{
    const QPointer<MailAccountCard> self(this);
    const QPointer<runtime::SettingsHub> hub = m_hub;
    runtime::MailSignInResult result;
    if (hub) {
        result = co_await hub->testMailAccount(std::move(request));
    } else {
        result.failure = u"The companion is shutting down."_s;
    }
    if (!self)
        co_return;
    const bool passed = mailaccount::finishTest(m_state, result);
    refresh();
    if (passed)
        co_await save();
    // save() suspends as well, so the card may have gone since the check above.
    if (!self)
        co_return;
    if (m_testFromButton) {
        m_testFromButton = false;
        focusAfterAction(m_testButton);
    }
    // After a passed test the signal comes from the reload that follows a successful save. A
    // failed test goes no further, so it is announced here.
    if (!passed)
        Q_EMIT changed();
}

// isVisible() is also false when a parent is hidden, so a button in the closed form counts as
// gone. If the whole card is hidden, the focus stays where it is.
void MailAccountCard::focusAfterAction(QWidget* button)
{
    // On the button again, or on Change… once the account is saved and the form has closed.
    if (button->isVisible())
        button->setFocus(Qt::OtherFocusReason);
    else if (m_change->isVisible())
        m_change->setFocus(Qt::OtherFocusReason);
}

// Skips the test but not the check for complete input. The error text of the failed test is left
// in place on purpose: afterSave() turns it into the summary's note that the account does not work
// yet.
void MailAccountCard::saveAnyway()
{
    if (!mailaccount::canSubmit(m_state))
        return;
    m_keep(saveFromButton());
}

QCoro::Task<void> MailAccountCard::saveFromButton()
{
    const QPointer<MailAccountCard> self(this);
    co_await save();
    if (self)
        focusAfterAction(m_saveAnyway);
}

// Closes the form first and then asks the hub to store the account, undoing the change if that is
// refused. Without a hub it returns before the state is touched.
QCoro::Task<void> MailAccountCard::save()
{
    const QPointer<MailAccountCard> self(this);
    const QPointer<runtime::SettingsHub> hub = m_hub;
    if (!hub)
        co_return;
    // The order matters: afterSave() clears the password and the error text, so both the items and
    // the copy for undoing must be taken before it.
    QMap<QString, QString> items = mailaccount::saveItems(m_state);
    const MailFormState typed = m_state;
    mailaccount::afterSave(m_state);
    refresh();
    // An empty optional means the account was stored; otherwise it holds the reason for the
    // refusal.
    const std::optional<QString> refused = co_await hub->saveMailAccount(std::move(items));
    if (!self)
        co_return;
    if (refused) {
        // Not saved: the form stays open as it was typed, with the keyring's reason.
        m_state = typed;
        // The copy brings back the fields, the password and the editing flag. It may also hold the
        // error and the hint of an earlier failed test, which the keyring's reason replaces.
        m_state.testing = false;
        m_state.errorText = u"Couldn't save the account in the keyring: "_s + *refused;
        m_state.authFailedHint = false;
        refresh();
        co_return;
    }
    // The summary is filled from what was stored, not from what was typed. For a first account
    // savedUser is still unset here, so the summary can't show until this load has finished.
    co_await load();
}

// The typed values stay in the state but do not return: mailaccount::beginChange() fills the
// fields anew the next time the form is opened from the summary.
void MailAccountCard::cancel()
{
    m_state.editing = false;
    m_state.errorText.reset();
    refresh();
}

// open() returns at once, so the flag and not the call keeps a second dialog from appearing while
// the first is up.
void MailAccountCard::askRemove()
{
    if (m_state.showRemoveConfirm)
        return;
    m_state.showRemoveConfirm = true;
    const ui::DestructiveConfirmation confirmation = ui::makeDestructiveConfirmation(
        this, u"Remove this mail account?"_s, kRemoveMessage, u"Remove mail account"_s, u"Cancel"_s);
    confirmation.dialog->setObjectName(u"removeMailDialog"_s);
    QPushButton* confirm = confirmation.confirm;
    // With the card as context, Qt drops the connection when the card is destroyed. The pointers
    // are captured by value because the struct that holds them is a local. The flag is cleared
    // however the dialog closes, or Remove would not respond again.
    connect(confirmation.dialog, &QMessageBox::finished, this, [this, dialog = confirmation.dialog, confirm] {
        m_state.showRemoveConfirm = false;
        if (dialog->clickedButton() == confirm)
            removeAccount();
    });
    confirmation.dialog->open();
}

void MailAccountCard::removeAccount()
{
    m_keep(remove());
}

QCoro::Task<void> MailAccountCard::remove()
{
    const QPointer<MailAccountCard> self(this);
    const QPointer<runtime::SettingsHub> hub = m_hub;
    if (!hub)
        co_return;
    co_await hub->removeMailAccount();
    if (!self)
        co_return;
    mailaccount::afterRemove(m_state);
    refresh();
    // afterRemove() leaves savedUser and savedFrom as they are. This load clears them once the hub
    // reports no stored user or password, and that switches the card from the summary to the empty
    // form.
    co_await load();
}

} // namespace quillmar::settingsviews

#include "moc_MailAccountCard.cpp"
