// Run by the tray test under Xvfb with a real tray host: shows the tray item of a real
// runtime hub with a pairing centre, clicks the item (xdotool) and reports, one fact per line,
// what happened: the tray window opens by the item and closes when another window takes the
// focus; an approval arriving meanwhile opens nothing; the window opened again approves it
// and the store records the decision; the device summary follows a paired phone that goes
// away ("Reconnecting"); the context menu's "Open Quillmar" opens the main window. Exits 0
// when every step came about, 1 at the first that did not (within its time). Without a
// session bus (the test removes it) the pairing centre's keyring saves fail at once and the
// paired phone lives in memory only.

#include "RuntimeFixture.h"
#include "TaskWait.h"
#include "ViewProbes.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Devices/PairingCenter.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Views/App/TrayController.h"
#include "QuillmarCompanion/Views/App/TrayWindow.h"

#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/Registry/EventBus.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarNetworking/Pairing/CompanionIdentity.h"
#include "QuillmarUI/Approvals/ApprovalCard.h"
#include "QuillmarUI/Platform/QMAppearance.h"
#include "QuillmarUI/Platform/QMEnvironment.h"

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Crypto/SecureRandom.h"
#include "protocol/Crypto/X25519.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTextStream>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <functional>

namespace {
namespace QUILLMAR_UNITY_ID {

QTextStream out(stdout);

bool waitFor(const std::function<bool()>& condition, int milliseconds)
{
    const QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    return true;
}

int report(const char* fact, bool held)
{
    out << fact << ": " << (held ? "yes" : "no") << Qt::endl;
    return held ? 0 : 1;
}

// A real pointer click at a point of the screen, through the X server.
bool clickAt(QPoint point)
{
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xdotool.isEmpty())
        return false;
    return QProcess::execute(xdotool, {QStringLiteral("mousemove"), QString::number(point.x()),
                                       QString::number(point.y()), QStringLiteral("click"), QStringLiteral("1")}) == 0;
}

} // namespace QUILLMAR_UNITY_ID
} // namespace

int quillmar::app::tests::trayProbeMain(int argc, char** argv)
{
    using namespace QUILLMAR_UNITY_ID;
    QApplication application(argc, argv);
    using namespace quillmar;

    // The tray host starts beside this program: give it a moment to take the tray.
    if (report("tray available", waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 60000)) != 0)
        return 1;

    runtime::tests::RuntimeFixture hub;
    auto pairing = std::make_shared<runtime::PairingCenter>(runtime::PairingCenter::Deps{
        .identity = networking::makeCompanionIdentity(QUuid::createUuid(), QUuid::createUuid(),
                                                      crypto::SecureRandom::bytes(32), crypto::SecureRandom::bytes(32),
                                                      QStringLiteral("desk")),
        .clock = hub.clock,
        .status = nullptr,
        .keychainService = QStringLiteral("quillmar-tray-probe"),
        .relayToken = {},
        .hostName = {},
    });
    runtime::Environment composition = hub.harness.environment();
    composition.pairing = pairing;
    auto runtime = runtime::composeRuntime(std::move(composition));
    // The hub's event store and worker registry, open as after its start.
    const eventstore::EventStore store = quillmar::tests::runTask(
        eventstore::EventStore::open(hub.folder.filePath(QStringLiteral("events.sqlite"))));
    Machine machine;
    machine.id = QUuid::createUuid();
    machine.name = QStringLiteral("desk");
    const std::shared_ptr<registry::WorkerRegistry> registry =
        quillmar::tests::runTask(registry::WorkerRegistry::open(machine, store, hub.clock));
    runtime->stores().setRegistry(registry);
    runtime->stores().setBus(std::make_shared<registry::EventBus>(store));
    runtime->stores().setStore(store);
    ui::QMEnvironment environment(QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none")));
    ui::QMAppearance appearance(*hub.defaults, QDBusConnection(QStringLiteral("none")));
    app::TrayController tray(*runtime, environment, appearance, QSystemTrayIcon::isSystemTrayAvailable());
    QWidget window;
    window.setWindowTitle(QStringLiteral("Quillmar"));
    window.resize(320, 200);
    QObject::connect(&tray, &app::TrayController::openMainWindowRequested, &window, [&window] { window.show(); });
    // The window the user types in (a terminal, say), away from the tray.
    QWidget terminal;
    terminal.setWindowTitle(QStringLiteral("terminal"));
    terminal.setGeometry(40, 300, 300, 200);
    terminal.show();

    if (report("icon shown", tray.isShown() && tray.trayIcon()->isVisible()) != 0)
        return 1;
    if (report("icon embedded", waitFor([&] { return !tray.trayIcon()->geometry().isEmpty(); }, 60000)) != 0)
        return 1;
    if (!waitFor([&] { return terminal.windowHandle() && terminal.windowHandle()->isExposed(); }, 60000))
        return report("terminal shown", false);

    app::MenuContent* trayWindow = tray.window();
    const QRect item = tray.trayIcon()->geometry();
    clickAt(item.center());
    if (report("window opened", waitFor([&] { return trayWindow->isVisible() && trayWindow->windowHandle()->isExposed(); },
                                        60000)) != 0)
        return 1;
    const QRect placed = trayWindow->frameGeometry();
    if (report("window by the item",
               placed.width() == app::MenuContent::kWidth && placed.top() >= item.bottom() &&
                   placed.top() <= item.bottom() + 40 && placed.left() <= item.center().x() &&
                   placed.right() >= item.center().x()) != 0)
        return 1;
    out << "geometry: item " << item.x() << ',' << item.y() << ' ' << item.width() << 'x' << item.height()
        << " window " << placed.x() << ',' << placed.y() << ' ' << placed.width() << 'x' << placed.height() << Qt::endl;

    // A click in the terminal takes the focus away: the tray window closes.
    clickAt(terminal.frameGeometry().center());
    if (report("closed on focus loss", waitFor([&] { return !trayWindow->isVisible(); }, 60000)) != 0)
        return 1;
    waitFor([&] { return QApplication::activeWindow() == &terminal; }, 60000);

    // An approval arrives while the user is in the terminal: nothing opens, the focus stays.
    Worker ada;
    ada.id = WorkerID::random();
    ada.name = QStringLiteral("Ada");
    ada.status = WorkerStatus::working;
    ada.runtime = QStringLiteral("local");
    ada.machineID = machine.id;
    registry->upsertWorker(ada);
    quillmar::tests::runWithin(runtime->fleet().syncRegistry(false));
    ApprovalRequest asked;
    asked.id = QUuid::createUuid();
    asked.workerID = ada.id;
    asked.title = QStringLiteral("Run the test suite");
    asked.detail = QStringLiteral("npm test");
    quillmar::tests::runWithin(
        runtime->approvals().raiseInAppApproval(asked, PendingApprovalRecord::Origin::agent, std::nullopt));
    // Once the request is pending, everything it sets off has run: the window stays shut.
    waitFor([&] { return runtime->approvals().pendingApprovalIndex().size() == 1; }, 60000);
    QCoreApplication::processEvents();
    if (report("focus kept", !trayWindow->isVisible() && QApplication::activeWindow() == &terminal) != 0)
        return 1;

    // Opened again from the item, it holds the card; approving it decides it in the store.
    clickAt(item.center());
    if (report("window reopened", waitFor([&] { return trayWindow->isVisible() && trayWindow->approvalCards().size() == 1; },
                                          60000)) != 0)
        return 1;
    ui::ApprovalCard* card = trayWindow->approvalCards().constFirst();
    QTest::mouseClick(card->approveButton(), Qt::LeftButton);
    QList<ApprovalDecisionRecord> recorded;
    const bool decided = waitFor(
        [&] {
            recorded = quillmar::tests::runWithin(store.approvalDecisions(10));
            return !recorded.isEmpty();
        },
        60000);
    if (report("approval decided in the store",
               decided && recorded.constFirst().requestID == asked.id && recorded.constFirst().verdict == u"approve") != 0)
        return 1;
    if (report("request decided", waitFor([&] { return runtime->approvals().pendingApprovalIndex().isEmpty(); }, 60000)) != 0)
        return 1;
    if (report("card gone", waitFor([&] { return trayWindow->approvalCards().isEmpty(); }, 60000)) != 0)
        return 1;

    // A phone pairs and connects, then goes away: still paired, so reconnecting.
    networking::PairingPeer phone;
    phone.deviceID = DeviceID::random();
    phone.name = QStringLiteral("phone");
    phone.signingKey = crypto::Ed25519PrivateKey::generate().publicKey();
    phone.agreementKey = crypto::X25519PrivateKey::generate().publicKey().rawRepresentation();
    phone.pairedAt = Date::fromUnixSeconds(1000);
    quillmar::tests::runWithin(pairing->addTrustedPeer(phone));
    runtime->devices().raiseConnectedDeviceCount();
    if (report("connected shown", waitFor([&] { return trayWindow->connectionText() == u"Connected"; }, 60000)) != 0)
        return 1;
    runtime->devices().lowerConnectedDeviceCount();
    if (report("reconnecting shown",
               waitFor([&] {
                   return trayWindow->connectionText() == u"Reconnecting" &&
                          trayWindow->devicesText() == u"1 paired \u00B7 0 connected";
               },
                       60000)) != 0)
        return 1;
    trayWindow->hide();

    // The plain menu is still the item's context menu.
    QMenu* menu = tray.trayIcon()->contextMenu();
    menu->popup(item.bottomLeft());
    if (report("menu open", waitFor([&] { return menu->isVisible(); }, 60000)) != 0)
        return 1;
    QAction* open = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text() == u"Open Quillmar")
            open = action;
    }
    if (report("entry found", open != nullptr) != 0)
        return 1;
    menu->setActiveAction(open);
    open->trigger();
    menu->hide();
    return report("window shown", waitFor([&] { return window.isVisible() && window.windowHandle()->isExposed(); }, 60000));
}
