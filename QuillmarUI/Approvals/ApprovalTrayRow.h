#pragma once
// One pending request (or a run of identical ones) as a compact row of a tray: who asks (the
// worker's small avatar, or a raised hand on a disc of the risk colour), an optional ordinal,
// the title cut in the middle, a "×N" badge for a run, and while collapsed the risk chip with a
// countdown to the expiry; a chevron that turns down when expanded. The caller owns the
// expansion, the ordinal, the count and what a tap does: the row only calls `onTap`.
//
// One accessible button: "2, Delete build folder, caution risk, repeated 3 times, Scout", with
// a hint that follows the expansion and the run. The title and the worker's name are peer text:
// plain, one line, controls flattened. The countdown ticks once a second on the environment's
// clock, only while the row is shown, collapsed and has an expiry.

#include "QuillmarUI/Components/PaintedButton.h"
#include "models/Approvals/ApprovalRequest.h"
#include "models/Workers/Worker.h"

#include <QTimer>
#include <QVariantAnimation>

#include <functional>
#include <optional>

namespace quillmar::ui {

class AvatarView;
class QMColorToken;
class QMEnvironment;
class RiskChip;

class ApprovalTrayRow final : public PaintedButton {
    Q_OBJECT
public:
    static constexpr int kPadding = 8;
    static constexpr int kMinimumHeight = 44;
    static constexpr int kMarkSide = 24;
    // Below this many seconds left the countdown turns to the danger colour.
    static constexpr double kUrgentSeconds = 30;

    struct Countdown {
        QString text;
        QString symbol;
        bool urgent = false;
    };

    ApprovalTrayRow(QMEnvironment& environment, ApprovalRequest request, std::optional<Worker> worker,
                    bool isExpanded, qint64 repeatCount, std::optional<QString> ordinal, std::function<void()> onTap,
                    QWidget* parent = nullptr);

    [[nodiscard]] static QString spokenLabel(const ApprovalRequest& request, const std::optional<Worker>& worker,
                                             qint64 repeatCount, const std::optional<QString>& ordinal);
    [[nodiscard]] static QString hint(bool isExpanded, qint64 repeatCount);
    // "×3" for a run; none below 2.
    [[nodiscard]] static std::optional<QString> badgeText(qint64 repeatCount);
    // What the countdown shows with `remaining` seconds left: "Expired" at 0 or less.
    [[nodiscard]] static Countdown countdown(double remaining);

    void setExpanded(bool isExpanded);
    [[nodiscard]] bool isExpanded() const { return m_expanded; }
    [[nodiscard]] const ApprovalRequest& request() const { return m_request; }

    // The parts as shown now.
    [[nodiscard]] AvatarView* avatar() const { return m_avatar; }
    [[nodiscard]] QWidget* handMark() const { return m_hand; }
    [[nodiscard]] QWidget* riskLine() const { return m_riskLine; }
    [[nodiscard]] RiskChip* riskChip() const { return m_chip; }
    // None without an expiry or while expanded.
    [[nodiscard]] std::optional<Countdown> shownCountdown() const;
    [[nodiscard]] QColor countdownColour() const;
    // The title as drawn in the row's current width.
    [[nodiscard]] QString shownTitle() const;
    // The chevron's turn in degrees (90 when expanded, once its animation ends).
    [[nodiscard]] double chevronAngle() const { return m_angle; }
    [[nodiscard]] QVariantAnimation* chevronAnimation() { return &m_turn; }
    [[nodiscard]] QTimer* countdownTimer() { return &m_tick; }

    [[nodiscard]] QString accessibleLabel() const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void updateTimer();

    QMEnvironment& m_environment;
    ApprovalRequest m_request;
    std::optional<Worker> m_worker;
    bool m_expanded;
    qint64 m_repeatCount;
    std::optional<QString> m_ordinal;
    std::function<void()> m_onTap;
    double m_angle;

    AvatarView* m_avatar = nullptr;
    QWidget* m_hand = nullptr;
    QWidget* m_title = nullptr;
    QWidget* m_riskLine = nullptr;
    RiskChip* m_chip = nullptr;
    QWidget* m_countdown = nullptr;
    QWidget* m_chevron = nullptr;
    QVariantAnimation m_turn;
    QTimer m_tick;
};

} // namespace quillmar::ui
