#pragma once
// The Solutions panel: the catalogue's solutions in a list beside the selected one. A row
// gives the solution's glyph, name, tagline and "3 jobs · git +2"; the list ends with the note
// that solutions made on the phone stay there. The detail gives the header card (glyph, name,
// tagline, blurb, "Needs  git · docker" and the usage line when there is one), the last
// launch's note, and under "Jobs" a card per job with its "Launch" button, which starts the
// job's worker in a container on this computer. "No solutions in this catalog." stands in the
// detail of an empty catalogue. Catalogue texts are plain text with control characters as
// visible marks, in labels and accessible names alike. The catalogue is read again each time
// the panel is shown. Main thread only.

#include "QuillmarUI/Panels/PanelScaffold.h"

#include "QuillmarCompanion/Runtime/Ports/ISandboxSpawn.h"

#include "models/Jobs/JobContract.h"
#include "models/Solutions/Solution.h"

#include <QAbstractButton>
#include <QLocale>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quillmar {
class UserDefaults;
} // namespace quillmar

namespace quillmar::runtime {
class CompanionRuntime;
class SolutionsSurface;
} // namespace quillmar::runtime

namespace quillmar::ui {
class QMEnvironment;
class TokenLabel;
} // namespace quillmar::ui

namespace quillmar::solutionviews {

class SolutionsPanelModel;

// The solution's symbol centred on a plate of `size` points square.
class SolutionGlyph final : public QWidget {
    Q_OBJECT
public:
    SolutionGlyph(QString symbol, double size, QWidget* parent = nullptr);

    [[nodiscard]] const QString& symbol() const { return m_symbol; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    double m_size;
};

// One solution of the list: a button without chrome, filled in the accent when selected.
class SolutionCatalogRow final : public QAbstractButton {
    Q_OBJECT
public:
    SolutionCatalogRow(const Solution& solution, bool isSelected, QWidget* parent = nullptr);

    // "1 job", "0 jobs", "2 jobs · git", "3 jobs · git +2".
    [[nodiscard]] static QString summary(const Solution& solution);

    [[nodiscard]] const QString& solutionID() const { return m_id; }
    [[nodiscard]] bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    [[nodiscard]] QString nameText() const;
    [[nodiscard]] QString summaryText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_id;
    bool m_selected;
    QLabel* m_name = nullptr;
    ui::TokenLabel* m_summary = nullptr;
};

// One job of the selected solution with its "Launch" button, which shows a small spinner
// while the job launches and is disabled then and when its recipe is not in the catalogue.
// While the job's pack image is not built the button reads "Build image" and builds it, the
// sentence under the job naming the terminal command too; it spins, disabled, while the image
// builds, and reads "Launch" again once the image is there.
class SolutionJobCard final : public QWidget {
    Q_OBJECT
public:
    static constexpr QStringView kRepoSymbol = u"point.3.filled.connected.trianglepath.dotted";
    static constexpr QStringView kRecipeUnavailable = u"Recipe unavailable in your catalog.";
    static constexpr QStringView kBuildImage = u"Build image";

    SolutionJobCard(ui::QMEnvironment& environment, const SolutionJob& job, bool canLaunch,
                    std::optional<JobContract> contract, bool isLaunching, std::function<void()> onLaunch,
                    std::function<void()> onBuild = {}, QWidget* parent = nullptr);

    [[nodiscard]] const QString& jobID() const { return m_jobID; }
    [[nodiscard]] bool canLaunch() const { return m_canLaunch; }
    [[nodiscard]] bool isLaunching() const { return m_launching; }
    void setLaunching(bool launching);
    // The job's pack image as last read, and the sentence shown while it is not built.
    void setImage(runtime::PackImageState state, std::optional<QString> note);
    [[nodiscard]] runtime::PackImageState imageState() const { return m_imageState; }
    // The button builds the image rather than launching.
    [[nodiscard]] bool offersBuild() const;
    [[nodiscard]] ui::TokenLabel* imageNoteLabel() const { return m_imageNote; }
    [[nodiscard]] QPushButton* launchButton() const { return m_launch; }
    [[nodiscard]] QWidget* spinner() const { return m_spinner; }
    [[nodiscard]] QLabel* repoMark() const { return m_repo; }
    // The prompt, or the note of an unavailable recipe; empty when neither shows.
    [[nodiscard]] QString descriptionText() const;
    // None without a contract.
    [[nodiscard]] QWidget* contractSummary() const { return m_summary; }

private:
    // The button's text, spinner and state from the launch and the image.
    void refreshButton();

    QString m_jobID;
    bool m_canLaunch;
    bool m_launching = false;
    bool m_keptFocus = false;
    bool m_busy = false;
    runtime::PackImageState m_imageState = runtime::PackImageState::notPack;
    std::function<void()> m_onBuild;
    ui::TokenLabel* m_imageNote = nullptr;
    QPushButton* m_launch = nullptr;
    QWidget* m_spinner = nullptr;
    QLabel* m_repo = nullptr;
    QWidget* m_description = nullptr;
    QWidget* m_summary = nullptr;
};

class SolutionsPanelView final : public QWidget {
    Q_OBJECT
public:
    static constexpr QStringView kFooter = u"Solutions you created on your phone stay there.";
    static constexpr QStringView kEmptyCatalog = u"No solutions in this catalog.";
    static constexpr QStringView kNoJobs = u"This solution has no launchable jobs yet.";

    struct Setup {
        runtime::SolutionsSurface& surface;
        ui::QMEnvironment& environment;
        UserDefaults& defaults;
        ui::PanelChrome chrome = ui::PanelChrome::window;
        // The locale the names are ordered in; tests pin it.
        QLocale locale = QLocale();
    };

    // Over the hub: the panel makes its own forwarder.
    SolutionsPanelView(runtime::CompanionRuntime& runtime, ui::QMEnvironment& environment, UserDefaults& defaults,
                       ui::PanelChrome chrome, QWidget* parent = nullptr);
    explicit SolutionsPanelView(Setup setup, QWidget* parent = nullptr);
    ~SolutionsPanelView() override;

    [[nodiscard]] SolutionsPanelModel& model() const { return *m_model; }
    [[nodiscard]] ui::PanelScaffold* scaffold() const { return m_scaffold; }
    [[nodiscard]] const QList<SolutionCatalogRow*>& rows() const { return m_rows; }
    [[nodiscard]] ui::TokenLabel* footer() const { return m_footer; }
    // The detail's parts; none of what is not shown.
    [[nodiscard]] ui::TokenLabel* emptyNote() const { return m_empty; }
    [[nodiscard]] QLabel* nameLabel() const { return m_name; }
    [[nodiscard]] ui::TokenLabel* needsLabel() const { return m_needs; }
    [[nodiscard]] ui::TokenLabel* usageLabel() const { return m_usage; }
    [[nodiscard]] ui::TokenLabel* launchNoteLabel() const { return m_note; }
    [[nodiscard]] ui::TokenLabel* noJobsNote() const { return m_noJobs; }
    [[nodiscard]] const QList<SolutionJobCard*>& jobCards() const { return m_cards; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build(ui::PanelChrome chrome);
    void rebuildList();
    void rebuildDetail();
    void refreshLaunches();
    void refreshImages();

    runtime::SolutionsSurface& m_surface;
    ui::QMEnvironment& m_environment;
    UserDefaults& m_defaults;
    SolutionsPanelModel* m_model = nullptr;
    ui::PanelScaffold* m_scaffold = nullptr;
    QScrollArea* m_listScroll = nullptr;
    QScrollArea* m_detailScroll = nullptr;
    QVBoxLayout* m_listColumn = nullptr;
    QList<SolutionCatalogRow*> m_rows;
    ui::TokenLabel* m_footer = nullptr;
    ui::TokenLabel* m_empty = nullptr;
    QLabel* m_name = nullptr;
    ui::TokenLabel* m_needs = nullptr;
    ui::TokenLabel* m_usage = nullptr;
    ui::TokenLabel* m_note = nullptr;
    ui::TokenLabel* m_noJobs = nullptr;
    QList<SolutionJobCard*> m_cards;
    // The solution whose detail is shown, for the launch marks.
    std::optional<Solution> m_shown;
};

} // namespace quillmar::solutionviews
