// Run under Xvfb by the Tossbin phone window test: the program's window mode over the runtime it
// starts, its pairing links printed for the test's phone. Once the phone is paired and
// connected, the probe opens the Tossbin from the rail, drops the file it is given on the panel
// and opens the card's menu as a right click does: it offers "Send to <the phone's name>", and
// the probe chooses it with the receipt wait shortened to a few seconds. The phone takes the
// file and never answers, so the status reads "Waiting for <name>…", then "<name> didn't
// confirm", and the file stays in this computer's Tossbin. The probe prints "the silent phone's
// send is checked" and the test takes the phone away: the card's menu then names the phone as
// not connected, its entry is off and drawn fainter than the entries that are on, and the
// card's send button is off with the same sentence. One "fact: yes|no" line per check, then the
// host stops; exits 0 when every check held. Each wait has its own deadline.
//
//   quillmar_tossbin_phone_probe <file to drop>

#include "WindowProbe.h"
#include "WindowProbes.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Hub/TossbinSurface.h"
#include "QuillmarCompanion/Runtime/Tossbin/TossbinCenter.h"
#include "QuillmarCompanion/Views/Deliverables/TossbinPanelView.h"
#include "QuillmarCompanion/Views/Shell/MainWindow.h"

#include "QuillmarUI/Panels/TokenWidgets.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace quillmar;

namespace {
namespace QUILLMAR_UNITY_ID {

using deliverablesviews::TossbinMacCard;
using deliverablesviews::TossbinPanelView;
using e2e::report;
using e2e::screenshot;
using e2e::waitFor;

// Short enough for the test, long enough to be seen on the screen.
constexpr std::chrono::seconds kShortReceiptWait{4};

QAction* entryStartingWith(QMenu& menu, const QString& start)
{
    for (QAction* action : menu.actions())
        if (action->text().startsWith(start))
            return action;
    return nullptr;
}

// How far the entry's ink strays from the menu's ground at most: the text and the symbol of an
// entry that is on stand out more than those of one that is off.
int inkContrast(QMenu& menu, QAction* action)
{
    const QImage image = menu.grab().toImage();
    const QRect box = menu.actionGeometry(action).intersected(image.rect());
    if (box.isEmpty())
        return 0;
    const QColor ground = image.pixelColor(box.right() - 1, box.center().y());
    int most = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor ink = image.pixelColor(x, y);
            most = std::max(most, std::abs(ink.red() - ground.red()) + std::abs(ink.green() - ground.green())
                                      + std::abs(ink.blue() - ground.blue()));
        }
    return most;
}

struct Probe {
    QString file;
    bool all = true;

    void check(const char* fact, bool holds) { all = report(fact, holds) && all; }

    [[nodiscard]] static TossbinMacCard* cardOf(const TossbinPanelView* panel, const QString& name)
    {
        if (panel)
            for (TossbinMacCard* card : panel->cards())
                if (card->item().name == name && card->item().onMac)
                    return card;
        return nullptr;
    }

    // The card's menu as a right click opens it: the popup shown, or none.
    [[nodiscard]] static QPointer<QMenu> openMenu(TossbinMacCard& card)
    {
        const QPoint at = card.rect().center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, card.mapToGlobal(at));
        QApplication::sendEvent(&card, &event);
        QPointer<QMenu> menu;
        waitFor([&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu && menu->isVisible();
        }, 10000);
        return menu && menu->isVisible() ? menu : nullptr;
    }

    void drive(runtime::CompanionRuntime& hub, app::WindowHost& windows)
    {
        shell::MainWindow* window = e2e::shownMainWindow(windows);
        check("window shown", window != nullptr);
        if (!window)
            return;
        // Paired once its record holds the name it gave.
        check("the phone is paired", waitFor([&] {
                  const QStringList names = hub.devices().pairedDeviceNames();
                  return !names.isEmpty() && !names.first().trimmed().isEmpty() && hub.connectedDeviceCount() >= 1;
              }, 60000));
        const QString phone = runtime::tossbinRecipient(hub.devices().pairedDeviceNames()).value_or(QString());
        window->activateWindow();

        QPointer<TossbinPanelView> tossbin = e2e::openFromRail<TossbinPanelView>(*window, shell::CompanionPanel::tossbin);
        check("the rail opens the Tossbin", tossbin != nullptr);
        if (!tossbin)
            return;
        const QString name = QFileInfo(file).fileName();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(file)});
        const QPoint middle = tossbin->rect().center();
        QDragEnterEvent enter(middle, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tossbin, &enter);
        QDropEvent drop(QPointF(middle), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tossbin, &drop);
        check("the dropped file shows as a card", waitFor([&] { return cardOf(tossbin, name) != nullptr; }, 60000));
        const QString copy = QDir(hub.tossbin() ? hub.tossbin()->folder() : QString()).filePath(name);
        TossbinMacCard* card = cardOf(tossbin, name);
        if (!card || !hub.tossbin())
            return;

        // The phone is connected and never answers: the send waits for it, then says it did not
        // confirm, and the file stays.
        QPointer<QMenu> menu = openMenu(*card);
        QAction* send = menu ? entryStartingWith(*menu, QStringLiteral("Send to ")) : nullptr;
        check("the menu offers Send to the phone by its name",
              send && send->text() == u"Send to " + phone && send->isEnabled());
        if (!send)
            return;
        QStringList statuses;
        QObject::connect(hub.tossbin(), &runtime::TossbinCenter::statusChanged, tossbin, [&] {
            if (hub.tossbin() && hub.tossbin()->status())
                statuses.append(*hub.tossbin()->status());
        });
        hub.tossbin()->setReceiptWait(kShortReceiptWait);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(send).center());
        const QString waiting = u"Waiting for " + phone + u"\u2026";
        check("the panel says it waits for the phone", waitFor([&] {
                  return tossbin && tossbin->statusLabel() && tossbin->statusLabel()->isVisible()
                         && tossbin->statusLabel()->text() == waiting;
              }, 60000));
        screenshot(window, "tossbin-waiting");
        const QString unconfirmed = phone + u" didn't confirm";
        check("after its wait the panel says the phone didn't confirm", waitFor([&] {
                  return tossbin && tossbin->statusLabel() && tossbin->statusLabel()->isVisible()
                         && tossbin->statusLabel()->text() == unconfirmed;
              }, 60000));
        screenshot(window, "tossbin-unconfirmed");
        check("the status went from waiting to unconfirmed", statuses == (QStringList{waiting, unconfirmed}));
        check("the file stays in this computer's Tossbin",
              cardOf(tossbin, name) != nullptr && QFileInfo(copy).isFile());
        // The test waits for this line to take the phone away.
        std::printf("the silent phone's send is checked\n");
        std::fflush(stdout);

        // The phone is paired and not connected: the entry says so and is off, and looks it.
        check("the phone goes away", waitFor([&] { return hub.connectedDeviceCount() == 0; }, 60000));
        const QString offline = phone + u" isn't connected";
        check("the card's button says the phone isn't connected and is off", waitFor([&] {
                  TossbinMacCard* shown = cardOf(tossbin, name);
                  return shown && shown->transferButton() && !shown->transferButton()->isEnabled()
                         && shown->transferButton()->toolTip() == offline;
              }, 30000));
        card = cardOf(tossbin, name);
        menu = card ? openMenu(*card) : nullptr;
        check("a right click opens the card's menu", menu != nullptr);
        if (!menu)
            return;
        send = entryStartingWith(*menu, phone);
        QAction* reveal = entryStartingWith(*menu, QStringLiteral("Show in Files"));
        check("the menu's send entry says the phone isn't connected", send && send->text() == offline);
        check("the entry is off", send && !send->isEnabled());
        if (send && reveal) {
            const int off = inkContrast(*menu, send);
            const int on = inkContrast(*menu, reveal);
            std::printf("ink contrast: off %d, on %d\n", off, on);
            check("the entry is drawn fainter than one that is on", off > 0 && off * 4 < on * 3);
        }
        statuses.clear();
        if (send)
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(send).center());
        check("choosing the entry that is off sends nothing",
              hub.tossbin() && hub.tossbin()->awaitingReceipt().isEmpty() && !hub.tossbin()->sendingName()
                  && statuses.isEmpty());
        screenshot(window, "tossbin-offline-menu");
        if (menu)
            menu->close();
    }
};

} // namespace QUILLMAR_UNITY_ID
} // namespace

int quillmar::e2e::tossbinPhoneWindowProbeMain(int argc, char** argv)
{
    using QUILLMAR_UNITY_ID::Probe;
    return e2e::probeMain<Probe>(
        argc, argv, 1, "usage: quillmar_tossbin_phone_probe <file to drop>\n",
        [](const QStringList& given) { return Probe{given[0]}; }, true);
}
