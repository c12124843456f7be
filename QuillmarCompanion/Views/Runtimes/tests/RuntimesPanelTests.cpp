// The Runtimes panel offscreen over a scripted panel port (discovery results, engine facts and
// answers held until the test lets them go) and the scripted terminal-session port: the
// catalogue over discovery states, the sheets it opens and their preselections, the sandboxed
// runtimes card over engine states with its single-flight engine button, the terminal-surface
// cards' conditions and the VM service card; then the real port over a composed runtime.

#include "QuillmarCompanion/Views/Runtimes/CorrandelSurfaceCard.h"
#include "QuillmarCompanion/Views/Runtimes/RuntimeViewParts.h"
#include "QuillmarCompanion/Views/Runtimes/RuntimesPanelView.h"

#include "QuillmarCompanion/Runtime/Hub/RuntimesPanelSurface.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Components/StatusDot.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include "RuntimesFixture.h"
#include "ScriptedPanes.h"
#include "TaskWait.h"

#include <qcoro/qcorosignal.h>

#include <QDialog>
#include <QLabel>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

#include <gtest/gtest.h>

namespace quillmar::runtimeviews::tests {
namespace {

using namespace Qt::StringLiterals;
using runtime::StartupAgent;
using sandbox::ContainerEngine;
using sandbox::ContainerEngineStatus;

// Drives a RuntimesPanelView through ports whose answers are fields the test sets. A test fills
// the fields, calls panel() for a freshly built and shown view, and reads its cards. A changed
// field does not announce itself, so a test that changes something under an open view also emits
// the matching signal. Starting and stopping the engine is a coroutine that can be parked until
// release(), which makes the busy state observable. Real sheets are replaced by blank dialogs
// whose preselections are collected in the fixture. The last two tests use the real port over a
// composed runtime instead.
class ScriptedPanel final : public runtime::RuntimesPanelSources {
    Q_OBJECT
public:
    // An agent without an entry counts as not discovered.
    QMap<StartupAgent, adapters::DiscoveredAgent> agents;
    // Two kinds of nothing: no value means that detection has not answered yet, while a default
    // ContainerEngineStatus means it looked and found none.
    std::optional<ContainerEngineStatus> engine;
    // No value means unknown, which the card words differently from stopped.
    std::optional<bool> running;
    std::optional<ContainerEngineStatus> docker;
    std::optional<bool> dockerRunning;
    // Answered separately from `docker`, so a test that wants Docker beside the other engine sets
    // both.
    bool dockerBeside = false;
    bool enabled = false;
    bool reachable = false;
    bool localServer = false;
    // While set, a start or stop waits for `release`.
    bool holding = false;
    // The running state a start or stop leaves.
    std::optional<bool> runningAfter;
    // Operations in the order they were asked for: "refresh", "start", "stop", "switch on",
    // "switch off".
    QStringList calls;

    // Clears the flag before the signal goes out, so a start or stop begun while the signal is
    // being delivered runs straight through instead of waiting for a release that has already
    // passed.
    void release()
    {
        holding = false;
        Q_EMIT released();
    }
    // Announces a change without making one, which forces a redraw with the same facts.
    void changeEngines() { Q_EMIT enginesChanged(); }

    [[nodiscard]] std::optional<adapters::DiscoveredAgent> discoveredAgent(StartupAgent agent) const override
    {
        // QMap::value gives a default agent for a missing key, so presence is tested first to keep
        // "not discovered" apart from an agent with empty fields.
        return agents.contains(agent) ? std::optional(agents.value(agent)) : std::nullopt;
    }
    [[nodiscard]] std::optional<ContainerEngineStatus> containerEngine() const override { return engine; }
    [[nodiscard]] std::optional<bool> containerEngineRunning() const override { return running; }
    [[nodiscard]] std::optional<ContainerEngineStatus> dockerEngine() const override { return docker; }
    [[nodiscard]] std::optional<bool> dockerEngineRunning() const override { return dockerRunning; }
    [[nodiscard]] bool hasDockerBesideAppleContainer() const override { return dockerBeside; }
    [[nodiscard]] bool sandboxRuntimesEnabled() const override { return enabled; }
    // Contains no wait, so the call is logged and finished by the time it returns. It emits
    // nothing, so a refresh alone does not trigger a redraw here.
    [[nodiscard]] QCoro::Task<void> refreshContainerEngines() override
    {
        calls.append(u"refresh"_s);
        co_return;
    }
    [[nodiscard]] QCoro::Task<void> startContainerEngine() override { return operate(u"start"_s); }
    [[nodiscard]] QCoro::Task<void> stopContainerEngine() override { return operate(u"stop"_s); }
    [[nodiscard]] QCoro::Task<void> setSandboxRuntimesEnabled(bool on) override
    {
        calls.append(on ? u"switch on"_s : u"switch off"_s);
        // Stored before the signal is sent, so a view that redraws on it reads the new value.
        enabled = on;
        Q_EMIT enginesChanged();
        co_return;
    }
    [[nodiscard]] bool computerUseReachable() const override { return reachable; }
    [[nodiscard]] bool localCorrandelServerRunning() const override { return localServer; }

Q_SIGNALS:
    void released();

private:
    // Takes the name by value because the coroutine may be parked long after the caller's
    // temporary is gone. The call is logged before the wait, so a held operation already counts;
    // the new running state is set after the wait and before the signal, so listeners read the
    // finished result.
    QCoro::Task<void> operate(QString name)
    {
        calls.append(name);
        if (holding)
            co_await qCoro(this, &ScriptedPanel::released);
        running = runningAfter;
        Q_EMIT enginesChanged();
    }
};

// Without a third argument the agent has version "1.2.3"; passing nullopt makes one whose version
// is unknown. The provider is independent of the key the agent is stored under.
adapters::DiscoveredAgent found(AgentProvider provider, QString path, std::optional<QString> version = u"1.2.3"_s)
{
    return {provider, std::move(path), std::move(version)};
}

// The path is fixed, so two statuses made for the same engine compare equal; the test of the real
// port relies on that.
ContainerEngineStatus detected(ContainerEngine engine)
{
    return {engine, u"/usr/bin/engine"_s};
}

// `ok` is a parameter so that a host can have all the capabilities and still have failed its
// verification.
VerifiedRuntimeHost host(const QString& name, QStringList capabilities, bool ok = true)
{
    VerifiedRuntimeHost verified;
    verified.address = name + u".example"_s;
    verified.user = u"dev"_s;
    verified.manifest.host = name;
    verified.manifest.capabilities = std::move(capabilities);
    verified.ok = ok;
    return verified;
}

struct RuntimesPanelTest : ::testing::Test {
    ManualClock clock;
    // Its initializer reads the clock, which therefore has to be declared above it.
    std::unique_ptr<ui::QMEnvironment> environment = quietEnvironment(clock);
    runtime::tests::RuntimeFixture base;
    ScriptedPanes panes;
    ScriptedPanel sources;
    // One entry per sheet that was really made, in order; an opening that is refused adds nothing.
    QList<SheetPreselection> sheets;

    // Builds a new view over the fields as they are now, so they must be set beforehand. The view
    // refers to the fixture's members, and each test holds it in a local variable, so it goes
    // first.
    std::unique_ptr<RuntimesPanelView> panel()
    {
        auto view = std::make_unique<RuntimesPanelView>(RuntimesPanelView::Setup{
            .hub = panes,
            .sources = sources,
            .environment = *environment,
            .defaults = *base.defaults,
            .makeStartSheet = [this](const SheetPreselection& chosen, QWidget* parent) {
                sheets.append(chosen);
                // A blank dialog is enough, since the tests look at what was preselected and not
                // at the sheet's content.
                return new QDialog(parent);
            },
        });
        view->resize(1200, 900);
        view->show();
        // Runs pending events and layout, so work the view queued while it was built and shown is
        // done before a test looks.
        settle(*view);
        return view;
    }
};

// The text a tooltip shows: Qt reads it as markup when it looks like markup.
QString shownToolTip(const QString& tip)
{
    QTextDocument document;
    // Makes the same choice Qt makes for tooltips. A path with "<b>" in it, set as it is, would be
    // read as markup and lose its tags; one that was escaped first comes out here as the original
    // text.
    if (Qt::mightBeRichText(tip))
        document.setHtml(tip);
    else
        document.setPlainText(tip);
    return document.toPlainText();
}

RuntimeCard* cardOf(const RuntimesPanelView& view, const QString& id)
{
    for (RuntimeCard* card : view.runtimeCards()) {
        if (card->entry().id == id)
            return card;
    }
    // Reached when no card has that id. Ids are the catalogue's own and can differ from the
    // agent's name in code: the `dsh` agent feeds the card "deepseek".
    return nullptr;
}

TEST_F(RuntimesPanelTest, theCatalogueFollowsDiscovery)
{
    // 5 characters, 12 times 17, and 5 more make a path of 214, too long for the card's single
    // line.
    const QString longPath = u"/opt/"_s + QString(u"very-long-folder/"_s).repeated(12) + u"codex"_s;
    struct Case {
        const char* name;
        QMap<StartupAgent, adapters::DiscoveredAgent> agents;
        QString subtitle;
    };
    QMap<StartupAgent, adapters::DiscoveredAgent> all;
    for (StartupAgent agent : {StartupAgent::codex, StartupAgent::acp, StartupAgent::openCode, StartupAgent::gemini,
                               StartupAgent::grok, StartupAgent::dsh, StartupAgent::kimi, StartupAgent::hermes})
        all.insert(agent, found(AgentProvider::acp, u"/usr/bin/agent"_s));
    // Claude's card is ready without a discovery entry, so nothing found still gives 1 of 9, and
    // all eight give 8 + 1 = 9. The Pi agent has no card among the nine: Gemini and Pi together
    // give 2, not 3.
    const std::vector<Case> cases{
        {"nothing discovered", {}, u"1 of 9 ready on this computer"_s},
        {"all eight", all, u"9 of 9 ready on this computer"_s},
        {"one, the Pi agent aside", {{StartupAgent::gemini, found(AgentProvider::geminiCLI, u"/bin/gemini"_s)},
                                      {StartupAgent::pi, found(AgentProvider::pi, u"/bin/pi"_s)}},
         u"2 of 9 ready on this computer"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sources.agents = c.agents;
        // A new view for each case, so no state is carried over from the one before.
        const auto view = panel();
        EXPECT_EQ(view->catalogueHeader()->subtitle(), c.subtitle);
        ASSERT_EQ(view->runtimeCards().size(), 9);
        for (RuntimeCard* card : view->runtimeCards()) {
            SCOPED_TRACE(card->entry().id.toStdString());
            // The expected texts follow the entry's own readiness; the count in the subtitle is
            // what ties that readiness to the discovered agents.
            const bool ready = card->entry().isReady();
            EXPECT_EQ(card->statusLabel()->accessibleName(), ready ? u"Ready"_s : u"Not installed"_s);
            EXPECT_EQ(card->startButton()->isEnabled(), ready);
            EXPECT_EQ(card->startButton()->text(), ready ? u"Start Worker\u2026"_s : u"Unavailable"_s);
            EXPECT_EQ(card->startButton()->accessibleDescription(),
                      ready ? u"Opens the start-a-worker sheet with "_s + card->entry().name + u" chosen"_s
                            : u"This runtime isn't installed on this computer"_s);
            // The chip is a null pointer on cards without one, and OpenCode's card is the one that
            // has it.
            EXPECT_EQ(card->betaChip() != nullptr, card->entry().id == u"opencode"_s);
            if (!ready) {
                EXPECT_EQ(card->detailTexts(), QStringList{card->entry().hint});
            }
        }
        EXPECT_EQ(cardOf(*view, u"claude"_s)->detailTexts(),
                  QStringList{u"Runs the claude program found on this computer; scripts/install-agents installs it "
                              u"with the project\u2019s agents in tools/agents."_s});
    }

    // The version line only with a version; a long path on one line, cut in the middle, the
    // whole path shown on hover; a version and a path that read as markup shown as they stand.
    const QString markedPath = u"/opt/<b>tools</b>  <img src=\"x\">/gemini"_s;
    // One special case per agent: a path too long to fit, no version, an empty version, markup in
    // both version and path, and a version that starts with its program's name.
    sources.agents = {{StartupAgent::codex, found(AgentProvider::codexCLI, longPath, u"0.9"_s)},
                      {StartupAgent::acp, found(AgentProvider::acp, u"/bin/acp"_s, std::nullopt)},
                      {StartupAgent::grok, found(AgentProvider::grok, u"/bin/grok"_s, u""_s)},
                      {StartupAgent::gemini, found(AgentProvider::geminiCLI, markedPath, u"<i>2</i>"_s)},
                      {StartupAgent::openCode, found(AgentProvider::openCode, u"/bin/opencode"_s, u"opencode 1.19"_s)}};
    const auto view = panel();
    EXPECT_EQ(cardOf(*view, u"codex"_s)->detailTexts(), (QStringList{u"v0.9"_s, longPath}));
    EXPECT_EQ(cardOf(*view, u"acp"_s)->detailTexts(), QStringList{u"/bin/acp"_s});
    // An empty version is treated like a missing one: no line, and no lone "v".
    EXPECT_EQ(cardOf(*view, u"grok"_s)->detailTexts(), QStringList{u"/bin/grok"_s});
    // "v" goes only before a number: a version that names its program is shown as it came.
    EXPECT_EQ(cardOf(*view, u"opencode"_s)->detailTexts(), (QStringList{u"opencode 1.19"_s, u"/bin/opencode"_s}));
    ui::ElidedLabel* path = cardOf(*view, u"codex"_s)->pathLabel();
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(shownToolTip(path->toolTip()), longPath);
    const QString shown = path->shownText(path->width());
    // Makes sure the path really was cut; otherwise the check on its two ends would pass with the
    // full text as well.
    EXPECT_NE(shown, longPath);
    EXPECT_TRUE(shown.startsWith(u"/opt/"_s) && shown.endsWith(u"codex"_s)) << shown.toStdString();
    QTest::mouseMove(path);
    // Waits up to 3 seconds, because a tooltip appears only after the pointer has rested for a
    // while.
    EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 3000)) << "the path's hover text never showed";
    EXPECT_EQ(shownToolTip(QToolTip::text()), longPath);
    QToolTip::hideText();

    RuntimeCard* gemini = cardOf(*view, u"gemini"_s);
    EXPECT_EQ(gemini->detailTexts(), (QStringList{u"<i>2</i>"_s, markedPath}));
    // Plain text is demanded of each label on the card, so that markup from a discovered program
    // cannot be drawn as formatting in one of them.
    for (QLabel* label : gemini->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    EXPECT_EQ(shownToolTip(gemini->pathLabel()->toolTip()), markedPath);

    // Discovery that loses an agent while the panel is open redraws the card and the count.
    sources.agents.remove(StartupAgent::codex);
    Q_EMIT sources.discoveryChanged();
    // Five discovered agents and Claude made 6; without Codex 5 are left.
    EXPECT_EQ(view->catalogueHeader()->subtitle(), u"5 of 9 ready on this computer"_s);
    // The card is looked up again after the signal, because the redraw may have replaced it.
    EXPECT_FALSE(cardOf(*view, u"codex"_s)->startButton()->isEnabled());
}

TEST_F(RuntimesPanelTest, theSheetsOpenWithTheirPreselections)
{
    sources.agents = {{StartupAgent::codex, found(AgentProvider::codexCLI, u"/bin/codex"_s)},
                      {StartupAgent::dsh, found(AgentProvider::acp, u"/bin/dsh"_s)}};
    // "Spin up" can be pressed only with an engine present and running and the switch on, so all
    // three are set before the panel is built.
    sources.engine = detected(ContainerEngine::docker);
    sources.running = true;
    sources.enabled = true;
    const auto view = panel();
    // Asserts that a sheet is up before closing it, so an opening that failed is reported at the
    // step where it happened.
    const auto dismiss = [&view] {
        ASSERT_NE(view->sheet(), nullptr);
        view->sheet()->reject();
        QCoreApplication::processEvents();
    };

    cardOf(*view, u"codex"_s)->startButton()->click();
    EXPECT_TRUE(view->isShowingNewWorker());
    // A second opening while one sheet is up makes no second sheet.
    view->newWorkerButton()->click();
    dismiss();
    EXPECT_FALSE(view->isShowingNewWorker());
    view->newWorkerButton()->click();
    dismiss();
    cardOf(*view, u"deepseek"_s)->startButton()->click();
    dismiss();
    // An id that matches nothing still opens the sheet and is passed on as given, without an
    // agent.
    view->openNewWorkerForOption(u"no-such-option"_s);
    EXPECT_EQ(view->sheetAgent(), std::nullopt);
    EXPECT_EQ(view->sheetAgentID(), u"no-such-option"_s);
    dismiss();
    view->sandboxCard()->spinUpButton()->click();
    EXPECT_TRUE(view->isShowingSandbox());
    dismiss();
    EXPECT_FALSE(view->isShowingSandbox());

    // The fields are placement, agent and option id. Codex is named by its provider alone, whereas
    // DeepSeek comes under the general ACP provider and needs its id as well. Six openings were
    // tried but five are listed, because the click made while the first sheet was up added none.
    const std::vector<SheetPreselection> expected{
        {std::nullopt, AgentProvider::codexCLI, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, AgentProvider::acp, u"deepseek"_s},
        {std::nullopt, std::nullopt, u"no-such-option"_s},
        // The container placement this computer has, and never the agent the last sheet had.
        {WorkerPlacement::docker, std::nullopt, std::nullopt},
    };
    EXPECT_EQ(std::vector<SheetPreselection>(sheets.begin(), sheets.end()), expected);

    // No signal is sent after this change, so the placement checked below shows that the engine is
    // read when the sheet opens and not remembered from the last drawing.
    sources.engine = detected(ContainerEngine::appleContainer);
    view->openSandboxSheet();
    dismiss();
    EXPECT_EQ(sheets.last().placement, WorkerPlacement::appleContainer);
}

TEST_F(RuntimesPanelTest, theSandboxCardFollowsTheEngineFacts)
{
    struct Case {
        const char* name;
        std::optional<ContainerEngineStatus> engine;
        std::optional<bool> running;
        bool dockerBeside;
        bool enabled;
        QString headline;
        QString status;      // empty: no details
        QString button;      // empty: managed externally
        QString dockerTitle; // empty: no Docker row
        bool spinUp;
    };
    // "Spin up" needs both a running engine and the switch on: Docker running with the switch off
    // gives false, and so does a stopped engine with it on. Not yet detected and none found look
    // the same. The start button is offered for a stopped engine and for one whose state is
    // unknown.
    const std::vector<Case> cases{
        {"before detection", std::nullopt, std::nullopt, false, true, u"No container engine"_s, {}, {}, {}, false},
        {"none found", ContainerEngineStatus{}, std::nullopt, false, true, u"No container engine"_s, {}, {}, {}, false},
        {"Docker, running, switched on", detected(ContainerEngine::docker), true, false, true, u"Docker detected"_s,
         u"Engine running"_s, {}, {}, true},
        {"Docker, running, switched off", detected(ContainerEngine::docker), true, false, false, u"Docker detected"_s,
         u"Engine running"_s, {}, {}, false},
        {"container engine stopped, Docker beside", detected(ContainerEngine::appleContainer), false, true, true,
         u"Apple Container detected"_s, u"Engine stopped"_s, u"Start Engine"_s, u"Docker status unknown"_s, false},
        {"container engine unknown", detected(ContainerEngine::appleContainer), std::nullopt, false, true,
         u"Apple Container detected"_s, u"Engine status unknown"_s, u"Start Engine"_s, {}, false},
        {"container engine running", detected(ContainerEngine::appleContainer), true, false, true,
         u"Apple Container detected"_s, u"Engine running"_s, u"Stop"_s, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sources.engine = c.engine;
        sources.running = c.running;
        sources.dockerBeside = c.dockerBeside;
        // Docker's running state is left without a value, which is why its row reads "Docker
        // status unknown".
        sources.docker = c.dockerBeside ? std::optional(detected(ContainerEngine::docker)) : std::nullopt;
        sources.enabled = c.enabled;
        // Cleared for each case, so the next check proves that building one panel asks for exactly
        // one refresh.
        sources.calls.clear();
        const auto view = panel();
        SandboxRuntimesCard* card = view->sandboxCard();
        EXPECT_EQ(sources.calls, QStringList{u"refresh"_s});
        EXPECT_EQ(card->headline()->text(), c.headline);
        // A fatal check, since the lines below use the details' widgets, which do not exist
        // without an engine.
        ASSERT_EQ(card->details() != nullptr, !c.status.isEmpty());
        if (c.status.isEmpty())
            continue;
        EXPECT_EQ(card->engineStatus()->text(), c.status);
        ASSERT_EQ(card->engineButton() != nullptr, !c.button.isEmpty());
        // The button and the note exclude each other: an engine has either a button to control it
        // or the remark that it is managed elsewhere.
        EXPECT_EQ(card->managedNote() != nullptr, c.button.isEmpty());
        if (card->engineButton()) {
            EXPECT_EQ(card->engineButton()->text(), c.button);
        }
        // A missing Docker row is read as an empty text, so one comparison covers both its absence
        // and its wording.
        EXPECT_EQ(card->dockerTitle() ? card->dockerTitle()->text() : QString(), c.dockerTitle);
        EXPECT_EQ(card->sandboxSwitch()->isChecked(), c.enabled);
        EXPECT_EQ(card->spinUpButton()->isEnabled(), c.spinUp);
    }

    // The switch goes through the runtime; the redrawn card shows what it stored.
    sources.engine = detected(ContainerEngine::docker);
    sources.running = true;
    sources.enabled = false;
    const auto view = panel();
    view->sandboxCard()->sandboxSwitch()->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(sources.calls.contains(u"switch on"_s));
    // The card is fetched again from the view, so this reads the drawn state after the change was
    // stored.
    EXPECT_TRUE(view->sandboxCard()->sandboxSwitch()->isChecked());
    EXPECT_TRUE(view->sandboxCard()->spinUpButton()->isEnabled());
}

TEST_F(RuntimesPanelTest, theEngineButtonIsPressedOnceUntilItsOperationReturns)
{
    sources.engine = detected(ContainerEngine::appleContainer);
    sources.running = false;
    sources.runningAfter = true;
    // Parks the start inside the port, so the busy state lasts until release() and does not depend
    // on timing.
    sources.holding = true;
    const auto view = panel();
    SandboxRuntimesCard* card = view->sandboxCard();
    card->engineButton()->click();
    EXPECT_TRUE(card->isTogglingEngine());
    EXPECT_TRUE(card->engineButton()->isBusy());
    EXPECT_FALSE(card->engineButton()->isEnabled());
    // A direct call passes by the disabled button, so the single "start" counted below shows that
    // the card itself holds back a second operation.
    card->toggleEngine();
    // A redraw while it runs keeps the button busy.
    sources.changeEngines();
    EXPECT_TRUE(card->engineButton()->isBusy());
    EXPECT_EQ(sources.calls.count(u"start"_s), 1);

    QSignalSpy toggled(card, &SandboxRuntimesCard::engineToggled);
    sources.release();
    // The signal may already have come during release(), and wait() looks only for a further one,
    // so the spy's count is tried first.
    ASSERT_TRUE(!toggled.isEmpty() || toggled.wait(2000));
    EXPECT_FALSE(card->isTogglingEngine());
    EXPECT_EQ(card->engineButton()->text(), u"Stop"_s);
    EXPECT_TRUE(card->engineButton()->isEnabled());

    sources.runningAfter = false;
    card->engineButton()->click();
    // The spy still holds the signal of the start, so the stop is done at a count of 2. Nothing is
    // held any more, so it may have ended within the click.
    ASSERT_TRUE(toggled.size() == 2 || toggled.wait(2000));
    EXPECT_EQ(sources.calls.count(u"stop"_s), 1);
    EXPECT_EQ(card->engineButton()->text(), u"Start Engine"_s);
}

TEST_F(RuntimesPanelTest, surfaceCardsAndTheVMCardFollowTheirConditions)
{
    // Starts with no hosts and no local server, so neither source of surface cards has anything to
    // offer.
    const auto view = panel();
    EXPECT_TRUE(view->surfaceCards().isEmpty());
    EXPECT_EQ(view->vmTitle()->text(), u"Lume not running"_s);
    EXPECT_FALSE(view->vmDot()->shouldPulse());

    // Hosts not worker-ready, failed, or without "corrandel" get no card.
    panes.hosts = {host(u"bare"_s, {u"terminal"_s, u"node"_s}), host(u"failed"_s, {u"terminal"_s, u"node"_s, u"corrandel"_s}, false),
                   host(u"nonode"_s, {u"terminal"_s, u"corrandel"_s})};
    Q_EMIT panes.hostsChanged();
    EXPECT_TRUE(view->surfaceCards().isEmpty());

    panes.hosts.append(host(u"ready"_s, {u"terminal"_s, u"node"_s, u"corrandel"_s}));
    // Takes effect with the hostsChanged below, which makes the panel read both the hosts and the
    // local server again.
    sources.localServer = true;
    Q_EMIT panes.hostsChanged();
    // One card for the local server and one for the single suitable host; the three unsuitable
    // ones are still in the list.
    ASSERT_EQ(view->surfaceCards().size(), 2);
    // The local server's card comes first and is recognised by having no host in its target.
    EXPECT_FALSE(view->surfaceCards()[0]->target().host.has_value());
    EXPECT_EQ(view->surfaceCards()[1]->target().host->name(), u"ready"_s);
    EXPECT_EQ(view->surfaceCards()[1]->report(), std::nullopt);

    sources.reachable = true;
    Q_EMIT sources.computerUseReachableChanged();
    EXPECT_EQ(view->vmTitle()->text(), u"Lume reachable"_s);
    EXPECT_TRUE(view->vmDot()->shouldPulse());
    EXPECT_EQ(view->vmExplanation()->text(),
              u"The computer-use VM daemon is up. Provision and drive VMs in the Computer Use panel."_s);
}

TEST_F(RuntimesPanelTest, theRuntimePortReadsTheComposedRuntime)
{
    RuntimesHubFixture composed;
    runtime::RuntimeRuntimesPanelSources port(*composed.hub, *composed.base.defaults);
    EXPECT_FALSE(port.sandboxRuntimesEnabled());
    EXPECT_FALSE(port.computerUseReachable());
    QSignalSpy engines(&port, &runtime::RuntimesPanelSources::enginesChanged);
    composed.hub->sandbox().setContainerEngine(detected(ContainerEngine::docker));
    composed.hub->sandbox().setContainerEngineRunning(true);
    // Each of the two setters has to be announced, so at least two signals are due; more are
    // allowed.
    EXPECT_GE(engines.size(), 2);
    EXPECT_EQ(port.containerEngine(), detected(ContainerEngine::docker));
    EXPECT_EQ(port.containerEngineRunning(), true);
    // Emptied so that the check after the switch cannot be met by the signals of the engine
    // setters.
    engines.clear();
    quillmar::tests::runWithin(port.setSandboxRuntimesEnabled(true));
    EXPECT_TRUE(port.sandboxRuntimesEnabled());
    EXPECT_FALSE(engines.isEmpty());
}

TEST_F(RuntimesPanelTest, theRealEngineIsManagedExternally)
{
    // Needs a real engine on this computer; either program will do, and without one the test is
    // skipped, not failed.
    if (QStandardPaths::findExecutable(u"podman"_s).isEmpty() && QStandardPaths::findExecutable(u"docker"_s).isEmpty())
        GTEST_SKIP() << "no container engine on PATH";
    RuntimesHubFixture composed;
    runtime::RuntimeRuntimesPanelSources port(*composed.hub, *composed.base.defaults);
    // Runs the real detection, which may have to start programs, hence the 30 seconds.
    quillmar::tests::runWithin(port.refreshContainerEngines(), std::chrono::seconds(30));
    ASSERT_TRUE(port.containerEngine() && port.containerEngine()->isAvailable());
    EXPECT_NE(port.containerEngine()->engine, ContainerEngine::appleContainer);

    // No sheet maker is given, since this test opens no sheet.
    RuntimesPanelView view({.hub = *composed.port, .sources = port, .environment = *environment,
                            .defaults = *composed.base.defaults});
    SandboxRuntimesCard* card = view.sandboxCard();
    EXPECT_TRUE(card->headline()->text().endsWith(u" detected"_s));
    // Without a button the card offers no way to start or stop the computer's own engine.
    EXPECT_EQ(card->engineButton(), nullptr);
    ASSERT_NE(card->managedNote(), nullptr);
    // Both Podman and Docker lead to the Docker placement, so the expectation holds whichever of
    // them was found.
    EXPECT_EQ(view.sandboxPlacement(), WorkerPlacement::docker);
}

} // namespace
} // namespace quillmar::runtimeviews::tests

#include "RuntimesPanelTests.moc"

// moc's code of the scripted panes, compiled here with the headers it reads.
#include "moc_ScriptedPanes.cpp"
