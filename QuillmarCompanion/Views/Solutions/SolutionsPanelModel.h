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

#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"

#include "models/Usage/UsageRollup.h"

#include <QLocale>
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

private:
    [[nodiscard]] QCoro::Task<void> start(QString key, SolutionJob job, Solution solution, WorkerRecipe recipe);
    void setNote(QString note);

    runtime::SolutionsSurface& m_surface;
    QLocale m_locale;
    std::optional<runtime::CatalogSolutions> m_snapshot;
    std::optional<QString> m_selection;
    std::optional<QString> m_launchNote;
    // "<solution id>/<job id>" of each launch in flight.
    QSet<QString> m_launching;
    UsageRollups m_usage;
};

} // namespace quillmar::solutionviews
