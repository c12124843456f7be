#include "QuillmarCompanion/Runtime/Automation/AutomationSources.h"

#include "models/Automation/AutomationEvent.h"
#include "models/Foundation/Clock.h"

#include "EventWait.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

namespace quillmar::runtime::tests {
namespace {

using quillmar::tests::waitUntil;
using namespace Qt::Literals::StringLiterals;

Automation sourced(const QString& id, const QString& eventType, std::optional<QString> glob, bool enabled = true)
{
    Automation automation;
    automation.id = id;
    automation.name = id.toUpper();
    automation.enabled = enabled;
    automation.trigger = Trigger(eventType, std::move(glob), std::nullopt);
    return automation;
}

Automation folderAutomation(const QString& id, std::optional<QString> glob, bool enabled = true)
{
    return sourced(id, QStringLiteral("fs.file.added"), std::move(glob), enabled);
}

// A coordinator over a spool in its own temporary folder; the lines it shows are recorded.
// Watchers' own lines arrive through the event loop, which these tests only run when they
// wait, so `lines` holds the coordinator's own lines between waits.
// One clock for the whole process: a stopped poller's task ends on a later turn of the event
// loop, when it leaves its sleep on this clock, after its fixture has gone.
ManualClock& processClock()
{
    static auto* clock = new ManualClock();
    return *clock;
}

struct SourcesFixture {
    QTemporaryDir folder;
    ManualClock& clock = processClock();
    QStringList lines;
    QString dropZone;
    std::unique_ptr<AutomationSourceCoordinator> sources = make(folder.filePath(QStringLiteral("spool")));

    std::unique_ptr<AutomationSourceCoordinator> make(const QString& spool)
    {
        auto made = std::make_unique<AutomationSourceCoordinator>(clock, spool);
        made->onStatus = [this](QString line) { lines.append(std::move(line)); };
        made->tossbinFolderPath = [this] { return dropZone; };
        return made;
    }

    QString dir(const QString& name)
    {
        const QString path = folder.filePath(name);
        QDir().mkpath(path);
        return path;
    }

    // The lines of one sync.
    QStringList sync(const QList<Automation>& automations)
    {
        lines.clear();
        sources->sync(automations);
        return lines;
    }
};

TEST(AutomationSourceSync, armsAndStopsExactlyTheFolderWatchersTheListNeeds)
{
    SourcesFixture fixture;
    const QString a = fixture.dir(QStringLiteral("a"));
    const QString b = fixture.dir(QStringLiteral("b"));
    const QList<Automation> both{folderAutomation(QStringLiteral("one"), u"fs://" + a + u"/"),
                                 folderAutomation(QStringLiteral("two"), u"fs://" + b),
                                 // A second automation on a folder shares its watcher.
                                 folderAutomation(QStringLiteral("three"), u"fs://" + a)};
    EXPECT_EQ(fixture.sync(both), QStringList());
    EXPECT_EQ(fixture.sources->watchedFolders(), (QStringList{a, b}));
    EXPECT_EQ(fixture.sync(both), QStringList());
    EXPECT_EQ(fixture.sources->watchedFolders(), (QStringList{a, b}));

    QList<Automation> changed = both;
    changed[1].enabled = false;
    fixture.sync(changed);
    EXPECT_EQ(fixture.sources->watchedFolders(), QStringList{a});
    changed.removeAt(0);
    fixture.sync(changed);
    EXPECT_EQ(fixture.sources->watchedFolders(), QStringList{a});
    EXPECT_EQ(fixture.sync({}), QStringList());
    EXPECT_TRUE(fixture.sources->watchedFolders().isEmpty());
}

TEST(AutomationSourceSync, tellsEachSourceProblemOnceUntilItClears)
{
    SourcesFixture fixture;
    const QString missing = fixture.folder.filePath(QStringLiteral("later"));
    const QList<Automation> automations{
        folderAutomation(QStringLiteral("bare"), u"fs://"_s),
        folderAutomation(QStringLiteral("none"), std::nullopt),
        // Not a folder source: the scheme's case counts.
        folderAutomation(QStringLiteral("upper"), u"FS:///tmp"_s),
        // Switched off: never examined.
        folderAutomation(QStringLiteral("off"), u"fs://"_s, false),
        folderAutomation(QStringLiteral("later"), u"fs://" + missing),
        folderAutomation(QStringLiteral("drop"), u"fs://tossbin:"_s),
    };
    const QStringList first{
        QStringLiteral("Automation BARE has no valid folder path; skipping its folder watch."),
        QStringLiteral("Automation NONE has no valid folder path; skipping its folder watch."),
        QStringLiteral("Automation UPPER has no valid folder path; skipping its folder watch."),
        u"Watched folder " + missing + u" doesn't exist; skipping until it appears.",
        QStringLiteral("Tossbin isn't ready yet; the drop-zone automation DROP will arm once it is."),
    };
    EXPECT_EQ(fixture.sync(automations), first);
    EXPECT_EQ(fixture.sync(automations), QStringList());
    EXPECT_TRUE(fixture.sources->watchedFolders().isEmpty());

    // The folder appears and the drop zone gets its path: both arm, and their keys clear.
    QDir().mkpath(missing);
    fixture.dropZone = fixture.dir(QStringLiteral("tossbin"));
    EXPECT_EQ(fixture.sync(automations), QStringList());
    EXPECT_EQ(fixture.sources->watchedFolders(), (QStringList{missing, fixture.dropZone}));

    // Gone again: told again, and the folder's watcher stops.
    QDir(missing).removeRecursively();
    fixture.dropZone.clear();
    EXPECT_EQ(fixture.sync(automations),
              (QStringList{u"Watched folder " + missing + u" doesn't exist; skipping until it appears.",
                           QStringLiteral("Tossbin isn't ready yet; the drop-zone automation DROP will arm once it is.")}));
    EXPECT_TRUE(fixture.sources->watchedFolders().isEmpty());
}

TEST(AutomationSourceSync, withoutASpoolPausesFolderWatchesButArmsPollers)
{
    SourcesFixture fixture;
    // A file where the spool folder must go.
    const QString blocked = fixture.folder.filePath(QStringLiteral("blocked"));
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    fixture.sources = fixture.make(blocked + u"/spool");
    ASSERT_EQ(fixture.sources->spool(), nullptr);

    const QList<Automation> automations{folderAutomation(QStringLiteral("f"), u"fs://" + fixture.dir(u"in"_s)),
                                        sourced(QStringLiteral("m"), QStringLiteral("email.received"), u"email://"_s)};
    EXPECT_EQ(fixture.sync(automations), QStringList{AutomationSourceCoordinator::kNoSpool.toString()});
    EXPECT_EQ(fixture.sync(automations), QStringList());
    EXPECT_TRUE(fixture.sources->watchedFolders().isEmpty());
    EXPECT_EQ(fixture.sources->pollers().value(u"email://"_s).keys(), QStringList{u"INBOX"_s});
}

TEST(AutomationSourceSync, sharesOnePollerPerTargetAndReplacesItWhenItsEventTypesChange)
{
    SourcesFixture fixture;
    Automation prs = sourced(QStringLiteral("prs"), QStringLiteral("github.pr.opened"), u"github://acme/app/extra"_s);
    fixture.sync({prs});
    const auto live = [&] { return fixture.sources->pollers().value(u"github://"_s).value(u"acme/app"_s); };
    ASSERT_NE(live().watcher, nullptr);
    EXPECT_EQ(live().eventTypes, QSet<QString>{u"github.pr.opened"_s});
    const std::shared_ptr<automationsources::PollingWatcher> first = live().watcher;

    fixture.sync({prs});
    EXPECT_EQ(live().watcher, first);

    const Automation issues = sourced(QStringLiteral("issues"), QStringLiteral("github.issue.opened"), u"github://acme/app"_s);
    fixture.sync({prs, issues});
    EXPECT_NE(live().watcher, first);
    EXPECT_EQ(live().eventTypes, (QSet<QString>{u"github.pr.opened"_s, u"github.issue.opened"_s}));
    EXPECT_FALSE(first->isRunning());

    fixture.sync({});
    EXPECT_TRUE(fixture.sources->pollers().value(u"github://"_s).isEmpty());
}

TEST(AutomationSourceSync, publishesEachMailWatchersSignInFromItsFirstPollOn)
{
    using State = automationsources::EmailSignIn::State;
    SourcesFixture fixture;
    // Nothing stored: each watcher's sign-in fails at once, with no wait on the clock.
    fixture.sources->sourceCredential = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    QSignalSpy changed(fixture.sources.get(), &AutomationSourceCoordinator::mailWatchesChanged);
    const auto states = [&] {
        QList<State> out;
        for (const AutomationSourceCoordinator::MailboxWatch& watch : fixture.sources->mailWatches())
            out.append(watch.signIn.state);
        return out;
    };
    const auto allFailed = [&] { return states() == QList<State>{State::failed, State::failed}; };

    fixture.sync({sourced(u"inbox"_s, u"email.received"_s, u"email://"_s),
                  sourced(u"work"_s, u"email.received"_s, u"email://Work"_s)});
    EXPECT_EQ(changed.count(), 1);
    ASSERT_TRUE(waitUntil(allFailed, 20000)) << states().size();
    const QList<AutomationSourceCoordinator::MailboxWatch> failed = fixture.sources->mailWatches();
    EXPECT_EQ(failed.first().mailbox, u"INBOX"_s);
    EXPECT_EQ(failed.last().mailbox, u"Work"_s);
    EXPECT_TRUE(failed.first().signIn.failure.startsWith(u"Add IMAP host / user / app-password"));
    EXPECT_TRUE(waitUntil([&] { return changed.count() >= 3; }, 20000)) << changed.count();

    // A changed account: every watcher is a new one that signs in at once.
    const std::shared_ptr<automationsources::PollingWatcher> first =
        fixture.sources->pollers().value(u"email://"_s).value(u"INBOX"_s).watcher;
    changed.clear();
    fixture.sources->restartMailWatchers();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_NE(fixture.sources->pollers().value(u"email://"_s).value(u"INBOX"_s).watcher, first);
    EXPECT_FALSE(first->isRunning());
    EXPECT_TRUE(waitUntil(allFailed, 20000));

    changed.clear();
    fixture.sync({});
    EXPECT_TRUE(fixture.sources->mailWatches().isEmpty());
    EXPECT_EQ(changed.count(), 1);
    fixture.sync({});
    EXPECT_EQ(changed.count(), 1);
}

TEST(AutomationSourceSync, tellsAPollingSourceWithoutATargetInItsKindsWords)
{
    SourcesFixture fixture;
    const QList<Automation> automations{
        sourced(QStringLiteral("gh"), QStringLiteral("github.pr.opened"), u"github://acme"_s),
        sourced(QStringLiteral("chat"), QStringLiteral("slack.message"), u"slack://"_s),
        sourced(QStringLiteral("room"), QStringLiteral("slack.message"), u"slack://C042"_s),
    };
    EXPECT_EQ(fixture.sync(automations),
              (QStringList{QStringLiteral("Automation GH has no valid github://owner/repo source; skipping its GitHub watch."),
                           QStringLiteral("Automation CHAT has no valid slack://channel source; skipping its Slack watch.")}));
    EXPECT_EQ(fixture.sync(automations), QStringList());
    EXPECT_EQ(fixture.sources->pollers().value(u"slack://"_s).keys(), QStringList{u"C042"_s});
    EXPECT_TRUE(fixture.sources->pollers().value(u"github://"_s).isEmpty());
}

TEST(AutomationSourceSync, aWatcherKeepsTheEventSourceItWasArmedWith)
{
    SourcesFixture fixture;
    // The watcher's settle timer runs on its own thread, so this one waits on real time.
    fixture.sources = std::make_unique<AutomationSourceCoordinator>(SystemClock::shared(),
                                                                    fixture.folder.filePath(QStringLiteral("spool")));
    fixture.sources->tossbinFolderPath = [&fixture] { return fixture.dropZone; };
    fixture.dropZone = fixture.dir(QStringLiteral("drop"));
    QList<AutomationEvent> events;
    fixture.sources->emit = [&](AutomationEvent event) -> QCoro::Task<void> {
        events.append(std::move(event));
        return []() -> QCoro::Task<void> { co_return; }();
    };
    fixture.sync({folderAutomation(QStringLiteral("drop"), u"fs://tossbin:"_s)});
    ASSERT_EQ(fixture.sources->watchedFolders(), QStringList{fixture.dropZone});
    // The watcher takes its first listing on its own thread before the file lands.
    QThread::msleep(200);
    QFile file(fixture.dropZone + u"/note.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("hello");
    file.close();
    ASSERT_TRUE(waitUntil([&] { return !events.isEmpty(); }));
    EXPECT_EQ(events[0].source, u"fs://tossbin:"_s);
    EXPECT_EQ(events[0].type, u"fs.file.added"_s);
}

} // namespace
} // namespace quillmar::runtime::tests
