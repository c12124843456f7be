// Run under Xvfb and a private keyring by the clear-all-data window test, beside a fake
// terminal-session server and with a phone the test pairs over the printed link: the
// program's window mode driven as a user would. Once the phone is connected, Ctrl+, opens
// Settings, whose terminals switch is available and is turned on; a terminal worker opened
// then runs in the terminal-session server, and is stopped and removed. Ctrl+N starts a
// Claude worker with a task; its turn ends and what it reports after it (its usage) is in.
// Then "Clear All Data" in Settings and the destructive button of its confirmation: the
// figures read 0 again, the fleet holds no worker and the phone is still connected. Prints
// one "fact: yes|no" line per check, then stops the host; exits 0 when every check held.
//
//   quillmar_clear_all_data_probe <folder> <task>

#include "QuillmarCompanion/StopSignals.h"

#include "WindowProbe.h"
#include "WindowProbes.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerTerminals.h"
#include "QuillmarCompanion/Runtime/Router/InboundRouter.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Views/App/WindowHost.h"
#include "QuillmarCompanion/Views/Settings/SettingsPanelView.h"
#include "QuillmarCompanion/Views/Shell/MainWindow.h"
#include "QuillmarCompanion/Views/Shell/MainWindowView.h"
#include "QuillmarCompanion/Views/Workers/StartSheet/StartWorkerSheet.h"

#include "QuillmarCore/EventStore/EventStore.h"
#include "adapters/Corrandel/CorrandelSocket.h"
#include "adapters/Corrandel/CorrandelTerminal.h"
#include "QuillmarCore/Registry/EventBus.h"

#include "models/Workers/WorkerEvent.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>

#include <memory>

using namespace quillmar;

namespace {
namespace QUILLMAR_UNITY_ID {

using e2e::report;
using e2e::screenshot;
using e2e::waitFor;

// The settings window, shown by Ctrl+, on the main window; none when it did not show.
QWidget* openSettings(app::WindowHost& windows, shell::MainWindow* window)
{
    window->activateWindow();
    (void)QTest::qWaitForWindowActive(window, 10000);
    QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
    QWidget* settings = nullptr;
    waitFor([&] {
        settings = windows.settingsWindow();
        return settings && settings->isVisible();
    }, 60000);
    return settings && settings->isVisible() ? settings : nullptr;
}

// The visible widget of that name under `settings`.
template <typename T = QWidget>
T* shown(QWidget* settings, const QString& name)
{
    for (T* widget : settings->findChildren<T*>(name)) {
        if (widget->isVisible())
            return widget;
    }
    return nullptr;
}

// A widget of the settings window brought into its scroll area's view.
void bringIntoView(QWidget* widget)
{
    for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
            scroll->ensureWidgetVisible(widget);
            break;
        }
    }
    QApplication::processEvents();
}

struct Probe {
    QString folder;
    QString task;
    bool all = true;

    void check(const char* fact, bool holds) { all = report(fact, holds) && all; }

    // The terminals switch of the Application card, turned on; its value reaches the next
    // terminal worker's launch, which runs it in the terminal-session server.
    void terminalsReachTheLaunch(runtime::CompanionRuntime& hub, QWidget* settings)
    {
        std::printf("terminal program installed: %s; server running: %s\n",
                    corrandel::CorrandelTerminalBridge::isInstalled() ? "yes" : "no",
                    corrandel::CorrandelSocket::isServerRunning(QStringLiteral("quillmar")) ? "yes" : "no");
        // The cards are in once the panel's first reading has ended.
        auto* panel = settings->findChild<settingsviews::SettingsPanelView*>();
        waitFor([&] { return panel && !panel->isRefreshing(); }, 60000);
        QWidget* row = shown(settings, QStringLiteral("corrandelTerminals"));
        auto* toggle = row ? row->findChild<QAbstractButton*>(QStringLiteral("switch")) : nullptr;
        check("terminals switch available", toggle && toggle->isEnabled());
        if (!toggle || !toggle->isEnabled())
            return;
        check("terminals switch starts off", !toggle->isChecked());
        bringIntoView(toggle);
        QTest::mouseClick(toggle, Qt::LeftButton);
        check("terminals switch on", toggle->isChecked());
        screenshot(settings, "terminals-switch");
        QApplication::processEvents();

        const std::shared_ptr<runtime::IWorkerTerminals> terminals = hub.router().ports().terminals.shared();
        const std::optional<WorkerID> opened = QCoro::waitFor(terminals->openTerminalWorker(
            AgentProvider::external, QString(), QStringLiteral("Shelly"), runtime::TerminalHost::folder(folder),
            QStringLiteral("shell"), std::nullopt, {}));
        check("terminal worker opened", opened.has_value());
        if (!opened)
            return;
        std::optional<Worker> listed;
        waitFor([&] {
            for (const Worker& worker : hub.directory().workers()) {
                if (worker.id == *opened)
                    listed = worker;
            }
            return listed.has_value();
        }, 60000);
        check("terminal worker runs in the terminal-session server",
              listed && listed->metadata && listed->metadata->value(QStringLiteral("terminal")) == u"corrandel");
        QCoro::waitFor(hub.stopAndRemoveWorker(*opened));
        check("terminal worker removed", waitFor([&] {
                  for (const Worker& worker : hub.directory().workers()) {
                      if (worker.id == *opened)
                          return false;
                  }
                  return true;
              }, 60000));
    }

    // Starts a Claude worker through the sheet and waits for its turn's end.
    bool workersTurn(runtime::CompanionRuntime& hub, shell::MainWindow* window, registry::EventSubscription* events)
    {
        window->activateWindow();
        (void)QTest::qWaitForWindowActive(window, 10000);
        QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
        QPointer<workerviews::StartWorkerSheet> sheet;
        const bool opened = waitFor([&] {
            sheet = window->view()->startSheet();
            return sheet && sheet->isVisible() && sheet->model().isOpened();
        }, 60000);
        check("sheet opened by Ctrl+N", opened);
        if (!opened)
            return false;
        QTest::mouseClick(sheet->chooseButton(), Qt::LeftButton);
        for (QPlainTextEdit* editor : sheet->findChildren<QPlainTextEdit*>()) {
            if (editor->accessibleName() == u"First task")
                QTest::keyClicks(editor, task);
        }
        const bool ready = sheet->model().agentID() == u"claude" && sheet->model().directory() == folder
                           && sheet->startWorkerButton()->isEnabled();
        check("sheet filled", ready);
        if (!ready)
            return false;
        QTest::mouseClick(sheet->startWorkerButton(), Qt::LeftButton);
        std::optional<WorkerID> worker;
        check("worker listed", waitFor([&] {
                  for (const Worker& listed : hub.directory().workers()) {
                      if (listed.provider == AgentProvider::claudeCode)
                          worker = listed.id;
                  }
                  return worker.has_value();
              }, 60000));
        if (!worker)
            return false;
        QList<WorkerEvent> seen;
        const bool finished = waitFor([&] {
            if (events)
                seen += events->takeAll();
            for (const WorkerEvent& event : seen) {
                if (event.workerID == *worker && event.kind.as<WorkerEventKind::FinishedTask>())
                    return true;
            }
            return false;
        }, 90000);
        check("turn finished", finished);
        if (!finished)
            return false;
        // What the worker reports after its turn (its usage) is in before the clear: the
        // worker's events have been quiet for two seconds.
        QElapsedTimer quiet;
        quiet.start();
        const bool settled = waitFor([&] {
            if (events) {
                const QList<WorkerEvent> more = events->takeAll();
                for (const WorkerEvent& event : more)
                    std::printf("after the turn: %s\n", qPrintable(event.kind.caseName()));
                if (!more.isEmpty())
                    quiet.restart();
            }
            return quiet.elapsed() >= 2000;
        }, 60000);
        check("worker quiet after its turn", settled);
        return settled;
    }

    std::optional<eventstore::EventStore::StorageCounts> counts(runtime::CompanionRuntime& hub)
    {
        const std::optional<eventstore::EventStore> store = hub.stores().store();
        if (!store)
            return std::nullopt;
        try {
            return QCoro::waitFor(store->storageCounts());
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    void clearAllData(runtime::CompanionRuntime& hub, app::WindowHost& windows, shell::MainWindow* window)
    {
        QWidget* settings = openSettings(windows, window);
        check("settings opened again", settings != nullptr);
        if (!settings)
            return;
        auto* panel = settings->findChild<settingsviews::SettingsPanelView*>();
        const std::optional<eventstore::EventStore::StorageCounts> before = counts(hub);
        check("events and a worker stored before the clear", before && before->events > 0 && before->workers > 0);
        // The row is enabled once the figures reopening Settings reads are in; a slow machine
        // takes a while for them.
        QPushButton* clear = nullptr;
        waitFor([&] {
            clear = shown<QPushButton>(settings, QStringLiteral("clear.all"));
            return clear && clear->isEnabled();
        }, 60000);
        check("clear all data shown", clear && clear->isEnabled());
        if (!clear || !panel)
            return;
        bringIntoView(clear);
        settings->activateWindow();
        (void)QTest::qWaitForWindowActive(settings, 10000);
        QTest::mouseClick(clear, Qt::LeftButton);
        QMessageBox* dialog = nullptr;
        check("confirmation shown", waitFor([&] {
                  dialog = settings->findChild<QMessageBox*>(QStringLiteral("clearDialog"));
                  return dialog && dialog->isVisible();
              }, 60000));
        if (!dialog)
            return;
        check("confirmation names the clear and warns",
              dialog->text() == u"Clear All Data" && dialog->informativeText().startsWith(u"Wipe all stored data")
                  && dialog->informativeText().endsWith(u"This cannot be undone."));
        screenshot(settings, "clear-confirmation");
        auto* confirm = dialog->findChild<QPushButton*>(QStringLiteral("delete"));
        if (confirm && confirm->text() != u"Clear All Data")
            confirm = nullptr;
        check("destructive button shown", confirm != nullptr);
        if (!confirm)
            return;
        QTest::mouseClick(confirm, Qt::LeftButton);
        check("clear finished", waitFor([&] { return !panel->isClearing(); }, 30000));
        const auto figure = [&](const QString& title) {
            QWidget* tile = shown(settings, u"stat." + title);
            if (!tile)
                return QString();
            QStringList texts;
            for (QLabel* label : tile->findChildren<QLabel*>())
                texts.append(label->text());
            return texts.join(u'|');
        };
        check("figures read 0", waitFor([&] {
                  return figure(QStringLiteral("Events")).endsWith(u"|0") && figure(QStringLiteral("Workers")).endsWith(u"|0")
                         && figure(QStringLiteral("Decisions")).endsWith(u"|0");
              }, 60000));
        std::printf("figures: %s; %s; %s\n", qPrintable(figure(QStringLiteral("Events"))),
                    qPrintable(figure(QStringLiteral("Workers"))), qPrintable(figure(QStringLiteral("Decisions"))));
        screenshot(settings, "cleared");
        const std::optional<eventstore::EventStore::StorageCounts> after = counts(hub);
        check("the store holds no events, workers or decisions",
              after && after->events == 0 && after->workers == 0 && after->approvalDecisions == 0);
        if (after)
            std::printf("stored after the clear: %lld events, %lld workers, %lld decisions\n",
                        static_cast<long long>(after->events), static_cast<long long>(after->workers),
                        static_cast<long long>(after->approvalDecisions));
        if (const std::optional<eventstore::EventStore> store = hub.stores().store()) {
            for (const WorkerEvent& event : QCoro::waitFor(store->recentEvents(10)))
                std::printf("left: %s %s at %s\n", qPrintable(event.workerID.description()),
                            qPrintable(event.kind.caseName()), qPrintable(event.timestamp.toDateTime().toString(Qt::ISODateWithMs)));
        }
        check("the fleet lists no worker", hub.directory().workers().isEmpty());
        check("the phone is still connected", hub.connectedDeviceCount() >= 1);
    }

    void drive(runtime::CompanionRuntime& hub, app::WindowHost& windows)
    {
        const std::shared_ptr<registry::EventBus> bus = hub.stores().bus();
        std::optional<registry::EventSubscription> events;
        if (bus)
            events.emplace(bus->subscribe());

        shell::MainWindow* window = e2e::shownMainWindow(windows);
        check("window shown", window != nullptr);
        if (!window)
            return;
        window->view()->setStartSheetFolderChooser([this](const QString&) { return std::optional(folder); });
        // The test pairs its phone over the link printed once the start-up has ended.
        check("phone connected", waitFor([&] { return hub.connectedDeviceCount() >= 1; }, 60000));

        QWidget* settings = openSettings(windows, window);
        check("settings opened by Ctrl+,", settings != nullptr);
        if (!settings)
            return;
        terminalsReachTheLaunch(hub, settings);
        settings->close();

        if (!workersTurn(hub, window, events ? &*events : nullptr))
            return;
        clearAllData(hub, windows, window);
    }
};

} // namespace QUILLMAR_UNITY_ID
} // namespace

int quillmar::e2e::clearAllDataWindowProbeMain(int argc, char** argv)
{
    using QUILLMAR_UNITY_ID::Probe;
    return e2e::probeMain<Probe>(
        argc, argv, 2, "usage: quillmar_clear_all_data_probe <folder> <task>\n",
        [](const QStringList& given) { return Probe{given[0], given[1]}; }, true);
}
