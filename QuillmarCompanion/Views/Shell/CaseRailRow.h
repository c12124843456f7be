#pragma once
// The view of one live row: a status dot in the row's tint (pulsing when the row needs the
// user), the name over the detail, each on one line cut at the end. A plain button: the
// whole inset rectangle takes the click; no hover or selected look; keyboard focus shows a
// ring. Its accessible name is "name, detail".

#include "QuillmarCompanion/Views/Shell/LiveRow.h"

#include <QAbstractButton>

#include <functional>

namespace quillmar::ui {
class ElidedLabel;
class QMEnvironment;
class StatusDot;
} // namespace quillmar::ui

namespace quillmar::shell {


class CaseRailRow final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr double kDotDiameter = 7;
    static constexpr int kDotBox = 10;

    CaseRailRow(ui::QMEnvironment& environment, LiveRow row, std::function<void()> action, QWidget* parent = nullptr);

    [[nodiscard]] const LiveRow& row() const { return m_row; }
    [[nodiscard]] ui::StatusDot* dot() const { return m_dot; }
    [[nodiscard]] ui::ElidedLabel* nameLabel() const { return m_name; }
    [[nodiscard]] ui::ElidedLabel* detailLabel() const { return m_detail; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    LiveRow m_row;
    ui::StatusDot* m_dot;
    ui::ElidedLabel* m_name;
    ui::ElidedLabel* m_detail;
    bool m_keyboardFocus = false;
};

} // namespace quillmar::shell
