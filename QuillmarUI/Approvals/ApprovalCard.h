#pragma once
// The card on which one pending approval is decided: a header (the requesting worker's
// character under the aura palettes, else the hand icon on the risk colour; title, risk chip), the safety concern and the command, the expiry line, and the actions —
// Reject and Approve, Ask Why and Pause Worker when their callbacks are given, and the
// always-allow section (scope buttons, every time, or why the request can never be allowed
// always). Every decision leaves through the callbacks; the card only remembers that it was
// decided and then shows "Approved" or "Rejected".
//
// Fail-closed choices: there is no default button, so a stray Return approves nothing; a second
// press after a decision calls nothing; a request that needs the phone's biometric check cannot
// be approved here unless the host says this computer confirms biometrics. The command and the
// title are peer text: plain, and every control or bidirectional character in the command is
// shown as a visible mark, so what is shown is what runs. The whole command is shown,
// selectable, scrolling past 12 lines.
//
// The expiry line ticks once a second on the environment's clock, only while the card is shown,
// undecided and has an expiry.

#include "QuillmarUI/Surfaces/QMGlassCard.h"
#include "models/Approvals/ApprovalDecision.h"
#include "models/Approvals/ApprovalGrantMirror.h"
#include "models/Approvals/ApprovalRequest.h"
#include "models/Workers/Worker.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QStringView>
#include <QTimer>

#include <functional>
#include <optional>
#include <variant>

class QLabel;
class QPlainTextEdit;
class QVBoxLayout;

namespace quillmar::ui {

class CharacterView;
struct WorkerCharacter;
class ElidedLabel;
class QMEnvironment;

// The card's painted button: a capsule of `fill`, an optional `stroke` inside its edge, the
// symbol and text in `foreground`; at 0.7 opacity and 0.97 scale while pressed (no scale under
// Reduce Motion); a focus ring when focused. Space presses it.
class FilledActionButton final : public QAbstractButton {
    Q_OBJECT
public:
    FilledActionButton(QMEnvironment& environment, QString text, QString symbol, QColor fill,
                       std::optional<QColor> stroke, QColor foreground, bool large, QWidget* parent = nullptr);

    // How far in the capsule draws while the button has the focus: the 2-point ring at the edge,
    // then 2 points of the card, then the fill.
    static constexpr double kFocusInset = 4;

    void setSymbol(const QString& symbol);
    [[nodiscard]] const QString& symbol() const { return m_symbol; }
    [[nodiscard]] QColor fill() const { return m_fill; }
    [[nodiscard]] std::optional<QColor> stroke() const { return m_stroke; }
    [[nodiscard]] QColor foreground() const { return m_foreground; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QMEnvironment& m_environment;
    QString m_symbol;
    QColor m_fill;
    std::optional<QColor> m_stroke;
    QColor m_foreground;
    bool m_large;
};

class ApprovalCard final : public QMGlassCard {
    Q_OBJECT
public:
    using Verdict = ApprovalDecision::Verdict;
    using GrantScope = ApprovalDecision::GrantScope;

    struct GrantAffordance {
        // `offered` with its scopes, or `refused` with its reason.
        std::variant<QList<GrantScope>, ApprovalGrantMirror::Refusal> value;
        [[nodiscard]] static GrantAffordance offered(QList<GrantScope> scopes) { return {std::move(scopes)}; }
        [[nodiscard]] static GrantAffordance refused(ApprovalGrantMirror::Refusal refusal) { return {refusal}; }
        friend bool operator==(const GrantAffordance&, const GrantAffordance&) = default;
    };

    struct Callbacks {
        std::function<void(Verdict)> onDecision;
        std::function<void()> onWhy;
        std::function<void()> onPauseWorker;
        std::function<void(GrantScope)> onGrant;
        std::function<void()> onAlways;
    };

    static constexpr double kTintOpacity = 0.15;
    static constexpr int kCommandLines = 12;
    static inline const QString kBiometricsLine = QStringLiteral("Needs your phone's confirmation — approve it there.");
    static inline const QString kNoPhoneLine = QStringLiteral("Pair a phone to approve this, or deny it");

    // `confirmsBiometrics`: this computer can give the biometric check a request may require
    // (it cannot yet, so hosts pass false).
    ApprovalCard(QMEnvironment& environment, ApprovalRequest request, std::optional<Worker> worker, Callbacks callbacks,
                 std::optional<GrantAffordance> grant = std::nullopt, bool confirmsBiometrics = false,
                 QWidget* parent = nullptr);

    // Records a verdict: nothing when already decided; else decided, the success haptic, then
    // `onDecision`.
    void decide(Verdict verdict);
    // The confirmations of the always-allow dialogs.
    void confirmGrant(GrantScope scope);
    void confirmAlways();

    [[nodiscard]] const ApprovalRequest& request() const { return m_request; }
    [[nodiscard]] std::optional<Verdict> decided() const { return m_decided; }
    [[nodiscard]] bool isExpired() const;
    // Re-reads the clock: the expiry line, Approve and the always-allow section.
    void refresh();
    // Whether a phone is paired to give the confirmation a request may need: without one the
    // card says to pair one or deny, not to approve it there.
    void setPhonePaired(bool paired);

    [[nodiscard]] FilledActionButton* rejectButton() const { return m_reject; }
    [[nodiscard]] FilledActionButton* approveButton() const { return m_approve; }
    [[nodiscard]] FilledActionButton* whyButton() const { return m_why; }
    [[nodiscard]] FilledActionButton* pauseButton() const { return m_pause; }
    [[nodiscard]] QList<FilledActionButton*> scopeButtons() const { return m_scopeButtons; }
    [[nodiscard]] FilledActionButton* everyTimeButton() const { return m_everyTime; }
    [[nodiscard]] QWidget* grantSection() const { return m_grantSection; }
    [[nodiscard]] QLabel* refusalLabel() const { return m_refusal; }
    [[nodiscard]] QLabel* concernLabel() const { return m_concern; }
    [[nodiscard]] QLabel* biometricsLabel() const { return m_biometrics; }
    // Null when the installed detail factory gave the body.
    [[nodiscard]] QPlainTextEdit* commandView() const { return m_command; }
    // Shown above the command when a credential was taken out of it; null otherwise.
    [[nodiscard]] QLabel* hiddenKeyNote() const { return m_hiddenKeyNote; }
    static constexpr QStringView kHiddenKeyNote =
        u"A key or password in this command is hidden here; the agent gets the command as written.";
    // The body the installed detail factory gave, if any.
    [[nodiscard]] QWidget* detailBody() const { return m_detailBody; }
    [[nodiscard]] QLabel* expiryLabel() const { return m_expiry; }
    [[nodiscard]] QLabel* badge() const { return m_badge; }
    [[nodiscard]] QTimer* expiryTimer() { return &m_timer; }
    // The open confirmation, if any.
    [[nodiscard]] QMessageBox* openDialog() const { return m_dialog; }
    // The lines the command takes wrapped at `width` (the text's width inside the box).
    [[nodiscard]] static int commandLineCount(const QString& text, const QFont& font, double width);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The safety line and the command.
    void buildCommandBlock(QVBoxLayout* column);
    void buildGrantSection(QWidget* parent);
    void askScope(GrantScope scope);
    void askAlways();
    void openConfirmation(const QString& title, const QString& message, std::function<void()> confirm);
    void markDecided(Verdict verdict);
    // The worker's character as the icon shows it: surprised, alert until approved, then winking.
    [[nodiscard]] WorkerCharacter iconCharacter(bool approved) const;
    void updateTimer();
    // The command box as high as its lines wrapped at its width, at most `kCommandLines`.
    void fitCommand();

    QMEnvironment& m_environment;
    ApprovalRequest m_request;
    std::optional<Worker> m_worker;
    Callbacks m_callbacks;
    std::optional<GrantAffordance> m_grant;
    bool m_confirmsBiometrics;
    std::optional<Verdict> m_decided;
    bool m_appeared = false;

    // The worker's character in place of the hand, under the aura palettes.
    CharacterView* m_characterIcon = nullptr;
    QWidget* m_body = nullptr;
    QWidget* m_detailBody = nullptr;
    QLabel* m_concern = nullptr;
    QPlainTextEdit* m_command = nullptr;
    QLabel* m_hiddenKeyNote = nullptr;
    QLabel* m_expiry = nullptr;
    QWidget* m_actions = nullptr;
    QLabel* m_biometrics = nullptr;
    FilledActionButton* m_reject = nullptr;
    FilledActionButton* m_approve = nullptr;
    FilledActionButton* m_why = nullptr;
    FilledActionButton* m_pause = nullptr;
    QWidget* m_grantSection = nullptr;
    QLabel* m_refusal = nullptr;
    QList<FilledActionButton*> m_scopeButtons;
    FilledActionButton* m_everyTime = nullptr;
    QLabel* m_badge = nullptr;
    QPointer<QMessageBox> m_dialog;
    QTimer m_timer;
};

} // namespace quillmar::ui
