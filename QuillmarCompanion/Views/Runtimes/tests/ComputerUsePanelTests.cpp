// The Computer Use panel against a loopback fake of the virtual-machine service (its list, run
// and stop routes, scripted) and the screen-tool probe finding a scripted "peekaboo" on PATH:
// the machine cards' states, facts and chips, the listing's states, Start with its reload,
// the This computer card for each readiness, and the runtime's port storing the probe.

#include "QuillmarCompanion/Views/Runtimes/ComputerUsePanelView.h"
#include "QuillmarCompanion/Views/Runtimes/RuntimeViewParts.h"

#include "QuillmarCompanion/Runtime/Hub/ComputerUseSurface.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"
#include "QuillmarCompanion/Runtime/Support/ScreenToolProbe.h"

#include "QuillmarUI/Components/StatusDot.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include "EventWait.h"
#include "QtPrinters.h"
#include "RuntimesFixture.h"
#include "ScriptedHttpServer.h"
#include "TaskWait.h"
#include "ViewHarness.h"

#include <QDialog>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillmar::runtimeviews::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::testing::ScriptedHttpServer;
using quillmar::testing::ScriptedReply;
using quillmar::tests::waitUntil;
using Readiness = computeruse::PeekabooHost::Readiness;

// The panel's port with the reachability the test sets; the readiness is the real probe's.
class TestComputerUse final : public runtime::ComputerUseHub {
public:
    bool reachable = false;
    std::optional<Readiness> readiness;
    QUrl service;

    void setReachable(bool value)
    {
        reachable = value;
        Q_EMIT computerUseReachableChanged();
    }
    [[nodiscard]] bool computerUseReachable() const override { return reachable; }
    [[nodiscard]] std::optional<Readiness> peekabooReadiness() const override { return readiness; }
    [[nodiscard]] QCoro::Task<void> refreshPeekabooReadiness() override
    {
        runtime::ScreenToolProbe probe;
        std::optional<Readiness> found = co_await probe.probeScreenTool();
        if (found && found != readiness) {
            readiness = std::move(found);
            Q_EMIT peekabooReadinessChanged();
        }
    }
    [[nodiscard]] QUrl virtualMachineService() const override { return service; }
};

// A "peekaboo" first on PATH that prints the permission report the test writes.
struct ScriptedPeekaboo {
    QTemporaryDir folder;
    QByteArray savedPath = qgetenv("PATH");

    ScriptedPeekaboo()
    {
        QFile script(folder.filePath(u"peekaboo"_s));
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\ncat \"$(dirname \"$0\")/report.json\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", folder.path().toLocal8Bit() + ':' + savedPath);
    }
    ~ScriptedPeekaboo() { qputenv("PATH", savedPath); }
    void report(const QByteArray& json) const
    {
        QFile file(folder.filePath(u"report.json"_s));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
    }
};

QByteArray machines(const QByteArray& entries)
{
    return '[' + entries + ']';
}

struct ComputerUsePanelTest : ::testing::Test {
    ManualClock clock;
    std::unique_ptr<ui::QMEnvironment> environment = quietEnvironment(clock);
    runtime::tests::RuntimeFixture base;
    ScriptedHttpServer lume;
    TestComputerUse hub;
    int sheetsMade = 0;

    ComputerUsePanelTest()
    {
        lume.start();
        hub.service = lume.url(u"/"_s);
    }
    void list(int status, QByteArray body)
    {
        lume.script("GET", "/lume/vms", ScriptedReply::text(status, std::move(body), "application/json"));
    }
    std::unique_ptr<ComputerUsePanelView> panel()
    {
        auto view = std::make_unique<ComputerUsePanelView>(ComputerUsePanelView::Setup{
            .hub = hub,
            .environment = *environment,
            .defaults = *base.defaults,
            .makeStartSheet = [this](QWidget* parent) {
                ++sheetsMade;
                return new QDialog(parent);
            },
        });
        view->resize(1000, 900);
        return view;
    }
    // Shows the panel and waits for the listing it starts.
    void showAndList(ComputerUsePanelView& view)
    {
        QSignalSpy ended(&view, &ComputerUsePanelView::loadEnded);
        view.show();
        ASSERT_TRUE(!ended.isEmpty() || ended.wait(5000));
        settle(view);
    }
};

TEST_F(ComputerUsePanelTest, aMachineCardShowsItsStateFactsAndTheRightChip)
{
    struct Case {
        QByteArray json;
        QColor colour;
        QString title;
        QString chip;
        QStringList facts;
        bool network;
    };
    const QList<Case> cases{
        {R"({"name":"mac-1","state":"RUNNING","os":"macOS","cpuCount":1,"memorySize":"8GB"})",
         ui::QMColor::positive.resolve(), u"Running"_s, u"Stop"_s,
         {u"OS: macOS"_s, u"CPU: 1 core"_s, u"RAM: 8GB"_s}, false},
        {R"({"name":"mac-2","state":"stopping","cpuCount":0,"vncUrl":"vnc://127.0.0.1:5900"})",
         ui::QMColor::idle.resolve(), u"Stopping"_s, u"Start"_s,
         {u"OS: \u2014"_s, u"CPU: 0 cores"_s, u"RAM: \u2014"_s, u"VNC: vnc://127.0.0.1:5900"_s}, true},
        {R"({"name":"lin-1","state":"disk error","cpuCount":8,"diskSize":"64GB","display":"1024x768","ipAddress":"192.168.64.2"})",
         ui::QMColor::negative.resolve(), u"Disk Error"_s, u"Start"_s,
         {u"OS: \u2014"_s, u"CPU: 8 cores"_s, u"RAM: \u2014"_s, u"Disk: 64GB"_s, u"Display: 1024x768"_s,
          u"IP: 192.168.64.2"_s},
         true},
        {R"({"name":"odd\u001b[2J","state":""})", ui::QMColor::mutedFaint.resolve(), u""_s, u"Start"_s,
         {u"OS: \u2014"_s, u"CPU: \u2014"_s, u"RAM: \u2014"_s}, false},
        {R"({"name":"lin-2","state":"suspended"})", ui::QMColor::mutedFaint.resolve(), u"Suspended"_s, u"Start"_s,
         {u"OS: \u2014"_s, u"CPU: \u2014"_s, u"RAM: \u2014"_s}, false},
    };
    QByteArray all;
    for (const Case& c : cases)
        all += (all.isEmpty() ? "" : ",") + c.json;
    list(200, machines(all));
    hub.reachable = true;
    const auto view = panel();
    showAndList(*view);
    ASSERT_EQ(view->cards().size(), cases.size());
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const VMCard* card = view->cards()[i];
        SCOPED_TRACE(card->vm().name.toStdString());
        EXPECT_EQ(std::get<QColor>(card->dot()->kind()), cases[i].colour);
        EXPECT_EQ(card->dot()->shouldPulse(), cases[i].chip == u"Stop"_s);
        EXPECT_EQ(card->stateLabel()->accessibleName(), cases[i].title);
        ASSERT_NE(card->chip(), nullptr);
        EXPECT_EQ(card->chip()->text(), cases[i].chip);
        EXPECT_EQ(card->factTexts(), cases[i].facts);
        EXPECT_EQ(card->hasNetworkRow(), cases[i].network);
    }
    // A name from the service is shown plain, its escape as a visible mark.
    bool marked = false;
    for (const QLabel* label : view->cards()[3]->findChildren<QLabel*>())
        marked = marked || label->text() == u"odd\u241b[2J"_s;
    EXPECT_TRUE(marked);
    quillmar::tests::expectAccessibleControls(view.get());
}

TEST_F(ComputerUsePanelTest, theListingShowsProgressEmptinessAndFailureAndAsksNothingWhileUnreachable)
{
    // The service's answers in order: one machine, a failure, none.
    list(200, machines(R"({"name":"mac-1","state":"stopped"})"));
    list(500, "{}");
    list(200, machines(""));
    const auto view = panel();
    showAndList(*view);
    EXPECT_EQ(view->loadState(), ComputerUsePanelView::LoadState::idle);
    EXPECT_EQ(view->lumeTitle()->text(), u"Lume daemon not running"_s);
    EXPECT_EQ(view->refreshButton(), nullptr);
    EXPECT_EQ(view->sectionTexts().first(), u"No VMs to show"_s);
    EXPECT_TRUE(lume.requestLines().isEmpty());

    // Reachable: the keyed listing runs; while it runs, refresh is off and nothing else shows.
    QSignalSpy ended(view.get(), &ComputerUsePanelView::loadEnded);
    hub.setReachable(true);
    EXPECT_EQ(view->loadState(), ComputerUsePanelView::LoadState::loading);
    ASSERT_NE(view->refreshButton(), nullptr);
    EXPECT_FALSE(view->refreshButton()->isEnabled());
    ASSERT_EQ(view->sectionTexts().size(), 2);
    EXPECT_EQ(view->sectionTexts()[1], u"Querying the Lume daemon\u2026"_s);
    EXPECT_EQ(view->tryAgainButton(), nullptr);
    ASSERT_TRUE(ended.wait(5000));
    EXPECT_EQ(view->lumeTitle()->text(), u"Lume reachable"_s);
    EXPECT_EQ(view->cards().size(), 1);
    EXPECT_TRUE(view->refreshButton()->isEnabled());

    // A failed listing empties the list; Try again lists again.
    ended.clear();
    view->refreshButton()->click();
    ASSERT_TRUE(ended.wait(5000));
    EXPECT_EQ(view->loadState(), ComputerUsePanelView::LoadState::failed);
    EXPECT_TRUE(view->cards().isEmpty());
    EXPECT_TRUE(view->sectionTexts().contains(u"Couldn't list VMs"_s));
    EXPECT_TRUE(view->sectionTexts().contains(
        u"The virtual-machine service answered with HTTP status 500. Nothing was changed on this side."_s));
    ASSERT_NE(view->tryAgainButton(), nullptr);

    ended.clear();
    view->tryAgainButton()->click();
    ASSERT_TRUE(ended.wait(5000));
    EXPECT_EQ(view->loadState(), ComputerUsePanelView::LoadState::loaded);
    EXPECT_TRUE(view->sectionTexts().contains(u"No virtual machines yet"_s));
    EXPECT_EQ(lume.requestLines(), (QStringList{u"GET /lume/vms"_s, u"GET /lume/vms"_s, u"GET /lume/vms"_s}));
}

TEST_F(ComputerUsePanelTest, startRunsOneMachineAtATimeThenListsAgain)
{
    list(200, machines(R"({"name":"mac 1","state":"stopped"},{"name":"lin-1","state":"running"})"));
    lume.script("POST", "/lume/vms/mac%201/run", ScriptedReply::text(202, {}));
    hub.reachable = true;
    const auto view = panel();
    showAndList(*view);
    ASSERT_EQ(view->cards().size(), 2);

    QSignalSpy ended(view.get(), &ComputerUsePanelView::loadEnded);
    view->cards()[0]->chip()->click();
    EXPECT_EQ(view->cards()[0]->chip(), nullptr);
    EXPECT_TRUE(view->cards()[0]->spinner()->isVisibleTo(view->cards()[0]));
    ASSERT_NE(view->cards()[1]->chip(), nullptr);
    // The other card keeps its chip, off until this one ends.
    EXPECT_FALSE(view->cards()[1]->chip()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !view->isPerforming(); }, 60000));
    EXPECT_EQ(view->loadState(), ComputerUsePanelView::LoadState::loaded);
    ASSERT_EQ(view->cards().size(), 2);
    for (const VMCard* card : view->cards()) {
        ASSERT_NE(card->chip(), nullptr);
        EXPECT_TRUE(card->chip()->isEnabled());
    }
    EXPECT_EQ(lume.requestLines(),
              (QStringList{u"GET /lume/vms"_s, u"POST /lume/vms/mac%201/run"_s, u"GET /lume/vms"_s}));
    const QJsonObject body = QJsonDocument::fromJson(lume.requests()[1].body).object();
    EXPECT_EQ(body.value(u"noDisplay"_s), QJsonValue(true));
    EXPECT_EQ(body.value(u"clipboard"_s), QJsonValue(true));
    EXPECT_EQ(body.value(u"sharedDirectories"_s), QJsonValue(QJsonArray()));

    // A refused stop shows nothing; the listing that follows is what the user sees.
    lume.script("POST", "/lume/vms/lin-1/stop", ScriptedReply::text(500, {}));
    view->cards()[1]->chip()->click();
    ASSERT_TRUE(waitUntil([&] { return !view->isPerforming(); }, 60000));
    EXPECT_EQ(view->loadState(), ComputerUsePanelView::LoadState::loaded);
    EXPECT_EQ(lume.requestLines().last(), u"GET /lume/vms"_s);
}

TEST_F(ComputerUsePanelTest, theComputerCardFollowsTheScreenToolsReadiness)
{
    ScriptedPeekaboo peekaboo;
    const auto view = panel();
    // Not probed yet.
    EXPECT_EQ(view->readinessLine()->text(), u"Checking for Peekaboo\u2026"_s);
    EXPECT_EQ(std::get<QColor>(view->computerDot()->kind()), ui::QMColor::caution.resolve());
    EXPECT_FALSE(view->computerDot()->shouldPulse());
    EXPECT_EQ(view->approvalLine(), nullptr);
    EXPECT_EQ(view->startWorkerButton(), nullptr);

    struct Case {
        const char* what;
        QByteArray report;
        QString line;
        QColor colour;
        QStringList instructions;
        bool ready;
    };
    const QList<Case> cases{
        {"ready", R"({"permissions":[{"name":"Screen Recording","isRequired":true,"isGranted":true}]})", u"Ready"_s,
         ui::QMColor::positive.resolve(), {}, true},
        {"two missing, one with instructions",
         R"({"permissions":[{"name":"Screen Recording","isRequired":true,"isGranted":false,"grantInstructions":"Open Settings <b>now</b>"},
                            {"name":"Accessibility","isRequired":true,"isGranted":false}]})",
         u"Needs Accessibility and Screen Recording in System Settings \u203A Privacy & Security"_s,
         ui::QMColor::idle.resolve(), {u"Open Settings <b>now</b>"_s}, false},
        {"unreadable", "not json", u"Peekaboo is installed but didn't report its permissions"_s,
         ui::QMColor::idle.resolve(), {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peekaboo.report(c.report);
        QSignalSpy probed(view.get(), &ComputerUsePanelView::readinessProbed);
        view->recheckButton()->click();
        ASSERT_TRUE(!probed.isEmpty() || probed.wait(10000));
        settle(*view);
        EXPECT_EQ(view->readinessLine()->text(), c.line);
        EXPECT_EQ(std::get<QColor>(view->computerDot()->kind()), c.colour);
        EXPECT_EQ(view->computerDot()->shouldPulse(), c.ready);
        QStringList shown;
        for (const QLabel* line : view->permissionLines()) {
            shown.append(line->text());
            EXPECT_EQ(line->textFormat(), Qt::PlainText);
        }
        EXPECT_EQ(shown, c.instructions);
        EXPECT_EQ(view->approvalLine() != nullptr, c.ready);
        EXPECT_EQ(view->startWorkerButton() != nullptr, c.ready);
        if (c.ready) {
            view->startWorkerButton()->click();
            view->startWorkerButton()->click();
            EXPECT_EQ(sheetsMade, 1);
            ASSERT_NE(view->startSheet(), nullptr);
            view->startSheet()->reject();
        }
    }
}

TEST_F(ComputerUsePanelTest, theRuntimesPortStoresTheProbeInTheRuntime)
{
    ScriptedPeekaboo peekaboo;
    peekaboo.report(R"({"permissions":[{"name":"Accessibility","isRequired":true,"isGranted":true}]})");
    RuntimesHubFixture composed;
    runtime::RuntimeComputerUseHub port(*composed.hub);
    EXPECT_FALSE(port.computerUseReachable());
    EXPECT_EQ(port.virtualMachineService(), QUrl(u"http://localhost:7777"_s));
    QSignalSpy changed(&port, &runtime::ComputerUseHub::peekabooReadinessChanged);
    quillmar::tests::runWithin(port.refreshPeekabooReadiness());
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(composed.hub->startup().peekabooReadiness(), Readiness::ready());
    EXPECT_EQ(port.peekabooReadiness(), Readiness::ready());
}

} // namespace
} // namespace quillmar::runtimeviews::tests
