#pragma once
// The home surface, the permanent base of the main window's content area: in a scroll area
// the greeting, "Waiting on you" (while approvals wait), the field-session card (while a field
// session is live), "Running now" (while cases run) and "Start work" with its six verbs; under
// it, always shown, the start-work prompt. Its column is at most 940 wide at the leading edge.
// It draws from `HomePanelModel` and acts through it; the second start-a-worker sheet (the
// recipe worker's) comes from the window's `makeRecipeSheet`. Main thread only.

#include "QuillmarCompanion/Views/Shell/Home/HomePanelModel.h"

#include <QDialog>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace quillmar::ui {
class QMEnvironment;
class QMGlassCard;
class SymbolButton;
class VerbCard;
} // namespace quillmar::ui

namespace quillmar::workerviews {
class FieldSessionCard;
} // namespace quillmar::workerviews

namespace quillmar::shell {

class GlassButton;
class HomeApprovalCard;
class HomeCaseCard;
class HomeGreeting;
class PromptField;
class PromptSpinner;

class HomePanelView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kColumnWidth = 940;

    struct Setup {
        ui::QMEnvironment& environment;
        runtime::HomeSurface& surface;
        HomePanelModel::Callbacks callbacks;
        // The start-a-worker sheet for a recipe worker, parented to `parent`, not yet open.
        std::function<QDialog*(QWidget* parent)> makeRecipeSheet = {};
    };

    explicit HomePanelView(Setup setup, QWidget* parent = nullptr);
    ~HomePanelView() override;

    [[nodiscard]] HomePanelModel& model() const { return *m_model; }
    [[nodiscard]] HomeGreeting* greeting() const { return m_greeting; }
    [[nodiscard]] QScrollArea* scrollArea() const { return m_scroll; }
    // The sections while shown.
    [[nodiscard]] QWidget* approvalsSection() const { return m_approvalsSection; }
    // Keeps its height while the pointer is over it (a decided card's room stays until then).
    [[nodiscard]] QWidget* approvalsHolder() const { return m_approvalsHolder; }
    [[nodiscard]] QWidget* runningSection() const { return m_runningSection; }
    [[nodiscard]] QWidget* startWorkSection() const { return m_startSection; }
    [[nodiscard]] workerviews::FieldSessionCard* fieldSessionCard() const { return m_fieldCard; }
    [[nodiscard]] QList<HomeApprovalCard*> approvalCards() const;
    [[nodiscard]] GlassButton* summaryCard() const;
    [[nodiscard]] QList<HomeCaseCard*> caseCards() const;
    [[nodiscard]] const QList<ui::VerbCard*>& verbCards() const { return m_verbs; }
    // The sections' caps' titles and counts, top to bottom, as shown ("Running now 8").
    [[nodiscard]] QStringList sectionCaps() const;
    [[nodiscard]] QWidget* promptCard() const;
    [[nodiscard]] PromptField* promptField() const { return m_field; }
    [[nodiscard]] ui::SymbolButton* sendButton() const { return m_send; }
    [[nodiscard]] PromptSpinner* spinner() const { return m_spinner; }
    [[nodiscard]] QLabel* errorLabel() const { return m_error; }
    // What Tab reaches here, in its order: the prompt, then the sections top to bottom (the
    // approvals waiting first), then anything else.
    [[nodiscard]] QList<QWidget*> tabStops() const;
    // The recipe worker's sheet while it is open.
    [[nodiscard]] QDialog* recipeSheet() const { return m_recipeSheet; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Where the focus is among the approval cards.
    struct FocusSpot {
        enum class Control { text, deny, approve };
        qsizetype card = -1;
        Control control = Control::text;
        QUuid request;
    };
    [[nodiscard]] FocusSpot focusSpot() const;
    void placeFocus(const FocusSpot& spot);
    void buildStartWork();
    void buildPrompt(QVBoxLayout* outer);
    void showApprovals();
    void showCases();
    void showFieldSessions();
    void showPrompt();
    void showRecipeSheet();

    ui::QMEnvironment& m_environment;
    std::function<QDialog*(QWidget*)> m_makeRecipeSheet;
    HomePanelModel* m_model;
    QScrollArea* m_scroll;
    QVBoxLayout* m_column;
    HomeGreeting* m_greeting;
    QWidget* m_approvalsHolder;
    bool m_pointerOverApprovals = false;
    FocusSpot m_decisionFocus;
    QPointer<QWidget> m_approvalsSection;
    QPointer<GlassButton> m_summary;
    workerviews::FieldSessionCard* m_fieldCard;
    QWidget* m_runningHolder;
    QPointer<QWidget> m_runningSection;
    QWidget* m_startSection = nullptr;
    QList<ui::VerbCard*> m_verbs;
    ui::QMGlassCard* m_prompt = nullptr;
    PromptField* m_field = nullptr;
    ui::SymbolButton* m_send = nullptr;
    PromptSpinner* m_spinner = nullptr;
    QLabel* m_error = nullptr;
    QPointer<QDialog> m_recipeSheet;
};

} // namespace quillmar::shell
