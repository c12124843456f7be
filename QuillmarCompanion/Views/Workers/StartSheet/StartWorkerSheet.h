#pragma once
// The start-a-worker sheet: a window-modal dialog 520 × 660 on the canvas, showing either the
// form (job, agent, where it runs, name, role, computer use, the OpenRouter model, working
// folder, first task, the ADVANCED box settings and the agent key block, then the footer with
// its message line and the launch buttons, with "Build image" beside them while a box's pack
// image is not built) or the job catalogue. It draws its model and writes
// the user's edits into it; the opening runs when it is first shown.
//
// The folder chooser and the way to the Settings pane come from the opener. The key callout
// routes to Settings and closes the sheet. Escape in the catalogue goes back to the form;
// Return on the form is Start Worker.

#include "QuillmarCompanion/Views/Workers/StartSheet/StartWorkerSheetModel.h"

#include <QDialog>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QStackedWidget;

namespace quillmar::ui {
class AgentPicker;
class AdaptiveGrid;
class ElidedLabel;
class QMEnvironment;
class RecipeCard;
class TokenLabel;
} // namespace quillmar::ui

namespace quillmar::workerviews {

class JobCard;
class KeyCallout;
class PlacementCard;

class StartWorkerSheet final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 520;
    static constexpr int kHeight = 660;
    // The in-box workspace the note names.
    static constexpr QStringView kContainerWorkPath = u"/app/work";

    // A folder picked, starting in the given folder; none when cancelled.
    using FolderChooser = std::function<std::optional<QString>(const QString& startFolder)>;

    struct Setup {
        ui::QMEnvironment& environment;
        StartSheetSources& sources;
        StartWorkerSheetModel::Preselection preselection = {};
        // Shows the Settings pane of the main window.
        std::function<void()> openSettingsPane = {};
        // Shows the Settings pane at the Agent keys row of a key variable; none: the pane's top.
        std::function<void(const QString& variable)> openAgentKey = {};
        // None: the desktop's folder dialog.
        FolderChooser chooseFolder = {};
    };

    explicit StartWorkerSheet(Setup setup, QWidget* parent = nullptr);
    ~StartWorkerSheet() override;

    [[nodiscard]] StartWorkerSheetModel& model() const { return *m_model; }

    // Runs the chooser from `StartWorkerSheetModel::chooserStartFolder`; a cancel keeps the folder.
    void chooseFolder();
    // The key callout's action: the Settings pane at the missing key's row, then the sheet
    // closes.
    void openSettings();

    // Parts, for tests and the opener.
    [[nodiscard]] bool showsCatalogue() const;
    [[nodiscard]] JobCard* jobCard() const { return m_jobCard; }
    [[nodiscard]] ui::AgentPicker* agentPicker() const { return m_picker; }
    [[nodiscard]] const QList<PlacementCard*>& placementCards() const { return m_placementCards; }
    [[nodiscard]] QLineEdit* nameField() const { return m_name; }
    [[nodiscard]] QWidget* roleSection() const { return m_roleSection; }
    [[nodiscard]] ui::TokenLabel* folderTitle() const { return m_folderTitle; }
    [[nodiscard]] ui::ElidedLabel* folderPath() const { return m_folderPath; }
    [[nodiscard]] QWidget* folderRow() const { return m_folderRow; }
    [[nodiscard]] QPushButton* chooseButton() const { return m_choose; }
    [[nodiscard]] ui::TokenLabel* boxNote() const { return m_boxNote; }
    [[nodiscard]] QPushButton* advancedToggle() const { return m_advancedToggle; }
    [[nodiscard]] QWidget* advancedContent() const { return m_advanced; }
    [[nodiscard]] QWidget* boxSettings() const { return m_boxSettings; }
    [[nodiscard]] QLineEdit* backendField() const { return m_backend; }
    [[nodiscard]] QLineEdit* commandField() const { return m_command; }
    [[nodiscard]] QLineEdit* imageField() const { return m_image; }
    [[nodiscard]] QSpinBox* cpuStepper() const { return m_cpus; }
    [[nodiscard]] QComboBox* memoryPicker() const { return m_memory; }
    [[nodiscard]] ui::TokenLabel* advancedExplanation() const { return m_explanation; }
    [[nodiscard]] ui::TokenLabel* keyReadyLabel() const { return m_keyReady; }
    [[nodiscard]] KeyCallout* keyCallout() const { return m_keyCallout; }
    [[nodiscard]] QList<ui::RecipeCard*> recipeCards() const;
    [[nodiscard]] QPushButton* backButton() const { return m_back; }
    [[nodiscard]] QWidget* computerUseSection() const { return m_computerUseSection; }
    [[nodiscard]] QCheckBox* computerUseSwitch() const { return m_computerUseSwitch; }
    [[nodiscard]] ui::TokenLabel* computerUseLabel() const { return m_computerUseLabel; }
    [[nodiscard]] QPushButton* checkAgainButton() const { return m_checkAgain; }
    [[nodiscard]] QWidget* asksFirstNote() const { return m_asksFirst; }
    [[nodiscard]] ui::TokenLabel* readinessLine() const { return m_readinessLine; }
    // One selectable line per missing permission with instructions.
    [[nodiscard]] QList<QLabel*> permissionLines() const;
    [[nodiscard]] ui::TokenLabel* unsupportedNote() const { return m_unsupported; }
    [[nodiscard]] QWidget* modelSection() const { return m_modelSection; }
    [[nodiscard]] QComboBox* modelPicker() const { return m_modelPicker; }
    [[nodiscard]] ui::TokenLabel* modelNote() const { return m_modelNote; }
    [[nodiscard]] QWidget* footerLine() const { return m_footerLine; }
    [[nodiscard]] ui::TokenLabel* footerText() const { return m_footerText; }
    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }
    [[nodiscard]] QPushButton* openInTerminalButton() const { return m_openInTerminal; }
    [[nodiscard]] QPushButton* liveTerminalButton() const { return m_liveTerminal; }
    [[nodiscard]] QPushButton* startWorkerButton() const { return m_startWorker; }
    [[nodiscard]] QPushButton* buildImageButton() const { return m_buildImage; }
    [[nodiscard]] QProgressBar* startProgress() const { return m_startProgress; }

public Q_SLOTS:
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* buildForm();
    QWidget* buildComputerUse();
    QWidget* buildModel();
    QWidget* buildFooter();
    QWidget* buildCatalogue();
    void refreshComputerUse();
    void refreshModel();
    void refreshFooter();
    void buildRecipeCards();
    void refresh();

    ui::QMEnvironment& m_environment;
    std::function<void()> m_openSettingsPane;
    std::function<void(const QString&)> m_openAgentKey;
    FolderChooser m_chooseFolder;
    StartWorkerSheetModel* m_model;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_form = nullptr;
    QWidget* m_catalogue = nullptr;
    QScrollArea* m_formScroll = nullptr;
    JobCard* m_jobCard = nullptr;
    ui::AgentPicker* m_picker = nullptr;
    QList<PlacementCard*> m_placementCards;
    QLineEdit* m_name = nullptr;
    QWidget* m_roleSection = nullptr;
    QLineEdit* m_role = nullptr;
    ui::TokenLabel* m_folderTitle = nullptr;
    QWidget* m_folderRow = nullptr;
    ui::ElidedLabel* m_folderPath = nullptr;
    QPushButton* m_choose = nullptr;
    ui::TokenLabel* m_boxNote = nullptr;
    QPlainTextEdit* m_prompt = nullptr;
    QPushButton* m_advancedToggle = nullptr;
    QWidget* m_advanced = nullptr;
    QLineEdit* m_backend = nullptr;
    QLineEdit* m_command = nullptr;
    QWidget* m_boxSettings = nullptr;
    QLineEdit* m_image = nullptr;
    QSpinBox* m_cpus = nullptr;
    QComboBox* m_memory = nullptr;
    QPlainTextEdit* m_pip = nullptr;
    QPlainTextEdit* m_npm = nullptr;
    QPlainTextEdit* m_apt = nullptr;
    ui::TokenLabel* m_explanation = nullptr;
    QWidget* m_keyBlock = nullptr;
    ui::TokenLabel* m_keyReady = nullptr;
    KeyCallout* m_keyCallout = nullptr;
    ui::AdaptiveGrid* m_recipeGrid = nullptr;
    QPushButton* m_back = nullptr;
    QWidget* m_computerUseSection = nullptr;
    QCheckBox* m_computerUseSwitch = nullptr;
    ui::TokenLabel* m_computerUseLabel = nullptr;
    QPushButton* m_checkAgain = nullptr;
    QWidget* m_asksFirst = nullptr;
    ui::TokenLabel* m_readinessLine = nullptr;
    QWidget* m_permissions = nullptr;
    ui::TokenLabel* m_unsupported = nullptr;
    QWidget* m_modelSection = nullptr;
    QComboBox* m_modelPicker = nullptr;
    ui::TokenLabel* m_modelNote = nullptr;
    QWidget* m_footerLine = nullptr;
    QLabel* m_footerSymbol = nullptr;
    ui::TokenLabel* m_footerText = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_openInTerminal = nullptr;
    QPushButton* m_liveTerminal = nullptr;
    QPushButton* m_startWorker = nullptr;
    QPushButton* m_buildImage = nullptr;
    QProgressBar* m_startProgress = nullptr;
    // Whether the computer-use section was on screen at the last refresh.
    bool m_computerUseOnScreen = false;
    bool m_refreshing = false;
};

} // namespace quillmar::workerviews
