// The Terminal panel driven through a recording port in place of the hub: its tabs and chips
// are the port's workers and sessions, opening and closing a terminal reach the port as one
// action each, and an announcement that changes nothing leaves the strips' widgets as they were.

#include "QuillmarCompanion/Views/Terminal/TerminalPanelView.h"
#include "QuillmarCompanion/Views/Terminal/TerminalStripButton.h"

#include "QuillmarCompanion/Runtime/Hub/TerminalsSurface.h"

#include "QuillmarUI/Platform/QMEnvironment.h"

#include "adapters/Terminal/TerminalDriver.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QTemporaryDir>

namespace quillmar::terminalviews::tests {
namespace {

using namespace Qt::StringLiterals;

class RecordingTerminals final : public runtime::TerminalsSurface {
public:
    QList<Worker> terminalWorkers() const override { return workers; }
    QList<TerminalSession> terminalSessions(const WorkerID& worker) const override { return sessions.value(worker); }
    std::shared_ptr<terminal::TerminalDriver> terminalDriver(const WorkerID&, const QString&) const override
    {
        return nullptr;
    }
    QList<TerminalTreeEntry> terminalTree(const WorkerID&, const QString&) const override { return {}; }
    void openTerminal(WorkerID worker, QString session, std::optional<QString>) override
    {
        actions.append(u"open "_s + worker.rawValue().toString() + u" "_s + session);
    }
    void closeTerminal(WorkerID worker, QString session) override
    {
        actions.append(u"close "_s + worker.rawValue().toString() + u" "_s + session);
    }

    QList<Worker> workers;
    QHash<WorkerID, QList<TerminalSession>> sessions;
    QStringList actions;
};

Worker terminalWorker(const QString& name, int seed)
{
    Worker out;
    out.id = WorkerID(QUuid::fromString(u"00000000-0000-4000-8000-%1"_s.arg(seed, 12, 10, QChar(u'0'))));
    out.name = name;
    out.status = WorkerStatus::working;
    out.runtime = u"local"_s;
    return out;
}

TEST(TerminalPort, TheTabsAndChipsAreThePortsAndEachActionReachesIt)
{
    QTemporaryDir folder;
    ManualClock clock{Date::fromUnixSeconds(1'773'230'400)};
    UserDefaults defaults{folder.filePath(u"defaults.ini"_s)};
    ui::QMEnvironment environment{QDBusConnection(u"none"_s), QDBusConnection(u"none"_s), clock};
    environment.setAnimationScale(0);
    RecordingTerminals port;
    const Worker first = terminalWorker(u"Ada"_s, 1);
    const Worker second = terminalWorker(u"Grace"_s, 2);
    port.workers = {first, second};
    port.sessions.insert(first.id, {TerminalSession{u"main"_s, u"Ada"_s, true}, TerminalSession{u"s2"_s, u"zsh"_s, false}});

    TerminalPanelView panel(port, environment, defaults, ui::PanelChrome::window);
    ASSERT_EQ(panel.tabs().size(), 2);
    EXPECT_EQ(panel.shownWorker(), first.id);
    ASSERT_EQ(panel.chips().size(), 2);

    // Nothing new: the strips keep their widgets.
    const QList<TerminalStripButton*> tabs = panel.tabs();
    const QList<TerminalStripButton*> chips = panel.chips();
    Q_EMIT port.terminalsChanged();
    EXPECT_EQ(panel.tabs(), tabs);
    EXPECT_EQ(panel.chips(), chips);

    panel.openShell();
    ASSERT_EQ(port.actions.size(), 1);
    EXPECT_TRUE(port.actions[0].startsWith(u"open "_s + first.id.rawValue().toString() + u" "_s));
    panel.closeShell(u"s2"_s);
    ASSERT_EQ(port.actions.size(), 2);
    EXPECT_EQ(port.actions[1], u"close "_s + first.id.rawValue().toString() + u" s2"_s);

    // The other worker's tab shows its sessions (none listed: its own terminal).
    panel.selectWorker(second.id);
    EXPECT_EQ(panel.shownWorker(), second.id);
    EXPECT_EQ(panel.shownSession(), u"main"_s);
}

} // namespace
} // namespace quillmar::terminalviews::tests
