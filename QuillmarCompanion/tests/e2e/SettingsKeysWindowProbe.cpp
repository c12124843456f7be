// Run under Xvfb and a private keyring by the settings keys window test: the program's window
// mode driven as a user would. Ctrl+, opens Settings, the Claude row reads "Not set", the key
// given is typed into its masked field and saved ("Saved"); Ctrl+N starts a Claude worker with
// a first task and its turn ends. Then Remove on the Claude row ("Not set") and a second worker
// the same way (without a key claude may end its turn without asking the model: that end is
// reported, not required). Which requests carried which key, the test reads off its model
// server by the tasks. Prints
// one "fact: yes|no" line per check, then stops the host; exits 0 when every check held.
//
//   quillmar_settings_keys_probe <folder> <first worker's task> <second worker's task> <key>

#include "QuillmarCompanion/StopSignals.h"

#include "WindowProbe.h"
#include "WindowProbes.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Views/App/WindowHost.h"
#include "QuillmarCompanion/Views/Settings/SettingsParts.h"
#include "QuillmarCompanion/Views/Settings/SettingsPanelView.h"
#include "QuillmarCompanion/Views/Shell/MainWindow.h"
#include "QuillmarCompanion/Views/Shell/MainWindowView.h"
#include "QuillmarCompanion/Views/Workers/StartSheet/StartWorkerSheet.h"

#include "QuillmarCore/Registry/EventBus.h"

#include "models/Workers/WorkerEvent.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <memory>
#include <string>

using namespace quillmar;

namespace {
namespace QUILLMAR_UNITY_ID {

using e2e::report;
using e2e::waitFor;

const QString kClaudeRow = QStringLiteral("key.ANTHROPIC_API_KEY");

// The visible widget of that name under `row` of the settings window.
template <typename T = QWidget>
T* inRow(QWidget* settings, const QString& name)
{
    for (QWidget* row : settings->findChildren<QWidget*>(kClaudeRow)) {
        if (!row->isVisible())
            continue;
        for (T* child : row->findChildren<T*>(name)) {
            if (child->isVisible())
                return child;
        }
    }
    return nullptr;
}

QString badge(QWidget* settings)
{
    auto* shown = inRow<settingsviews::KeyBadge>(settings, QStringLiteral("badge"));
    return shown ? settingsviews::KeyBadge::text(shown->state()) : QString();
}

std::string fact(const char* which, const char* what)
{
    return std::string(which) + what;
}

struct Probe {
    QString folder;
    QString prompt;
    QString secondPrompt;
    QString key;
    bool all = true;

    void check(const char* fact, bool holds) { all = report(fact, holds) && all; }

    // Starts a Claude worker through the sheet and waits for its turn's end; false when a step failed.
    bool startWorker(runtime::CompanionRuntime& hub, shell::MainWindow* window, const char* which,
                     const QString& task, bool mustFinish, registry::EventSubscription* events)
    {
        const QSet<WorkerID> before = [&] {
            QSet<WorkerID> ids;
            for (const Worker& listed : hub.directory().workers())
                ids.insert(listed.id);
            return ids;
        }();
        window->activateWindow();
        (void)QTest::qWaitForWindowActive(window, 10000);
        QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
        QPointer<workerviews::StartWorkerSheet> sheet;
        const bool opened = waitFor([&] {
            sheet = window->view()->startSheet();
            return sheet && sheet->isVisible() && sheet->model().isOpened();
        }, 60000);
        check(fact(which, " sheet opened by Ctrl+N").c_str(), opened);
        if (!opened)
            return false;
        QTest::mouseClick(sheet->chooseButton(), Qt::LeftButton);
        QPlainTextEdit* taskField = nullptr;
        for (QPlainTextEdit* editor : sheet->findChildren<QPlainTextEdit*>()) {
            if (editor->accessibleName() == u"First task")
                taskField = editor;
        }
        if (taskField)
            QTest::keyClicks(taskField, task);
        const bool ready = sheet->model().agentID() == u"claude" && sheet->model().directory() == folder
                           && sheet->startWorkerButton()->isEnabled();
        check(fact(which, " sheet filled").c_str(), ready);
        if (!ready)
            return false;
        QTest::mouseClick(sheet->startWorkerButton(), Qt::LeftButton);
        std::optional<WorkerID> worker;
        const bool listed = waitFor([&] {
            for (const Worker& shown : hub.directory().workers()) {
                if (!before.contains(shown.id) && shown.provider == AgentProvider::claudeCode)
                    worker = shown.id;
            }
            return worker.has_value();
        }, 60000);
        check(fact(which, " worker listed").c_str(), listed);
        if (!listed)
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
        }, mustFinish ? 90000 : 30000);
        if (mustFinish)
            check(fact(which, " turn finished").c_str(), finished);
        else
            report(fact(which, " turn ended (not required)").c_str(), finished);
        return finished;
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
        window->activateWindow();
        check("window active", QTest::qWaitForWindowActive(window, 60000));
        window->view()->setStartSheetFolderChooser([this](const QString&) { return std::optional(folder); });

        QWidget* settings = e2e::settingsByShortcut(*window, windows);
        check("settings opened by Ctrl+,", settings != nullptr);
        if (!settings)
            return;
        // The key states read when it showed are in before anything is typed.
        auto* panel = settings->findChild<settingsviews::SettingsPanelView*>();
        check("settings read the keyring", panel && waitFor([&] { return !panel->isRefreshing(); }, 60000));
        check("claude row reads Not set", waitFor([&] { return badge(settings) == u"Not set"; }, 60000));
        auto* field = inRow<QLineEdit>(settings, QStringLiteral("field"));
        check("field is masked", field && field->echoMode() == QLineEdit::Password);
        if (!field)
            return;
        settings->activateWindow();
        (void)QTest::qWaitForWindowActive(settings, 10000);
        field->setFocus();
        QTest::keyClicks(field, key);
        QWidget* save = inRow(settings, QStringLiteral("save"));
        check("save enabled", save && save->isEnabled());
        if (!save)
            return;
        QTest::mouseClick(save, Qt::LeftButton);
        check("claude row reads Saved", waitFor([&] { return badge(settings) == u"Saved"; }, 60000));
        if (auto* error = inRow<QLabel>(settings, QStringLiteral("error")))
            std::printf("save error: %s\n", qPrintable(error->text()));
        // For a look at the window as the display shows it, when asked for.
        if (const QString shot = qEnvironmentVariable("QUILLMAR_PROBE_SCREENSHOT"); !shot.isEmpty()) {
            QApplication::processEvents();
            if (QScreen* screen = settings->screen())
                (void)screen->grabWindow(settings->winId()).save(shot);
        }

        if (!startWorker(hub, window, "first", prompt, true, events ? &*events : nullptr))
            return;

        QWidget* settingsAgain = nullptr;
        QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
        waitFor([&] {
            settingsAgain = windows.settingsWindow();
            return settingsAgain && settingsAgain->isVisible();
        }, 60000);
        QWidget* remove = settingsAgain ? inRow(settingsAgain, QStringLiteral("remove")) : nullptr;
        check("remove shown", remove != nullptr);
        if (!remove)
            return;
        QTest::mouseClick(remove, Qt::LeftButton);
        check("claude row reads Not set after Remove",
              waitFor([&] { return badge(settingsAgain) == u"Not set"; }, 60000));
        // What the next worker's launch is composed with (without a key claude may ask nothing).
        const runtime::AgentEnvironment next = QCoro::waitFor(hub.launch().workerLaunchEnvironment());
        check("next launch holds no Claude key",
              !next.contains(QStringLiteral("ANTHROPIC_API_KEY")) && !next.contains(QStringLiteral("CLAUDE_CODE_OAUTH_TOKEN")));
        startWorker(hub, window, "second", secondPrompt, false, events ? &*events : nullptr);
    }
};

} // namespace QUILLMAR_UNITY_ID
} // namespace

int quillmar::e2e::settingsKeysWindowProbeMain(int argc, char** argv)
{
    using QUILLMAR_UNITY_ID::Probe;
    return e2e::probeMain<Probe>(
        argc, argv, 4, "usage: quillmar_settings_keys_probe <folder> <first task> <second task> <key>\n",
        [](const QStringList& given) { return Probe{given[0], given[1], given[2], given[3]}; });
}
