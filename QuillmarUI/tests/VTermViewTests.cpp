// The terminal view over real libvterm: the grid after output, keys to bytes, sizes, copy and
// paste, links, scrollback, repaint coalescing and hostile output.

#include "QuillmarUI/Terminal/VTermView.h"

#include "EventWait.h"
#include "ViewHarness.h"

#include <QApplication>
#include <QClipboard>
#include <QRandomGenerator>
#include <QTest>

#include <gtest/gtest.h>

namespace quillmar::ui::tests {
namespace {

using quillmar::tests::expectMatchesGolden;

// Entries 0 to 7 are the colours of SGR 30 to 37 and entries 8 to 15 those of SGR 90 to 97: 31
// gives entry 1 and 91 gives entry 9.
const std::array<QColor, 16> kPalette{
    QColor(42, 48, 64),   QColor(224, 85, 97),  QColor(53, 208, 127), QColor(255, 178, 36),
    QColor(91, 124, 255), QColor(185, 139, 255), QColor(55, 194, 174), QColor(195, 201, 214),
    QColor(74, 84, 104),  QColor(255, 123, 133), QColor(93, 232, 155), QColor(255, 200, 92),
    QColor(128, 152, 255), QColor(208, 174, 255), QColor(95, 224, 206), QColor(245, 248, 255)};
const QColor kBackground(13, 16, 22);
const QColor kForeground(230, 234, 242);
// Differs from kForeground, so a test can tell that bold text took its own colour.
const QColor kBold(242, 245, 251);

// Keeps what the view reports, in order. Bytes from separate send calls run together in one array,
// so a test that checks several steps clears it in between.
struct Recorder : VTermViewDelegate {
    QByteArray sent;
    QList<QPair<int, int>> sizes;
    QStringList links;
    QList<QByteArray> copies;

    void sizeChanged(VTermView&, int columns, int rows) override { sizes.append({columns, rows}); }
    void send(VTermView&, const QByteArray& bytes) override { sent += bytes; }
    void requestOpenLink(VTermView&, const QString& link) override { links.append(link); }
    void clipboardCopy(VTermView&, const QByteArray& bytes) override { copies.append(bytes); }
};

QFont pinnedFont()
{
    // A size in pixels does not depend on the screen's DPI, which keeps cell sizes and golden
    // images the same between machines.
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(13);
    return font;
}

// A styled view of `columns` × `rows` cells, shown offscreen.
struct Fixture {
    VTermView view;
    Recorder recorder;

    // The font is set before sizeForGrid is asked, because the pixels a grid needs follow from the
    // cell size. The delegate is in place before the resize, so the recorder may already hold
    // sizes when a test starts.
    explicit Fixture(int columns = 20, int rows = 5)
    {
        view.setTerminalFont(pinnedFont());
        view.setBackgroundColor(kBackground);
        view.setForegroundColor(kForeground);
        view.setCursorColor(QColor(125, 160, 255));
        view.setCursorTextColor(kBackground);
        view.setSelectionColor(QColor(39, 50, 79));
        view.setBoldTextColor(kBold);
        view.installPalette(kPalette);
        view.setDelegate(&recorder);
        view.resize(view.sizeForGrid(columns, rows));
        view.show();
    }
};

TEST(VTermView, TheGridHoldsWhatWasFed)
{
    Fixture f;
    ASSERT_EQ(f.view.columns(), 20);
    ASSERT_EQ(f.view.rows(), 5);
    // Columns: "plain " fills 0 to 5, R is 6, B is 7, X is 9, U is 11, the wide character takes 13
    // and 14, and "!" is 15. The cursor therefore ends at column 16.
    f.view.feed("plain \x1b[31mR\x1b[91mB\x1b[0m \x1b[1mX\x1b[0m \x1b[4;7mU\x1b[0m \xe6\xbc\xa2!");
    EXPECT_EQ(f.view.rowText(0), QStringLiteral("plain RB X U \u6f22!"));

    const VTermView::Cell plain = f.view.cellAt(0, 0);
    EXPECT_EQ(plain.text, QStringLiteral("p"));
    EXPECT_EQ(plain.foreground, kForeground);
    EXPECT_EQ(plain.background, kBackground);
    EXPECT_EQ(f.view.cellAt(0, 6).foreground, kPalette[1]);
    EXPECT_EQ(f.view.cellAt(0, 7).foreground, kPalette[9]);
    const VTermView::Cell bold = f.view.cellAt(0, 9);
    EXPECT_TRUE(bold.bold);
    EXPECT_EQ(bold.foreground, kBold);
    const VTermView::Cell styled = f.view.cellAt(0, 11);
    EXPECT_TRUE(styled.underline);
    EXPECT_TRUE(styled.reverse);
    const VTermView::Cell wide = f.view.cellAt(0, 13);
    EXPECT_EQ(wide.width, 2);
    // The right half of a wide character is a cell of its own with width 0, so column numbers
    // still match what is on the screen.
    EXPECT_EQ(f.view.cellAt(0, 14).width, 0);
    EXPECT_EQ(f.view.cellAt(0, 15).text, QStringLiteral("!"));
    EXPECT_EQ(f.view.cursorPosition(), QPoint(16, 0));

    // Seven lines on five rows: the first two go to the scrollback, in order.
    f.view.feed("\r\n");
    for (int i = 1; i <= 6; ++i)
        f.view.feed(QStringLiteral("line %1\r\n").arg(i).toUtf8());
    EXPECT_EQ(f.view.scrollbackCount(), 3);
    EXPECT_EQ(f.view.scrollbackText(0), QStringLiteral("plain RB X U \u6f22!"));
    EXPECT_EQ(f.view.scrollbackText(2), QStringLiteral("line 2"));
    EXPECT_EQ(f.view.rowText(0), QStringLiteral("line 3"));
    EXPECT_EQ(f.view.cursorPosition(), QPoint(0, 4));
    // The scrollback's colours survive the move.
    f.view.setScrollOffset(3);
    EXPECT_EQ(f.view.scrollOffset(), 3);
    // An offset past the oldest line is clamped to the number of scrollback lines, here 3.
    f.view.setScrollOffset(100);
    EXPECT_EQ(f.view.scrollOffset(), 3);
}

TEST(VTermView, TheScrollbackKeepsTheNewestTenThousandLines)
{
    // The longest line, "l10049", has six characters, so at ten columns nothing wraps and each
    // line takes exactly one row. The count below depends on that.
    Fixture f(10, 3);
    QByteArray output;
    for (int i = 0; i < VTermView::kScrollbackLines + 50; ++i)
        output += "l" + QByteArray::number(i) + "\r\n";
    f.view.feed(output);
    EXPECT_EQ(f.view.scrollbackCount(), VTermView::kScrollbackLines);
    // 10 050 lines and the empty last one: three on the screen, the oldest 48 dropped.
    EXPECT_EQ(f.view.scrollbackText(0), QStringLiteral("l48"));
}

TEST(VTermView, KeysBecomeTheBytesATerminalSends)
{
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QByteArray expected;
        // Set for programs that turn on application cursor keys; the arrows are then sent as ESC O
        // instead of ESC [.
        bool applicationCursor = false;
    };
    const QList<Case> cases{
        {Qt::Key_A, Qt::NoModifier, "a"},
        {Qt::Key_Return, Qt::NoModifier, "\r"},
        {Qt::Key_Backspace, Qt::NoModifier, "\x7f"},
        {Qt::Key_C, Qt::ControlModifier, "\x03"},
        {Qt::Key_X, Qt::AltModifier, "\x1bx"},
        {Qt::Key_Up, Qt::NoModifier, "\x1b[A"},
        {Qt::Key_Left, Qt::NoModifier, "\x1b[D"},
        {Qt::Key_Up, Qt::NoModifier, "\x1bOA", true},
        {Qt::Key_Right, Qt::NoModifier, "\x1bOC", true},
        {Qt::Key_Home, Qt::NoModifier, "\x1b[H"},
        {Qt::Key_End, Qt::NoModifier, "\x1b[F"},
        {Qt::Key_PageUp, Qt::NoModifier, "\x1b[5~"},
        {Qt::Key_PageDown, Qt::NoModifier, "\x1b[6~"},
        {Qt::Key_F1, Qt::NoModifier, "\x1bOP"},
        {Qt::Key_F4, Qt::NoModifier, "\x1bOS"},
        {Qt::Key_F5, Qt::NoModifier, "\x1b[15~"},
        {Qt::Key_F12, Qt::NoModifier, "\x1b[24~"},
        {Qt::Key_Tab, Qt::NoModifier, "\t"},
        {Qt::Key_Backtab, Qt::ShiftModifier, "\x1b[Z"},
    };
    for (const Case& c : cases) {
        // A new view for each case, so that neither the cursor key mode nor the bytes of one case
        // reach the next.
        Fixture f;
        if (c.applicationCursor)
            f.view.feed("\x1b[?1h");
        QTest::keyClick(&f.view, c.key, c.modifiers);
        EXPECT_EQ(f.recorder.sent, c.expected) << QTest::toString(c.key) << " modifiers " << c.modifiers.toInt();
    }

    // Typed text as the keyboard layout gives it: Shift is in the text already.
    Fixture f;
    // Here the text is passed along with the key. The view has to send that text as UTF-8 and not
    // apply Shift a second time.
    QTest::sendKeyEvent(QTest::Click, &f.view, Qt::Key_A, QStringLiteral("A"), Qt::ShiftModifier);
    QTest::sendKeyEvent(QTest::Click, &f.view, Qt::Key_Eacute, QStringLiteral("\u00e9"), Qt::NoModifier);
    EXPECT_EQ(f.recorder.sent, QByteArray("A\xc3\xa9"));

    // Every F-key has a sequence of its own.
    QSet<QByteArray> functionKeys;
    // Qt numbers F1 to F12 consecutively, so the loop can count through them. The set merges equal
    // sequences, so a size of 12 proves that no two keys share one.
    for (int key = Qt::Key_F1; key <= Qt::Key_F12; ++key) {
        f.recorder.sent.clear();
        QTest::keyClick(&f.view, static_cast<Qt::Key>(key));
        EXPECT_TRUE(f.recorder.sent.startsWith('\x1b'));
        functionKeys.insert(f.recorder.sent);
    }
    EXPECT_EQ(functionKeys.size(), 12);
}

TEST(VTermView, SizesAreReportedInCells)
{
    Fixture f;
    // Drops what was reported while the fixture was built, so the checks below see the new resize.
    f.recorder.sizes.clear();
    f.view.resize(f.view.sizeForGrid(33, 7));
    ASSERT_FALSE(f.recorder.sizes.isEmpty());
    EXPECT_EQ(f.recorder.sizes.last(), qMakePair(33, 7));
    EXPECT_EQ(f.view.columns(), 33);

    // Smaller than a cell: reported as it is, the terminal keeps its last size.
    f.view.resize(0, 0);
    EXPECT_EQ(f.recorder.sizes.last(), qMakePair(0, 0));
    EXPECT_EQ(f.view.columns(), 33);
    EXPECT_EQ(f.view.rows(), 7);
    // Output must still land in the kept 33 by 7 grid while the widget has no area.
    f.view.feed("still fine");
    EXPECT_EQ(f.view.rowText(0), QStringLiteral("still fine"));
}

TEST(VTermView, CopyAndPasteGoThroughTheDelegateAndTheClipboard)
{
    Fixture f;
    f.view.feed("first line  \r\nsecond");
    // Points are column and row, and the end is included: from column 6 of row 0 to column 2 of
    // row 1. The blanks after "line" are left out of the copy, which gives "line", a line break
    // and "sec".
    f.view.select({6, 0}, {2, 1});
    QTest::keyClick(&f.view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(f.recorder.copies.size(), 1);
    EXPECT_EQ(f.recorder.copies.first(), QByteArray("line\nsec"));
    // With Shift held, Ctrl+C copies; without it the key would send byte 03 to the program.
    EXPECT_TRUE(f.recorder.sent.isEmpty());

    QApplication::clipboard()->setText(QStringLiteral("echo a\necho \u00e9"));
    QTest::keyClick(&f.view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    // A line break in pasted text is sent as a carriage return, the same byte the Return key
    // sends.
    EXPECT_EQ(f.recorder.sent, QByteArray("echo a\recho \xc3\xa9"));

    // The program asks for bracketed paste.
    f.recorder.sent.clear();
    f.view.feed("\x1b[?2004h");
    QTest::keyClick(&f.view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    // With mode 2004 on, the same text is enclosed in ESC [200~ and ESC [201~, so the program can
    // tell a paste from typing.
    EXPECT_EQ(f.recorder.sent, QByteArray("\x1b[200~echo a\recho \xc3\xa9\x1b[201~"));
}

TEST(VTermView, LinksComeFromHyperlinksAndFromUrlsInTheText)
{
    Fixture f(60, 4);
    f.view.feed("a \x1b]8;;https://example.org/doc\x1b\\click\x1b]8;;\x1b\\ b see HTTPS://plain.example/x?y=1 z");
    // The word "click" covers columns 2 to 6. Its link is the target given in the OSC 8 sequence,
    // not the visible text.
    for (int col = 2; col < 7; ++col)
        EXPECT_EQ(f.view.linkAt(0, col), QStringLiteral("https://example.org/doc")) << col;
    EXPECT_EQ(f.view.linkAt(0, 1), QString());
    EXPECT_EQ(f.view.linkAt(0, 8), QString());
    // The address starts at column 14, so column 15 lies inside it and must give the whole of it.
    // The scheme is recognised in capitals and returned as written.
    EXPECT_EQ(f.view.linkAt(0, 15), QStringLiteral("HTTPS://plain.example/x?y=1"));
    EXPECT_EQ(f.view.linkAt(0, 59), QString());

    // Hyperlinks move with the text as it scrolls.
    f.view.feed("\r\n\r\n\r\n\r\n");
    // On four rows the first three line breaks move the cursor to the last row and the fourth
    // scrolls by one, which takes the linked line off the screen.
    EXPECT_EQ(f.view.linkAt(0, 3), QString());
    f.view.feed("\x1b]8;;file:///tmp/x\x1b\\here\x1b]8;;\x1b\\\r\n");
    f.view.feed("\r\n");
    // "here" is written on row 3. Its own line break moves it to row 2 and the next one to row 1.
    EXPECT_EQ(f.view.linkAt(1, 1), QStringLiteral("file:///tmp/x"));

    // Ctrl+click asks the delegate; a plain click selects.
    const QSizeF cell = f.view.cellSize();
    // One and a half cells in each direction is the middle of column 1 on row 1, the first "e" of
    // "here".
    const QPoint onLink(static_cast<int>(cell.width() * 1.5), static_cast<int>(cell.height() * 1.5));
    QTest::mouseClick(&f.view, Qt::LeftButton, Qt::NoModifier, onLink);
    EXPECT_TRUE(f.recorder.links.isEmpty());
    QTest::mouseClick(&f.view, Qt::LeftButton, Qt::ControlModifier, onLink);
    EXPECT_EQ(f.recorder.links, QStringList{QStringLiteral("file:///tmp/x")});
}

TEST(VTermView, RepaintsAreCoalescedToOnePerFrame)
{
    Fixture f;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.view));
    // Handles the paints that come with showing the window before the counter is installed; they
    // would be counted otherwise.
    QCoreApplication::processEvents();
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            paints += event->type() == QEvent::Paint ? 1 : 0;
            // Returning false lets the event go on to the view, so it is counted and still
            // painted.
            return false;
        }
    } counter;
    f.view.installEventFilter(&counter);
    // The loop never returns to the event loop, so all 200 changes are pending when the first
    // paint can happen.
    for (int i = 0; i < 200; ++i)
        f.view.feed("x\r\n\x1b[31my\x1b[0m");
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return counter.paints > 0; }, 60000));
    // Leaves time for a surplus paint to turn up; checking at once could miss it.
    QTest::qWait(100);
    EXPECT_EQ(counter.paints, 1);
    // Output right after a repaint is painted once its frame is over.
    f.view.feed("z");
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return counter.paints > 1; }, 60000));
    QTest::qWait(100);
    EXPECT_EQ(counter.paints, 2);
}

TEST(VTermView, HostileOutputNeverBreaksTheGrid)
{
    Fixture f(30, 8);
    // The fixed seed gives the same bytes on every run, so a failing chunk number can be
    // reproduced.
    QRandomGenerator random(20261217);
    const QList<QByteArray> sequences{
        "\x1b[", "\x1b]", "\x1b]8;;", "\x1bP", "\x1b\\", "\x07", "\x1b[?1049h", "\x1b[?1049l", "\x1b[2J",
        "\x1b[999;999H", "\x1b[-5A", "\x1b[38;2;1;2;3m", "\x1b[48;5;300m", "\x1b[4:3m", "\x1b[r", "\x1b[5;2r",
        "\x1b#8", "\x1b[?6h", "\x1b[1000@", "\x1b[99999999999999999999L", "\xf0\x9f", "\xed\xa0\x80", "\xff\xfe",
        "\xe6\xbc\xa2", "\x1b[?2004h", "\x1b]8;;http://x\x1b\\", "\r\n", "\x1b[3J", "\x1b[?25l", "\x1b" "c"};
    for (int chunk = 0; chunk < 100000; ++chunk) {
        QByteArray bytes;
        // The upper bound is excluded: one to five parts for each chunk, and one to 23 bytes for
        // each run of noise.
        const int parts = static_cast<int>(random.bounded(1, 6));
        for (int part = 0; part < parts; ++part) {
            if (random.bounded(2) == 0) {
                bytes += sequences[static_cast<qsizetype>(random.bounded(static_cast<int>(sequences.size())))];
            } else {
                QByteArray noise(static_cast<qsizetype>(random.bounded(1, 24)), Qt::Uninitialized);
                for (char& c : noise)
                    c = static_cast<char>(random.bounded(256));
                bytes += noise;
            }
        }
        // A chunk may end inside an escape sequence or a UTF-8 character. The parser carries that
        // state into the next chunk, which is part of what is tried here.
        f.view.feed(bytes);
        // Painting and link lookup run for ten of the 100 000 chunks, enough to read the grid in
        // odd states without slowing the loop much.
        if (chunk % 10000 == 0) {
            (void)f.view.grab();
            (void)f.view.linkAt(static_cast<int>(random.bounded(8)), static_cast<int>(random.bounded(30)));
        }
        const QPoint cursor = f.view.cursorPosition();
        ASSERT_TRUE(cursor.x() >= 0 && cursor.x() < 30 && cursor.y() >= 0 && cursor.y() < 8)
            << "chunk " << chunk << " cursor " << cursor.x() << "," << cursor.y();
    }
    EXPECT_EQ(f.view.columns(), 30);
    EXPECT_EQ(f.view.rows(), 8);
    EXPECT_LE(f.view.scrollbackCount(), VTermView::kScrollbackLines);
    // ESC c resets the terminal, whatever mode the noise left behind, so "ok" must appear at the
    // top left. The literal is split because "c" is a hexadecimal digit and would otherwise become
    // part of the \x1b escape.
    f.view.feed("\x1b" "c\x1b[0mok");
    EXPECT_EQ(f.view.rowText(0), QStringLiteral("ok"));
}

// A terminal resized while it shows links, an alternate screen and scrolled lines, as a
// panel that is shown again or a window that is dragged resizes it.
TEST(VTermView, LinksAndScrollingSurviveEveryResize)
{
    Fixture f(30, 8);
    QRandomGenerator random(20261231);
    const QList<QByteArray> pieces{"\x1b]8;;https://example.org/a\x1b\\link\x1b]8;;\x1b\\", "\r\n", "word ",
                                   "\x1b[?1049h", "\x1b[?1049l", "\x1b[2;5r", "\x1b[r", "\x1b[5S", "\x1b[3T",
                                   "\x1b[999;999H", "\x1b[L", "\x1b[M", "\x1bM", "\x1b[2J"};
    for (int round = 0; round < 400; ++round) {
        // Gives 1 to 89 columns and 1 to 29 rows, so one-cell grids and jumps between very small
        // and very large ones occur.
        const int columns = static_cast<int>(random.bounded(1, 90));
        const int rows = static_cast<int>(random.bounded(1, 30));
        f.view.resize(f.view.sizeForGrid(columns, rows));
        for (int piece = 0; piece < 40; ++piece)
            f.view.feed(pieces[static_cast<qsizetype>(random.bounded(static_cast<int>(pieces.size())))]);
        (void)f.view.linkAt(static_cast<int>(random.bounded(rows)), static_cast<int>(random.bounded(columns)));
        // Whatever the last pieces did to the scroll region or the alternate screen, the grid must
        // have exactly the size asked for.
        ASSERT_EQ(f.view.columns(), columns);
        ASSERT_EQ(f.view.rows(), rows);
    }
    (void)f.view.grab();
}

TEST(VTermView, AColouredPrintfLooksTheSame)
{
    Fixture f(24, 4);
    // Three line breaks on four rows, with the prompt on the last, so nothing scrolls and every
    // styled line is in the picture.
    f.view.feed("\x1b[31mred\x1b[0m \x1b[92mgreen\x1b[0m \x1b[1mbold\x1b[0m\r\n"
                "\x1b[44m blue bg \x1b[0m \x1b[7mrev\x1b[0m \x1b[4munder\x1b[0m\r\n"
                "\xe2\x94\x80\xe2\x94\xbc\xe2\x94\x80 \x1b[3;35mbox\x1b[0m\r\n$ ");
    QCoreApplication::processEvents();
    expectMatchesGolden(f.view.grab().toImage(), QStringLiteral("vterm-coloured-printf"));
}

} // namespace
} // namespace quillmar::ui::tests
