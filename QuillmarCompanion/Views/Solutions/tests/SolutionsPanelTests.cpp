// The Solutions panel over a recording port: the list and its subline, the detail, the job
// cards and launches, catalogue text as plain text; and the hub's forwarder over a real runtime
// with a recording mirror, ledger and sandboxed spawn.

#include "QuillmarCompanion/Views/Solutions/SolutionsPanelModel.h"
#include "QuillmarCompanion/Views/Solutions/SolutionsPanelView.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Hub/SolutionsSurface.h"
#include "QuillmarCompanion/Runtime/Ports/ISandboxSpawn.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"

#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"

#include "models/Catalog/RecipeCatalog.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Runtime/RuntimePack.h"
#include "models/Solutions/SolutionCatalog.h"

#include "RuntimeFixture.h"
#include "support/RecordingCatalogMirror.h"
#include "support/RecordingSandboxSpawn.h"
#include "support/RecordingUsageLedger.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <qcoro/qcorotimer.h>

#include <memory>

namespace quillmar::solutionviews::tests {
namespace {

using namespace Qt::StringLiterals;
using runtime::CatalogSolutions;
using runtime::SandboxedSpawn;

// A port that answers what the test puts in, keeps every spawn, and holds a spawn while told.
class RecordingSolutions final : public runtime::SolutionsSurface {
public:
    // Hands back a copy, so the test can change `catalog` later without touching what the panel
    // already holds. The count rises on each call, which is how the tests tell a second read from
    // a first.
    QCoro::Task<std::optional<CatalogSolutions>> freshCatalog() override
    {
        ++catalogReads;
        std::optional<CatalogSolutions> copy = catalog;
        co_return copy;
    }
    QCoro::Task<UsageRollups> solutionUsage() override
    {
        UsageRollups copy = usage;
        co_return copy;
    }
    // The ids are logged exactly as asked, unknown ones included. The answer follows the order of
    // `skills`, not of `ids`, and an id with no match is simply left out.
    QCoro::Task<QList<Skill>> catalogSkills(QStringList ids) override
    {
        skillsAsked.append(ids);
        QList<Skill> found;
        for (const Skill& skill : skills)
            if (ids.contains(skill.id))
                found.append(skill);
        co_return found;
    }
    // The spawn is recorded before the wait, so a test can look at it while the launch is still in
    // flight. `starts` is read after the hold ends.
    QCoro::Task<bool> spawnSandboxedWorker(SandboxedSpawn spawn) override
    {
        spawns.append(spawn);
        // Sleeping in short steps gives the event loop back to the test, which can then inspect
        // the panel and clear `holding`. Until it is cleared the task cannot end.
        while (holding)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        co_return starts;
    }
    std::optional<QString> statusMessage() const override { return status; }
    QCoro::Task<runtime::PackImageState> packImageState(QString image) override
    {
        // An image the test never mentioned counts as not belonging to a pack, so tests without
        // images need no setup for them.
        co_return images.value(image, runtime::PackImageState::notPack);
    }
    // Plays a whole build: the ask is logged, the status line says it has begun, and the hold
    // keeps it there. A failed build leaves `images` as it was, so an image that was buildable can
    // be tried again.
    QCoro::Task<bool> buildPackImage(QString image) override
    {
        builds.append(image);
        setStatus(u"Setting up the "_s + image + u" runtime image (one-time)…"_s);
        while (holdingBuild)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        if (!buildSucceeds) {
            setStatus(u"Couldn't build the "_s + image + u" runtime: no space"_s);
            co_return false;
        }
        // The state changes before the status line is sent, so whoever answers that signal by
        // asking for the state already finds the image built.
        images.insert(image, runtime::PackImageState::built);
        setStatus(image + u" runtime ready."_s);
        co_return true;
    }
    std::optional<QString> unbuiltImageNote(const QString& image) const override
    {
        return u"Build "_s + image + u" here, or run: podman build -t "_s + image;
    }
    // The line is stored before the signal goes out, because a listener reads it back through
    // `statusMessage()`. Tests that assign `status` directly send no signal.
    void setStatus(const QString& line)
    {
        status = line;
        Q_EMIT statusMessageChanged();
    }
    // Takes ownership of the task in place of a real runtime, and the list keeps it until
    // `settle()` moves it out. This also lets a launch outlive the panel that began it.
    void launch(QString action, QCoro::Task<void> task) override
    {
        actions.append(action);
        tasks.push_back(std::move(task));
    }

    // Unset means a runtime without a catalog, which is not the same as a catalog with no
    // solutions in it.
    std::optional<CatalogSolutions> catalog;
    UsageRollups usage;
    QList<Skill> skills;
    bool starts = true;
    bool holding = false;
    std::optional<QString> status;
    int catalogReads = 0;
    QList<QStringList> skillsAsked;
    QList<SandboxedSpawn> spawns;
    // Keyed by image name, such as quillmar/agent:resume. Changing an entry tells the panel
    // nothing; a test has to emit `enginesChanged` for a new look.
    QHash<QString, runtime::PackImageState> images;
    QStringList builds;
    bool holdingBuild = false;
    bool buildSucceeds = true;
    QStringList actions;
    std::vector<QCoro::Task<void>> tasks;
};

// The texts derive from the name, so `solution(u"a"_s, u"A"_s)` has the tagline "A tagline" and
// the blurb "A blurb". Without `jobs` the solution has none.
Solution solution(const QString& id, const QString& name, bool featured = false, QList<SolutionJob> jobs = {})
{
    Solution made;
    made.id = id;
    made.name = name;
    made.tagline = name + u" tagline"_s;
    made.blurb = name + u" blurb"_s;
    made.featured = featured;
    made.jobs = std::move(jobs);
    return made;
}

// The name comes from the id: the id "repo" gives "Job repo", the wording the launch notes are
// checked against. A job made without a prompt carries no value at all, not an empty text.
SolutionJob job(const QString& id, const QString& recipeID, std::optional<QString> prompt = std::nullopt)
{
    SolutionJob made;
    made.id = id;
    made.name = u"Job "_s + id;
    made.recipeID = recipeID;
    made.prompt = std::move(prompt);
    return made;
}

// Starts from the first recipe of the real catalog and overrides the id and the packages, so the
// remaining fields hold real values. The catalog must not be empty, since `first()` needs an
// element.
WorkerRecipe recipe(const QString& id)
{
    WorkerRecipe made = RecipeCatalog::recipes().first();
    made.id = id;
    made.aptPackages = {u"ripgrep"_s};
    return made;
}

QStringList names(const QList<Solution>& solutions)
{
    QStringList list;
    for (const Solution& solution : solutions)
        list.append(solution.name);
    return list;
}

// The order of the members matters. The defaults file lies inside `folder`, the environment uses
// `clock`, and the panel is handed the surface, environment and defaults. Members are destroyed in
// reverse, so the panel goes before what it was given.
struct PanelFixture {
    ManualClock clock{Date::fromUnixSeconds(1.8e9)};
    QTemporaryDir folder;
    // Each fixture has its own temporary folder, so nothing one panel stores there can reach the
    // next case.
    UserDefaults defaults{folder.filePath(u"defaults.ini"_s)};
    // Naming a connection does not open one, so these handles are not connected to a bus.
    ui::QMEnvironment environment{QDBusConnection(u"none"_s), QDBusConnection(u"none"_s), clock};
    RecordingSolutions surface;
    std::unique_ptr<SolutionsPanelView> panel;

    PanelFixture()
    {
        // Set before the panel is built, so the panel never sees another animation scale.
        environment.setAnimationScale(0);
        panel = std::make_unique<SolutionsPanelView>(SolutionsPanelView::Setup{
            .surface = surface, .environment = environment, .defaults = defaults, .locale = QLocale(u"en_US"_s)});
        panel->resize(1000, 700);
    }

    SolutionsPanelModel& model() const { return panel->model(); }

    // Shows the panel over `catalog` and waits for its load.
    void show(std::optional<CatalogSolutions> catalog)
    {
        // The catalog has to be in place before `show()`, because showing the panel is what starts
        // a read.
        surface.catalog = std::move(catalog);
        panel->show();
        settle();
    }
    // Runs the kept tasks until none is left, then lets pending events through. Clear `holding`
    // and `holdingBuild` first, or a held task cannot finish here. It does not touch the panel, so
    // it also works once the panel is gone.
    void settle()
    {
        while (!surface.tasks.empty())
        {
            // The batch is moved out first because a running task may call `launch()` again, and
            // growing the vector during the loop would invalidate it. The outer loop picks up such
            // late tasks.
            std::vector<QCoro::Task<void>> pending = std::move(surface.tasks);
            // A moved-from vector is valid but its contents are unspecified; clearing makes it
            // surely empty.
            surface.tasks.clear();
            for (QCoro::Task<void>& task : pending)
                quillmar::tests::runWithin(std::move(task));
        }
        QApplication::processEvents();
    }
    [[nodiscard]] QString subline() const { return panel->scaffold()->sublineLabel()->text(); }
    [[nodiscard]] QStringList rowNames() const
    {
        QStringList list;
        for (SolutionCatalogRow* row : panel->rows())
            list.append(row->nameText());
        return list;
    }
    // Asks the rows and not the model, since the two can differ: the model may still remember an
    // id that no row has.
    [[nodiscard]] QString selectedRow() const
    {
        for (SolutionCatalogRow* row : panel->rows())
            if (row->isSelected())
                return row->solutionID();
        return {};
    }
};

TEST(SolutionsPanel, TheListAndItsSubline)
{
    // Before any catalog: the built-in solutions, featured first, then by name without case.
    {
        PanelFixture f;
        const QList<Solution> builtIn = f.model().solutions();
        // The same count shows that sorting neither dropped nor repeated a solution.
        ASSERT_EQ(builtIn.size(), SolutionCatalog::all().size());
        // Checking neighbours is enough to prove the whole order. Within one group the names must
        // not fall; where the group changes, the earlier one must be featured, so a featured
        // solution after an ordinary one fails.
        for (qsizetype i = 1; i < builtIn.size(); ++i)
            if (builtIn[i - 1].featured == builtIn[i].featured)
                EXPECT_LE(builtIn[i - 1].name.compare(builtIn[i].name, Qt::CaseInsensitive), 0) << i;
            else
                EXPECT_TRUE(builtIn[i - 1].featured) << i;
        EXPECT_EQ(f.subline(), QString::number(builtIn.size()) + u" solutions"_s);
        // A runtime without a catalog leaves them standing.
        f.show(std::nullopt);
        EXPECT_EQ(f.surface.catalogReads, 1);
        // The rows must match the list taken before the panel was shown, so a read that finds no
        // catalog neither empties nor reorders it.
        EXPECT_EQ(f.rowNames(), names(builtIn));
        EXPECT_EQ(f.panel->footer()->text(), SolutionsPanelView::kFooter.toString());
    }
    // `version` is optional because the subline leaves out its catalog part when there is none.
    // `name` labels a failure through the trace.
    struct Case {
        const char* name;
        std::optional<qint64> version;
        QList<Solution> solutions;
        QStringList order;
        QString subline;
    };
    // In the first case Zulu leads because it is featured, though its name sorts last. "beta" and
    // "Beta" are equal without case, so they keep the order they were given in; a comparison by
    // case would put "Beta" first.
    const QList<Case> cases = {
        {"order: featured, then by name without case, stable", 12,
         {solution(u"b"_s, u"beta"_s), solution(u"a"_s, u"Alpha"_s), solution(u"z"_s, u"Zulu"_s, true),
          solution(u"b2"_s, u"Beta"_s)},
         {u"Zulu"_s, u"Alpha"_s, u"beta"_s, u"Beta"_s},
         u"4 solutions \u00B7 catalog v12"_s},
        {"no version", std::nullopt, {solution(u"a"_s, u"A"_s), solution(u"b"_s, u"B"_s)}, {u"A"_s, u"B"_s},
         u"2 solutions"_s},
        {"one", 3, {solution(u"only"_s, u"Only"_s)}, {u"Only"_s}, u"1 solution \u00B7 catalog v3"_s},
        {"none", 4, {}, {}, u"0 solutions \u00B7 catalog v4"_s},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PanelFixture f;
        f.show(CatalogSolutions{.version = c.version, .solutions = c.solutions, .recipes = {}, .jobContracts = {}});
        EXPECT_EQ(f.rowNames(), c.order);
        EXPECT_EQ(f.subline(), c.subline);
        if (c.order.isEmpty())
        {
            // An assertion that stops the test, because the next line dereferences the note.
            ASSERT_NE(f.panel->emptyNote(), nullptr);
            EXPECT_EQ(f.panel->emptyNote()->text(), SolutionsPanelView::kEmptyCatalog.toString());
            EXPECT_NE(f.panel->footer(), nullptr);
        }
        else
        {
            // The first row is the selected one, unclicked.
            EXPECT_EQ(f.panel->nameLabel()->text(), c.order.first());
            // A fresh fixture is used for each case, so this selection cannot be left over from an
            // earlier one.
            EXPECT_EQ(f.panel->rows().first()->isSelected(), true);
        }
    }
}

TEST(SolutionsPanel, AClickSelectsAndANewCatalogWithoutItFallsBackToTheFirst)
{
    PanelFixture f;
    f.show(CatalogSolutions{.version = 1,
                            .solutions = {solution(u"a"_s, u"A"_s), solution(u"b"_s, u"B"_s)},
                            .recipes = {},
                            .jobContracts = {}});
    // Row 1 is B: neither solution is featured, so the names alone decide the order.
    QTest::mouseClick(f.panel->rows()[1], Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(f.selectedRow(), u"b"_s);
    EXPECT_EQ(f.panel->nameLabel()->text(), u"B"_s);

    // Hiding and showing again makes the panel read anew, which is why two reads are counted
    // below. The catalog can be changed in between without effect on the panel, as it was given a
    // copy.
    f.panel->hide();
    f.surface.catalog->solutions = {solution(u"c"_s, u"C"_s), solution(u"a"_s, u"A"_s)};
    f.panel->show();
    f.settle();
    EXPECT_EQ(f.surface.catalogReads, 2);
    // The model keeps the id that was clicked although no solution has it now, while the view
    // falls back to the first row. That row is A, not C, because the panel sorts what the catalog
    // lists as C, A.
    EXPECT_EQ(f.model().selection(), u"b"_s);
    EXPECT_EQ(f.selectedRow(), u"a"_s);
    EXPECT_EQ(f.panel->nameLabel()->text(), u"A"_s);
}

TEST(SolutionsPanel, RowSummaries)
{
    // Builds a solution with the given number of jobs and capabilities and returns its row
    // summary. The jobs' ids and recipe do not matter here.
    const auto with = [](qsizetype jobs, QStringList capabilities) {
        Solution made = solution(u"s"_s, u"S"_s);
        for (qsizetype i = 0; i < jobs; ++i)
            made.jobs.append(job(QString::number(i), u"r"_s));
        made.capabilities = std::move(capabilities);
        return SolutionCatalogRow::summary(made);
    };
    // One job takes the singular, zero the plural.
    EXPECT_EQ(with(1, {}), u"1 job"_s);
    EXPECT_EQ(with(0, {}), u"0 jobs"_s);
    EXPECT_EQ(with(2, {u"git"_s}), u"2 jobs \u00B7 git"_s);
    // The first capability is named and the others are counted: git, web and pdf give "git +2". A
    // single capability gets no "+0".
    EXPECT_EQ(with(2, {u"git"_s, u"web"_s, u"pdf"_s}), u"2 jobs \u00B7 git +2"_s);
    EXPECT_EQ(with(1, {u"browser"_s}), u"1 job \u00B7 browser"_s);
}

TEST(SolutionsPanel, TheDetail)
{
    // The four jobs vary three things separately: whether the contract is known, whether the
    // recipe exists, and whether there is a prompt.
    JobContract known;
    known.id = u"disk-report@1"_s;
    SolutionJob contracted = job(u"c"_s, u"r1"_s, u"Report the disk"_s);
    contracted.contractID = known.id;
    SolutionJob unknownContract = job(u"u"_s, u"r1"_s);
    unknownContract.contractID = u"missing@1"_s;
    SolutionJob noRecipe = job(u"n"_s, u"absent"_s);
    SolutionJob noRecipeWithPrompt = job(u"p"_s, u"absent"_s, u"Do it anyway"_s);

    Solution needs = solution(u"needs"_s, u"Needs"_s, true,
                              {contracted, unknownContract, noRecipe, noRecipeWithPrompt});
    needs.machineRequirements = QStringList{u"git"_s, u"docker"_s};
    Solution emptyNeeds = solution(u"empty"_s, u"Empty"_s);
    // An empty list here, while the next two solutions leave the field untouched. None of the
    // three may show a needs line.
    emptyNeeds.machineRequirements = QStringList{};
    Solution zeroRuns = solution(u"zero"_s, u"Zero"_s);
    Solution noRollup = solution(u"none"_s, u"None"_s);

    PanelFixture f;
    // Before a catalog is read no job shows a contract, whatever the built-ins hold.
    ASSERT_FALSE(f.model().contract(contracted));
    UsageRollup twice;
    twice.runCount = 2;
    twice.inputTokens = 100;
    // Usage is keyed by solution id. "zero" gets a default rollup and "none" gets no entry, and
    // neither may show a usage line.
    f.surface.usage.insert(u"needs"_s, twice);
    f.surface.usage.insert(u"zero"_s, UsageRollup{});
    f.show(CatalogSolutions{.version = 2,
                            .solutions = {needs, emptyNeeds, zeroRuns, noRollup},
                            .recipes = {recipe(u"r1"_s)},
                            .jobContracts = {known}});

    // No click is needed: "needs" is the featured solution, so it sorts first and is the one
    // selected.
    ASSERT_NE(f.panel->needsLabel(), nullptr);
    EXPECT_EQ(f.panel->needsLabel()->accessibleName(), u"Needs  git \u00B7 docker"_s);
    ASSERT_NE(f.panel->usageLabel(), nullptr);
    // Compared with the rollup's own `summary()`, so a change to that wording does not break this
    // test.
    EXPECT_EQ(f.panel->usageLabel()->accessibleName(), f.surface.usage.value(u"needs"_s).summary());
    const QList<SolutionJobCard*>& cards = f.panel->jobCards();
    ASSERT_EQ(cards.size(), 4);
    // The cards follow the order of the jobs. An unknown contract costs card 1 only its summary
    // and the button stays enabled. A missing recipe disables the button whatever the prompt, but
    // its message appears only when no prompt can serve as the description.
    EXPECT_NE(cards[0]->contractSummary(), nullptr);
    EXPECT_EQ(cards[0]->descriptionText(), u"Report the disk"_s);
    EXPECT_EQ(cards[1]->contractSummary(), nullptr);
    EXPECT_TRUE(cards[1]->launchButton()->isEnabled());
    EXPECT_EQ(cards[2]->descriptionText(), SolutionJobCard::kRecipeUnavailable.toString());
    EXPECT_FALSE(cards[2]->launchButton()->isEnabled());
    EXPECT_EQ(cards[3]->descriptionText(), u"Do it anyway"_s);
    EXPECT_FALSE(cards[3]->launchButton()->isEnabled());
    EXPECT_EQ(f.panel->noJobsNote(), nullptr);

    for (const QString& id : {u"empty"_s, u"zero"_s, u"none"_s})
    {
        SCOPED_TRACE(id.toStdString());
        // The checks follow without processing events, so the view has to update within
        // `select()`.
        f.model().select(id);
        EXPECT_EQ(f.panel->needsLabel(), nullptr);
        EXPECT_EQ(f.panel->usageLabel(), nullptr);
        ASSERT_NE(f.panel->noJobsNote(), nullptr);
        EXPECT_EQ(f.panel->noJobsNote()->text(), SolutionsPanelView::kNoJobs.toString());
    }
}

TEST(SolutionsPanel, CatalogueTextIsPlainWithVisibleMarks)
{
    // 5,000 letters, a line break and four more letters: 5,005 characters, to test length and line
    // breaks together.
    const QString longName = QString(5000, u'x') + u"\nnext"_s;
    // The name carries markup and U+202E, the mark that turns text from right to left. The first
    // must show as typed characters, the second must not get through as it is.
    Solution odd = solution(u"odd"_s, u"<b>Bold</b>\u202Eevil"_s, false, {job(u"j"_s, u"r"_s)});
    Solution huge = solution(u"huge"_s, longName);
    odd.jobs[0].name = u"Run\u001b[31m"_s;
    PanelFixture f;
    f.show(CatalogSolutions{.version = 1, .solutions = {odd, huge}, .recipes = {recipe(u"r"_s)}, .jobContracts = {}});
    const QString shownName = f.panel->nameLabel()->text();
    EXPECT_TRUE(shownName.startsWith(u"<b>Bold</b>"_s)) << shownName.toStdString();
    EXPECT_FALSE(shownName.contains(u'\u202E'));
    EXPECT_EQ(f.panel->nameLabel()->textFormat(), Qt::PlainText);
    // Row 1 is the huge one, because '<' sorts before 'x'. Its name must shrink from 5,005
    // characters to at most 301.
    EXPECT_EQ(f.panel->rows()[1]->accessibleName().contains(u'\n'), false);
    EXPECT_LE(f.panel->rows()[1]->nameText().size(), 301);

    // The note quotes the job's name, so the escape character in it has to be dealt with there
    // too. It is read at once, while the launch is still pending.
    f.model().launch(odd.jobs[0], odd, f.model().recipes());
    EXPECT_FALSE(f.panel->launchNoteLabel()->text().contains(u'\u001b'));
    // A huge name still fits the window.
    f.model().select(u"huge"_s);
    // Gives the layout its turn before the size is read. The limit of 1000 is the width the
    // fixture gives the panel.
    QApplication::processEvents();
    EXPECT_LE(f.panel->minimumSizeHint().width(), 1000);
}

TEST(SolutionsPanel, Launches)
{
    Skill skill;
    skill.id = u"visual-report"_s;
    SolutionJob plain = job(u"plain"_s, u"r1"_s, u"Tidy the disk"_s);
    SolutionJob repo = job(u"repo"_s, u"r1"_s);
    repo.needsRepo = true;
    SolutionJob other = job(u"other"_s, u"r1"_s);
    Solution target = solution(u"sol"_s, u"Sol"_s, true, {plain, repo, other});
    // One skill the surface knows and one it does not; the launch must go ahead with the known
    // one.
    target.skillIDs = {skill.id, u"unknown"_s};

    // The spawn asked for, the notes on the way, the other buttons untouched.
    {
        PanelFixture f;
        f.surface.skills = {skill};
        f.surface.holding = true;
        f.show(CatalogSolutions{.version = 1, .solutions = {target}, .recipes = {recipe(u"r1"_s)}, .jobContracts = {}});
        // Qt reports a focus widget only in the active window, so the focus check further down
        // depends on this.
        f.panel->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(f.panel->window()));
        // The focus is placed before the press because the button is disabled during the launch
        // and loses it. Otherwise there would be nothing to give back.
        f.panel->jobCards()[1]->launchButton()->setFocus();
        f.panel->jobCards()[1]->launchButton()->click();
        // Read straight after the click, before any event is processed, so the note must be set in
        // the click itself.
        EXPECT_EQ(f.panel->launchNoteLabel()->text(),
                  u"Starting Job repo \u2014 no repository is attached from here yet; use the phone's launcher to pick one."_s);
        QApplication::processEvents();
        const QList<SolutionJobCard*>& cards = f.panel->jobCards();
        EXPECT_TRUE(cards[1]->isLaunching());
        EXPECT_FALSE(cards[1]->launchButton()->isEnabled());
        EXPECT_TRUE(cards[1]->spinner()->isVisibleTo(cards[1]));
        EXPECT_TRUE(cards[1]->launchButton()->text().isEmpty());
        EXPECT_TRUE(cards[0]->launchButton()->isEnabled());
        EXPECT_TRUE(cards[2]->launchButton()->isEnabled());
        // A second press or a held Return starts nothing more.
        f.model().launch(repo, target, f.model().recipes());
        QTest::keyClick(cards[1]->launchButton(), Qt::Key_Return);
        QTest::keyClick(cards[1]->launchButton(), Qt::Key_Space);
        // Wait for the one spawn, then let it end.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !f.surface.spawns.isEmpty(); }, 5000));
        ASSERT_EQ(f.surface.spawns.size(), 1);
        // The hold must be lifted before settling. The count is checked again afterwards to catch
        // a second spawn that came late.
        f.surface.holding = false;
        f.settle();
        EXPECT_EQ(f.surface.spawns.size(), 1);
        EXPECT_EQ(f.panel->launchNoteLabel()->text(), u"Job repo is starting. Watch it in Sessions."_s);
        EXPECT_FALSE(cards[1]->isLaunching());
        EXPECT_TRUE(cards[1]->launchButton()->isEnabled());
        EXPECT_EQ(cards[1]->launchButton()->text(), u"Launch"_s);
        // The keyboard came back to the button pressed.
        EXPECT_EQ(QApplication::focusWidget(), cards[1]->launchButton());

        // This refers into the list, so it is good only until another spawn is appended. The plain
        // job below therefore reads `last()` afresh.
        const SandboxedSpawn& spawn = f.surface.spawns.first();
        // `recipe()` gives equal values for the same id, so this stands in for the recipe the
        // panel was shown.
        const WorkerRecipe used = recipe(u"r1"_s);
        EXPECT_EQ(spawn.name, used.shortRole());
        EXPECT_EQ(spawn.recipeID, u"r1"_s);
        EXPECT_EQ(spawn.runtime, used.runtime);
        EXPECT_EQ(spawn.aptPackages, used.aptPackages);
        EXPECT_EQ(spawn.resolved, RuntimePackCatalog::resolve(used, RuntimePackCatalog::all()));
        EXPECT_EQ(spawn.engine, sandbox::ContainerEngine::docker);
        ASSERT_EQ(spawn.skills.size(), 1);
        EXPECT_EQ(spawn.skills[0].id, skill.id);
        // One request with both ids, unknown one included. The panel does not filter beforehand;
        // the surface's answer decides what the spawn carries.
        EXPECT_EQ(f.surface.skillsAsked, (QList<QStringList>{target.skillIDs}));
        EXPECT_EQ(spawn.solutionID, u"sol"_s);
        // A job without a prompt passes on no value.
        EXPECT_EQ(spawn.prompt, std::nullopt);
        EXPECT_EQ(spawn.displayName, u"Job repo"_s);
        EXPECT_EQ(spawn.metadata, (StringMap{{u"recipeID"_s, u"r1"_s}}));
        EXPECT_TRUE(spawn.extraMounts.isEmpty());
        EXPECT_TRUE(spawn.mcpServers.isEmpty());
        EXPECT_FALSE(spawn.launchIntent);

        // A plain job's note and its prompt.
        f.surface.holding = true;
        // The same card objects serve for a second launch, so the first one must have left them in
        // place and ready.
        cards[0]->launchButton()->click();
        EXPECT_EQ(f.panel->launchNoteLabel()->text(), u"Starting Job plain\u2026"_s);
        f.surface.holding = false;
        f.settle();
        EXPECT_EQ(f.surface.spawns.last().prompt, u"Tidy the disk"_s);
    }
    // Failed starts: the status line, else the panel's own line; an unknown recipe.
    struct Failure {
        std::optional<QString> status;
        QString note;
    };
    // With `starts` false, the note is the surface's status line if it has one; otherwise the
    // panel's own line, which names the job.
    for (const Failure& c : {Failure{u"Docker isn't running."_s, u"Docker isn't running."_s},
                             Failure{std::nullopt, u"Couldn't start Job plain."_s}})
    {
        PanelFixture f;
        f.surface.starts = false;
        f.surface.status = c.status;
        f.show(CatalogSolutions{.version = 1, .solutions = {target}, .recipes = {recipe(u"r1"_s)}, .jobContracts = {}});
        f.panel->jobCards()[0]->launchButton()->click();
        f.settle();
        EXPECT_EQ(f.panel->launchNoteLabel()->text(), c.note);
        EXPECT_TRUE(f.panel->jobCards()[0]->launchButton()->isEnabled());
    }
    {
        PanelFixture f;
        f.show(CatalogSolutions{.version = 1, .solutions = {target}, .recipes = {recipe(u"r1"_s)}, .jobContracts = {}});
        // Goes through the model because a card without a recipe has its button disabled. The
        // refusal comes at once, so nothing needs settling.
        f.model().launch(job(u"x"_s, u"absent"_s), target, f.model().recipes());
        EXPECT_EQ(f.panel->launchNoteLabel()->text(), SolutionsPanelModel::kMissingRecipe.toString());
        // The list also holds the actions of the panel's loading, so only those with "Launching"
        // in them are looked for.
        EXPECT_TRUE(f.surface.actions.filter(u"Launching"_s).isEmpty());
    }
    // A launch whose panel went meanwhile changes nothing and still ends.
    {
        PanelFixture f;
        f.surface.holding = true;
        f.show(CatalogSolutions{.version = 1, .solutions = {target}, .recipes = {recipe(u"r1"_s)}, .jobContracts = {}});
        f.panel->jobCards()[0]->launchButton()->click();
        // Destroys the panel while the spawn is held. The surface owns the task, so it resumes
        // after the panel is gone and must not touch it.
        f.panel.reset();
        f.surface.holding = false;
        f.settle();
        EXPECT_TRUE(f.surface.tasks.empty());
    }
}

TEST(SolutionsPanel, AJobsUnbuiltPackImageIsBuiltFromItsCardThenLaunches)
{
    WorkerRecipe packed = recipe(u"r-pack"_s);
    // The panel has to get from this pack id to the image name below, the key under which the
    // surface is asked for its state.
    packed.packID = u"quillmar.resume"_s;
    const QString image = u"quillmar/agent:resume"_s;
    const SolutionJob onPack = job(u"pack"_s, packed.id);
    const SolutionJob onBase = job(u"base"_s, u"r1"_s);
    const Solution target = solution(u"sol"_s, u"Sol"_s, true, {onPack, onBase});
    const CatalogSolutions catalog{.version = 1, .solutions = {target}, .recipes = {packed, recipe(u"r1"_s)}, .jobContracts = {}};

    // Not built: the card offers the build and says how, beside a job on the base image that
    // launches as ever; the press builds once, the status line its note, then the job launches.
    {
        PanelFixture f;
        // Read before the engine was found, and again once it was.
        f.surface.images.insert(image, runtime::PackImageState::noEngine);
        // Holds the build so that the card can be examined halfway through it.
        f.surface.holdingBuild = true;
        f.show(catalog);
        EXPECT_FALSE(f.panel->jobCards()[0]->offersBuild());
        // Changing the state alone goes unnoticed. The signal makes the panel ask again, and
        // `settle()` runs that read.
        f.surface.images.insert(image, runtime::PackImageState::buildable);
        Q_EMIT f.surface.enginesChanged();
        f.settle();
        f.panel->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(f.panel->window()));
        // Fetched after the new read, then used through the build and the launch, so the card must
        // be updated in place and not replaced.
        SolutionJobCard* card = f.panel->jobCards()[0];
        SolutionJobCard* plain = f.panel->jobCards()[1];
        EXPECT_TRUE(card->offersBuild());
        EXPECT_EQ(card->launchButton()->text(), u"Build image"_s);
        EXPECT_EQ(card->launchButton()->accessibleName(), u"Build image"_s);
        EXPECT_TRUE(card->imageNoteLabel()->isVisibleTo(card));
        EXPECT_EQ(card->imageNoteLabel()->text(), u"Build quillmar/agent:resume here, or run: podman build -t quillmar/agent:resume"_s);
        EXPECT_FALSE(plain->offersBuild());
        EXPECT_EQ(plain->launchButton()->text(), u"Launch"_s);
        EXPECT_FALSE(plain->imageNoteLabel()->isVisibleTo(plain));

        card->launchButton()->setFocus();
        card->launchButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !f.surface.builds.isEmpty(); }, 5000));
        ASSERT_EQ(f.surface.builds, QStringList{image});
        // The recording surface still says buildable at this point, so the building state comes
        // from the panel's side.
        EXPECT_EQ(card->imageState(), runtime::PackImageState::building);
        EXPECT_FALSE(card->launchButton()->isEnabled());
        EXPECT_TRUE(card->spinner()->isVisibleTo(card));
        EXPECT_TRUE(plain->launchButton()->isEnabled());
        EXPECT_EQ(f.panel->launchNoteLabel()->text(), u"Setting up the quillmar/agent:resume runtime image (one-time)…"_s);
        // A second ask while it builds starts nothing.
        f.model().buildImage(image);
        QTest::keyClick(card->launchButton(), Qt::Key_Return);
        QTest::keyClick(card->launchButton(), Qt::Key_Space);
        f.surface.holdingBuild = false;
        f.settle();
        // Still the one build, so neither the model call nor the keys added another.
        EXPECT_EQ(f.surface.builds, QStringList{image});
        EXPECT_EQ(card->imageState(), runtime::PackImageState::built);
        EXPECT_FALSE(card->offersBuild());
        EXPECT_EQ(card->launchButton()->text(), u"Launch"_s);
        EXPECT_TRUE(card->launchButton()->isEnabled());
        EXPECT_FALSE(card->imageNoteLabel()->isVisibleTo(card));
        EXPECT_EQ(f.panel->launchNoteLabel()->text(), u"quillmar/agent:resume runtime ready."_s);
        EXPECT_EQ(QApplication::focusWidget(), card->launchButton());
        // A finished build does not launch the job by itself; that takes a second press.
        EXPECT_TRUE(f.surface.spawns.isEmpty());
        card->launchButton()->click();
        f.settle();
        ASSERT_EQ(f.surface.spawns.size(), 1);
        EXPECT_EQ(f.surface.spawns.first().recipeID, packed.id);
    }

    // A failed build says why and offers the build again; an image with no Dockerfile, or one
    // already built, leaves Launch (whose refusal names the way to build it).
    {
        PanelFixture f;
        f.surface.images.insert(image, runtime::PackImageState::buildable);
        // The recording surface keeps the image buildable after a failure, and the card must
        // return to that state from building.
        f.surface.buildSucceeds = false;
        f.show(catalog);
        f.panel->jobCards()[0]->launchButton()->click();
        f.settle();
        SolutionJobCard* card = f.panel->jobCards()[0];
        EXPECT_EQ(f.panel->launchNoteLabel()->text(), u"Couldn't build the quillmar/agent:resume runtime: no space"_s);
        EXPECT_EQ(card->imageState(), runtime::PackImageState::buildable);
        EXPECT_EQ(card->launchButton()->text(), u"Build image"_s);
        EXPECT_TRUE(card->launchButton()->isEnabled());
    }
    // In none of these states may the card offer a build, so the press goes on to a spawn and
    // leaves `builds` empty.
    for (const runtime::PackImageState state :
         {runtime::PackImageState::unbuildable, runtime::PackImageState::built, runtime::PackImageState::noEngine}) {
        PanelFixture f;
        f.surface.images.insert(image, state);
        f.show(catalog);
        SolutionJobCard* card = f.panel->jobCards()[0];
        EXPECT_FALSE(card->offersBuild()) << int(state);
        EXPECT_EQ(card->launchButton()->text(), u"Launch"_s);
        EXPECT_FALSE(card->imageNoteLabel()->isVisibleTo(card));
        card->launchButton()->click();
        f.settle();
        EXPECT_TRUE(f.surface.builds.isEmpty());
        EXPECT_EQ(f.surface.spawns.size(), 1);
    }
}

TEST(SolutionsPanel, TheForwarderOverTheHub)
{
    runtime::tests::RuntimeFixture hub;
    // Shared pointers let the test keep its hold on the recorders after the environment has been
    // moved into the runtime.
    auto ledger = std::make_shared<runtime::tests::RecordingUsageLedger>();
    auto spawn = std::make_shared<runtime::tests::RecordingSandboxSpawn>();
    runtime::Environment environment = hub.harness.environment();
    // Every replacement has to be made before `composeRuntime`, which takes the environment by
    // move.
    environment.catalogMirrors = hub.catalogMirrors;
    environment.sandboxSpawn = spawn;
    environment.usageLedger = ledger;
    std::unique_ptr<runtime::CompanionRuntime> runtime = runtime::composeRuntime(std::move(environment));
    // Owned here and apart from the runtime, so it can still be asked after the runtime is
    // destroyed at the end.
    std::unique_ptr<runtime::SolutionsSurface> surface(runtime::solutionsSurface(*runtime, nullptr));
    const std::shared_ptr<runtime::tests::RecordingCatalogMirror>& mirror = hub.catalogMirrors->mirror;

    using quillmar::tests::runWithin;
    EXPECT_FALSE(runWithin(surface->freshCatalog()));
    // Set after the runtime was composed and after a first empty read, so the surface must go to
    // the mirror again and not remember that answer.
    mirror->catalog = CatalogSolutions{.version = 7, .solutions = {solution(u"a"_s, u"A"_s)}, .recipes = {}, .jobContracts = {}};
    const std::optional<CatalogSolutions> read = runWithin(surface->freshCatalog());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->version, 7);
    EXPECT_EQ(names(read->solutions), QStringList{u"A"_s});

    UsageRollup thrice;
    thrice.runCount = 3;
    ledger->rollups = UsageRollups{{u"a"_s, thrice}};
    EXPECT_EQ(runWithin(surface->solutionUsage()).value(u"a"_s).runCount, 3);
    // A ledger with no rollups to give comes out as an empty map, so the caller has no second kind
    // of nothing to handle.
    ledger->rollups = std::nullopt;
    EXPECT_TRUE(runWithin(surface->solutionUsage()).isEmpty());

    Skill fresh;
    fresh.id = u"catalog-only"_s;
    mirror->skills = {fresh};
    // Asking for no ids gives no skills, even though the mirror holds one. With two ids asked, the
    // unknown one is dropped without failing the rest.
    EXPECT_TRUE(runWithin(surface->catalogSkills({})).isEmpty());
    const QList<Skill> skills = runWithin(surface->catalogSkills({u"catalog-only"_s, u"nowhere"_s}));
    ASSERT_EQ(skills.size(), 1);
    EXPECT_EQ(skills[0].id, u"catalog-only"_s);

    // The name is given separately from the recipe. The name and metadata must reach the spawn
    // recorder unchanged.
    SandboxedSpawn asked = SandboxedSpawn::fromRecipe(u"coder"_s, RecipeCatalog::recipes().first());
    asked.engine = sandbox::ContainerEngine::docker;
    asked.metadata.insert(u"recipeID"_s, asked.recipeID);
    EXPECT_TRUE(runWithin(surface->spawnSandboxedWorker(asked)));
    ASSERT_EQ(spawn->spawns.size(), 1);
    EXPECT_EQ(spawn->spawns[0].name, u"coder"_s);
    EXPECT_EQ(spawn->spawns[0].metadata, asked.metadata);
    spawn->starts = false;
    // The test sets the line itself, so this shows that the surface reads the hub's status
    // service, not that a failed spawn writes to it.
    runtime->status().setStatusMessage(u"No engine."_s);
    EXPECT_FALSE(runWithin(surface->spawnSandboxedWorker(asked)));
    EXPECT_EQ(surface->statusMessage(), u"No engine."_s);

    // Once the hub is gone: no catalog, no usage, no start.
    runtime.reset();
    // The mirror still holds version 7, so the empty answer comes from the hub being gone.
    EXPECT_FALSE(runWithin(surface->freshCatalog()));
    EXPECT_TRUE(runWithin(surface->solutionUsage()).isEmpty());
    EXPECT_FALSE(runWithin(surface->spawnSandboxedWorker(asked)));
    EXPECT_TRUE(runWithin(surface->catalogSkills({u"catalog-only"_s})).isEmpty());
    // "No engine." was the last line set, so the surface must not keep a copy of it past the hub's
    // end.
    EXPECT_EQ(surface->statusMessage(), std::nullopt);
}

} // namespace
} // namespace quillmar::solutionviews::tests
