#pragma once
// A scroll bar that paints as the style paints it, but once per look: its groove, arrows and
// handle are kept (see `QMPaintCache`) under the places the style gives them and the state
// they are drawn in, so a bar whose range grows while its handle stays where it was (a thread
// that follows its bottom) is a copy. While the pointer is over it or a part of it is pressed
// it paints directly, since the style reads which part that is.

#include <QScrollBar>

namespace quillmar::ui {

class KeptScrollBar final : public QScrollBar {
    Q_OBJECT
public:
    explicit KeptScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_pressed = false;
};

} // namespace quillmar::ui
