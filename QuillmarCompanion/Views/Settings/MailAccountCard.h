#pragma once
// The "Mail Account" card's content: the summary of the stored account ("Change…", "Remove"
// behind its confirmation) or the form (address, app password, the Advanced fields prefilled
// from the address, "Test & Save", "Save anyway" after a failed test, "Cancel" over a stored
// account). The rules are `mailaccount`'s; the keyring and the sign-ins are the hub's. The
// summary's status line follows the e-mail watchers' sign-ins as the hub passes them on.
//
// The app password is masked, never copied, dragged or offered a context menu, and never read
// back into the field. A failure quotes the server's words as plain characters.
// Thread: main thread only.

#include "QuillmarCompanion/Views/Settings/KeptTasks.h"
#include "QuillmarCompanion/Views/Settings/MailAccountSettings.h"

#include <QPointer>
#include <QWidget>

class QLineEdit;

namespace quillmar::runtime {
class SettingsHub;
}

namespace quillmar::ui {
class TokenLabel;
}

namespace quillmar::settingsviews {

class TextButton;

class MailAccountCard final : public QWidget {
    Q_OBJECT
public:
    explicit MailAccountCard(runtime::SettingsHub* hub, QWidget* parent = nullptr);
    ~MailAccountCard() override;

    [[nodiscard]] const MailFormState& state() const { return m_state; }
    [[nodiscard]] QLineEdit* emailField() const { return m_email; }
    [[nodiscard]] QLineEdit* passwordField() const { return m_password; }

    // The card's actions, as their buttons run them.
    void loadSavedAccount();
    void beginChange();
    void submit();
    void startTest();
    void saveAnyway();
    void cancel();
    void askRemove();
    void removeAccount();

Q_SIGNALS:
    // The state changed (a load, a test, a save or a removal finished).
    void changed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void refresh();
    void emailEdited(const QString& text);
    void fieldsFromState();
    QCoro::Task<void> runTest(runtime::MailSignInRequest request);
    QCoro::Task<void> load();
    // The stored account read through the hub and applied to the form by `apply`.
    QCoro::Task<void> applySaved(void (*apply)(MailFormState&, const runtime::SavedMailAccount&));
    QCoro::Task<void> openChange();
    QCoro::Task<void> save();
    // "Save anyway": the save, the focus then where the action was.
    QCoro::Task<void> saveFromButton();
    // The focus after an action of `button`: on it while it shows, else on Change….
    void focusAfterAction(QWidget* button);
    QCoro::Task<void> remove();

    QPointer<runtime::SettingsHub> m_hub;
    MailFormState m_state;

    QWidget* m_summary = nullptr;
    QWidget* m_summarySeal = nullptr;
    QWidget* m_summaryWarning = nullptr;
    ui::TokenLabel* m_summaryLine = nullptr;
    TextButton* m_change = nullptr;
    ui::TokenLabel* m_summaryUser = nullptr;
    QWidget* m_form = nullptr;
    QLineEdit* m_email = nullptr;
    QLineEdit* m_password = nullptr;
    TextButton* m_appPasswordLink = nullptr;
    TextButton* m_advancedToggle = nullptr;
    QWidget* m_advanced = nullptr;
    QLineEdit* m_imapHost = nullptr;
    QLineEdit* m_smtpHost = nullptr;
    QLineEdit* m_smtpPort = nullptr;
    QLineEdit* m_smtpFrom = nullptr;
    QWidget* m_errorBlock = nullptr;
    ui::TokenLabel* m_error = nullptr;
    ui::TokenLabel* m_hint = nullptr;
    TextButton* m_detailsToggle = nullptr;
    ui::TokenLabel* m_details = nullptr;
    TextButton* m_testButton = nullptr;
    // Whether the running test was started from its button, which the focus comes back to.
    bool m_testFromButton = false;
    TextButton* m_saveAnyway = nullptr;
    TextButton* m_cancel = nullptr;
    KeptTasks m_keep;
};

} // namespace quillmar::settingsviews
