// The tray item: its glyph, icons, menu and signals, on a real runtime hub. The offscreen
// platform has no tray, so availability is given; the icon itself is not looked at by a
// tray host here (see TrayOnX11Tests.cpp for that).

#include "ViewsFixture.h"

#include "QuillmarCompanion/Views/App/TrayController.h"
#include "QuillmarCompanion/Views/Shell/CommandPalette.h"

#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"

#include "QuillmarUI/Platform/QMAppearance.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"

#include "LogCapture.h"
#include "PaletteGuard.h"
#include "QtPrinters.h"
#include "TestBus.h"
#include "ViewHarness.h"

#include "models/Foundation/UserDefaults.h"

#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillmar::app::tests {
namespace {

using quillmar::tests::expectMatchesGolden;
using quillmar::tests::LogCapture;
using views::tests::ViewsFixture;

const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kScheme = QStringLiteral("color-scheme");

// The colour of the most opaque pixel: the glyph's own ink, not an antialiased edge.
QColor inkOf(const QPixmap& pixmap)
{
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    QColor best(Qt::transparent);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            if (colour.alpha() > best.alpha())
                best = colour;
        }
    }
    return best;
}

QStringList entries(const QMenu& menu)
{
    QStringList out;
    for (const QAction* action : menu.actions()) {
        if (action->isSeparator())
            out.append(QStringLiteral("—"));
        else
            out.append((action->isEnabled() ? QString() : QStringLiteral("(off) ")) + action->text());
    }
    return out;
}

QAction* entry(const QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

TEST(TrayTexts, ConnectionState)
{
    EXPECT_EQ(connectionState(2, 0), ConnectionState::connected);
    EXPECT_EQ(connectionState(0, 3), ConnectionState::reconnecting);
    EXPECT_EQ(connectionState(0, 0), ConnectionState::noDevices);
    EXPECT_EQ(connectionText(ConnectionState::connected), QStringLiteral("Connected"));
    EXPECT_EQ(connectionText(ConnectionState::reconnecting), QStringLiteral("Reconnecting"));
    EXPECT_EQ(connectionText(ConnectionState::noDevices), QStringLiteral("No Devices"));
}

TEST(TrayTexts, MenuEntriesShowTextLiterallyOnOneLine)
{
    EXPECT_EQ(menuEntryText(QStringLiteral("R&D\nline two\r\u2028&&")), QStringLiteral("R&&D line two  &&&&"));
    EXPECT_EQ(menuEntryText(QStringLiteral("Listening on port 8443")), QStringLiteral("Listening on port 8443"));
}

class TrayControllerTest : public ::testing::Test, protected ViewsFixture {
protected:
    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath(QStringLiteral("defaults.ini"))};
    ui::tests::PaletteGuard palette{ui::QMPalette::standard, false};
    ui::QMAppearance appearance{defaults, QDBusConnection(QStringLiteral("none")), QColor(239, 239, 239)};
};

TEST_F(TrayControllerTest, TheGlyphFollowsTheRuntime)
{
    TrayController tray(*runtime, appearance, true);
    EXPECT_EQ(tray.glyph(), MenuBarGlyph::idle);

    const Worker ada = worker(QStringLiteral("Ada"));
    apply({ada}, {approval(ada.id)});
    EXPECT_EQ(tray.glyph(), MenuBarGlyph::pending);

    const Worker failed = worker(QStringLiteral("Failed"), WorkerStatus::error);
    apply({ada, failed}, {approval(ada.id)});
    EXPECT_EQ(tray.glyph(), MenuBarGlyph::error);
    EXPECT_EQ(tray.trayIcon()->icon().pixmap(22).toImage(),
              tray.glyphPixmap(MenuBarGlyph::error, 22, 1).toImage());

    // The failed worker goes, the approval still waits: the icon turns with no other event.
    runtime->directory().setWorkers({ada});
    EXPECT_EQ(tray.glyph(), MenuBarGlyph::pending);
    EXPECT_EQ(tray.trayIcon()->icon().pixmap(22).toImage(),
              tray.glyphPixmap(MenuBarGlyph::pending, 22, 1).toImage());

    // Waiting for an approval is not an approval.
    apply({worker(QStringLiteral("Bo"), WorkerStatus::waitingApproval)});
    EXPECT_EQ(tray.glyph(), MenuBarGlyph::idle);
    EXPECT_EQ(tray.trayIcon()->toolTip(), QStringLiteral("Quillmar \u2014 Stopped"));
}

TEST_F(TrayControllerTest, IconsAtEverySizeInTheirColours)
{
    TrayController tray(*runtime, appearance, false);
    for (const MenuBarGlyph glyph : {MenuBarGlyph::idle, MenuBarGlyph::pending, MenuBarGlyph::error}) {
        const QIcon icon = tray.icon(glyph);
        EXPECT_EQ(icon.isMask(), glyph == MenuBarGlyph::idle);
        for (const int size : TrayController::kIconSizes) {
            EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
            for (const qreal scale : TrayController::kIconScales) {
                const QPixmap pixmap = icon.pixmap(QSize(size, size), scale);
                EXPECT_EQ(pixmap.size(), QSize(size, size) * scale) << size << " at " << scale;
                EXPECT_EQ(pixmap.devicePixelRatio(), scale);
            }
        }
    }
    const QColor lightInk = ui::QMColor::ink.resolve(ui::QMPalette::standard, false);
    EXPECT_EQ(inkOf(tray.glyphPixmap(MenuBarGlyph::idle, 22, 2)).rgb(), lightInk.rgb());
    EXPECT_EQ(inkOf(tray.glyphPixmap(MenuBarGlyph::pending, 22, 2)).rgb(),
              ui::QMColor::accent.resolve(ui::QMPalette::standard, false).rgb());
    EXPECT_EQ(tray.glyphPixmap(MenuBarGlyph::error, 22, 2).toImage(),
              ui::QMSymbols::pixmap(QStringLiteral("exclamationmark.triangle.fill"), lightInk, 22, 2).toImage());
    EXPECT_EQ(tray.glyphPixmap(MenuBarGlyph::idle, 22, 2).cacheKey(), tray.glyphPixmap(MenuBarGlyph::idle, 22, 2).cacheKey());

    // The application's own preference leaves the tray in the desktop's scheme.
    appearance.setPreference(ui::QMAppearance::Preference::dark);
    EXPECT_TRUE(appearance.isDark());
    EXPECT_EQ(inkOf(tray.glyphPixmap(MenuBarGlyph::idle, 22, 2)).rgb(), lightInk.rgb());
}

TEST(TrayIcons, TheIdleIconIsDrawnAgainWhenTheDesktopTurnsDark)
{
    ViewsFixture views;
    ui::tests::PaletteGuard palette(ui::QMPalette::standard, false);
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("defaults.ini")));
    ui::tests::TestBus bus;
    ASSERT_TRUE(bus.isRunning());
    ui::tests::StandInPortal portal(bus.connect(QStringLiteral("portal")));
    portal.setValue(kAppearance, kScheme, QVariant::fromValue(quint32(2)));
    ui::QMAppearance appearance(defaults, bus.connect(QStringLiteral("app")), QColor(239, 239, 239));
    ASSERT_TRUE(ui::tests::waitFor([&] { return appearance.portalAnswered(); }));
    TrayController tray(*views.runtime, appearance, true);
    const QPixmap light = tray.glyphPixmap(MenuBarGlyph::idle, 22, 2);

    portal.emitChanged(kAppearance, kScheme, QVariant::fromValue(quint32(1)));
    ASSERT_TRUE(ui::tests::waitFor([&] { return appearance.desktopIsDark(); }));

    const QPixmap dark = tray.glyphPixmap(MenuBarGlyph::idle, 22, 2);
    EXPECT_NE(dark.cacheKey(), light.cacheKey());
    EXPECT_EQ(inkOf(dark).rgb(), ui::QMColor::ink.resolve(ui::QMPalette::standard, true).rgb());
    EXPECT_EQ(tray.trayIcon()->icon().pixmap(QSize(22, 22), 2.0).toImage(), dark.toImage());
}

TEST_F(TrayControllerTest, MenuEntriesForApprovalsAndWorkers)
{
    TrayController tray(*runtime, appearance, false);
    const QString status = QStringLiteral("(off) Stopped \u00B7 No Devices");
    struct Case {
        int approvals;
        int workers;
        QStringList expected;
    };
    const QList<Case> cases = {
        {0, 0, {status, QStringLiteral("(off) Workers (0)"), QStringLiteral("—"), QStringLiteral("Open Quillmar"),
                QStringLiteral("—"), QStringLiteral("Quit Quillmar")}},
        {0, 2, {status, QStringLiteral("(off) Workers (2)"), QStringLiteral("—"), QStringLiteral("Open Quillmar"),
                QStringLiteral("—"), QStringLiteral("Quit Quillmar")}},
        {3, 2, {status, QStringLiteral("Needs Approval (3)"), QStringLiteral("(off) Workers (2)"), QStringLiteral("—"),
                QStringLiteral("Open Quillmar"), QStringLiteral("—"), QStringLiteral("Quit Quillmar")}},
        // Approvals of workers the directory no longer lists still count.
        {3, 0, {status, QStringLiteral("Needs Approval (3)"), QStringLiteral("(off) Workers (0)"), QStringLiteral("—"),
                QStringLiteral("Open Quillmar"), QStringLiteral("—"), QStringLiteral("Quit Quillmar")}},
        {1000, 0, {status, QStringLiteral("Needs Approval (1000)"), QStringLiteral("(off) Workers (0)"),
                   QStringLiteral("—"), QStringLiteral("Open Quillmar"), QStringLiteral("—"),
                   QStringLiteral("Quit Quillmar")}},
    };
    for (const Case& c : cases) {
        QList<Worker> workers;
        for (int n = 0; n < c.workers; ++n)
            workers.append(worker(u"<b>Worker</b> & " + QString::number(n)));
        const WorkerID asking = WorkerID::random();
        QList<ApprovalRequest> approvals;
        for (int n = 0; n < c.approvals; ++n)
            approvals.append(approval(asking));
        apply(workers, approvals);
        EXPECT_EQ(entries(*tray.menu()), c.expected) << c.approvals << " approvals, " << c.workers << " workers";
    }
    EXPECT_EQ(entry(*tray.menu(), QStringLiteral("Open Quillmar"))->shortcut().toString(), QStringLiteral("Ctrl+O"));
    EXPECT_EQ(entry(*tray.menu(), QStringLiteral("Quit Quillmar"))->shortcut().toString(), QStringLiteral("Ctrl+Q"));
}

TEST_F(TrayControllerTest, TheStatusEntryFollowsTheStatusLineAndTheLink)
{
    TrayController tray(*runtime, appearance, true);
    runtime->status().setRunning(true);
    EXPECT_EQ(tray.menu()->actions().first()->text(), QStringLiteral("Starting\u2026 \u00B7 No Devices"));
    runtime->devices().setListeningPort(8443);
    runtime->devices().raiseConnectedDeviceCount();
    EXPECT_EQ(tray.menu()->actions().first()->text(), QStringLiteral("Listening on port 8443 \u00B7 Connected"));
    EXPECT_EQ(tray.trayIcon()->toolTip(), QStringLiteral("Quillmar \u2014 Listening on port 8443"));

    // The runtime's status message has an entry of its own above "Open Quillmar", while set.
    const QString refused = QStringLiteral("Terminal workers aren\u2019t available on this computer yet.");
    runtime->status().setStatusMessage(refused);
    const QStringList listed = entries(*tray.menu());
    const qsizetype said = listed.indexOf(u"(off) " + refused);
    ASSERT_GE(said, 0) << listed.join(u'|').toStdString();
    EXPECT_EQ(listed.value(said + 2), QStringLiteral("Open Quillmar"));
    runtime->status().setStatusMessage(std::nullopt);
    EXPECT_EQ(entries(*tray.menu()).indexOf(u"(off) " + refused), -1);
}

TEST_F(TrayControllerTest, OpeningAndQuittingAreSignals)
{
    TrayController tray(*runtime, appearance, true);
    QSignalSpy opens(&tray, &TrayController::openMainWindowRequested);
    QSignalSpy quits(&tray, &TrayController::quitRequested);

    entry(*tray.menu(), QStringLiteral("Open Quillmar"))->trigger();
    EXPECT_EQ(opens.count(), 1);
    Q_EMIT tray.trayIcon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(opens.count(), 2);
    Q_EMIT tray.trayIcon()->activated(QSystemTrayIcon::Context);
    EXPECT_EQ(opens.count(), 2);
    tray.reopen();
    EXPECT_EQ(opens.count(), 3);
    const Worker ada = worker(QStringLiteral("Ada"));
    apply({ada}, {approval(ada.id)});
    entry(*tray.menu(), QStringLiteral("Needs Approval (1)"))->trigger();
    EXPECT_EQ(opens.count(), 4);
    EXPECT_EQ(quits.count(), 0);

    entry(*tray.menu(), QStringLiteral("Quit Quillmar"))->trigger();
    EXPECT_EQ(quits.count(), 1);
    EXPECT_EQ(opens.count(), 4);
}

TEST_F(TrayControllerTest, WithoutATrayNothingIsShownAndTheLogSaysSo)
{
    LogCapture log("com.quillmar.companion.tray");
    TrayController tray(*runtime, appearance, false);
    EXPECT_FALSE(tray.isShown());
    EXPECT_EQ(tray.trayIcon(), nullptr);
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("info tray: the desktop has no system tray; the tray item is not shown")});
}

// The tray and the search panel read the hub through forwarders that hold it weakly: once it
// is gone they read an empty status line and no workers, and the tray's menu still opens.
TEST_F(TrayControllerTest, TheTrayAndThePaletteOutliveTheHub)
{
    TrayController tray(*runtime, appearance, false);
    shell::CommandPalette palette(*runtime, environment, [](const shell::CommandPalette::Choice&) {});
    apply({worker(QStringLiteral("Ada"))});
    palette.field()->setText(QStringLiteral("Ada"));
    ASSERT_FALSE(palette.results().isEmpty());
    runtime->status().setStatusMessage(QStringLiteral("said"));
    ASSERT_TRUE(entries(*tray.menu()).contains(QStringLiteral("(off) said")));

    runtime.reset();
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Quillmar \u2014 "));
    Q_EMIT tray.menu()->aboutToShow();
    const QStringList listed = entries(*tray.menu());
    EXPECT_TRUE(listed.contains(QStringLiteral("(off) Workers (0)"))) << listed.join(u'|').toStdString();
    EXPECT_FALSE(listed.contains(QStringLiteral("(off) said")));
    EXPECT_TRUE(palette.results().isEmpty());
}

TEST_F(TrayControllerTest, Golden)
{
    // The three icons at 22 px ×2, on a light desktop (top) and a dark one (bottom).
    QImage sheet(QSize(3 * 30, 2 * 30) * 2, QImage::Format_ARGB32_Premultiplied);
    sheet.setDevicePixelRatio(2);
    sheet.fill(Qt::transparent);
    QPainter painter(&sheet);
    for (const bool dark : {false, true}) {
        QTemporaryDir scheme;
        UserDefaults chosen(scheme.filePath(QStringLiteral("defaults.ini")));
        ui::QMAppearance desktop(chosen, QDBusConnection(QStringLiteral("none")),
                                 dark ? QColor(30, 30, 30) : QColor(239, 239, 239));
        ASSERT_EQ(desktop.desktopIsDark(), dark);
        TrayController tray(*runtime, desktop, false);
        int column = 0;
        for (const MenuBarGlyph glyph : {MenuBarGlyph::idle, MenuBarGlyph::pending, MenuBarGlyph::error}) {
            const QRect cell(column * 30, dark ? 30 : 0, 30, 30);
            painter.fillRect(cell, dark ? QColor(30, 30, 30) : QColor(239, 239, 239));
            painter.drawPixmap(cell.topLeft() + QPoint(4, 4), tray.glyphPixmap(glyph, 22, 2));
            ++column;
        }
    }
    painter.end();
    expectMatchesGolden(sheet, QStringLiteral("tray-icons"));
}

} // namespace
} // namespace quillmar::app::tests
