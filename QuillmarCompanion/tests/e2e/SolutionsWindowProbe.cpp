// Run under Xvfb by the solutions window test: the program's window mode over the runtime it
// starts, with sandboxes on. The probe opens Solutions from the rail, finds the built-in
// solutions listed and counted in the subline, selects the second one, and presses "Launch" on
// its first job that can launch; the card then says the job is starting, and the runtime lists
// the worker that job's recipe started (its name printed for the test), which the Sessions panel
// opened from the rail then lists. Prints one "fact: yes|no" line per check, then stops the
// host; exits 0 when every check held. Each wait has its own deadline.
//
//   quillmar_solutions_window_probe
//
// With "build" it opens the Resume Studio solution, whose jobs run in the resume pack's image,
// which is not built: its first job's button reads "Build image", the sentence under it names
// the terminal command; a press builds the image (its button spinning, disabled, and a second
// ask starting nothing) with the first-build status lines as the note; then the button reads
// "Launch" again and the job launches into a box of that image.
//
//   quillmar_solutions_window_probe build

#include "WindowProbe.h"
#include "WindowProbes.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Views/Sessions/SessionsPanelView.h"
#include "QuillmarCompanion/Views/Solutions/SolutionsPanelModel.h"
#include "QuillmarCompanion/Views/Solutions/SolutionsPanelView.h"

#include "QuillmarUI/Panels/TokenWidgets.h"

#include "models/Solutions/SolutionCatalog.h"

#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <cstdio>

using namespace quillmar;

namespace {
namespace QUILLMAR_UNITY_ID {

using e2e::openFromRail;
using e2e::report;
using e2e::waitFor;

struct Probe {
    bool all = true;

    void check(const char* fact, bool holds) { all = report(fact, holds) && all; }

    void drive(runtime::CompanionRuntime& hub, app::WindowHost& windows)
    {
        shell::MainWindow* window = e2e::shownMainWindow(windows);
        check("window shown", window != nullptr);
        if (!window)
            return;
        window->activateWindow();
        QPointer<solutionviews::SolutionsPanelView> panel =
            openFromRail<solutionviews::SolutionsPanelView>(*window, shell::CompanionPanel::solutions);
        check("the rail opens Solutions", panel != nullptr);
        if (!panel)
            return;

        const qsizetype builtIn = SolutionCatalog::all().size();
        check("the built-in solutions are listed", waitFor([&] { return panel && panel->rows().size() == builtIn; }, 60000));
        const QString subline = panel->scaffold()->sublineLabel()->text();
        std::printf("subline: %s\n", qPrintable(subline));
        check("the subline counts them", subline == QString::number(builtIn) + u" solutions");
        if (!panel || panel->rows().size() < 2)
            return;

        // As a user would, once the start-up has found the container engine.
        check("the engine is detected", waitFor([&] {
                  const auto& engine = hub.sandbox().dockerEngine();
                  return engine && engine->isAvailable();
              }, 60000));
        // The panel's load has come back by then; a later one would rebuild the cards.
        QTest::qWait(500);
        solutionviews::SolutionCatalogRow* second = panel->rows()[1];
        const QString name = second->nameText();
        QTest::mouseClick(second, Qt::LeftButton);
        check("the second solution is shown", waitFor([&] {
                  return panel && panel->nameLabel() && panel->nameLabel()->text() == name
                         && panel->rows().size() > 1 && panel->rows()[1]->isSelected();
              }, 60000));
        const std::optional<Solution> solution = panel ? panel->model().selectedSolution() : std::nullopt;
        QPointer<solutionviews::SolutionJobCard> card;
        const SolutionJob* job = nullptr;
        for (qsizetype i = 0; panel && solution && i < panel->jobCards().size(); ++i)
            if (!card && panel->jobCards()[i]->launchButton()->isEnabled())
            {
                card = panel->jobCards()[i];
                job = &solution->jobs[i];
            }
        check("a job can launch", card != nullptr);
        if (!card)
            return;
        std::printf("job: %s\n", qPrintable(job->id));
        // The card as it stands once the launch began, and whether it ended.
        bool disabledWhileLaunching = false;
        bool ended = false;
        QObject::connect(&panel->model(), &solutionviews::SolutionsPanelModel::launchChanged, card, [&] {
            if (panel && panel->model().isLaunching(*solution, *job))
                disabledWhileLaunching = card && card->isLaunching() && !card->launchButton()->isEnabled();
            else
                ended = true;
        });
        QTest::mouseClick(card->launchButton(), Qt::LeftButton);
        check("its button is disabled while it launches", disabledWhileLaunching);
        e2e::screenshot(window, "solutions-launching");
        waitFor([&] { return ended || !panel; }, 90000);
        const QString started = job->name + u" is starting. Watch it in Sessions.";
        const QString note = panel && panel->launchNoteLabel() ? panel->launchNoteLabel()->text() : QString();
        std::printf("note: %s\n", qPrintable(note));
        e2e::screenshot(window, "solutions-launched");
        check("the card says the job is starting", note == started);

        std::optional<Worker> worker;
        check("the runtime lists the worker", waitFor([&] {
                  for (const Worker& listed : hub.directory().workers())
                      if (listed.metadata && listed.metadata->value(QStringLiteral("recipeID")) == job->recipeID)
                          worker = listed;
                  return worker.has_value();
              }, 60000));
        if (!worker)
            return;
        // The box is named after the recipe's short role; the worker shows the job's name.
        for (const WorkerRecipe& recipe : panel ? panel->model().recipes() : QList<WorkerRecipe>{})
            if (recipe.id == job->recipeID)
                std::printf("box: %s\n", qPrintable(recipe.shortRole()));
        std::printf("worker: %s\n", qPrintable(worker->name));
        check("the worker shows the job's name", worker->name == job->name);
        std::fflush(stdout);

        QPointer<sessionviews::SessionsPanelView> sessions =
            openFromRail<sessionviews::SessionsPanelView>(*window, shell::CompanionPanel::sessions);
        check("Sessions lists the worker", waitFor([&] {
                  if (!sessions)
                      return false;
                  for (const SessionGroup& group : sessions->shownGroups())
                      for (const Worker& listed : group.workers)
                          if (listed.id == worker->id)
                              return true;
                  return false;
              }, 60000));
    }
};

struct BuildProbe {
    bool all = true;

    void check(const char* fact, bool holds) { all = report(fact, holds) && all; }

    void drive(runtime::CompanionRuntime& hub, app::WindowHost& windows)
    {
        shell::MainWindow* window = e2e::shownMainWindow(windows);
        check("window shown", window != nullptr);
        if (!window)
            return;
        window->activateWindow();
        QPointer<solutionviews::SolutionsPanelView> panel =
            openFromRail<solutionviews::SolutionsPanelView>(*window, shell::CompanionPanel::solutions);
        check("the rail opens Solutions", panel != nullptr);
        if (!panel)
            return;
        check("the engine is detected", waitFor([&] {
                  const auto& engine = hub.sandbox().dockerEngine();
                  return engine && engine->isAvailable();
              }, 60000));
        solutionviews::SolutionCatalogRow* row = nullptr;
        waitFor([&] {
            for (solutionviews::SolutionCatalogRow* candidate : panel ? panel->rows() : QList<solutionviews::SolutionCatalogRow*>{})
                if (candidate->solutionID() == u"resume-studio")
                    row = candidate;
            return row != nullptr;
        }, 60000);
        check("Resume Studio is listed", row != nullptr);
        if (!row)
            return;
        QTest::mouseClick(row, Qt::LeftButton);
        const auto firstCard = [&]() -> solutionviews::SolutionJobCard* {
            if (!panel || !panel->nameLabel() || panel->nameLabel()->text() != u"Resume Studio" || panel->jobCards().isEmpty())
                return nullptr;
            return panel->jobCards().first();
        };
        const QString image = QStringLiteral("quillmar/agent:resume");
        check("its job offers Build image", waitFor([&] {
                  solutionviews::SolutionJobCard* card = firstCard();
                  return card && card->offersBuild() && card->launchButton()->isEnabled()
                         && card->launchButton()->text() == u"Build image";
              }, 60000));
        QPointer<solutionviews::SolutionJobCard> card = firstCard();
        if (!card)
            return;
        const QString sentence = card->imageNoteLabel()->isVisible() ? card->imageNoteLabel()->text() : QString();
        std::printf("sentence: %s\n", qPrintable(sentence));
        check("the sentence names the terminal command",
              sentence.contains(u"build -t " + image + u" -f ") && sentence.contains(u"/containers/agent-resume/Dockerfile "));
        e2e::screenshot(window, "solutions-image-unbuilt");

        QStringList notes;
        const QMetaObject::Connection following =
            QObject::connect(&panel->model(), &solutionviews::SolutionsPanelModel::launchChanged, panel, [&] {
                if (panel && panel->model().launchNote() && !notes.contains(*panel->model().launchNote()))
                    notes.append(*panel->model().launchNote());
            });
        card->launchButton()->setFocus(Qt::TabFocusReason);
        QTest::mouseClick(card->launchButton(), Qt::LeftButton);
        check("its button spins, disabled, while the image builds",
              card && card->imageState() == runtime::PackImageState::building && !card->launchButton()->isEnabled()
                  && card->spinner()->isVisible());
        // A second ask while it builds starts nothing.
        panel->model().buildImage(image);
        QTest::mouseClick(card->launchButton(), Qt::LeftButton);
        e2e::screenshot(window, "solutions-image-building");
        check("the image is built", waitFor([&] {
                  return card && card->imageState() == runtime::PackImageState::built;
              }, 200000));
        QObject::disconnect(following);
        for (const QString& note : std::as_const(notes))
            std::printf("note: %s\n", qPrintable(note));
        check("the first-build status line was the note",
              notes.contains(u"Setting up the " + image + u" runtime image (one-time \u2014 this takes a few minutes)\u2026"));
        check("the note says the image is ready",
              panel && panel->launchNoteLabel() && panel->launchNoteLabel()->text() == image + u" runtime ready.");
        check("the button reads Launch again",
              card && !card->offersBuild() && card->launchButton()->text() == u"Launch" && card->launchButton()->isEnabled());
        check("the keyboard is back on the button", card && card->launchButton()->hasFocus());
        e2e::screenshot(window, "solutions-image-built");
        if (!card)
            return;

        bool ended = false;
        const std::optional<Solution> solution = panel->model().selectedSolution();
        const SolutionJob job = solution->jobs.first();
        const QMetaObject::Connection ending =
            QObject::connect(&panel->model(), &solutionviews::SolutionsPanelModel::launchChanged, card, [&] {
                if (panel && !panel->model().isLaunching(*solution, job))
                    ended = true;
            });
        QTest::mouseClick(card->launchButton(), Qt::LeftButton);
        waitFor([&] { return ended || !panel; }, 90000);
        QObject::disconnect(ending);
        const QString note = panel && panel->launchNoteLabel() ? panel->launchNoteLabel()->text() : QString();
        std::printf("note: %s\n", qPrintable(note));
        check("the job then launches", note == job.name + u" is starting. Watch it in Sessions.");
        std::optional<Worker> worker;
        check("the runtime lists the worker", waitFor([&] {
                  for (const Worker& listed : hub.directory().workers())
                      if (listed.metadata && listed.metadata->value(QStringLiteral("recipeID")) == job.recipeID)
                          worker = listed;
                  return worker.has_value();
              }, 60000));
        for (const WorkerRecipe& recipe : panel ? panel->model().recipes() : QList<WorkerRecipe>{})
            if (recipe.id == job.recipeID)
                std::printf("box: %s\n", qPrintable(recipe.shortRole()));
        std::fflush(stdout);
    }
};

} // namespace QUILLMAR_UNITY_ID
} // namespace

int quillmar::e2e::solutionsWindowProbeMain(int argc, char** argv)
{
    using QUILLMAR_UNITY_ID::BuildProbe;
    using QUILLMAR_UNITY_ID::Probe;
    if (argc == 2 && qstrcmp(argv[1], "build") == 0)
        return e2e::probeMain<BuildProbe>(argc, argv, 1, "usage: quillmar_solutions_window_probe build\n",
                                          [](const QStringList&) { return BuildProbe{}; });
    return e2e::probeMain<Probe>(argc, argv, 0, "usage: quillmar_solutions_window_probe [build]\n",
                                 [](const QStringList&) { return Probe{}; });
}
