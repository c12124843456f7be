// Run under Xvfb and a private keyring by the supervised spawn window test, with the pairing
// links printed for the test's phone: Ctrl+, opens Settings and the probe waits (the program
// running on) until the Settings hub has a supervisor's pairing blob, the one the test's
// stand-in supervisor prints (read from <blob file>); the Settings panel then shows that blob
// on its supervised-workers card, and its "Hand the next cloud worker to a supervisor" switch
// shows off once the worker was handed over; the card is brought into view and the window
// saved as a PNG to <screenshot>. Prints one "fact: yes|no" line per check; exits 0 when every check held.
//
//   quillmar_supervisor_blob_probe <blob file> <screenshot>

#include "WindowProbe.h"
#include "WindowProbes.h"

#include "QuillmarCompanion/Runtime/Hub/SettingsSurface.h"
#include "QuillmarCompanion/Views/App/WindowHost.h"
#include "QuillmarCompanion/Views/Settings/SettingsPanelView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QTest>

using namespace quillmar;

namespace {
namespace QUILLMAR_UNITY_ID {

using e2e::report;
using e2e::waitFor;

struct Probe {
    QString blobFile;
    QString screenshot;
    bool all = true;

    void check(const char* fact, bool holds) { all = report(fact, holds) && all; }

    void drive(runtime::CompanionRuntime&, app::WindowHost& windows)
    {
        QFile file(blobFile);
        const QString expected = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
        check("stand-in blob read", !expected.isEmpty());
        QWidget* settings = e2e::settingsOpened(windows, [this](const char* fact, bool holds) { check(fact, holds); });
        if (!settings)
            return;
        auto* panel = settings->findChild<settingsviews::SettingsPanelView*>();
        auto* hub = panel ? dynamic_cast<runtime::RuntimeSettingsHub*>(panel->hub()) : nullptr;
        check("settings hub reached", hub != nullptr);
        if (!hub)
            return;
        // The phone's spawn starts the supervisor once the phone has paired.
        check("settings hub has the supervisor's blob",
              waitFor([&] { return hub->supervisorPairingBlob().has_value(); }, 200000)
                  && hub->supervisorPairingBlob() == expected);
        QPointer<QLabel> shown;
        check("settings shows the blob", waitFor([&] {
                  shown = settings->findChild<QLabel*>(QStringLiteral("pairingBlob"));
                  return shown && shown->text() == expected;
              }, 60000));
        // Only that worker is handed over: the switch shows off again once it was.
        check("the switch shows off once the worker was handed", waitFor([&] {
                  auto* row = settings->findChild<QWidget*>(QStringLiteral("superviseNextWorker"));
                  auto* toggle = row ? row->findChild<QAbstractButton*>(QStringLiteral("switch")) : nullptr;
                  return toggle && !toggle->isChecked();
              }, 30000));
        // The panel may have been drawn again meanwhile.
        shown = settings->findChild<QLabel*>(QStringLiteral("pairingBlob"));
        check("settings still shows the blob", shown && shown->text() == expected);
        if (shown) {
            // The card that holds it shown, and the blob scrolled into view.
            for (QWidget* up = shown; up; up = up->parentWidget()) {
                if (auto* stack = qobject_cast<QStackedWidget*>(up->parentWidget()))
                    stack->setCurrentWidget(up);
            }
            // Laid out first: a panel just drawn again has no place for it yet.
            QTest::qWait(500);
            e2e::scrollIntoView(shown);
            check("the blob is on screen", waitFor([&] { return shown && shown->isVisible(); }, 60000));
            check("window saved", settings->grab().save(screenshot, "PNG"));
        }
    }
};

} // namespace QUILLMAR_UNITY_ID
} // namespace

int quillmar::e2e::supervisorBlobWindowProbeMain(int argc, char** argv)
{
    using QUILLMAR_UNITY_ID::Probe;
    return e2e::probeMain<Probe>(
        argc, argv, 2, "usage: quillmar_supervisor_blob_probe <blob file> <screenshot>\n",
        [](const QStringList& given) { return Probe{given[0], given[1]}; }, true);
}
