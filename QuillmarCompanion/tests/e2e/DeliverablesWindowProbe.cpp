// Run under Xvfb by the deliverables window test: the program's window mode over the runtime it
// starts, its pairing links printed for the test's phone. Once the phone is connected the probe
// opens the Tossbin from the rail and drops the file it is given on the panel (a real drop
// event with the file's URL); the file is copied in and shows as a card. It presses "Reveal
// Folder" and chooses the card's "Show in Files" (the test's stand-in file manager on the session
// bus is asked to select the folder, then the file). Once the phone has paired, it chooses "Send to <the phone's name>" from the card's menu; once the phone has said
// it holds the file, the status names the phone and the card and the copy are gone. It opens the Outbox from the rail, where the case outbox it is given shows as
// a section, and confirms "Delete All Deliverables" for it: the files leave the disk and the
// section the panel. One "fact: yes|no" line per check, then the host stops; exits 0 when
// every check held. Each wait has its own deadline.
//
//   quillmar_deliverables_window_probe <file to drop> <case outbox folder>

#include "WindowProbe.h"
#include "WindowProbes.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Hub/TossbinSurface.h"
#include "QuillmarCompanion/Runtime/Tossbin/TossbinCenter.h"
#include "QuillmarCompanion/Views/Deliverables/OutboxPanelView.h"
#include "QuillmarCompanion/Views/Deliverables/TossbinPanelView.h"
#include "QuillmarCompanion/Views/Shell/MainWindow.h"
#include "QuillmarCompanion/Views/Shell/MainWindowView.h"
#include "QuillmarCompanion/Views/Shell/RailButton.h"
#include "QuillmarCompanion/Views/Shell/SessionRail.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <cstdio>

using namespace quillmar;

namespace {
namespace QUILLMAR_UNITY_ID {

using deliverablesviews::OutboxPanelView;
using deliverablesviews::TossbinPanelView;
using e2e::report;
using e2e::screenshot;
using e2e::waitFor;

QAction* entry(QMenu& menu, const QString& title)
{
    for (QAction* action : menu.actions())
        if (action->text() == title)
            return action;
    return nullptr;
}

using e2e::openFromRail;

struct Probe {
    QString file;
    QString outbox;
    bool all = true;

    void check(const char* fact, bool holds) { all = report(fact, holds) && all; }

    [[nodiscard]] static deliverablesviews::TossbinMacCard* cardOf(const TossbinPanelView* panel, const QString& name)
    {
        if (panel)
            for (deliverablesviews::TossbinMacCard* card : panel->cards())
                if (card->item().name == name && card->item().onMac)
                    return card;
        return nullptr;
    }

    void drive(runtime::CompanionRuntime& hub, app::WindowHost& windows)
    {
        shell::MainWindow* window = e2e::shownMainWindow(windows);
        check("window shown", window != nullptr);
        if (!window)
            return;
        check("phone connected", waitFor([&] { return hub.connectedDeviceCount() >= 1; }, 60000));
        window->activateWindow();

        QPointer<TossbinPanelView> tossbin = openFromRail<TossbinPanelView>(*window, shell::CompanionPanel::tossbin);
        check("the rail opens the Tossbin", tossbin != nullptr);
        if (!tossbin)
            return;
        const QString name = QFileInfo(file).fileName();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(file)});
        const QPoint middle = tossbin->rect().center();
        QDragEnterEvent enter(middle, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tossbin, &enter);
        check("the drag is taken", enter.isAccepted() && tossbin->isDropTargeted());
        QDropEvent drop(QPointF(middle), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tossbin, &drop);
        check("the drop is accepted", drop.isAccepted());
        check("the dropped file shows as a card", waitFor([&] { return cardOf(tossbin, name) != nullptr; }, 60000));
        const QString copy = QDir(hub.tossbin() ? hub.tossbin()->folder() : QString()).filePath(name);
        check("the file is copied into the Tossbin", QFileInfo(copy).isFile() && QFileInfo(file).isFile());
        screenshot(window, "tossbin");
        deliverablesviews::TossbinMacCard* card = cardOf(tossbin, name);
        if (!card)
            return;
        QTest::mouseClick(tossbin->revealButton(), Qt::LeftButton);
        QMenu revealMenu;
        card->fillMenu(revealMenu);
        QAction* showInFiles = entry(revealMenu, QStringLiteral("Show in Files"));
        check("the card offers Show in Files", showInFiles != nullptr);
        if (showInFiles)
            showInFiles->trigger();
        // Paired once its record holds the name it gave.
        check("the phone is paired", waitFor([&] {
                  const QStringList names = hub.devices().pairedDeviceNames();
                  return !names.isEmpty() && !names.first().trimmed().isEmpty();
              }, 30000));
        const QString phone = runtime::tossbinRecipient(hub.devices().pairedDeviceNames()).value_or(QString());
        std::fprintf(stdout, "paired devices: %s\n", qPrintable(hub.devices().pairedDeviceNames().join(u", ")));
        std::fflush(stdout);
        QMenu menu;
        card->fillMenu(menu);
        QAction* send = entry(menu, u"Send to " + phone);
        check("the card offers Send to the paired phone by its name", send != nullptr && send->isEnabled());
        if (!send)
            return;
        // The status waits for the phone, and says the file was sent only once the phone holds it.
        QStringList statuses;
        QObject::connect(hub.tossbin(), &runtime::TossbinCenter::statusChanged, tossbin, [&] {
            if (hub.tossbin() && hub.tossbin()->status())
                statuses.append(*hub.tossbin()->status());
        });
        send->trigger();
        check("the card is gone once the phone holds the file", waitFor([&] {
                  return tossbin && cardOf(tossbin, name) == nullptr && !QFileInfo::exists(copy);
              }, 60000));
        check("the status names the phone once it holds the file",
              statuses == (QStringList{u"Waiting for " + phone + u"\u2026", u"Sent " + name + u" to " + phone}));

        QPointer<OutboxPanelView> outboxPanel = openFromRail<OutboxPanelView>(*window, shell::CompanionPanel::outbox);
        check("the rail opens the Outbox", outboxPanel != nullptr);
        if (!outboxPanel)
            return;
        check("the seeded case shows", waitFor([&] { return outboxPanel && outboxPanel->sections().size() == 1; }, 60000));
        screenshot(window, "outbox");
        if (!outboxPanel || outboxPanel->sections().size() != 1)
            return;
        QMenu caseMenu;
        outboxPanel->sections()[0]->fillMenu(caseMenu);
        QAction* deleteAll = entry(caseMenu, QStringLiteral("Delete All Deliverables"));
        check("the case offers Delete All Deliverables", deleteAll != nullptr);
        if (!deleteAll)
            return;
        deleteAll->trigger();
        QPointer<QMessageBox> box = outboxPanel->confirmation();
        check("the question is asked", box && waitFor([&] { return box && box->isVisible(); }, 60000));
        QAbstractButton* confirm = nullptr;
        if (box)
            for (QAbstractButton* button : box->buttons())
                if (button->text() == u"Delete")
                    confirm = button;
        check("the question offers Delete", confirm != nullptr);
        if (!confirm)
            return;
        QTest::mouseClick(confirm, Qt::LeftButton);
        check("the files leave the disk", waitFor([&] {
                  return !QDirIterator(outbox, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories).hasNext();
              }, 60000));
        check("the case's section is gone", waitFor([&] {
                  return outboxPanel && outboxPanel->sections().isEmpty() && outboxPanel->emptyState() != nullptr;
              }, 60000));
        screenshot(window, "outbox-emptied");
    }
};

} // namespace QUILLMAR_UNITY_ID
} // namespace

int quillmar::e2e::deliverablesWindowProbeMain(int argc, char** argv)
{
    using QUILLMAR_UNITY_ID::Probe;
    return e2e::probeMain<Probe>(
        argc, argv, 2, "usage: quillmar_deliverables_window_probe <file to drop> <case outbox folder>\n",
        [](const QStringList& given) { return Probe{given[0], given[1]}; }, true);
}
