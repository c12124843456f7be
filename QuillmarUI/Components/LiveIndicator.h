#pragma once
// Whether the connection is up: a 7 px dot (positive and pulsing when live, idle when not)
// and "LIVE" or "OFFLINE" in the status-word look. One accessible element, named "Live,
// connected to your computer" or "Offline"; its parts are not read out.

#include <QWidget>

namespace quillmar::ui {

class QMEnvironment;
class StatusDot;

class LiveIndicator final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kDotDiameter = 7;
    static constexpr int kSpacing = 4;

    LiveIndicator(QMEnvironment& environment, bool isLive, QWidget* parent = nullptr);

    void setLive(bool isLive);
    [[nodiscard]] bool isLive() const { return m_live; }
    [[nodiscard]] StatusDot* dot() const { return m_dot; }
    [[nodiscard]] QString text() const;
    [[nodiscard]] QColor textColour() const;

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    QMEnvironment& m_environment;
    bool m_live;
    StatusDot* m_dot;
};

} // namespace quillmar::ui
