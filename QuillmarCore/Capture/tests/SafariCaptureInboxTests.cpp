// The capture inbox against a real drop folder: claims by rename, the answers of a recording
// hand-over, the hold after a deferral on an injected clock, the watch and the sweep, bad drop
// files, and another process writing while the inbox drains.

#include "QuillmarCore/Capture/SafariCaptureInbox.h"

#include "QuillmarCore/Capture/tests/CaptureTestHome.h"
#include "models/Foundation/Clock.h"

#include "EventWait.h"
#include "LogCapture.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include <QCoreApplication>
#include <QFileSystemWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillmar;
using namespace quillmar::tests;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr const char* kCategory = "com.quillmar.core.safari-capture-inbox";

// The hand-over the tests drive: it records each capture and gives the next answer set by
// the test (accepted "Case A" once they run out), optionally after a turn of the event loop.
struct Recorder {
    QList<BrowserCapture> captures;
    QList<CaptureHandover> answers;
    bool yields = false;

    QStringList titles() const
    {
        QStringList out;
        for (const BrowserCapture& c : captures)
            out.append(c.title);
        return out;
    }
};

// Both parameters are taken by value so that they live in the coroutine's frame across the sleep.
// The capture is recorded and its answer taken before any suspension: captures counts hand-overs
// begun, not finished, and overlapping ones get their answers in the order they began.
QCoro::Task<CaptureHandover> recordedAnswer(std::shared_ptr<Recorder> recorder, BrowserCapture capture)
{
    recorder->captures.append(std::move(capture));
    CaptureHandover answer =
        recorder->answers.isEmpty() ? CaptureHandover::accepted(u"Case A"_s) : recorder->answers.takeFirst();
    // Suspending here lets the event loop deliver folder events while the inbox is still in the
    // middle of a hand-over.
    if (recorder->yields)
        co_await QCoro::sleepFor(1ms);
    co_return answer;
}

QByteArray captureJson(const char* title)
{
    return QJsonDocument(QJsonObject{{u"title"_s, QString::fromUtf8(title)}, {u"url"_s, u"https://example.test/"_s}})
        .toJson(QJsonDocument::Compact);
}

// Tests keep the inbox in a local variable, so it is destroyed before the clock, the recorder and
// the home it works with. The home is declared first: the environment points at the temporary
// folders before the other members are built, and is put back after they are gone.
class SafariCaptureInboxTest : public ::testing::Test {
protected:
    CaptureTestHome home;
    ManualClock clock;
    LogCapture log{kCategory};
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    // The watch the inbox opened, so a test can wait for its signal.
    QFileSystemWatcher* watch = nullptr;
    // Read this before causing a folder event, then wait for it to grow; that shows the event has
    // been delivered.
    int watchSignals = 0;

    // With watchable false the opener returns null, the same result as a folder that addPath()
    // turns down, so a test can reach that path without depending on the platform.
    std::unique_ptr<SafariCaptureInbox> makeInbox(bool watchable = true)
    {
        // This lambda is not a coroutine itself. It passes a copy of the shared pointer to
        // recordedAnswer(), whose frame keeps it; captures of a coroutine lambda would live in the
        // lambda object and could be gone after a suspension.
        auto handle = [recorder = recorder](BrowserCapture capture) { return recordedAnswer(recorder, std::move(capture)); };
        auto open = [this, watchable](const QString& folder) -> std::unique_ptr<QFileSystemWatcher> {
            if (!watchable)
                return nullptr;
            auto watcher = std::make_unique<QFileSystemWatcher>();
            if (!watcher->addPath(folder))
                return nullptr;
            // A plain pointer, taken before ownership goes to the caller. It may be used only
            // while the inbox keeps the watcher, and it stays null if no watcher was opened.
            watch = watcher.get();
            // Connected after the inbox's own connection, so it counts signals already handled.
            QObject::connect(watch, &QFileSystemWatcher::directoryChanged, watch, [this] { ++watchSignals; });
            return watcher;
        };
        return std::make_unique<SafariCaptureInbox>(CaptureContainer::kAppGroupIdentifier.toString(), handle, clock,
                                                    nullptr, open);
    }

    // Moves the clock in the steps a real sweep would see, letting each wake-up run.
    void advance(std::chrono::seconds by)
    {
        // The time moves in one jump. Events are then processed three times, because work that a
        // wake-up posts to the loop may need a further pass.
        clock.advance(by);
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    static void drain(SafariCaptureInbox& inbox) { runWithin(inbox.drain()); }
};

TEST_F(SafariCaptureInboxTest, aDrainHandsOverWaitingCapturesInNameOrderAndActsOnEachAnswer)
{
    // Written out of order on purpose, so that the order A, B, C below comes from the inbox and
    // not from the order of creation.
    home.writeIncoming(u"B.json"_s, captureJson("B"));
    home.writeIncoming(u"A.json"_s, captureJson("A"));
    home.writeIncoming(u"C.json"_s, captureJson("C"));
    // Being written, of another kind, claimed, or not a capture name: none is taken.
    const QStringList others{u".D.json"_s, u"E.JSON"_s, u"F.json.claimed"_s, u"G.txt"_s};
    // E.JSON shows that the ending is matched by case. The list is already in code unit order, as
    // incomingNames() returns it, so the two can be compared directly below.
    for (const QString& name : others)
        home.writeIncoming(name, captureJson("other"));
    // Two answers for three captures: A is accepted for "Case one", B is refused, and C gets the
    // recorder's default, "Case A". A refused capture leaves the folder just as an accepted one
    // does.
    recorder->answers = {CaptureHandover::accepted(u"Case one"_s), CaptureHandover::refused(u"No case is open"_s)};
    auto inbox = makeInbox();

    const QList<SafariCaptureInbox::PendingCapture> pending = inbox->pending();
    // ASSERT, because the at() calls below need three entries.
    ASSERT_EQ(pending.size(), 3);
    EXPECT_EQ(pending.at(0).id, u"A.json"_s);
    EXPECT_EQ(pending.at(2).capture.title, u"C"_s);
    drain(*inbox);

    EXPECT_EQ(recorder->titles(), (QStringList{u"A"_s, u"B"_s, u"C"_s}));
    EXPECT_EQ(home.incomingNames(), others);
    EXPECT_EQ(log.lines, (QStringList{u"info safari capture A.json accepted: Case one"_s,
                                      u"critical safari capture B.json refused: No case is open"_s,
                                      u"info safari capture C.json accepted: Case A"_s}));
}

TEST_F(SafariCaptureInboxTest, badDropFilesAreDeletedWithoutReachingTheHandOver)
{
    // A capture outside the folder that a link in it points to.
    const QString outside = home.root() + u"/elsewhere.json"_s;
    {
        QFile target(outside);
        ASSERT_TRUE(target.open(QIODevice::WriteOnly));
        target.write(captureJson("linked"));
    }
    struct Case {
        QString name;
        std::function<void(const QString& path)> make;
        bool logged;
    };
    // Makes a writer for fixed content. Cases receive a full path, while writeIncoming() wants a
    // bare name, so the file name is cut out again. The content is captured by value because the
    // writer runs after the argument is gone.
    const auto bytes = [this](const QByteArray& content) {
        return [this, content](const QString& path) { home.writeIncoming(QFileInfo(path).fileName(), content); };
    };
    // The number prefixes fix the name order, and with it the order of the expected log lines. In
    // 06b the second key is spelled with an escape for "r", so it differs as bytes but equals
    // "url" once decoded. The link and the FIFO are not regular files and are removed without a
    // log line. Opening a FIFO for reading can block until a writer appears, so a plain open would
    // hang the drain.
    const QList<Case> cases{
        {u"01-not-json.json"_s, bytes("title: a page"), true},
        {u"02-array.json"_s, bytes(R"([{"title":"a page"}])"), true},
        {u"03-empty-object.json"_s, bytes("{}"), true},
        {u"04-numeric-title.json"_s, bytes(R"({"title":5,"url":"https://example.test/"})"), true},
        {u"05-blank-title.json"_s, bytes("{\"title\":\" \\n\\t \"}"), true},
        {u"06-no-bytes.json"_s, bytes(""), true},
        // Text the capture server refuses: more than one reading, or nested past the parser.
        {u"06a-duplicate-key.json"_s, bytes(R"({"title":"a page","title":"another page"})"), true},
        {u"06b-escaped-duplicate.json"_s, bytes(R"({"url":"https://a.test/","u\u0072l":"https://b.test/"})"), true},
        {u"06c-lone-surrogate.json"_s, bytes(R"({"title":"a page \ud800"})"), true},
        {u"06d-deep.json"_s, bytes(R"({"title":"a page","x":)" + QByteArray(5000, '[') + QByteArray(5000, ']') + "}"), true},
        {u"07-link.json"_s, [&outside](const QString& path) { ASSERT_TRUE(QFile::link(outside, path)); }, false},
        {u"08-fifo.json"_s, [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); }, false},
    };
    ASSERT_TRUE(CaptureContainer::incomingFolder());
    QStringList expected;
    for (const Case& c : cases) {
        c.make(home.inIncoming(c.name));
        if (c.logged)
            expected.append(u"critical safari capture discarded: unreadable payload in "_s + c.name);
    }
    auto inbox = makeInbox();
    QStringList names;
    for (const Case& c : cases)
        names.append(c.name);

    // Looking is separate from deleting: pending() leaves out the unreadable files but keeps them
    // on disk, and only the drain removes them.
    EXPECT_EQ(inbox->pending(), QList<SafariCaptureInbox::PendingCapture>{});
    EXPECT_EQ(home.incomingNames(), names);
    drain(*inbox);

    EXPECT_EQ(recorder->captures.size(), 0);
    EXPECT_EQ(home.incomingNames(), QStringList{});
    // Deleting the link must not touch the file it points to.
    EXPECT_EQ(CaptureTestHome::readAll(outside), captureJson("linked"));
    EXPECT_EQ(log.lines, expected);
}

// Checks both sides of the limit. A file of exactly kMaxPayloadBytes is handed over; one byte more
// makes it unreadable, so it is not listed as pending and the drain deletes it with a log line.
TEST_F(SafariCaptureInboxTest, aDropFileIsReadUpToTheLargestBrowserMessageAndNoFurther)
{
    // A real capture padded with JSON white space: only its size decides.
    const auto padded = [](qint64 size) {
        // The size asked for must be at least that of the bare capture, or the padding length
        // would be negative.
        QByteArray json = captureJson("big");
        json.append(QByteArray(size - json.size(), ' '));
        return json;
    };
    auto inbox = makeInbox();
    home.writeIncoming(u"A.json"_s, padded(SafariCaptureInbox::kMaxPayloadBytes));
    drain(*inbox);
    EXPECT_EQ(recorder->titles(), QStringList{u"big"_s});

    home.writeIncoming(u"B.json"_s, padded(SafariCaptureInbox::kMaxPayloadBytes + 1));
    EXPECT_EQ(inbox->pending(), QList<SafariCaptureInbox::PendingCapture>{});
    drain(*inbox);
    EXPECT_EQ(recorder->titles(), QStringList{u"big"_s});
    EXPECT_EQ(home.incomingNames(), QStringList{});
    EXPECT_EQ(log.lines, (QStringList{u"info safari capture A.json accepted: Case A"_s,
                                      u"critical safari capture discarded: unreadable payload in B.json"_s}));
}

// Names ending in ".claimed" are invisible to pending() and to a plain drain; only start() puts
// them back. A.json.claimed becomes A.json and is handed over in the same start, while the hidden
// .T.json is left for its writer.
TEST_F(SafariCaptureInboxTest, claimsLeftByAStopArePutBackAtTheNextStart)
{
    home.writeIncoming(u"A.json.claimed"_s, captureJson("A"));
    home.writeIncoming(u"B.json.claimed.claimed"_s, captureJson("B"));
    home.writeIncoming(u".T.json"_s, captureJson("being written"));
    auto inbox = makeInbox();

    EXPECT_EQ(inbox->pending(), QList<SafariCaptureInbox::PendingCapture>{});
    drain(*inbox);
    EXPECT_EQ(recorder->captures.size(), 0);
    // The recorder does not yield here, so the first drain has finished by the time start()
    // returns and the checks need no event loop.
    inbox->start();

    EXPECT_TRUE(inbox->isWatching());
    EXPECT_TRUE(inbox->isSweeping());
    EXPECT_EQ(recorder->titles(), QStringList{u"A"_s});
    // One suffix comes off per start: the doubly claimed name stays claimed.
    EXPECT_EQ(home.incomingNames(), (QStringList{u".T.json"_s, u"B.json.claimed"_s}));
    // Sorted so that the test does not depend on the order in which the two claims are found in
    // the folder.
    QStringList lines = log.lines;
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (QStringList{u"info safari capture A.json accepted: Case A"_s,
                                  u"info safari capture reclaimed after interruption: A.json.claimed"_s,
                                  u"info safari capture reclaimed after interruption: B.json.claimed.claimed"_s}));

    inbox->stop();
    EXPECT_FALSE(inbox->isWatching());
    EXPECT_FALSE(inbox->isSweeping());
    EXPECT_EQ(home.incomingNames(), (QStringList{u".T.json"_s, u"B.json.claimed"_s}));
}

// A deferral ends the drain: B is not offered although it is ready, so a later capture cannot
// overtake an earlier one. The deferred file is back under its own name at once.
TEST_F(SafariCaptureInboxTest, aDeferredCaptureWaitsOutTheHoldAndTheOneBehindItWaitsToo)
{
    home.writeIncoming(u"A.json"_s, captureJson("A"));
    home.writeIncoming(u"B.json"_s, captureJson("B"));
    recorder->answers = {CaptureHandover::deferred(u"Quillmar is starting"_s)};
    auto inbox = makeInbox();
    inbox->start();

    EXPECT_EQ(recorder->titles(), QStringList{u"A"_s});
    EXPECT_EQ(home.incomingNames(), (QStringList{u"A.json"_s, u"B.json"_s}));

    // A capture arriving during the hold: the drain its folder event starts touches nothing,
    // and neither do the sweeps at 20 and 40 seconds, a drain asked for, or a restart.
    const int seen = watchSignals;
    home.writeIncoming(u"C.json"_s, captureJson("C"));
    ASSERT_TRUE(waitUntil([&] { return watchSignals > seen; }, 60000));
    advance(20s);
    advance(20s);
    drain(*inbox);
    // The hold has to outlive a stop and start; otherwise a restart would offer A again too early.
    inbox->stop();
    inbox->start();
    EXPECT_EQ(recorder->titles(), QStringList{u"A"_s});
    EXPECT_EQ(home.incomingNames().size(), 3);

    // The restart's sweep comes 20 seconds after it: past the hold.
    advance(20s);
    // A appears twice: once deferred at the first start, once accepted 60 seconds later with the
    // default answer, since the only set answer is used up. B and C follow in the same drain.
    EXPECT_EQ(recorder->titles(), (QStringList{u"A"_s, u"A"_s, u"B"_s, u"C"_s}));
    EXPECT_EQ(home.incomingNames(), QStringList{});
    // One waiting line only: the drains and sweeps that ran into the hold logged nothing.
    EXPECT_EQ(log.lines, (QStringList{u"info safari capture A.json waiting: Quillmar is starting"_s,
                                      u"info safari capture A.json accepted: Case A"_s,
                                      u"info safari capture B.json accepted: Case A"_s,
                                      u"info safari capture C.json accepted: Case A"_s}));
}

TEST_F(SafariCaptureInboxTest, releasingTheHoldHandsTheCaptureOverAtOnce)
{
    home.writeIncoming(u"A.json"_s, captureJson("A"));
    recorder->answers = {CaptureHandover::deferred(u"busy"_s)};
    auto inbox = makeInbox();
    drain(*inbox);
    // The clock has not moved since the deferral, so this drain falls inside the hold and does not
    // reach the recorder.
    drain(*inbox);
    EXPECT_EQ(recorder->titles(), QStringList{u"A"_s});

    // Lifts the hold and drains in one call; no time passes and no further drain is asked for.
    runWithin(inbox->releaseHold());

    EXPECT_EQ(recorder->titles(), (QStringList{u"A"_s, u"A"_s}));
    EXPECT_EQ(log.lines, (QStringList{u"info safari capture A.json waiting: busy"_s,
                                      u"info safari capture A.json accepted: Case A"_s}));
}

TEST_F(SafariCaptureInboxTest, aHandOverThatFailsLeavesTheCaptureWaiting)
{
    home.writeIncoming(u"A.json"_s, captureJson("A"));
    // Without co_await or co_return in its body this is an ordinary function, so the exception
    // leaves the call itself, before there is a task to await. The inbox must treat it as a
    // deferral, with the exception's text as the reason and the file back under its own name.
    auto throwing = [](BrowserCapture) -> QCoro::Task<CaptureHandover> { throw std::runtime_error("the store is closed"); };
    SafariCaptureInbox inbox(CaptureContainer::kAppGroupIdentifier.toString(), throwing, clock);
    drain(inbox);
    EXPECT_EQ(home.incomingNames(), QStringList{u"A.json"_s});
    EXPECT_EQ(log.lines, QStringList{u"info safari capture A.json waiting: the store is closed"_s});
}

TEST_F(SafariCaptureInboxTest, discardDeletesOnlyAWaitingCaptureByItsOwnName)
{
    home.writeIncoming(u"A.json"_s, captureJson("A"));
    home.writeIncoming(u".A.json"_s, captureJson("A being written"));
    // A real file at the place "../beside.json" leads to, so a name joined to the folder unchecked
    // would delete something the test can see.
    const QString beside = home.container() + u"/Captures/beside.json"_s;
    {
        QFile file(beside);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    auto inbox = makeInbox();
    // "sub/A.json" ends in the name of a waiting capture: cutting it down to its last part would
    // delete A.json. The hidden .A.json exists too, but is still being written.
    for (const QString& refused : {u""_s, u"/"_s, u".."_s, u"../beside.json"_s, u"sub/A.json"_s, u".A.json"_s})
        inbox->discard(refused);
    EXPECT_EQ(home.incomingNames(), (QStringList{u".A.json"_s, u"A.json"_s}));
    EXPECT_TRUE(QFile::exists(beside));

    inbox->discard(u"A.json"_s);
    EXPECT_EQ(home.incomingNames(), QStringList{u".A.json"_s});
    EXPECT_EQ(log.lines, QStringList{});
}

TEST_F(SafariCaptureInboxTest, withoutAContainerNothingIsWatchedOrSwept)
{
    // Has to come before start(), which is where the inbox looks for its container.
    home.removeContainer();
    auto inbox = makeInbox();
    inbox->start();
    EXPECT_FALSE(inbox->isWatching());
    EXPECT_FALSE(inbox->isSweeping());
    EXPECT_EQ(inbox->pending(), QList<SafariCaptureInbox::PendingCapture>{});
    advance(20s);

    const QString unavailable = u"critical safari inbox unavailable: no app group container"_s;
    EXPECT_EQ(log.lines, (QStringList{unavailable, unavailable}));
    // The opener sets this pointer only after a watcher has taken a folder, so null means that
    // none was opened.
    EXPECT_EQ(watch, nullptr);
}

TEST_F(SafariCaptureInboxTest, aCaptureRenamedIntoTheFolderIsHandedOverOnItsFolderEvent)
{
    auto inbox = makeInbox();
    inbox->start();
    // Only a title is given: a capture without a url is still handed over.
    ASSERT_TRUE(CaptureContainer::writeDropFile(QJsonObject{{u"title"_s, u"watched"_s}}));
    // No clock moves: only the watch can have started this drain.
    EXPECT_TRUE(waitUntil([&] { return recorder->captures.size() == 1; }, 60000));
    EXPECT_EQ(recorder->titles(), QStringList{u"watched"_s});
}

TEST_F(SafariCaptureInboxTest, aFolderThatCannotBeWatchedIsStillSwept)
{
    auto inbox = makeInbox(false);
    inbox->start();
    EXPECT_FALSE(inbox->isWatching());
    EXPECT_TRUE(inbox->isSweeping());
    ASSERT_TRUE(CaptureContainer::writeDropFile(QJsonObject{{u"title"_s, u"swept"_s}}));
    // One second short of the sweep, then exactly on it: at 19 seconds nothing is taken, at 20 the
    // file is.
    advance(19s);
    EXPECT_EQ(recorder->captures.size(), 0);

    advance(1s);
    EXPECT_EQ(recorder->titles(), QStringList{u"swept"_s});
    // The first line tells of the failed watch. The second belongs to the capture, whose file name
    // the test does not choose, so only the count covers it.
    ASSERT_EQ(log.lines.size(), 2);
    EXPECT_EQ(log.lines.at(0), u"critical safari inbox watch failed to open "_s + home.incoming());
}

TEST_F(SafariCaptureInboxTest, anotherProcessWritingWhileTheInboxDrainsLosesAndRepeatsNothing)
{
    constexpr int kCount = 200;
    // Each answer takes a turn of the event loop, so drains started by folder events overlap.
    recorder->yields = true;
    auto inbox = makeInbox();
    inbox->start();
    QProcess writer;
    writer.start(QStringLiteral(QUILLMAR_CAPTURE_DROP_WRITER), {QString::number(kCount)});
    ASSERT_TRUE(writer.waitForStarted(60000));
    // Waiting through the event loop, not with waitForFinished(), lets folder events start drains
    // while the writer is still at work.
    ASSERT_TRUE(waitUntil([&] { return writer.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
    // A sweep for anything the folder events left.
    advance(20s);
    // At least, not exactly: a repeated hand-over could step past an exact count and leave the
    // wait to time out. The exact count is checked after one more turn of the loop.
    ASSERT_TRUE(waitUntil([&] { return recorder->captures.size() >= kCount; }, 60000))
        << recorder->captures.size();
    QCoreApplication::processEvents();

    EXPECT_EQ(recorder->captures.size(), kCount);
    QSet<QString> titles;
    for (const BrowserCapture& capture : recorder->captures) {
        titles.insert(capture.title);
        // Rebuilds the page expected for each title. "capture 17" gives "17;" repeated; 6667
        // repeats make 20001 characters, cut to 20000. A file read before it was complete, or
        // mixed with another, would not match.
        const QString n = capture.title.mid(u"capture "_s.size());
        QString page;
        while (page.size() < 20000)
            page += n + u';';
        EXPECT_EQ(capture.html, page.left(20000)) << capture.title.toStdString();
    }
    // Together with the count above this rules out a loss hidden by a repeat: 199 different
    // captures and one duplicate would also make 200.
    EXPECT_EQ(titles.size(), kCount);
    // Captures are recorded when their hand-over begins, so the last files may still be on disk at
    // this point.
    EXPECT_TRUE(waitUntil([&] { return home.incomingNames().isEmpty(); }, 60000)) << home.incomingNames().join(u' ').toStdString();
    EXPECT_EQ(log.lines.filter(u" accepted: Case A"_s).size(), kCount);
    EXPECT_EQ(log.lines.size(), kCount);
}

} // namespace
