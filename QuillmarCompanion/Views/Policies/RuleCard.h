#pragma once
// One policy rule in the Policies panel: its place in the evaluation order, its name, its
// origin, what it matches and its verdict. Rules of the policy file also offer their actions
// (the verdict in place, edit, move earlier or later, delete), each reported at once through
// its callback; every other rule is read-only. An auto-reject rule's card is tinted and has
// a stripe on its leading edge. A pattern the engine cannot apply is called out as such.
//
// The card keeps no state: the panel builds it again whenever the list changes.
//
// Thread: main thread only.

#include "models/Approvals/PolicyRule.h"

#include <QWidget>

#include <functional>

class QLabel;

namespace quillmar::ui {
class PanelCard;
class QMEnvironment;
class RiskChip;
class TokenLabel;
} // namespace quillmar::ui

namespace quillmar::policyviews {

class PolicyCapsule;
class RuleIconButton;
class SegmentedPicker;

// Where a rule comes from, in the order the tests are made.
enum class RuleSource { builtIn, agents, file, other };

class RuleCard final : public QWidget {
    Q_OBJECT
public:
    struct Setup {
        PolicyRule rule;
        int order = 1;
        RuleSource source = RuleSource::other;
        bool canMoveUp = false;
        bool canMoveDown = false;
        std::function<void(PolicyVerdict)> onSetVerdict;
        std::function<void()> onEdit;
        std::function<void()> onMoveUp;
        std::function<void()> onMoveDown;
        std::function<void()> onDelete;
    };

    // The label without a leading "policy.md: ", else without a leading "AGENTS.md: ".
    [[nodiscard]] static QString displayLabel(const PolicyRule& rule);
    // What a pattern the engine cannot apply means for the rule: it never matches when the
    // rule approves, and it applies to every action otherwise (the engine fails closed).
    [[nodiscard]] static QString brokenPatternText(PolicyVerdict verdict);

    RuleCard(ui::QMEnvironment& environment, Setup setup, QWidget* parent = nullptr);
    ~RuleCard() override;

    [[nodiscard]] const PolicyRule& rule() const { return m_setup.rule; }
    [[nodiscard]] RuleSource source() const { return m_setup.source; }

    // Parts, for tests.
    [[nodiscard]] ui::PanelCard* card() const { return m_card; }
    [[nodiscard]] QLabel* orderLabel() const { return m_order; }
    [[nodiscard]] QLabel* titleLabel() const { return m_title; }
    [[nodiscard]] PolicyCapsule* badge() const { return m_badge; }
    [[nodiscard]] ui::RiskChip* riskChip() const { return m_risk; }
    [[nodiscard]] QLabel* actionRow() const { return m_action; }
    [[nodiscard]] QLabel* patternRow() const { return m_pattern; }
    [[nodiscard]] QLabel* anyActionLine() const { return m_any; }
    [[nodiscard]] QLabel* brokenPatternLine() const { return m_broken; }
    [[nodiscard]] PolicyCapsule* verdictChip() const { return m_chip; }
    [[nodiscard]] QLabel* readOnlyLabel() const { return m_readOnly; }
    [[nodiscard]] RuleIconButton* editButton() const { return m_edit; }
    [[nodiscard]] RuleIconButton* upButton() const { return m_up; }
    [[nodiscard]] RuleIconButton* downButton() const { return m_down; }
    [[nodiscard]] RuleIconButton* deleteButton() const { return m_delete; }
    [[nodiscard]] SegmentedPicker* verdictPicker() const { return m_picker; }
    [[nodiscard]] QWidget* stripe() const { return m_stripe; }

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildMatchBlock();

    ui::QMEnvironment& m_environment;
    Setup m_setup;
    ui::PanelCard* m_card = nullptr;
    QLabel* m_order = nullptr;
    QLabel* m_title = nullptr;
    PolicyCapsule* m_badge = nullptr;
    ui::RiskChip* m_risk = nullptr;
    QLabel* m_action = nullptr;
    QLabel* m_pattern = nullptr;
    QLabel* m_any = nullptr;
    QLabel* m_broken = nullptr;
    PolicyCapsule* m_chip = nullptr;
    QLabel* m_readOnly = nullptr;
    RuleIconButton* m_edit = nullptr;
    RuleIconButton* m_up = nullptr;
    RuleIconButton* m_down = nullptr;
    RuleIconButton* m_delete = nullptr;
    SegmentedPicker* m_picker = nullptr;
    QWidget* m_stripe = nullptr;
};

} // namespace quillmar::policyviews
