#pragma once
// A one-line bar that offers to approve, in one step, every pending request the batch plan
// counts as safe: a check (an hourglass while a batch runs), "Approve 3 safe" or the host's
// progress line, the held-back summary under it, and an Approve pill. It decides nothing: a
// tap on a ready bar plays the warning haptic and calls `onApprove`; the host confirms, sends
// the decisions and feeds the progress back. With nothing safe it stands at 0.7 opacity and
// takes no tap; while a batch runs it takes none either.
//
// One accessible element: "Approve 3 safe. <scope>. 2 held back: …" (the progress alone while
// working), a button with the hint "Asks to confirm before approving" only when ready. The
// scope and the progress come from the host and are read as plain text with controls
// flattened.

#include "QuillmarUI/Components/PaintedButton.h"
#include "models/Approvals/ApprovalTriage.h"

#include <QVariantAnimation>

#include <functional>
#include <optional>

namespace quillmar::ui {

class NumericRoll;
class QMEnvironment;

class ApprovalBatchBar final : public PaintedButton {
    Q_OBJECT
public:
    enum class State { ready, nothingSafe, working };

    static constexpr double kDimmedOpacity = 0.7;
    static constexpr int kPadding = 8;
    static constexpr int kSpacing = 8;
    static constexpr int kMinimumHeight = 44;
    static constexpr int kPillHeight = 32;
    static constexpr int kPillPadding = 16;
    static constexpr double kCorner = 12;
    static inline const QString kHint = QStringLiteral("Asks to confirm before approving");

    ApprovalBatchBar(QMEnvironment& environment, ApprovalTriage::BatchPlan plan, QString scope,
                     std::optional<QString> progress, std::function<void()> onApprove, QWidget* parent = nullptr);

    [[nodiscard]] static State state(const ApprovalTriage::BatchPlan& plan, const std::optional<QString>& progress);
    [[nodiscard]] static QString spokenLabel(const ApprovalTriage::BatchPlan& plan, const QString& scope,
                                             const std::optional<QString>& progress);

    void setPlan(ApprovalTriage::BatchPlan plan);
    void setScope(QString scope);
    void setProgress(std::optional<QString> progress);
    // The tap: on a ready bar the warning haptic, then `onApprove`; else nothing.
    void tap();

    [[nodiscard]] State state() const { return state(m_plan, m_progress); }
    [[nodiscard]] QString symbol() const;
    [[nodiscard]] QColor symbolColour() const;
    [[nodiscard]] QString firstLine() const;
    [[nodiscard]] std::optional<QString> heldBackLine() const { return m_plan.heldBackSummary(); }
    [[nodiscard]] bool showsPill() const { return state() == State::ready; }
    // The opacity the bar is drawn at (once its animation ends).
    [[nodiscard]] double opacity() const { return m_opacity; }
    [[nodiscard]] QVariantAnimation* opacityAnimation() { return &m_fade; }

    [[nodiscard]] QString accessibleLabel() const override { return spokenLabel(m_plan, m_scope, m_progress); }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void restate(bool animate);
    [[nodiscard]] double pillWidth() const;
    [[nodiscard]] QStringList heldBackLines(double width) const;

    QMEnvironment& m_environment;
    ApprovalTriage::BatchPlan m_plan;
    QString m_scope;
    std::optional<QString> m_progress;
    std::function<void()> m_onApprove;
    NumericRoll* m_title = nullptr;
    double m_opacity = 1;
    QVariantAnimation m_fade;
};

} // namespace quillmar::ui
