#pragma once
// What the deliverables panels' tests share: a desktop that records what it was handed and
// answers the file picker from a script (with no file manager to select in, or the desktop's own
// asking one on a private bus), a stand-in file manager registered on that bus, a stand-in
// Tossbin whose state a test sets, the basics a panel is made over (alone, or over a runtime
// composed with a private Application Support), and a menu read as its titles.

#include "QuillmarCompanion/Views/Deliverables/DeliverableCard.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Hub/TossbinSurface.h"

#include "QuillmarUI/Platform/QMEnvironment.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "RuntimeFixture.h"
#include "StandInFileManager.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QMenu>
#include <QTemporaryDir>

#include <QList>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace quillmar::deliverablesviews::tests {

struct RecordingDesktop {
    QList<QUrl> opened;
    // The desktop opens nothing (no file manager, no application).
    bool refuses = false;
    int picks = 0;
    // What the next pick answers; none is a cancelled picker.
    std::optional<QStringList> picked;

    [[nodiscard]] static DesktopHooks over(const std::shared_ptr<RecordingDesktop>& desktop)
    {
        return DesktopHooks{
            .open =
                [desktop](const QUrl& url) {
                    desktop->opened.append(url);
                    return !desktop->refuses;
                },
            .pickFiles =
                [desktop](QWidget*) {
                    ++desktop->picks;
                    return desktop->picked.value_or(QStringList());
                },
            .select = {},
            .refusedLater = {},
        };
    }

    // The desktop's own file manager call on `bus`, the rest recorded as above.
    [[nodiscard]] static DesktopHooks asking(const std::shared_ptr<RecordingDesktop>& desktop, QDBusConnection bus)
    {
        DesktopHooks hooks = over(desktop);
        hooks.select = DesktopHooks::system(std::move(bus)).select;
        return hooks;
    }
};

class FakeTossbin final : public runtime::TossbinSurface {
public:
    QList<TossbinItem> items;
    std::optional<QString> sending;
    double fraction = 0;
    std::optional<QString> statusText;
    QList<Worker> workers;
    QStringList paired{QStringLiteral("Dana's phone")};
    bool connected = true;
    QStringList calls;

    QList<TossbinItem> allItems() const override { return items; }
    std::optional<QString> sendingName() const override { return sending; }
    double sendingFraction() const override { return fraction; }
    std::optional<QString> status() const override { return statusText; }
    QString folder() const override { return QStringLiteral("/tossbin"); }
    QList<Worker> terminalWorkers() const override { return workers; }
    QStringList pairedDevices() const override { return paired; }
    bool phoneConnected() const override { return connected; }
    void rescan() override { calls.append(QStringLiteral("rescan")); }
    void announceCatalogue() override { calls.append(QStringLiteral("announce")); }
    bool addFile(const QString& path) override
    {
        calls.append(QStringLiteral("add ") + path);
        return true;
    }
    void remove(const TossbinItem& item) override { calls.append(QStringLiteral("remove ") + item.name); }
    void sendToPhone(const TossbinItem& item) override { calls.append(QStringLiteral("send ") + item.name); }
    void requestPull(const TossbinItem& item) override { calls.append(QStringLiteral("pull ") + item.name); }
    void cancelSend() override { calls.append(QStringLiteral("cancel")); }
    void useInWorker(const TossbinItem& item, const WorkerID& worker) override
    {
        calls.append(QStringLiteral("use ") + item.name + u' ' + worker.description());
    }

    void setSending(std::optional<QString> name, double value)
    {
        sending = std::move(name);
        fraction = value;
        Q_EMIT sendingChanged();
    }
    void setPaired(QStringList names)
    {
        paired = std::move(names);
        Q_EMIT pairedDevicesChanged();
    }
    void setConnected(bool now)
    {
        connected = now;
        Q_EMIT pairedDevicesChanged();
    }
    void setItems(QList<TossbinItem> value)
    {
        items = std::move(value);
        Q_EMIT itemsChanged();
    }
};

// What a menu holds, a separator as "—", a submenu as "title > entry, entry".
inline QStringList entries(QMenu& menu)
{
    QStringList titles;
    for (QAction* action : menu.actions()) {
        if (action->isSeparator())
            titles.append(QStringLiteral("—"));
        else if (QMenu* sub = action->menu())
            titles.append(action->text() + QStringLiteral(" > ") + entries(*sub).join(u", "));
        else
            titles.append(action->text());
    }
    return titles;
}

inline QAction* entry(QMenu& menu, const QString& title)
{
    for (QAction* action : menu.actions())
        if (action->text() == title)
            return action;
    return nullptr;
}

// A panel shown at a fixed size, its events handled.
inline void showPanel(QWidget& panel)
{
    panel.resize(820, 640);
    panel.show();
    QApplication::processEvents();
}

// The basics of a panel over a stand-in port.
struct PanelBasics {
    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath(QStringLiteral("defaults.ini"))};
    ManualClock clock{Date::fromUnixSeconds(1'800'000'000)};
    ui::QMEnvironment environment{QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none")),
                                  clock};
    std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();

    PanelBasics() { environment.setAnimationScale(0); }
};

// The basics of a panel over a runtime whose Application Support is the fixture's own.
struct RuntimeBasics {
    runtime::tests::RuntimeFixture hub;
    QString support = hub.folder.filePath(QStringLiteral("support"));
    std::unique_ptr<runtime::CompanionRuntime> runtime = hub.compose(support);
    ui::QMEnvironment environment{QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none")),
                                  hub.clock};
    std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();

    RuntimeBasics() { environment.setAnimationScale(0); }
};

} // namespace quillmar::deliverablesviews::tests
