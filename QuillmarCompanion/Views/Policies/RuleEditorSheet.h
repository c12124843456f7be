#pragma once
// The sheet in which a policy rule is written or rewritten: a window-modal dialog 480 wide
// with the verdict, one criterion (an action kind from a fixed list, or a command pattern,
// a regular expression or literal text), an optional label and a trial of a command against
// the rules in force. It hands back one complete rule through `onCommit`, labelled
// "policy.md: " so that the runtime writes it to the policy file, or calls `onCancel`;
// storing it and closing the sheet are the panel's.
//
// A pattern is compiled as the policy engine compiles it: one that the engine could not apply
// keeps the confirm button disabled and says why. Return presses the confirm button only
// while it is enabled; Escape, like any other closing, cancels.
//
// Also the verdict vocabulary the rule cards share.
//
// Thread: main thread only.

#include "QuillmarCompanion/Runtime/Hub/PoliciesSurface.h"

#include "QuillmarUI/Tokens/QMColorToken.h"

#include "models/Approvals/PolicyRule.h"
#include "models/Workers/RiskLevel.h"

#include <QDialog>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QStackedWidget;


namespace quillmar::ui {
class QMEnvironment;
class TokenLabel;
} // namespace quillmar::ui

namespace quillmar::policyviews {

class SegmentedPicker;

struct VerdictPresentation {
    QString title;
    QString symbol;
    ui::QMColorToken tint;
    RiskLevel risk = RiskLevel::caution;
};

struct VerdictSegment {
    QString text;
    PolicyVerdict verdict = PolicyVerdict::ask;
};

class RuleEditorSheet final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 480;

    // In the order shown; `matchModeText` gives each its text.
    enum class MatchMode { pattern, actionKind };

    // The sheet's view state, seeded once when it opens.
    struct State {
        PolicyVerdict verdict = PolicyVerdict::ask;
        MatchMode matchMode = MatchMode::pattern;
        QString actionKind = QStringLiteral("deploy");
        QString pattern;
        bool patternIsRegex = true;
        QString label;
        QString testCommand;
        friend bool operator==(const State&, const State&) = default;
    };

    // "Command" and "Action kind".
    [[nodiscard]] static QString matchModeText(MatchMode mode);
    [[nodiscard]] static const QStringList& actionKinds();
    [[nodiscard]] static const QList<VerdictSegment>& verdictSegments();
    [[nodiscard]] static VerdictPresentation verdictPresentation(PolicyVerdict verdict);

    [[nodiscard]] static State initialState(const std::optional<PolicyRule>& existing);
    // The pattern as it would be saved (trimmed; escaped when it is literal text).
    [[nodiscard]] static QString savedPattern(const State& state);
    // Why the pattern to be saved would never be applied as written: "This pattern doesn't
    // compile: " and the compiler's words; none in action-kind mode or when it compiles.
    [[nodiscard]] static std::optional<QString> patternProblem(const State& state);
    [[nodiscard]] static bool canSave(const State& state);
    [[nodiscard]] static QString defaultLabel(const State& state);
    [[nodiscard]] static PolicyRule buildRule(const State& state, const std::optional<PolicyRule>& existing);

    struct Setup {
        runtime::PoliciesPort runtime;
        ui::QMEnvironment& environment;
        std::optional<PolicyRule> existing;
        std::function<void(PolicyRule)> onCommit;
        std::function<void()> onCancel;
    };

    explicit RuleEditorSheet(Setup setup, QWidget* parent = nullptr);
    ~RuleEditorSheet() override;

    [[nodiscard]] const State& state() const { return m_state; }
    [[nodiscard]] const std::optional<PolicyRule>& existing() const { return m_existing; }
    [[nodiscard]] bool canSave() const { return canSave(m_state); }
    [[nodiscard]] QString defaultLabel() const { return defaultLabel(m_state); }

    // Presses the confirm button: `onCommit` with the built rule, when it can be saved.
    void confirm();
    // The user gave up (Cancel, Escape or any other closing).
    void reject() override;

    // Parts, for tests.
    [[nodiscard]] ui::TokenLabel* titleLabel() const { return m_title; }
    [[nodiscard]] SegmentedPicker* verdictPicker() const { return m_verdict; }
    [[nodiscard]] SegmentedPicker* matchPicker() const { return m_match; }
    [[nodiscard]] QComboBox* actionKindPicker() const { return m_actionKind; }
    [[nodiscard]] QWidget* actionKindSection() const { return m_actionSection; }
    [[nodiscard]] QWidget* patternSection() const { return m_patternSection; }
    [[nodiscard]] ui::TokenLabel* patternTitle() const { return m_patternTitle; }
    [[nodiscard]] QLineEdit* patternField() const { return m_pattern; }
    [[nodiscard]] QCheckBox* regexBox() const { return m_regex; }
    [[nodiscard]] ui::TokenLabel* patternMessage() const { return m_problem; }
    [[nodiscard]] QLineEdit* labelField() const { return m_label; }
    [[nodiscard]] QLineEdit* testField() const { return m_test; }
    [[nodiscard]] ui::TokenLabel* testHint() const { return m_hint; }
    [[nodiscard]] QWidget* testResult() const { return m_result; }
    [[nodiscard]] ui::TokenLabel* testVerdict() const { return m_resultTitle; }
    [[nodiscard]] ui::TokenLabel* testRuleLabel() const { return m_resultRule; }
    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }
    [[nodiscard]] QPushButton* confirmButton() const { return m_confirm; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void fitHeight();
    void refreshTest();

    runtime::PoliciesSurface& m_policies;
    ui::QMEnvironment& m_environment;
    std::optional<PolicyRule> m_existing;
    std::function<void(PolicyRule)> m_onCommit;
    std::function<void()> m_onCancel;
    State m_state;
    bool m_finished = false;

    QWidget* m_canvas = nullptr;
    ui::TokenLabel* m_title = nullptr;
    SegmentedPicker* m_verdict = nullptr;
    SegmentedPicker* m_match = nullptr;
    QStackedWidget* m_criterion = nullptr;
    QWidget* m_actionSection = nullptr;
    QComboBox* m_actionKind = nullptr;
    QWidget* m_patternSection = nullptr;
    ui::TokenLabel* m_patternTitle = nullptr;
    QLineEdit* m_pattern = nullptr;
    QCheckBox* m_regex = nullptr;
    ui::TokenLabel* m_problem = nullptr;
    QLineEdit* m_label = nullptr;
    QLineEdit* m_test = nullptr;
    ui::TokenLabel* m_hint = nullptr;
    QWidget* m_result = nullptr;
    QWidget* m_resultSymbol = nullptr;
    ui::TokenLabel* m_resultTitle = nullptr;
    ui::TokenLabel* m_resultRule = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_confirm = nullptr;
};

} // namespace quillmar::policyviews
