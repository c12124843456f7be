#pragma once
// A worker's state at one of three sizes: the 8 px status dot alone, the dot with the progress
// percentage, or the dot, the status word and the percentage. The dot pulses for a waiting or
// failed worker (never under Reduce Motion). One accessible element in every style: the word,
// then ", 42 percent" when there is progress. The percentage is progress × 100 rounded half away
// from zero and never clamped; a NaN progress counts as absent.

#include "QuillmarUI/Components/PaintedElement.h"
#include "models/Workers/WorkerStatus.h"

#include <optional>

namespace quillmar::ui {

class NumericRoll;
class QMEnvironment;
class StatusDot;

class WorkerStatusBadge final : public PaintedElement {
    Q_OBJECT
public:
    enum class Style { full, dotOnly, compact };

    static constexpr double kDotDiameter = 8;
    static constexpr double kSpacing = 2;

    WorkerStatusBadge(QMEnvironment& environment, WorkerStatus status, std::optional<double> progress, Style style,
                      QWidget* parent = nullptr);

    // "42%"; none without progress.
    [[nodiscard]] static std::optional<QString> percentText(std::optional<double> progress);
    [[nodiscard]] static QString spokenLabel(WorkerStatus status, std::optional<double> progress);

    void setStatus(WorkerStatus status, std::optional<double> progress);
    [[nodiscard]] WorkerStatus status() const { return m_status; }
    [[nodiscard]] Style style() const { return m_style; }
    [[nodiscard]] StatusDot* dot() const { return m_dot; }
    // What the row shows as text: the word (full only) and the percentage (full and compact).
    [[nodiscard]] std::optional<QString> shownWord() const;
    [[nodiscard]] std::optional<QString> shownPercent() const;

    [[nodiscard]] QString accessibleLabel() const override { return spokenLabel(m_status, m_progress); }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    [[nodiscard]] double wordWidth() const;
    [[nodiscard]] double percentWidth() const;
    WorkerStatus m_status;
    std::optional<double> m_progress;
    Style m_style;
    StatusDot* m_dot;
    NumericRoll* m_roll;
};

} // namespace quillmar::ui
