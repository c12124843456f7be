#pragma once
// A terminal emulator view: libvterm interprets the output fed to it and this widget paints
// its cell grid with QPainter in one monospaced font, with bold, italic, underline, reverse,
// wide characters, the cursor, a scrollback of 10 000 lines and a mouse selection. Keys go
// through libvterm's keyboard encoder (so application cursor mode and friends follow the
// program), and what it encodes is handed to the delegate. Ctrl+Shift+C copies the selection,
// Ctrl+Shift+V pastes (bracketed when the program asked for it), Ctrl+click on a link asks
// the delegate to open it: an OSC 8 hyperlink (kept per cell by the view, as libvterm keeps
// none) or a URL written in the text. Repaints are coalesced: at most one per event-loop turn
// and one per 16 ms frame.
//
// The six colours an owner styles the view with play these roles: background, foreground
// (text in the default colour), cursor, cursor text (the character under a block cursor),
// selection (the background of selected cells) and bold text (bold text in the default
// colour). The one switch an owner turns off is the bell's flash; the terminal setting an
// owner sets to a number is the cursor style, as a DECSCUSR value (2: a steady block).
//
// Thread: main thread only.

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <array>
#include <memory>

namespace quillmar::ui {

class VTermView;

// What the view reports to its owner; never called while the view is being destroyed.
class VTermViewDelegate {
public:
    virtual ~VTermViewDelegate() = default;
    // The grid's size in cells, on every geometry or font change (zero when smaller than a cell).
    virtual void sizeChanged(VTermView& view, int columns, int rows) = 0;
    // Bytes for the program: keystrokes and pastes as the terminal encodes them.
    virtual void send(VTermView& view, const QByteArray& bytes) = 0;
    virtual void requestOpenLink(VTermView& view, const QString& link) = 0;
    // The selection as UTF-8, for the clipboard.
    virtual void clipboardCopy(VTermView& view, const QByteArray& bytes) = 0;
};

class VTermView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kScrollbackLines = 10000;

    // One cell as drawn: colours resolved against the palette and the default colours
    // (before reverse video and selection).
    struct Cell {
        QString text;
        QColor foreground;
        QColor background;
        int width = 1;
        bool bold = false;
        bool italic = false;
        bool underline = false;
        bool reverse = false;
        bool operator==(const Cell&) const = default;
    };

    explicit VTermView(const QRect& frame = {}, QWidget* parent = nullptr);
    ~VTermView() override;

    // Not owned; may be null.
    void setDelegate(VTermViewDelegate* delegate);

    void setBackgroundColor(const QColor& colour);
    void setForegroundColor(const QColor& colour);
    void setCursorColor(const QColor& colour);
    void setCursorTextColor(const QColor& colour);
    void setSelectionColor(const QColor& colour);
    void setBoldTextColor(const QColor& colour);
    void setBellFlashes(bool flashes);
    // The 16 ANSI colours: 0–7 normal, 8–15 bright.
    void installPalette(const std::array<QColor, 16>& palette);
    // DECSCUSR: 0 or 1 blinking block, 2 steady block, 3/4 underline, 5/6 bar.
    void setCursorStyle(int style);
    void setTerminalFont(const QFont& font);
    [[nodiscard]] QFont terminalFont() const;

    // Appends output for the terminal to interpret and draw.
    void feed(QByteArrayView bytes);

    [[nodiscard]] int columns() const;
    [[nodiscard]] int rows() const;
    [[nodiscard]] QSizeF cellSize() const;
    // The widget size that holds exactly that grid.
    [[nodiscard]] QSize sizeForGrid(int columns, int rows) const;
    [[nodiscard]] Cell cellAt(int row, int column) const;
    // One row of the screen as text, trailing blanks removed.
    [[nodiscard]] QString rowText(int row) const;
    // (column, row) of the cursor.
    [[nodiscard]] QPoint cursorPosition() const;
    [[nodiscard]] int scrollbackCount() const;
    // A line of the scrollback, 0 the oldest kept.
    [[nodiscard]] QString scrollbackText(int index) const;
    // How many lines the view shows from the scrollback above the screen.
    [[nodiscard]] int scrollOffset() const;
    void setScrollOffset(int lines);
    [[nodiscard]] QString selectedText() const;
    // Selects from one cell to another (rows of the screen, inclusive).
    void select(QPoint fromCell, QPoint toCell);
    // The link under a cell of the screen: its OSC 8 target, else a URL written there.
    [[nodiscard]] QString linkAt(int row, int column) const;

    void copySelection();
    void paste();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    struct Private;
    friend struct Private;
    std::unique_ptr<Private> d;
};

} // namespace quillmar::ui
