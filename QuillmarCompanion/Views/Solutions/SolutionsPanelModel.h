#pragma once
// The Solutions panel's state over its port (`runtime::SolutionsSurface`): the catalog last
// read (none before the first load), the solution the user last clicked, the note about the
// last launch, the jobs whose launch is in flight and the usage roll-ups by solution id; and
// what it derives: the solutions in the order shown (featured first, then by name in the
// user's locale without regard to case, stable), the selected solution (the clicked one while
// the list holds it, else the first), the subline, and each job's card inputs.
//
// Before a catalog has been read the built-in solutions and recipes stand in, with no
// contracts. `load` reads the catalog, then the usage; `launch` starts a job's worker in a
// container. A job launches once per press: while its launch is in flight a further launch of
// it starts nothing, and every launch clears only its own mark. A launch still under way when
// the model goes leaves nothing behind it. Nothing is stored. Main thread only.
//
// A job whose recipe runs in a pack image has that image's state read with the catalogue and
// again after each launch and build: a pack image that is not built is built by `buildImage`
// through the runtime's one build per image (a second ask while it builds starts nothing),
// the status line standing as the note while it runs.

#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/Ports/ISandboxSpawn.h"

#include "models/Usage/UsageRollup.h"

#include <QLocale>
#include <QHash>
#include <QObject>
#include <QSet>

#include <optional>

namespace quillmar::runtime {
class SolutionsSurface;
} // namespace quillmar::runtime

namespace quillmar::solutionviews {

class SolutionsPanelModel final : public QObject {
    Q_OBJECT
public:
    static constexpr QStringView kMissingRecipe = u"That job's recipe isn't in this computer's catalog.";

    explicit SolutionsPanelModel(runtime::SolutionsSurface& surface, QLocale locale = QLocale(),
                                 QObject* parent = nullptr);
    ~SolutionsPanelModel() override;

    [[nodiscard]] runtime::SolutionsSurface& surface() const { return m_surface; }
    [[nodiscard]] const std::optional<runtime::CatalogSolutions>& snapshot() const { return m_snapshot; }
    [[nodiscard]] const std::optional<QString>& selection() const { return m_selection; }
    [[nodiscard]] const std::optional<QString>& launchNote() const { return m_launchNote; }
    [[nodiscard]] const UsageRollups& usage() const { return m_usage; }

    [[nodiscard]] QList<Solution> solutions() const;
    [[nodiscard]] std::optional<Solution> selectedSolution() const;
    [[nodiscard]] QString subline() const;
    // The snapshot's recipes, the built-in ones before; its contracts, none before.
    [[nodiscard]] const QList<WorkerRecipe>& recipes() const;
    [[nodiscard]] QList<JobContract> contracts() const;

    // Whether the recipes hold the job's recipe (by exact id).
    [[nodiscard]] static bool canLaunch(const SolutionJob& job, const QList<WorkerRecipe>& recipes);
    // The job's contract; none without a contract id or a contract of that id.
    [[nodiscard]] std::optional<JobContract> contract(const SolutionJob& job) const;
    [[nodiscard]] bool isLaunching(const Solution& solution, const SolutionJob& job) const;
    // "Needs  git · docker"; none when `requires` is absent or empty.
    [[nodiscard]] static std::optional<QString> needsLine(const Solution& solution);
    // The roll-up's summary; none without a roll-up of at least one run.
    [[nodiscard]] std::optional<QString> usageLine(const Solution& solution) const;

    // The pack image the job's recipe runs in; none for the base image or a missing recipe.
    [[nodiscard]] static std::optional<QString> packImage(const SolutionJob& job, const QList<WorkerRecipe>& recipes);
    // As last read; `notPack` for an image not read.
    [[nodiscard]] runtime::PackImageState imageState(const QString& image) const;
    // The sentence beside "Build image", naming the terminal command; none without one.
    [[nodiscard]] std::optional<QString> imageNote(const QString& image) const;
    // Builds the pack image; nothing while it builds already.
    void buildImage(const QString& image);

    void select(const QString& solutionID);
    // Reads the catalog, then the usage, each stored as it comes.
    [[nodiscard]] QCoro::Task<void> load();
    // Starts the job's worker with the first of `recipes` of its recipe id; returns at once,
    // the start handed to the port's owner of tasks.
    void launch(const SolutionJob& job, const Solution& solution, const QList<WorkerRecipe>& recipes);

Q_SIGNALS:
    // The catalog or the usage changed.
    void catalogChanged();
    void selectionChanged();
    // A launch began or ended, or the note changed.
    void launchChanged();
    // A pack image's state changed.
    void imagesChanged();

private:
    [[nodiscard]] QCoro::Task<void> start(QString key, SolutionJob job, Solution solution, WorkerRecipe recipe);
    void setNote(QString note);
    // Reads the state of every pack image the solutions' jobs run in, or of `only`.
    [[nodiscard]] QCoro::Task<void> readImages(std::optional<QString> only = std::nullopt);
    [[nodiscard]] QCoro::Task<void> runBuild(QString image);

    runtime::SolutionsSurface& m_surface;
    QLocale m_locale;
    std::optional<runtime::CatalogSolutions> m_snapshot;
    std::optional<QString> m_selection;
    std::optional<QString> m_launchNote;
    // "<solution id>/<job id>" of each launch in flight.
    QSet<QString> m_launching;
    UsageRollups m_usage;
    QHash<QString, runtime::PackImageState> m_images;
    // The pack images whose build this model asked for and that still run.
    QSet<QString> m_buildingImages;
};

} // namespace quillmar::solutionviews
