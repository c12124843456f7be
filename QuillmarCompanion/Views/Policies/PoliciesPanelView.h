#pragma once
// The main window's Policies panel: the engine's ordered rules, one card each (the first that
// fits decides), with "Add rule" and the rule editor sheet. Only rules of the policy file can
// be changed; built-in, AGENTS.md and other rules are listed read-only.
//
// The panel keeps no rules: it draws the engine's rules as its `runtime::PoliciesSurface`
// reads them, into a `PolicyRulesModel` whose announcements build, drop or redraw only the
// cards they name, and hands each change to the hub as one complete list (`replacePolicyRules`, which drops
// every standing grant and rewrites ~/.quillmar/policy.md). Each operation first runs the
// policy file's watch pass, so an outside edit not yet picked up is read before the file is
// written again rather than overwritten, and only then reads the rules.
//
// Widgets rebuilt from their own click go once the click is over.
//
// Thread: main thread only.

#include "QuillmarCompanion/Views/Policies/PolicyRulesModel.h"
#include "QuillmarCompanion/Views/Policies/RuleCard.h"
#include "QuillmarCompanion/Views/Policies/RuleEditorSheet.h"

#include "QuillmarCompanion/Runtime/Hub/PoliciesSurface.h"

#include "QuillmarUI/Panels/PanelScaffold.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

class QPushButton;
class QVBoxLayout;

namespace quillmar {
class UserDefaults;
} // namespace quillmar

namespace quillmar::policyviews {

struct EditorPresentation {
    // New for every opening, so each sheet starts afresh.
    QUuid id;
    std::optional<PolicyRule> existing;
};

class PoliciesPanelView final : public QWidget {
    Q_OBJECT
public:
    static constexpr QStringView kPanelKey = u"policies";

    // "1 rule", "0 rules", "4 rules".
    [[nodiscard]] static QString subline(qsizetype count);
    [[nodiscard]] static RuleSource ruleSource(const PolicyRule& rule);
    [[nodiscard]] static QString ledeText();

    PoliciesPanelView(runtime::PoliciesPort policies, ui::QMEnvironment& environment, UserDefaults& defaults,
                      ui::PanelChrome chrome, QWidget* parent = nullptr);
    ~PoliciesPanelView() override;

    [[nodiscard]] const std::optional<EditorPresentation>& editor() const { return m_editor; }

    // The panel's operations.
    void openEditor(const std::optional<PolicyRule>& existing);
    void setVerdict(const PolicyRule& rule, PolicyVerdict verdict);
    void moveUp(const PolicyRule& rule);
    void moveDown(const PolicyRule& rule);
    void deleteRule(const PolicyRule& rule);
    void commitEdit(const PolicyRule& returned, const EditorPresentation& presentation);
    void closeEditor();

    // Parts, for the window and its tests.
    [[nodiscard]] ui::PanelScaffold* scaffold() const { return m_scaffold; }
    [[nodiscard]] QPushButton* addButton() const { return m_add; }
    [[nodiscard]] QWidget* emptyCard() const { return m_empty; }
    [[nodiscard]] QWidget* footerRow() const { return m_footer; }
    [[nodiscard]] const QList<RuleCard*>& cards() const { return m_cards; }
    [[nodiscard]] const PolicyRulesModel& model() const { return m_model; }
    [[nodiscard]] RuleEditorSheet* sheet() const { return m_sheet; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void paintAddIcon();
    // The watch pass, then the engine's rules as they are now.
    [[nodiscard]] QList<PolicyRule> freshRules();
    void replace(const QList<PolicyRule>& rules);
    void refresh();
    void dropSheet();
    // The cards from the model's announcements.
    void connectModel();
    [[nodiscard]] RuleCard* makeCard(const PolicyRuleEntry& entry);
    void placeCards();

    runtime::PoliciesSurface& m_policies;
    PolicyRulesModel m_model;
    ui::QMEnvironment& m_environment;
    std::optional<EditorPresentation> m_editor;

    ui::PanelScaffold* m_scaffold = nullptr;
    QPushButton* m_add = nullptr;
    QWidget* m_empty = nullptr;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_cardColumn = nullptr;
    QWidget* m_footer = nullptr;
    QList<RuleCard*> m_cards;
    QPointer<RuleEditorSheet> m_sheet;
};

} // namespace quillmar::policyviews
