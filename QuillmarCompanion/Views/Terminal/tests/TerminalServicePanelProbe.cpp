// Run by TerminalOnX11Tests under Xvfb: the main window's Terminal panel over a runtime whose
// terminals are owned by the runtime's own terminal owner. The worker's attached adapter is a
// pseudo-terminal handle running bash in the worker's folder; "+" opens a further shell there
// through the owner, and the chip's close button closes it. Prints one "fact: yes|no" line per
// check and exits 0 when all hold.

#include "RuntimeFixture.h"

#include "QuillmarCompanion/Runtime/Fleet/AttachedAgent.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Views/Shell/MainWindow.h"
#include "QuillmarCompanion/Views/Shell/MainWindowView.h"
#include "QuillmarCompanion/Views/Terminal/TerminalPanelView.h"
#include "QuillmarCompanion/Views/Terminal/TerminalStripButton.h"

#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMAppearance.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Terminal/VTermView.h"

#include "adapters/Framework/HostEnvironment.h"
#include "adapters/Terminal/PTYWorkerHandle.h"
#include "models/Snapshot/RegistrySnapshot.h"
#include "models/Workers/Worker.h"

#include "ProbeReport.h"
#include "TaskWait.h"
#include "ViewProbes.h"
#include "support/HostOwnerFakes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

namespace {
namespace QUILLMAR_UNITY_ID {

using namespace quillmar;
using quillmar::terminalviews::TerminalPanelView;
using quillmar::terminalviews::TerminalStripButton;

bool shows(const ui::VTermView* view, const QString& text)
{
    if (view == nullptr)
        return false;
    for (int row = 0; row < view->rows(); ++row)
        if (view->rowText(row).trimmed() == text)
            return true;
    return false;
}

bool showsPrefix(const ui::VTermView* view, const QString& text)
{
    if (view == nullptr)
        return false;
    for (int row = 0; row < view->rows(); ++row)
        if (view->rowText(row).trimmed().startsWith(text))
            return true;
    return false;
}

bool hasText(const ui::VTermView* view)
{
    if (view == nullptr)
        return false;
    for (int row = 0; row < view->rows(); ++row)
        if (!view->rowText(row).trimmed().isEmpty())
            return true;
    return false;
}

void type(ui::VTermView* view, const QString& line)
{
    QTest::keyClicks(view, line);
    QTest::keyClick(view, Qt::Key_Return);
}

} // namespace QUILLMAR_UNITY_ID
} // namespace

int quillmar::terminalviews::tests::terminalServicePanelProbeMain(int argc, char** argv)
{
    using namespace QUILLMAR_UNITY_ID;
    QApplication application(argc, argv);
    QTemporaryDir home;
    // The further shell is the user's login shell: bash, reading no profile of this computer's
    // user (its home is the probe's own).
    qputenv("SHELL", "/bin/bash");
    adapters::HostEnvironment::Setup setup;
    setup.processEnvironment = [path = home.path()] {
        return adapters::Environment{{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")},
                                     {QStringLiteral("HOME"), path}};
    };
    runtime::tests::RuntimeFixture hub;
    std::unique_ptr<runtime::CompanionRuntime> runtime = quillmar::runtime::tests::composeHosted({
        .basics = {hub.clock, *hub.defaults},
        .applicationSupport = hub.folder.filePath(QStringLiteral("support")),
        .defaultCatalogEndpoint = QStringLiteral("https://built-in.example/catalog"),
        .catalogMirrors = hub.catalogMirrors,
        .knowledgeCuration = hub.knowledgeCuration,
        .hostEnvironment = std::make_shared<adapters::HostEnvironment>(std::move(setup)),
    });
    ui::QMEnvironment environment{QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none"))};
    environment.setAnimationScale(0);
    ui::QMAppearance appearance{*hub.defaults, QDBusConnection(QStringLiteral("none")), QColor(Qt::white)};

    // The worker, listed, with bash in a pseudo-terminal attached as its adapter.
    QDir(home.path()).mkpath(QStringLiteral("work"));
    const QString folder = QFileInfo(QDir(home.path()).filePath(QStringLiteral("work"))).canonicalFilePath();
    Worker worker;
    worker.id = WorkerID::random();
    worker.name = QStringLiteral("bash worker");
    worker.status = WorkerStatus::idle;
    RegistrySnapshot snapshot;
    snapshot.workers = {worker};
    runtime->fleet().applySnapshot(snapshot);
    auto own = std::make_shared<terminal::PTYWorkerHandle>(
        SystemClock::shared(), worker.id, QStringLiteral("main"), AgentProvider::external, QStringLiteral("Shell"),
        terminal::PTYWorkerHandle::Launch{QStringLiteral("/bin/bash"),
                                          {QStringLiteral("--norc"), QStringLiteral("--noprofile"), QStringLiteral("-i")},
                                          QStringList{QStringLiteral("PS1=own$ "), QStringLiteral("HOME=") + home.path(),
                                                      QStringLiteral("PATH=/usr/bin:/bin")},
                                          folder},
        std::nullopt, folder);
    own->startTerminal();
    runtime->fleet().editAdapters([&](runtime::FleetService::Adapters& adapters) {
        adapters.insert(worker.id, runtime::AttachedRuntime{std::make_shared<runtime::AttachedAgent>(own)});
    });
    // The panel redraws the worker's own terminal from its replay: bash has printed its prompt.
    waitFor([&] {
        const QList<TerminalChunk> chunks = quillmar::tests::runWithin(own->replay());
        return !chunks.isEmpty() && chunks.last().data.contains("own$");
    });

    shell::MainWindow window(*runtime, environment, *hub.defaults, appearance);
    window.resize(1280, 820);
    window.show();
    bool all = report("window shown", QTest::qWaitForWindowExposed(&window));
    window.view()->open(shell::CompanionPanel::terminal, shell::PaneMotion::instant);
    TerminalPanelView* panel = nullptr;
    all = report("worker tab shown", waitFor([&] {
              panel = window.findChild<TerminalPanelView*>();
              return panel != nullptr && panel->isVisible() && panel->tabs().size() == 1;
          })) &&
          all;
    if (panel == nullptr)
        return 1;
    all = report("own bash shown", waitFor([&] { return showsPrefix(panel->surfaceView(), QStringLiteral("own$")); })) &&
          all;

    // "+": a further shell from the owner, in the worker's folder.
    QTest::mouseClick(panel->plusButton(), Qt::LeftButton);
    all = report("shell chip added", waitFor([&] {
              return panel->chips().size() == 2 && panel->shownSession() != u"main";
          })) &&
          all;
    const QString extra = panel->shownSession().value_or(QString());
    all = report("owner runs it", runtime->terminalDriver(worker.id, extra) != nullptr) && all;
    // Its prompt (the login profile's, whatever it is) says that bash reads.
    all = report("new shell prompts", waitFor([&] { return hasText(panel->surfaceView()); })) && all;
    type(panel->surfaceView(), QStringLiteral("pwd"));
    all = report("new shell in the worker's folder", waitFor([&] { return shows(panel->surfaceView(), folder); })) &&
          all;

    // Its chip's close button: the owner stops it and the chip goes.
    TerminalStripButton* chip = panel->chips().value(1);
    auto* close = chip == nullptr ? nullptr : qobject_cast<QAbstractButton*>(chip->trailing());
    all = report("close button shown", close != nullptr) && all;
    if (close != nullptr)
        close->click();
    all = report("chip gone after close", waitFor([&] { return panel->chips().size() == 1; })) && all;
    all = report("owner forgot it", runtime->terminalDriver(worker.id, extra) == nullptr) && all;
    all = report("main shown again", panel->shownSession() == u"main") && all;

    quillmar::tests::runWithin(own->stop());
    return all ? 0 : 1;
}
