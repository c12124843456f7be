#pragma once
// A scroll bar that paints as the style paints it, but once per look: its groove, arrows and
// handle are kept (see `QMPaintCache`) under the places the style gives them and the state
// they are drawn in, so a bar whose range grows while its handle stays where it was (a thread
// that follows its bottom) is a copy. While the pointer is over it or a part of it is pressed
// it paints directly, since the style reads which part that is.
//
// A change of its value, range or steps that leaves it looking as it was last painted from the
// kept parts (the same handle, at the same end or none, in the same state and colours) asks for
// no repaint: a thread that grows under a bar at its bottom repaints it only when the handle
// moves by a pixel. Within a `Changes` scope the changes are judged once, when it ends, so a
// range that grows under the handle and a value brought back to the end make no repaint either.

#include <QRect>
#include <QScrollBar>

#include <optional>

class QStyleOptionSlider;

namespace quillmar::ui {

class KeptScrollBar final : public QScrollBar {
    Q_OBJECT
public:
    explicit KeptScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

    // Holds the bar's repaints for the changes made while it lives (scopes nest).
    class Changes {
    public:
        explicit Changes(KeptScrollBar& bar) : m_bar(bar) { ++m_bar.m_heldChanges; }
        ~Changes() { m_bar.endChanges(); }
        Changes(const Changes&) = delete;
        Changes& operator=(const Changes&) = delete;

    private:
        KeptScrollBar& m_bar;
    };

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void sliderChange(SliderChange change) override;

private:
    // What a change of the value, range or steps can alter in a picture from the kept parts.
    struct Look {
        const QStyle* style = nullptr;
        int state = 0;
        qint64 palette = 0;
        QRect rect;
        QRect handle;
        bool atMinimum = false;
        bool atMaximum = false;
        bool empty = false;
        friend bool operator==(const Look&, const Look&) = default;
    };
    // The option QScrollBar paints with, nothing hovered or pressed.
    void restingOption(QStyleOptionSlider& option) const;
    [[nodiscard]] Look lookOf(const QStyleOptionSlider& option, const QRect& handle) const;
    [[nodiscard]] bool paintsDirectly() const;
    // Whether it would look other than it was last painted.
    [[nodiscard]] bool looksChanged() const;
    void endChanges();

    bool m_pressed = false;
    // The look last painted from the kept parts; none after a direct paint.
    std::optional<Look> m_painted;
    int m_heldChanges = 0;
    bool m_changedWhileHeld = false;
};

} // namespace quillmar::ui
