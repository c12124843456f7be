#pragma once
// A card over what lies beneath it, corner 12, lit top edge, no padding of its own. This
// desktop has no glass material: the card lays the paper colour at 0.78 opacity, then the
// tint, then the lit edge. Under Reduce Transparency it is opaque paper with the lit edge and
// no tint. A morph identifier is accepted and does nothing.

#include <QColor>
#include <QWidget>

#include <optional>

namespace quillmar::ui {

class QMEnvironment;

class QMGlassCard : public QWidget {
    Q_OBJECT
public:
    static constexpr double kCorner = 12;
    static constexpr double kPaperOpacity = 0.78;

    QMGlassCard(QMEnvironment& environment, std::optional<QColor> tint = std::nullopt,
                std::optional<QString> morphID = std::nullopt, QWidget* parent = nullptr);

    void setContent(QWidget* content);
    [[nodiscard]] QWidget* content() const { return m_content; }
    [[nodiscard]] const std::optional<QColor>& tint() const { return m_tint; }

    // The glass over `rect`: also drawn by tiles that are glass themselves.
    static void paintGlass(QPainter& painter, const QRectF& rect, const std::optional<QColor>& tint,
                           bool reduceTransparency);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QMEnvironment& m_environment;
    std::optional<QColor> m_tint;
    QWidget* m_content = nullptr;
};

} // namespace quillmar::ui
