/*
 * Shows a terminal emulator as a Qt widget, with libvterm parsing the byte stream and keeping the
 * live grid. Program output enters through feed(); libvterm updates its grid and calls back into
 * Private, which records cursor, scrollback and link state and schedules a repaint, and paint()
 * reads the cells back. Input runs the other way: key presses are encoded by libvterm and reach
 * the delegate through onOutput, while pasted text goes to the delegate directly between
 * libvterm's paste markers. Painting, selection and link lookup share one absolute line numbering,
 * which still names the same text after it scrolls off the screen. The libvterm objects must exist
 * before a font or colour is set, since both are passed on to them.
 */
#include "QuillmarUI/Terminal/VTermView.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QTimer>

#include <vterm.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

namespace quillmar::ui {
namespace {

constexpr int kDefaultColumns = 80;
constexpr int kDefaultRows = 24;
constexpr int kBellFlashMilliseconds = 120;
// At most one repaint per frame: a program pouring output repaints the grid as a screen
// refreshes rather than after every read, and the first change after a quiet frame shows at once.
constexpr qint64 kFrameMilliseconds = 16;
// The value libvterm puts in chars[0] of the cell to the right of a wide character. It is above
// the Unicode range, so it can't be mistaken for text.
constexpr uint32_t kWideContinuation = 0xFFFFFFFF;

// A scrollback cell: the base character only (combining marks are not kept past the screen).
struct StoredCell {
    // 0 for a blank cell, or kWideContinuation for the right half of a wide character. The marker
    // survives the trip through the scrollback because storedCell() hands it to makeCell()
    // unchanged.
    char32_t character = 0;
    qint8 width = 1;
    VTermScreenCellAttrs attrs{};
    // Kept in libvterm's form rather than as a QColor, so a cell with a default or palette colour
    // follows later colour changes when resolve() runs at paint time.
    VTermColor foreground{};
    VTermColor background{};
};

// A line that left the top of the screen. Its length is the column count at the time it was
// pushed, which can differ from the present one, so readers compare the column with the size
// first.
struct StoredLine {
    std::vector<StoredCell> cells;
    // Link ids per cell; empty when the line holds no link.
    std::vector<quint32> links;
};

// Translates Shift, Alt and Control; other Qt modifiers, such as Meta, are dropped and never reach
// the program.
VTermModifier modifiersOf(Qt::KeyboardModifiers modifiers)
{
    int result = VTERM_MOD_NONE;
    if (modifiers & Qt::ShiftModifier)
        result |= VTERM_MOD_SHIFT;
    if (modifiers & Qt::AltModifier)
        result |= VTERM_MOD_ALT;
    if (modifiers & Qt::ControlModifier)
        result |= VTERM_MOD_CTRL;
    return static_cast<VTermModifier>(result);
}

// Maps keys that libvterm encodes by name rather than by character. VTERM_KEY_NONE tells
// keyPressEvent() to go on and treat the key as text. Backtab becomes plain Tab here, so the
// caller has to add Shift.
VTermKey specialKey(int key)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VTERM_KEY_ENTER;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return VTERM_KEY_TAB;
    case Qt::Key_Backspace:
        return VTERM_KEY_BACKSPACE;
    case Qt::Key_Escape:
        return VTERM_KEY_ESCAPE;
    case Qt::Key_Up:
        return VTERM_KEY_UP;
    case Qt::Key_Down:
        return VTERM_KEY_DOWN;
    case Qt::Key_Left:
        return VTERM_KEY_LEFT;
    case Qt::Key_Right:
        return VTERM_KEY_RIGHT;
    case Qt::Key_Insert:
        return VTERM_KEY_INS;
    case Qt::Key_Delete:
        return VTERM_KEY_DEL;
    case Qt::Key_Home:
        return VTERM_KEY_HOME;
    case Qt::Key_End:
        return VTERM_KEY_END;
    case Qt::Key_PageUp:
        return VTERM_KEY_PAGEUP;
    case Qt::Key_PageDown:
        return VTERM_KEY_PAGEDOWN;
    default:
        break;
    }
    // Function keys count from 1 in libvterm: Key_F5 - Key_F1 + 1 gives 5.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return static_cast<VTermKey>(VTERM_KEY_FUNCTION(key - Qt::Key_F1 + 1));
    return VTERM_KEY_NONE;
}

// Reads the rgb member without looking at the colour's type, so an indexed colour has to be
// converted first, as resolve() does.
QColor toQColor(const VTermColor& colour) { return QColor(colour.rgb.red, colour.rgb.green, colour.rgb.blue); }

VTermColor toVTerm(const QColor& colour)
{
    VTermColor result;
    vterm_color_rgb(&result, static_cast<uint8_t>(colour.red()), static_cast<uint8_t>(colour.green()),
                    static_cast<uint8_t>(colour.blue()));
    return result;
}

// A URL written in the text: a scheme, "://" and what follows up to a blank or a quote.
const QRegularExpression& urlPattern()
{
    // Built once on first use, since compiling the expression for each lookup would be wasted
    // work.
    static const QRegularExpression pattern(QStringLiteral(R"([A-Za-z][A-Za-z0-9+.\-]*://[^\s<>"'`]+)"));
    return pattern;
}

} // namespace

// Holds the widget's state and the libvterm callbacks. Its address is given to libvterm as the
// user pointer, so the object must stay where it is for as long as vt lives.
struct VTermView::Private {
    VTermView& view;
    // Created in the constructor and freed in the destructor. screen and state belong to it and
    // are not freed separately.
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    VTermState* state = nullptr;
    // Not owned, and may be null; it is checked before each use.
    VTermViewDelegate* delegate = nullptr;

    QFont font;
    QFont boldFont;
    QFont italicFont;
    QFont boldItalicFont;
    // The width can be fractional, so a column's position is computed as column times width
    // instead of adding up rounded widths.
    QSizeF cell{8, 16};
    qreal ascent = 12;

    QColor background{0, 0, 0};
    QColor foreground{255, 255, 255};
    QColor cursorColour{255, 255, 255};
    QColor cursorText{0, 0, 0};
    QColor selectionColour{80, 80, 120};
    // Used for bold text that has the default foreground; bold text with a colour of its own keeps
    // that colour.
    QColor boldText{255, 255, 255};
    std::array<QColor, 16> palette{};
    bool bellFlashes = true;
    bool flashing = false;

    // x is the column and y the row, both on the live screen and not on the scrolled view.
    QPoint cursor{0, 0};
    bool cursorVisible = true;
    int cursorShape = VTERM_PROP_CURSORSHAPE_BLOCK;
    bool altScreen = false;
    bool screenReverse = false;

    std::deque<StoredLine> scrollback;
    // Lines dropped from the top of the scrollback, so absolute line numbers stay put.
    qint64 droppedLines = 0;
    // How many lines the view is scrolled back from the live screen: 0 shows the live screen, and
    // scrollback.size() puts the oldest stored line at the top.
    int scrollOffset = 0;

    // OSC 8 links: the targets by id, the id of each screen cell (0: none) and the open one.
    std::vector<QString> linkTargets{QString()};
    // Row by row, so a cell is at row * columns + column: with 80 columns, row 2 column 5 is entry
    // 165. A change of width gives the entries new meanings, which is why onResize starts the grid
    // again.
    std::vector<quint32> screenLinks;
    // The id given to cells as they are written; 0 while no link is open.
    quint32 activeLink = 0;
    // Spares onDamage, onMoveRect and onPushLine the link work until a first link is written.
    // Clearing single links does not reset it; onResize does.
    bool anyScreenLink = false;

    // Selection in absolute lines (dropped + scrollback index, or dropped + scrollback size + row).
    bool selecting = false;
    // Stays false after a plain click: mousePressEvent() sets the anchor, and the first mouse move
    // turns it into a selection.
    bool hasSelection = false;
    qint64 anchorLine = 0;
    int anchorColumn = 0;
    qint64 extentLine = 0;
    // The extent is the end that follows the mouse and may lie before the anchor. Both end cells
    // are part of the selection.
    int extentColumn = 0;

    bool repaintScheduled = false;
    // Not valid until the first repaint has run, which scheduleRepaint() takes to mean that no
    // wait is needed.
    QElapsedTimer sinceRepaint;
    // Set before vterm_free() so that nothing is sent to the delegate while the view is being torn
    // down.
    bool destroying = false;
    int reportedColumns = -1;
    int reportedRows = -1;

    explicit Private(VTermView& owner) : view(owner) {}

    // Asks libvterm each time instead of keeping a copy, so the answer is right even inside a
    // callback during a resize.
    [[nodiscard]] int rows() const
    {
        int r = 0;
        int c = 0;
        vterm_get_size(vt, &r, &c);
        return r;
    }
    [[nodiscard]] int columns() const
    {
        int r = 0;
        int c = 0;
        vterm_get_size(vt, &r, &c);
        return c;
    }

    // Merges changes into one update per frame. While a repaint is pending, further calls return
    // at once, because the pending one will paint the newest state anyway.
    void scheduleRepaint()
    {
        if (repaintScheduled)
            return;
        repaintScheduled = true;
        const auto repaint = [this] {
            // Cleared when the repaint is requested, so a change that arrives after this point
            // schedules the next one.
            repaintScheduled = false;
            sinceRepaint.start();
            view.update();
        };
        // If the last repaint was 5 ms ago, the wait is 11 ms; if it was 40 ms ago, the result is
        // -24 and the repaint is queued at once. The queued call still runs after the current
        // feed() has returned to the event loop, so the rest of that input is included.
        const qint64 wait = sinceRepaint.isValid() ? kFrameMilliseconds - sinceRepaint.elapsed() : 0;
        if (wait > 0)
            QTimer::singleShot(static_cast<int>(wait), Qt::PreciseTimer, &view, repaint);
        else
            QMetaObject::invokeMethod(&view, repaint, Qt::QueuedConnection);
    }

    // Gives the cells of a rectangle a link id, with 0 clearing them. End row and end column are
    // exclusive, as in libvterm. Columns are cut to the grid so that a wide rectangle doesn't run
    // on into the next row, and the index check covers a link grid smaller than the screen.
    void setLinks(const VTermRect& rect, quint32 link)
    {
        const int cols = columns();
        for (int row = std::max(rect.start_row, 0); row < rect.end_row; ++row)
            for (int col = std::max(rect.start_col, 0); col < std::min(rect.end_col, cols); ++col) {
                const auto index = static_cast<std::size_t>(row * cols + col);
                if (index < screenLinks.size())
                    screenLinks[index] = link;
            }
    }

    // --- libvterm callbacks ---
    static int onDamage(VTermRect rect, void* user)
    {
        auto* self = static_cast<Private*>(user);
        // A cell written while a link is open belongs to it; any other change ends a link.
        if (self->activeLink != 0) {
            // Relies on damage being reported while the link is still open: the id comes from
            // activeLink at the time of the callback, not from the cell.
            self->setLinks(rect, self->activeLink);
            self->anyScreenLink = true;
        } else if (self->anyScreenLink) {
            self->setLinks(rect, 0);
        }
        self->scheduleRepaint();
        return 1;
    }

    // Moves link ids along with cells that libvterm shifts, for example when the screen scrolls.
    // Scrolling up by one line has src starting at row 1 and dest at row 0, so the ids of row 1 go
    // to row 0.
    static int onMoveRect(VTermRect dest, VTermRect src, void* user)
    {
        auto* self = static_cast<Private*>(user);
        // During a resize libvterm moves the cells at the new size before it reports the size
        // (`onResize`, which clears the links): the links' grid is still the old one then.
        const int cols = self->columns();
        const auto cells = static_cast<std::size_t>(cols) * static_cast<std::size_t>(self->rows());
        if (self->anyScreenLink && self->screenLinks.size() == cells) {
            // Source and destination usually overlap. Writing into a copy while reading the
            // untouched grid keeps an id from being overwritten before it has been moved.
            std::vector<quint32> moved = self->screenLinks;
            const auto at = [cols](int row, int col) { return static_cast<std::size_t>(row) * cols + col; };
            for (int row = src.start_row; row < src.end_row; ++row)
                for (int col = src.start_col; col < src.end_col; ++col) {
                    const int toRow = row + dest.start_row - src.start_row;
                    const int toCol = col + dest.start_col - src.start_col;
                    if (row < 0 || col < 0 || toRow < 0 || toCol < 0 || col >= cols || toCol >= cols
                        || at(row, col) >= cells || at(toRow, toCol) >= cells)
                        continue;
                    moved[at(toRow, toCol)] = self->screenLinks[at(row, col)];
                }
            self->screenLinks = std::move(moved);
        }
        self->scheduleRepaint();
        // Handled: a damage of the moved cells would end the links that moved with them.
        return 1;
    }

    // Tracks the cursor for paint() and cursorPosition(). The previous position, the unnamed
    // parameter, isn't needed because a repaint covers the whole view.
    static int onMoveCursor(VTermPos pos, VTermPos, int visible, void* user)
    {
        auto* self = static_cast<Private*>(user);
        // Kept inside the grid whatever position a hostile sequence leaves behind.
        self->cursor = QPoint(std::clamp(pos.col, 0, std::max(self->columns() - 1, 0)),
                              std::clamp(pos.row, 0, std::max(self->rows() - 1, 0)));
        self->cursorVisible = visible != 0;
        self->scheduleRepaint();
        return 1;
    }

    static int onSetTermProp(VTermProp prop, VTermValue* value, void* user)
    {
        auto* self = static_cast<Private*>(user);
        switch (prop) {
        case VTERM_PROP_CURSORVISIBLE:
            self->cursorVisible = value->boolean != 0;
            break;
        case VTERM_PROP_ALTSCREEN:
            self->altScreen = value->boolean != 0;
            // setScrollOffset() keeps the offset at 0 while the alternate screen is up, so a view
            // that was scrolled back must return to the live screen on the switch. Leaving the
            // alternate screen also ends at the live screen.
            self->scrollOffset = 0;
            break;
        case VTERM_PROP_REVERSE:
            self->screenReverse = value->boolean != 0;
            break;
        case VTERM_PROP_CURSORSHAPE:
            self->cursorShape = value->number;
            break;
        default:
            break;
        }
        self->scheduleRepaint();
        return 1;
    }

    // Inverts the view for a moment. A bell that rings during a flash is swallowed, so a stream of
    // bells neither stacks timers nor cuts a flash short.
    static int onBell(void* user)
    {
        auto* self = static_cast<Private*>(user);
        if (!self->bellFlashes || self->flashing)
            return 1;
        self->flashing = true;
        self->view.update();
        // With the view as the timer's context, Qt drops the call if the view is destroyed first,
        // and self is not touched afterwards.
        QTimer::singleShot(kBellFlashMilliseconds, &self->view, [self] {
            self->flashing = false;
            self->view.update();
        });
        return 1;
    }

    // Receives the line that scrolls off the top and appends it to the scrollback, whose newest
    // line is at the back. The cells are copied because the array belongs to libvterm.
    static int onPushLine(int cols, const VTermScreenCell* cells, void* user)
    {
        auto* self = static_cast<Private*>(user);
        StoredLine line;
        line.cells.resize(static_cast<std::size_t>(cols));
        for (int col = 0; col < cols; ++col) {
            StoredCell& stored = line.cells[static_cast<std::size_t>(col)];
            stored.character = cells[col].chars[0];
            stored.width = static_cast<qint8>(cells[col].width);
            stored.attrs = cells[col].attrs;
            stored.foreground = cells[col].fg;
            stored.background = cells[col].bg;
        }
        // libvterm pushes the top row before moving the rest up.
        if (self->anyScreenLink && self->screenLinks.size() >= static_cast<std::size_t>(cols))
            line.links.assign(self->screenLinks.begin(), self->screenLinks.begin() + cols);
        self->scrollback.push_back(std::move(line));
        if (self->scrollback.size() > static_cast<std::size_t>(kScrollbackLines)) {
            self->scrollback.pop_front();
            ++self->droppedLines;
        } else if (self->scrollOffset > 0) {
            // Keep the lines the reader looks at in place.
            self->scrollOffset = std::min(self->scrollOffset + 1, static_cast<int>(self->scrollback.size()));
        }
        return 1;
    }

    // Gives the newest scrollback line back to libvterm, which asks for it when the screen grows
    // taller. Returning 0 says that there is no line to give.
    static int onPopLine(int cols, VTermScreenCell* cells, void* user)
    {
        auto* self = static_cast<Private*>(user);
        if (self->scrollback.empty())
            return 0;
        const StoredLine& line = self->scrollback.back();
        for (int col = 0; col < cols; ++col) {
            VTermScreenCell& cell = cells[col];
            // Clears the remaining character slots: a stored cell has a base character only, and
            // leftovers would read as combining marks.
            cell = VTermScreenCell{};
            if (col < static_cast<int>(line.cells.size())) {
                const StoredCell& stored = line.cells[static_cast<std::size_t>(col)];
                cell.chars[0] = stored.character;
                cell.width = stored.width;
                cell.attrs = stored.attrs;
                cell.fg = stored.foreground;
                cell.bg = stored.background;
            } else {
                // The line was stored when the screen was narrower; the columns beyond its end are
                // filled with blanks in the default colours.
                cell.width = 1;
                vterm_state_get_default_colors(self->state, &cell.fg, &cell.bg);
            }
        }
        self->scrollback.pop_back();
        // The scrollback is now one line shorter, and an offset beyond its size would point above
        // the oldest line.
        self->scrollOffset = std::min(self->scrollOffset, static_cast<int>(self->scrollback.size()));
        return 1;
    }

    // Called once libvterm has its new size. Old link ids are indexed by the old width, so they
    // are discarded rather than converted; text URLs are still found by linkAtLine().
    static int onResize(int rows, int cols, void* user)
    {
        auto* self = static_cast<Private*>(user);
        self->screenLinks.assign(static_cast<std::size_t>(rows * cols), 0);
        self->anyScreenLink = false;
        self->scheduleRepaint();
        return 1;
    }

    // Gets the OSC sequences libvterm doesn't handle itself and acts on hyperlinks. Returning 0
    // reports other sequences as unhandled.
    static int onOsc(const char* command, size_t length, void* user)
    {
        auto* self = static_cast<Private*>(user);
        // OSC 8 ; params ; URI — an empty URI closes the open link.
        const QByteArray text(command, static_cast<qsizetype>(length));
        if (!text.startsWith("8;"))
            return 0;
        // The search starts after "8;". In "8;id=1;TARGET" the second semicolon is at index 6, and
        // the target starts at 7; in "8;;TARGET" it is at index 2. Without a second semicolon the
        // sequence is consumed and the open link stays as it was.
        const qsizetype uriStart = text.indexOf(';', 2);
        if (uriStart < 0)
            return 1;
        const QString target = QString::fromUtf8(text.mid(uriStart + 1));
        if (target.isEmpty()) {
            self->activeLink = 0;
            return 1;
        }
        if (self->linkTargets.size() > 0xFFFF) {
            // Ids of links long gone are not reused; a flood of links starts the table again.
            self->linkTargets.resize(1);
            std::fill(self->screenLinks.begin(), self->screenLinks.end(), 0);
        }
        self->linkTargets.push_back(target);
        // Entry 0 of the table is a placeholder, so the first link gets id 1 and an id of 0 can
        // mean no link.
        self->activeLink = static_cast<quint32>(self->linkTargets.size() - 1);
        return 1;
    }

    // Receives bytes libvterm wants to send to the program: encoded keys, paste markers and
    // replies to queries. It can therefore run during feed() as well as during a key press.
    static void onOutput(const char* bytes, size_t length, void* user)
    {
        auto* self = static_cast<Private*>(user);
        if (self->delegate != nullptr && !self->destroying)
            self->delegate->send(self->view, QByteArray(bytes, static_cast<qsizetype>(length)));
    }

    // --- reading cells ---
    [[nodiscard]] QColor resolve(VTermColor colour, bool isForeground, bool bold) const
    {
        if (isForeground && VTERM_COLOR_IS_DEFAULT_FG(&colour))
            return bold ? boldText : foreground;
        if (!isForeground && VTERM_COLOR_IS_DEFAULT_BG(&colour))
            return background;
        if (VTERM_COLOR_IS_INDEXED(&colour) && colour.indexed.idx < 16)
            return palette[colour.indexed.idx];
        vterm_screen_convert_color_to_rgb(screen, &colour);
        return toQColor(colour);
    }

    // Builds the view's cell from a libvterm cell or a stored one. The characters are a base
    // character followed by its combining marks, ended by a 0 or by count. Reverse is only
    // recorded, not applied, so that paint() can combine it with an inverted screen.
    [[nodiscard]] Cell makeCell(const uint32_t* chars, int count, int width, const VTermScreenCellAttrs& attrs,
                                const VTermColor& fg, const VTermColor& bg) const
    {
        Cell result;
        // The right half of a wide character.
        if (chars[0] == kWideContinuation) {
            result.width = 0;
            result.foreground = resolve(fg, true, attrs.bold != 0);
            result.background = resolve(bg, false, false);
            return result;
        }
        for (int i = 0; i < count && chars[i] != 0; ++i) {
            // Values beyond the last Unicode code point can't be turned into text, so they and
            // anything after them are left out.
            if (chars[i] > 0x10FFFF)
                break;
            const auto c = static_cast<char32_t>(chars[i]);
            result.text += QString::fromUcs4(&c, 1);
        }
        result.width = width;
        result.bold = attrs.bold != 0;
        result.italic = attrs.italic != 0;
        result.underline = attrs.underline != 0;
        result.reverse = attrs.reverse != 0;
        result.foreground = resolve(fg, true, result.bold);
        result.background = resolve(bg, false, false);
        return result;
    }

    [[nodiscard]] Cell screenCell(int row, int col) const
    {
        VTermScreenCell cell{};
        // libvterm returns 0 for a position outside the grid, which then reads as a blank cell in
        // the default colours.
        if (vterm_screen_get_cell(screen, VTermPos{row, col}, &cell) == 0)
            return Cell{QString(), foreground, background};
        return makeCell(cell.chars, VTERM_MAX_CHARS_PER_CELL, cell.width, cell.attrs, cell.fg, cell.bg);
    }

    [[nodiscard]] Cell storedCell(const StoredLine& line, int col) const
    {
        if (col >= static_cast<int>(line.cells.size()))
            return Cell{QString(), foreground, background};
        const StoredCell& stored = line.cells[static_cast<std::size_t>(col)];
        const uint32_t chars[1] = {static_cast<uint32_t>(stored.character)};
        return makeCell(chars, 1, stored.width, stored.attrs, stored.foreground, stored.background);
    }

    // An absolute line: from the scrollback or the screen.
    [[nodiscard]] Cell absoluteCell(qint64 line, int col) const
    {
        const qint64 index = line - droppedLines;
        if (index < 0)
            return Cell{QString(), foreground, background};
        if (index < static_cast<qint64>(scrollback.size()))
            return storedCell(scrollback[static_cast<std::size_t>(index)], col);
        return screenCell(static_cast<int>(index - static_cast<qint64>(scrollback.size())), col);
    }

    [[nodiscard]] qint64 firstScreenLine() const { return droppedLines + static_cast<qint64>(scrollback.size()); }
    // The absolute line shown at a row of the view.
    [[nodiscard]] qint64 lineAtViewRow(int row) const { return firstScreenLine() - scrollOffset + row; }

    // Collects the text of columns from up to, but not including, to. Empty cells become spaces so
    // that words keep their distance, and spaces at the end are cut, including ones the program
    // wrote.
    [[nodiscard]] QString lineText(qint64 line, int from, int to) const
    {
        QString text;
        for (int col = from; col < to; ++col) {
            const Cell cell = absoluteCell(line, col);
            if (cell.width == 0)
                continue;
            text += cell.text.isEmpty() ? QStringLiteral(" ") : cell.text;
        }
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        return text;
    }

    // Tests a cell in reading order: the first line is limited on the left, the last on the right,
    // and lines between them are selected in full.
    [[nodiscard]] bool selected(qint64 line, int col) const
    {
        if (!hasSelection)
            return false;
        auto [startLine, startCol, endLine, endCol] = orderedSelection();
        if (line < startLine || line > endLine)
            return false;
        if (line == startLine && col < startCol)
            return false;
        if (line == endLine && col > endCol)
            return false;
        return true;
    }

    // Puts the two ends in reading order, comparing lines first and columns second, so that a
    // selection dragged upwards or to the left works like any other.
    [[nodiscard]] std::tuple<qint64, int, qint64, int> orderedSelection() const
    {
        if (std::tie(anchorLine, anchorColumn) <= std::tie(extentLine, extentColumn))
            return {anchorLine, anchorColumn, extentLine, extentColumn};
        return {extentLine, extentColumn, anchorLine, anchorColumn};
    }

    // Finds the absolute line and column under a point. A point outside the grid is moved to the
    // nearest edge cell, so a drag that leaves the widget still extends the selection. With cells
    // 8 wide, x = 20 is column 2.
    [[nodiscard]] QPair<qint64, int> cellAtPoint(QPointF point) const
    {
        const int row = std::clamp(static_cast<int>(point.y() / cell.height()), 0, std::max(rows() - 1, 0));
        const int col = std::clamp(static_cast<int>(point.x() / cell.width()), 0, std::max(columns() - 1, 0));
        return {lineAtViewRow(row), col};
    }

    // Derives the four font variants and the cell size. Callers follow it with updateGrid(),
    // because the same widget holds a different number of larger or smaller cells.
    void applyFont(const QFont& newFont)
    {
        font = newFont;
        // Kerning would move letters within a run off their columns, as paint() draws several
        // cells with one call.
        font.setKerning(false);
        font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
        boldFont = font;
        boldFont.setBold(true);
        italicFont = font;
        italicFont.setItalic(true);
        boldItalicFont = boldFont;
        boldItalicFont.setItalic(true);
        const QFontMetricsF metrics(font);
        // The height is rounded up, so a font height of 15.2 gives rows 16 apart that don't
        // overlap. The width stays exact.
        cell = QSizeF(metrics.horizontalAdvance(QLatin1Char('M')), std::ceil(metrics.height()));
        ascent = metrics.ascent();
    }

    // Fits the grid to the widget, counting whole cells only: a width of 650 with cells 8 wide
    // gives 81 columns. When not even one cell fits, libvterm keeps its former size. The delegate
    // is told the counts on each call, even if they are unchanged or 0, so it must cope with both.
    void updateGrid()
    {
        const int cols = cell.width() > 0 ? static_cast<int>(view.width() / cell.width()) : 0;
        const int rowCount = cell.height() > 0 ? static_cast<int>(view.height() / cell.height()) : 0;
        if (cols >= 1 && rowCount >= 1 && (cols != columns() || rowCount != rows())) {
            vterm_set_size(vt, rowCount, cols);
            // Delivers damage that libvterm has held back, so the link grid and the repaint match
            // the new size on return.
            vterm_screen_flush_damage(screen);
        }
        if (delegate != nullptr && !destroying)
            delegate->sizeChanged(view, cols, rowCount);
    }

    // Goes by code points, not QChars, so that a character outside the basic plane, which QString
    // holds as two surrogates, is sent as one.
    void sendText(const QString& text, VTermModifier modifiers)
    {
        for (const char32_t c : text.toUcs4())
            vterm_keyboard_unichar(vt, c, modifiers);
    }

    // The link under an absolute line's cell.
    [[nodiscard]] QString linkAtLine(qint64 line, int col) const
    {
        const qint64 index = line - droppedLines;
        if (index < 0)
            return {};
        quint32 id = 0;
        if (index < static_cast<qint64>(scrollback.size())) {
            const StoredLine& stored = scrollback[static_cast<std::size_t>(index)];
            if (col < static_cast<int>(stored.links.size()))
                id = stored.links[static_cast<std::size_t>(col)];
        } else {
            const auto at = static_cast<std::size_t>((index - static_cast<qint64>(scrollback.size())) * columns() + col);
            if (at < screenLinks.size())
                id = screenLinks[at];
        }
        if (id != 0 && id < linkTargets.size())
            return linkTargets[id];
        // One character per column, so a match's offsets are columns.
        QString text;
        for (int c = 0; c < columns(); ++c) {
            const Cell cellHere = absoluteCell(line, c);
            const QChar ch = cellHere.text.isEmpty() ? QLatin1Char(' ') : cellHere.text.at(0);
            // Surrogates and the right halves of wide characters count as blanks. This keeps one
            // QChar per column, but it also ends a URL at such a character.
            text += ch.isSurrogate() ? QLatin1Char(' ') : ch;
        }
        auto matches = urlPattern().globalMatch(text);
        while (matches.hasNext()) {
            const auto match = matches.next();
            if (col >= match.capturedStart() && col < match.capturedEnd())
                return match.captured();
        }
        return {};
    }

    void paint(QPainter& painter);
};

VTermView::VTermView(const QRect& frame, QWidget* parent) : QWidget(parent), d(std::make_unique<Private>(*this))
{
    setGeometry(frame);
    setFocusPolicy(Qt::StrongFocus);
    // paint() fills the whole widget itself, so Qt needn't clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(tr("Terminal"));
    setCursor(Qt::IBeamCursor);

    d->vt = vterm_new(kDefaultRows, kDefaultColumns);
    vterm_set_utf8(d->vt, 1);
    vterm_output_set_callback(d->vt, &Private::onOutput, d.get());
    d->screen = vterm_obtain_screen(d->vt);
    d->state = vterm_obtain_state(d->vt);
    // Static because libvterm keeps the pointer it is given, not a copy of the table. The entries
    // are matched by position, so their order must follow the struct in vterm.h.
    static const VTermScreenCallbacks callbacks{
        &Private::onDamage, &Private::onMoveRect, &Private::onMoveCursor, &Private::onSetTermProp,
        &Private::onBell,   &Private::onResize,   &Private::onPushLine,   &Private::onPopLine,
    };
    vterm_screen_set_callbacks(d->screen, &callbacks, d.get());
    static const VTermParserCallbacks fallbacks{nullptr, nullptr, nullptr, nullptr, &Private::onOsc, nullptr, nullptr};
    vterm_screen_set_unrecognised_fallbacks(d->screen, &fallbacks, d.get());
    vterm_screen_enable_altscreen(d->screen, 1);
    // A screen has to be reset before its first use. Callbacks are already installed at this
    // point, so they can receive what the reset reports.
    vterm_screen_reset(d->screen, 1);
    // onResize fills the link grid later on, but the size passed to vterm_new() is not a resize,
    // so the first grid is laid out here.
    d->screenLinks.assign(static_cast<std::size_t>(kDefaultRows * kDefaultColumns), 0);

    // xterm's colours until an owner installs its own.
    static const std::array<QColor, 16> xterm{
        QColor(0, 0, 0),     QColor(205, 0, 0),     QColor(0, 205, 0),   QColor(205, 205, 0),
        QColor(0, 0, 238),   QColor(205, 0, 205),   QColor(0, 205, 205), QColor(229, 229, 229),
        QColor(127, 127, 127), QColor(255, 0, 0),   QColor(0, 255, 0),   QColor(255, 255, 0),
        QColor(92, 92, 255), QColor(255, 0, 255),   QColor(0, 255, 255), QColor(255, 255, 255)};
    installPalette(xterm);
    // Comes after the libvterm setup because it runs updateGrid(), which asks vt for its size.
    setTerminalFont(QFont(QStringLiteral("monospace"), 10));
}

VTermView::~VTermView()
{
    d->destroying = true;
    vterm_free(d->vt);
}

void VTermView::setDelegate(VTermViewDelegate* delegate) { d->delegate = delegate; }

// libvterm takes the default colours as a pair, so the present foreground is passed along. Cells
// marked as having the default background change with it, since resolve() looks the colour up at
// paint time.
void VTermView::setBackgroundColor(const QColor& colour)
{
    d->background = colour;
    const VTermColor fg = toVTerm(d->foreground);
    const VTermColor bg = toVTerm(colour);
    vterm_state_set_default_colors(d->state, &fg, &bg);
    update();
}

void VTermView::setForegroundColor(const QColor& colour)
{
    d->foreground = colour;
    const VTermColor fg = toVTerm(colour);
    const VTermColor bg = toVTerm(d->background);
    vterm_state_set_default_colors(d->state, &fg, &bg);
    update();
}

void VTermView::setCursorColor(const QColor& colour)
{
    d->cursorColour = colour;
    update();
}

void VTermView::setCursorTextColor(const QColor& colour)
{
    d->cursorText = colour;
    update();
}

void VTermView::setSelectionColor(const QColor& colour)
{
    d->selectionColour = colour;
    update();
}

void VTermView::setBoldTextColor(const QColor& colour)
{
    d->boldText = colour;
    update();
}

void VTermView::setBellFlashes(bool flashes) { d->bellFlashes = flashes; }

// The palette is kept twice: resolve() reads this view's copy for indexes 0 to 15, and libvterm
// gets the same colours for conversions of its own.
void VTermView::installPalette(const std::array<QColor, 16>& palette)
{
    d->palette = palette;
    for (int index = 0; index < 16; ++index) {
        const VTermColor colour = toVTerm(palette[static_cast<std::size_t>(index)]);
        vterm_state_set_palette_color(d->state, index, &colour);
    }
    update();
}

// Takes the style numbers of the cursor style escape sequence: up to 2 is a block, 3 and 4 an
// underline, 5 and above a bar; odd numbers, and those below 1, ask for blinking. Style 4 is thus
// a steady underline. Setting it as a libvterm property brings the shape back through
// onSetTermProp, the same path a program's own request takes.
void VTermView::setCursorStyle(int style)
{
    VTermValue shape{};
    shape.number = style >= 5 ? VTERM_PROP_CURSORSHAPE_BAR_LEFT
                   : style >= 3 ? VTERM_PROP_CURSORSHAPE_UNDERLINE
                                : VTERM_PROP_CURSORSHAPE_BLOCK;
    vterm_state_set_termprop(d->state, VTERM_PROP_CURSORSHAPE, &shape);
    VTermValue blink{};
    blink.boolean = style <= 1 || style % 2 == 1;
    vterm_state_set_termprop(d->state, VTERM_PROP_CURSORBLINK, &blink);
}

void VTermView::setTerminalFont(const QFont& font)
{
    d->applyFont(font);
    d->updateGrid();
    update();
}

QFont VTermView::terminalFont() const { return d->font; }

// Entry point for program output. The parser keeps its state between calls, so an escape sequence
// may be split over two reads. Callbacks, including replies sent to the delegate, run before this
// returns.
void VTermView::feed(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    vterm_input_write(d->vt, bytes.data(), static_cast<size_t>(bytes.size()));
    vterm_screen_flush_damage(d->screen);
}

int VTermView::columns() const { return d->columns(); }
int VTermView::rows() const { return d->rows(); }
QSizeF VTermView::cellSize() const { return d->cell; }

// Rounds up so that updateGrid(), which rounds down, gets the requested grid back: 80 columns of
// 7.83 need 626.4, and 627 pixels hold 80 columns where 626 would hold 79.
QSize VTermView::sizeForGrid(int columns, int rows) const
{
    return QSize(static_cast<int>(std::ceil(d->cell.width() * columns)),
                 static_cast<int>(std::ceil(d->cell.height() * rows)));
}

// Rows here, as in rowText(), select() and linkAt(), count from the top of the live screen,
// whatever the scroll offset is.
VTermView::Cell VTermView::cellAt(int row, int column) const { return d->screenCell(row, column); }

QString VTermView::rowText(int row) const { return d->lineText(d->firstScreenLine() + row, 0, columns()); }

QPoint VTermView::cursorPosition() const { return d->cursor; }

int VTermView::scrollbackCount() const { return static_cast<int>(d->scrollback.size()); }

// Index 0 is the oldest line still kept. An index outside the scrollback makes at() throw
// std::out_of_range. The line is read at its stored length, not at the present width.
QString VTermView::scrollbackText(int index) const
{
    return d->lineText(d->droppedLines + index, 0, static_cast<int>(d->scrollback.at(static_cast<std::size_t>(index)).cells.size()));
}

int VTermView::scrollOffset() const { return d->scrollOffset; }

// The common path for keys, wheel and paste, which may pass values out of range: they are cut to
// between 0 and the number of stored lines.
void VTermView::setScrollOffset(int lines)
{
    const int clamped = d->altScreen ? 0 : std::clamp(lines, 0, scrollbackCount());
    if (clamped == d->scrollOffset)
        return;
    d->scrollOffset = clamped;
    update();
}

QString VTermView::selectedText() const
{
    if (!d->hasSelection)
        return {};
    const auto [startLine, startCol, endLine, endCol] = d->orderedSelection();
    QStringList lines;
    for (qint64 line = startLine; line <= endLine; ++line) {
        const int from = line == startLine ? startCol : 0;
        const int to = line == endLine ? endCol + 1 : columns();
        lines.append(d->lineText(line, from, to));
    }
    return lines.join(QLatin1Char('\n'));
}

void VTermView::select(QPoint fromCell, QPoint toCell)
{
    d->hasSelection = true;
    // Stored as absolute lines, so the selection stays on its text when new output scrolls the
    // screen.
    d->anchorLine = d->firstScreenLine() + fromCell.y();
    d->anchorColumn = fromCell.x();
    d->extentLine = d->firstScreenLine() + toCell.y();
    d->extentColumn = toCell.x();
    update();
}

QString VTermView::linkAt(int row, int column) const { return d->linkAtLine(d->firstScreenLine() + row, column); }

// The delegate puts the text on the clipboard; without a delegate, or with a selection that holds
// no text, nothing happens.
void VTermView::copySelection()
{
    const QString text = selectedText();
    if (!text.isEmpty() && d->delegate != nullptr)
        d->delegate->clipboardCopy(*this, text.toUtf8());
}

void VTermView::paste()
{
    if (d->delegate == nullptr)
        return;
    QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty())
        return;
    // A terminal's Return is a carriage return.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\r")).replace(QLatin1Char('\n'), QLatin1Char('\r'));
    setScrollOffset(0);
    // libvterm emits the paste markers through onOutput if the program has asked for bracketed
    // paste. The text takes the direct route to the delegate, so the three calls must stay in this
    // order for the markers to enclose it.
    vterm_keyboard_start_paste(d->vt);
    d->delegate->send(*this, text.toUtf8());
    vterm_keyboard_end_paste(d->vt);
}

bool VTermView::event(QEvent* event)
{
    // Tab and Shift+Tab belong to the program, not to the focus chain.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            // Called directly, because QWidget::event() would try to move the focus with Tab
            // before passing the key on.
            keyPressEvent(key);
            return true;
        }
    }
    return QWidget::event(event);
}

bool VTermView::focusNextPrevChild(bool) { return false; }

// Handles the view's own shortcuts first, then named keys, then Ctrl combinations and last plain
// text. The order matters: Return and Backspace also carry text, and Ctrl changes the text Qt
// reports.
void VTermView::keyPressEvent(QKeyEvent* event)
{
    // Without the keypad flag, the exact comparisons below also match keys pressed on the numeric
    // keypad.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier)) {
        if (key == Qt::Key_C) {
            copySelection();
            return;
        }
        if (key == Qt::Key_V) {
            paste();
            return;
        }
    }
    if (modifiers == Qt::ShiftModifier && (key == Qt::Key_PageUp || key == Qt::Key_PageDown)) {
        // Scrolls by one screenful; setScrollOffset() stops at either end.
        setScrollOffset(d->scrollOffset + (key == Qt::Key_PageUp ? rows() : -rows()));
        return;
    }

    VTermModifier vtermModifiers = modifiersOf(modifiers);
    const VTermKey special = specialKey(key);
    // A key meant for the program returns the view to the live screen, where its effect will show.
    setScrollOffset(0);
    if (special != VTERM_KEY_NONE) {
        // specialKey() has turned Backtab into Tab, so Shift is put back for the program to see
        // Shift+Tab, whether or not the event reports it.
        if (key == Qt::Key_Backtab)
            vtermModifiers = static_cast<VTermModifier>(vtermModifiers | VTERM_MOD_SHIFT);
        vterm_keyboard_key(d->vt, special, vtermModifiers);
        return;
    }
    // With Ctrl the text is already a control character: the key names the letter.
    if ((modifiers & Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z) {
        // Ctrl+C passes 'c' with the Ctrl modifier, and libvterm turns that into byte 3.
        vterm_keyboard_unichar(d->vt, static_cast<uint32_t>('a' + (key - Qt::Key_A)), vtermModifiers);
        return;
    }
    // The same for the rest of printable ASCII, such as digits and brackets, where Qt's key code
    // equals the character. Space (0x20) is outside the range and goes on to the text path.
    if ((modifiers & Qt::ControlModifier) && key > 0x20 && key < 0x7f) {
        vterm_keyboard_unichar(d->vt, static_cast<uint32_t>(QChar(key).toLower().unicode()), vtermModifiers);
        return;
    }
    const QString text = event->text();
    // Keys without text, such as a lone modifier, and leftover control characters are ignored so
    // that a parent widget can handle them. A NUL is let through.
    if (text.isEmpty() || (text.size() == 1 && text.at(0).unicode() < 0x20 && text.at(0).unicode() != 0)) {
        event->ignore();
        return;
    }
    d->sendText(text, vtermModifiers);
}

// Ctrl+click asks the delegate to open the link under the mouse and leaves the selection alone. A
// plain click drops the old selection and sets the anchor for a new one.
void VTermView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const auto [line, col] = d->cellAtPoint(event->position());
    if (event->modifiers() & Qt::ControlModifier) {
        const QString link = d->linkAtLine(line, col);
        if (!link.isEmpty() && d->delegate != nullptr)
            d->delegate->requestOpenLink(*this, link);
        return;
    }
    d->selecting = true;
    d->hasSelection = false;
    d->anchorLine = d->extentLine = line;
    d->anchorColumn = d->extentColumn = col;
    update();
}

// Extends the selection to the cell under the mouse. The anchor is an absolute line, so output
// arriving or the view scrolling during the drag doesn't move it.
void VTermView::mouseMoveEvent(QMouseEvent* event)
{
    if (!d->selecting)
        return;
    const auto [line, col] = d->cellAtPoint(event->position());
    d->extentLine = line;
    d->extentColumn = col;
    d->hasSelection = true;
    update();
}

void VTermView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        d->selecting = false;
}

void VTermView::wheelEvent(QWheelEvent* event)
{
    // A usual wheel notch reports 120, which gives 3 lines. The division cuts towards zero, so a
    // movement under 40 scrolls nothing.
    const int lines = event->angleDelta().y() / 40;
    if (lines != 0)
        setScrollOffset(d->scrollOffset + lines);
    event->accept();
}

void VTermView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    d->updateGrid();
}

void VTermView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    d->paint(painter);
}

// Paints the whole grid row by row in layers: backgrounds, then text, then a thin cursor on top.
// Colours are settled per cell beforehand, so the later passes just compare and draw them.
void VTermView::Private::paint(QPainter& painter)
{
    // The two inversions cancel out, so a bell on a reversed screen flashes to normal colours.
    const bool inverted = flashing != screenReverse;
    painter.fillRect(view.rect(), inverted ? foreground : background);
    const int rowCount = rows();
    const int cols = columns();
    const qreal cw = cell.width();
    const qreal ch = cell.height();

    QString run;
    for (int row = 0; row < rowCount; ++row) {
        const qint64 line = lineAtViewRow(row);
        const qreal y = row * ch;
        // The cursor belongs to the live screen and is left out while the view is scrolled back,
        // even by one line.
        const bool cursorRow = scrollOffset == 0 && cursorVisible && row == cursor.y();

        std::vector<Cell> cells;
        cells.reserve(static_cast<std::size_t>(cols));
        for (int col = 0; col < cols; ++col) {
            Cell c = absoluteCell(line, col);
            // A reversed cell on an inverted screen comes out in its normal colours. The steps
            // that follow build on each other: the selection replaces the background after the
            // swap, and a block cursor overrides both.
            if (c.reverse != inverted)
                std::swap(c.foreground, c.background);
            if (selected(line, col))
                c.background = selectionColour;
            if (cursorRow && col == cursor.x() && cursorShape == VTERM_PROP_CURSORSHAPE_BLOCK) {
                c.background = cursorColour;
                c.foreground = cursorText;
            }
            cells.push_back(std::move(c));
        }

        // Backgrounds in runs of one colour.
        const QColor base = inverted ? foreground : background;
        for (int col = 0; col < cols;) {
            int end = col + 1;
            while (end < cols && cells[static_cast<std::size_t>(end)].background == cells[static_cast<std::size_t>(col)].background)
                ++end;
            if (cells[static_cast<std::size_t>(col)].background != base)
                painter.fillRect(QRectF(col * cw, y, (end - col) * cw, ch), cells[static_cast<std::size_t>(col)].background);
            col = end;
        }

        // Text in runs of one style; a wide or non-ASCII character is drawn alone at its cell.
        for (int col = 0; col < cols;) {
            const Cell& first = cells[static_cast<std::size_t>(col)];
            // Such characters are expected to fill exactly one cell. Others may come from a
            // fallback font with a different width, and drawing them alone keeps them from
            // shifting the characters after them.
            const auto plain = [](const Cell& c) {
                return c.width == 1 && (c.text.isEmpty() || (c.text.size() == 1 && c.text.at(0).unicode() < 0x7f));
            };
            int end = col + 1;
            if (plain(first)) {
                while (end < cols) {
                    const Cell& next = cells[static_cast<std::size_t>(end)];
                    if (!plain(next) || next.foreground != first.foreground || next.bold != first.bold ||
                        next.italic != first.italic || next.underline != first.underline)
                        break;
                    ++end;
                }
            }
            run.clear();
            bool blank = true;
            for (int i = col; i < end; ++i) {
                const Cell& c = cells[static_cast<std::size_t>(i)];
                if (c.width == 0)
                    continue;
                blank = blank && (c.text.isEmpty() || c.text == QLatin1String(" "));
                run += c.text.isEmpty() ? QStringLiteral(" ") : c.text;
            }
            // A run of blanks needs no drawing unless it is underlined. The right half of a wide
            // character gives an empty run here.
            if (!blank || first.underline) {
                painter.setFont(first.bold ? (first.italic ? boldItalicFont : boldFont)
                                           : (first.italic ? italicFont : font));
                painter.setPen(first.foreground);
                painter.drawText(QPointF(col * cw, y + ascent), run);
                if (first.underline)
                    painter.drawLine(QPointF(col * cw, y + ascent + 1.5), QPointF(end * cw, y + ascent + 1.5));
            }
            col = end;
        }

        // The block cursor was already drawn through the cell colours, so its character shows in
        // the cursor text colour. The underline and the bar are 2 units thick and go over the
        // finished text.
        if (cursorRow && cursorShape != VTERM_PROP_CURSORSHAPE_BLOCK) {
            const qreal x = cursor.x() * cw;
            if (cursorShape == VTERM_PROP_CURSORSHAPE_UNDERLINE)
                painter.fillRect(QRectF(x, y + ch - 2, cw, 2), cursorColour);
            else
                painter.fillRect(QRectF(x, y, 2, ch), cursorColour);
        }
    }
}

} // namespace quillmar::ui

#include "moc_VTermView.cpp"
