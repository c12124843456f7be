#pragma once
// A panel's block: its content on a paper card (corner 12), over a tint filling the card's
// shape when one is given. No padding of its own.

#include "QuillmarUI/Surfaces/QMCard.h"

#include <QColor>

#include <optional>

namespace quillmar::ui {

class PanelCard final : public QMCard {
    Q_OBJECT
public:
    explicit PanelCard(QMEnvironment& environment, std::optional<QColor> tint = std::nullopt,
                       QWidget* parent = nullptr);

    [[nodiscard]] const std::optional<QColor>& tint() const { return m_tint; }
    void setTint(std::optional<QColor> tint);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QColor> m_tint;
};

} // namespace quillmar::ui
