// The terminal surface: output filtered to its worker and session, the replay before live
// output, sizes, links, copying, typing and focus. Real terminal views (libvterm), offscreen.

#include "QuillmarCompanion/Views/Terminal/TerminalSurface.h"

#include "PtyTerminalDriver.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

namespace quillmar::terminalviews::tests {
namespace {

using ui::VTermView;

// Two distinct ids let a test make chunks that match the surface's worker or miss it.
const WorkerID kWorker = WorkerID(QUuid::fromString(QStringLiteral("{11111111-1111-1111-1111-111111111111}")));
const WorkerID kOtherWorker = WorkerID(QUuid::fromString(QStringLiteral("{22222222-2222-2222-2222-222222222222}")));

// With the defaults a chunk matches the fixture's surface, so a test names a worker or session
// only to make a mismatch. The sequence number has no default, because the replay tests depend on
// it.
TerminalChunk chunk(QByteArray data, quint64 seq, WorkerID worker = kWorker, QString session = QStringLiteral("main"))
{
    return TerminalChunk{worker, std::move(session), std::move(data), seq};
}

// A surface over a test output subject, recording what it calls.
struct Fixture {
    // Members are destroyed in reverse order: the window, with the view in it, goes before the
    // source, the byte buffer and the size list that the surface's callbacks reach through this
    // fixture.
    OutputSource source;
    QByteArray typed;
    QList<QPair<int, int>> resizes;
    QList<TerminalChunk> history;
    // Read when the replay coroutine starts, so it has to be set before make().
    bool holdReplay = false;
    QWidget window;
    VTermView* view = nullptr;

    TerminalSurface surface()
    {
        TerminalSurface s;
        s.workerID = kWorker;
        s.sessionID = QStringLiteral("main");
        s.output = TerminalSurface::outputOf(&source);
        s.onInput = [this](const QByteArray& bytes) { typed += bytes; };
        s.onResize = [this](int columns, int rows) { resizes.append({columns, rows}); };
        // The lambda is not a coroutine itself. It passes the fixture as an argument, which the
        // coroutine's frame keeps; a coroutine lambda would look up its captures in a closure that
        // may be gone when it resumes.
        s.replay = [this]() -> QCoro::Task<QList<TerminalChunk>> { return replayHistory(this); };
        return s;
    }

    static QCoro::Task<QList<TerminalChunk>> replayHistory(Fixture* self)
    {
        // While held, the coroutine waits for the source's released signal and reads the history
        // only after it.
        if (self->holdReplay)
            co_await qCoro(&self->source, &OutputSource::released);
        // A copy: co_return of a non-const lvalue moves from it.
        co_return std::as_const(self->history);
    }

    // Call it once per fixture: it gives the window its only layout. With no margins the view
    // fills the window, so a window resized to sizeForGrid() gives the view exactly that grid.
    VTermView* make()
    {
        view = surface().makeView(&window);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        return view;
    }

    [[nodiscard]] TerminalSurface::Coordinator* coordinator() const
    {
        return view->findChild<TerminalSurface::Coordinator*>();
    }

    // Blank rows are left out, so an index in the result is not a row number on the screen.
    [[nodiscard]] QStringList screen() const
    {
        QStringList rows;
        for (int row = 0; row < view->rows(); ++row)
            if (!view->rowText(row).isEmpty())
                rows.append(view->rowText(row));
        return rows;
    }
};

TEST(TerminalSurface, ShowsOnlyItsOwnSessionAfterTheReplay)
{
    Fixture f;
    f.history = {chunk("one\r\n", 1), chunk("two\r\n", 2, kOtherWorker, QStringLiteral("x")), chunk("", 3),
                 chunk("never\r\n", 4)};
    f.make();
    QCoreApplication::processEvents();
    // The replay feeds whatever its chunks say, and stops at the empty one.
    EXPECT_EQ(f.screen(), (QStringList{QStringLiteral("one"), QStringLiteral("two")}));

    // Only the first of these four may appear: the others differ by session, by worker, or carry
    // no data. Their numbers run on from the history's 4, so none repeats a replayed chunk.
    Q_EMIT f.source.terminalOutput(chunk("mine\r\n", 5));
    Q_EMIT f.source.terminalOutput(chunk("other session\r\n", 6, kWorker, QStringLiteral("tab2")));
    Q_EMIT f.source.terminalOutput(chunk("other worker\r\n", 7, kOtherWorker));
    Q_EMIT f.source.terminalOutput(chunk("", 8));
    // Handed over on a later turn.
    EXPECT_EQ(f.screen().size(), 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.screen(), (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("mine")}));
}

TEST(TerminalSurface, OutputDuringAPendingReplayAppearsOnceAfterTheHistory)
{
    Fixture f;
    f.holdReplay = true;
    f.history = {chunk("one\r\n", 1), chunk("two\r\n", 2)};
    f.make();
    // If the replay were over by now, the chunks below would be plain live output and the test
    // would prove nothing about a pending one.
    ASSERT_TRUE(f.coordinator()->isSeeding());
    // The terminal's newest chunk is both in the history and live; the next one only live.
    Q_EMIT f.source.terminalOutput(chunk("two\r\n", 2));
    Q_EMIT f.source.terminalOutput(chunk("three\r\n", 3));
    // A full turn of the event loop with the replay still held must show nothing, since live
    // output may not overtake the history.
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.screen().isEmpty());

    // The history brings chunks 1 and 2, and 2 and 3 came live meanwhile. Chunk 2 must show once,
    // which leaves three rows and not four.
    Q_EMIT f.source.released();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.screen(), (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}));

    Q_EMIT f.source.terminalOutput(chunk("four\r\n", 4));
    QCoreApplication::processEvents();
    EXPECT_EQ(f.screen().last(), QStringLiteral("four"));
}

TEST(TerminalSurface, AGoneViewIsNeverFed)
{
    Fixture f;
    f.holdReplay = true;
    f.history = {chunk("late\r\n", 1)};
    f.make();
    // Shows that there was a subscription to lose; without it the last check on subscribers could
    // pass for nothing.
    EXPECT_TRUE(f.source.hasSubscribers());
    Q_EMIT f.source.terminalOutput(chunk("queued\r\n", 2));
    // A direct delete also takes the view out of the window's children, so the window does not
    // delete it again. The fixture's pointer has to be cleared by hand.
    delete f.view;
    f.view = nullptr;
    // The queued chunk and the replay both arrive after the view went.
    Q_EMIT f.source.released();
    Q_EMIT f.source.terminalOutput(chunk("after\r\n", 3));
    QCoreApplication::processEvents();
    // The subscription went with the view.
    EXPECT_FALSE(f.source.hasSubscribers());
    EXPECT_TRUE(f.window.findChildren<VTermView*>().isEmpty());
}

TEST(TerminalSurface, SizesAreReportedOnceEachAndNeverEmpty)
{
    Fixture f;
    f.make();
    TerminalSurface::Coordinator* coordinator = f.coordinator();
    ASSERT_NE(coordinator, nullptr);
    // Minus one stands for no size reported yet and can equal no real size, so the first one
    // always counts as new.
    EXPECT_EQ(coordinator->lastCols(), -1);
    f.resizes.clear();

    // Five calls give one report: the second repeats 80 by 24, and the other three have a zero or
    // negative side. Those three must not replace the remembered size either.
    coordinator->sizeChanged(*f.view, 80, 24);
    coordinator->sizeChanged(*f.view, 80, 24);
    coordinator->sizeChanged(*f.view, 0, 24);
    coordinator->sizeChanged(*f.view, 80, 0);
    coordinator->sizeChanged(*f.view, -3, -1);
    EXPECT_EQ(f.resizes, (QList<QPair<int, int>>{{80, 24}}));
    EXPECT_EQ(coordinator->lastCols(), 80);
    EXPECT_EQ(coordinator->lastRows(), 24);

    // Through the view itself: the window laid out at a size of whole cells.
    f.window.resize(f.view->sizeForGrid(50, 12));
    f.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.window));
    // Only the last report is checked, as showing the window may pass through other sizes first.
    EXPECT_EQ(f.resizes.last(), qMakePair(50, 12));
    const qsizetype reported = f.resizes.size();
    f.window.resize(0, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.resizes.size(), reported);

    // A new surface for the same session reports its first size again.
    Fixture again;
    again.make();
    // The first surface already reported 80 by 24. The remembered size belongs to one coordinator,
    // so this one must report it too.
    again.coordinator()->sizeChanged(*again.view, 80, 24);
    EXPECT_EQ(again.resizes.last(), qMakePair(80, 24));
}

TEST(TerminalSurface, OnlyWebLinksAndTheFoldersOfLocalFilesOpen)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A .desktop file can launch a program when opened, so a link to it is expected to open its
    // folder instead. The file has to exist: the case of a missing one opens nothing.
    const QString file = folder.filePath(QStringLiteral("run me.desktop"));
    QFile(file).open(QIODevice::WriteOnly);
    const QString folderUrl = QUrl::fromLocalFile(folder.path()).toString();

    UrlRecorder recorder;
    // The refused schemes get the recorder as well, so opening one by mistake is recorded here and
    // does not go out to the desktop.
    for (const char* scheme : {"http", "https", "file", "mailto", "javascript", "ftp"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &recorder, "open");

    struct Case {
        QString link;
        // Empty when the link must open nothing.
        QString opened;
    };
    // The results are compared as text, so the upper-case scheme must come back in lower case. A
    // file link may name localhost as its host but no other machine, even if the same path exists
    // here. The last link is no valid URL, as its bracket is never closed.
    const QList<Case> cases{
        {QStringLiteral("HTTPS://example.org/a?b=1"), QStringLiteral("https://example.org/a?b=1")},
        {QStringLiteral("http://127.0.0.1:8080/x"), QStringLiteral("http://127.0.0.1:8080/x")},
        {QUrl::fromLocalFile(file).toString(), folderUrl},
        {QStringLiteral("FILE://localhost") + QUrl::fromLocalFile(file).path(), folderUrl},
        {QUrl::fromLocalFile(folder.filePath(QStringLiteral("missing"))).toString(), QString()},
        {QStringLiteral("file://elsewhere/etc/hostname"), QString()},
        {QStringLiteral("mailto:someone@example.org"), QString()},
        {QStringLiteral("javascript:alert(1)"), QString()},
        {QStringLiteral("ftp://example.org/f"), QString()},
        {QStringLiteral("example.org/no-scheme"), QString()},
        {QStringLiteral("http://[::1"), QString()},
    };
    Fixture f;
    f.make();
    for (const Case& c : cases) {
        recorder.opened.clear();
        f.coordinator()->requestOpenLink(*f.view, c.link);
        if (c.opened.isEmpty()) {
            EXPECT_TRUE(recorder.opened.isEmpty()) << c.link.toStdString();
        } else {
            ASSERT_EQ(recorder.opened.size(), 1) << c.link.toStdString();
            EXPECT_EQ(recorder.opened.first().toString(), c.opened) << c.link.toStdString();
        }
    }

    // Ctrl+click on a link in the output reaches the same path.
    recorder.opened.clear();
    f.window.resize(f.view->sizeForGrid(60, 4));
    f.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.window));
    Q_EMIT f.source.terminalOutput(chunk("see https://example.org/z now", 1));
    QCoreApplication::processEvents();
    const QSizeF cell = f.view->cellSize();
    // The text before the link takes columns 0 to 3 and the link columns 4 to 24. 8.5 cell widths
    // is the middle of column 8, well inside it, and half a cell height is the middle of the first
    // row.
    QTest::mouseClick(f.view, Qt::LeftButton, Qt::ControlModifier,
                      QPoint(static_cast<int>(cell.width() * 8.5), static_cast<int>(cell.height() / 2)));
    EXPECT_EQ(recorder.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/z"))});

    // Handlers are registered for the whole process and would outlast the recorder, which is local
    // to this test.
    for (const char* scheme : {"http", "https", "file", "mailto", "javascript", "ftp"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

TEST(TerminalSurface, CopiesValidTextAndTypesKeys)
{
    Fixture f;
    f.make();
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->setText(QStringLiteral("before"));
    f.coordinator()->clipboardCopy(*f.view, QByteArray("caf\xc3\xa9"));
    EXPECT_EQ(clipboard->text(), QStringLiteral("caf\u00e9"));
    // Bytes that never occur in UTF-8, a lead byte without its continuation, and an encoded
    // surrogate. One bad sequence refuses the whole copy: not even the valid "ok" reaches the
    // clipboard, which keeps its earlier text.
    for (const QByteArray& bad : {QByteArray("\xff\xfe"), QByteArray("ok\xc3"), QByteArray("\xed\xa0\x80")}) {
        f.coordinator()->clipboardCopy(*f.view, bad);
        EXPECT_EQ(clipboard->text(), QStringLiteral("caf\u00e9")) << bad.toHex().toStdString();
    }

    QTest::keyClicks(f.view, QStringLiteral("ls"));
    QTest::keyClick(f.view, Qt::Key_Return);
    // Ctrl+C is typed as byte 3, the terminal's interrupt, and does not copy. Return sends a
    // carriage return, not a line feed.
    QTest::keyClick(f.view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(f.typed, QByteArray("ls\r\x03"));
}

TEST(TerminalSurface, TheViewTakesTheFocusOnceItIsPlaced)
{
    QLineEdit* other = nullptr;
    Fixture f;
    other = new QLineEdit(&f.window);
    f.make();
    // Possible only after make(), which gives the window its layout.
    f.window.layout()->addWidget(other);
    f.window.show();
    // A widget has the focus only while its window is active, so the checks below would fail in an
    // inactive one.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.window));
    other->setFocus();
    QCoreApplication::processEvents();
    // The request ran on the first turn, before the window was up; a new surface asks again.
    auto* second = f.surface().makeView(&f.window);
    f.window.layout()->addWidget(second);
    second->show();
    // The focus is asked for on a later turn of the event loop, so the view must not have it yet.
    EXPECT_FALSE(second->hasFocus());
    QCoreApplication::processEvents();
    EXPECT_TRUE(second->hasFocus());

    // A view in no window by then is left alone.
    VTermView* loose = f.surface().makeView();
    QCoreApplication::processEvents();
    EXPECT_FALSE(loose->hasFocus());
    // Made without a parent, the view belongs to the caller.
    delete loose;
}

TEST(TerminalSurface, DrivesARealShell)
{
    // The worker and session must equal the surface's, or its filter would drop all the shell's
    // live output.
    PtyTerminalDriver driver(kWorker, QStringLiteral("main"));
    QTemporaryDir home;
    // The fixed prompt is what the wait below looks for, and the temporary home keeps the user's
    // own shell files out.
    ASSERT_TRUE(driver.process().start(QStringLiteral("/bin/sh"), {},
                                       QStringList{QStringLiteral("PS1=$ "), QStringLiteral("HOME=") + home.path(),
                                                   QStringLiteral("PATH=/usr/bin:/bin")}));
    TerminalSurface surface;
    surface.workerID = kWorker;
    surface.sessionID = QStringLiteral("main");
    surface.output = TerminalSurface::outputOf(&driver);
    surface.onInput = [&driver](const QByteArray& bytes) { driver.writeInput(bytes); };
    surface.onResize = [&driver](int columns, int rows) { driver.resize(columns, rows); };
    surface.replay = [&driver] { return driver.replay(); };
    // Declared after the driver, so the view is gone before the driver its callbacks refer to.
    std::unique_ptr<VTermView> view(surface.makeView());
    view->resize(view->sizeForGrid(40, 10));
    view->show();

    // Compares whole rows, so the echoed command line, which also contains "red", is no match. Row
    // 0 is a valid result; only -1 means not found.
    const auto shows = [&view](const QString& text) {
        for (int row = 0; row < view->rows(); ++row)
            if (view->rowText(row) == text)
                return row;
        return -1;
    };
    // Typed only once the shell prompts: by then the view's size has reached the terminal,
    // which a loaded machine may not have done when the keys would otherwise arrive.
    QDeadlineTimer deadline(60000);
    // This wait and the next share one deadline of 60 seconds. When it runs out, the checks after
    // them fail and the test does not hang.
    while (view->rowText(0).trimmed() != u"$" && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(view->rowText(0).trimmed(), QStringLiteral("$"));
    // The doubled backslashes leave \033 for the shell's printf to turn into an escape character.
    // stty prints rows before columns, so a grid of 40 by 10 reads "10 40".
    QTest::keyClicks(view.get(), QStringLiteral("stty size; printf '\\033[31mred\\033[0m\\n'"));
    QTest::keyClick(view.get(), Qt::Key_Return);
    while ((shows(QStringLiteral("red")) < 0 || shows(QStringLiteral("10 40")) < 0) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const int redRow = shows(QStringLiteral("red"));
    ASSERT_GE(redRow, 0);
    EXPECT_GE(shows(QStringLiteral("10 40")), 0);
    // Escape code 31 selects foreground colour 31 - 30 = 1, the palette's second entry.
    EXPECT_EQ(view->cellAt(redRow, 0).foreground, TerminalSurface::kPalette[1]);
    driver.process().stop();
}

} // namespace
} // namespace quillmar::terminalviews::tests

// moc's code of the test terminal driver, compiled here with the headers it reads.
#include "moc_PtyTerminalDriver.cpp"
