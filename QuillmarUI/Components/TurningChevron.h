#pragma once
// A disclosure chevron ("chevron.right" in tertiary ink) `side` square, turned about its centre
// by the angle its owner reports (degrees) each time it paints. Takes no clicks.

#include <QWidget>

#include <functional>

namespace quillmar::ui {

class TurningChevron final : public QWidget {
    Q_OBJECT
public:
    TurningChevron(int side, std::function<double()> angle, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<double()> m_angle;
};

} // namespace quillmar::ui
