#pragma once
// One worker event as a row: the event's symbol (tinted, or inkSecondary), its wording wrapped to
// two lines (compact) or three (regular) and cut with an ellipsis, optionally a tag naming the
// worker in its tint (its name once given, else "Worker 1A2B"), and the event's age on the
// injected clock, read whenever the row paints or is spoken. The title and the name are peer
// text: plain, controls drawn as spaces. One accessible element: "title, Zedaz, 1m ago". The
// row has no action; its whole rectangle is its hit area.

#include "QuillmarUI/Components/PaintedElement.h"
#include "QuillmarUI/Tokens/QMSpacing.h"
#include "models/Workers/WorkerEvent.h"

namespace quillmar::ui {

class QMEnvironment;

class EventRow final : public PaintedElement {
    Q_OBJECT
public:
    static constexpr double kSymbolBox = 18;
    static constexpr double kLineSpacing = 2;
    static constexpr double kMinimumGap = 8;

    EventRow(QMEnvironment& environment, WorkerEvent event, bool showsWorker, QMDensity density,
             QWidget* parent = nullptr);

    [[nodiscard]] static int titleLineLimit(QMDensity density) { return density == QMDensity::compact ? 2 : 3; }
    // "Worker " and the first four hexadecimal digits of the worker id, upper-case.
    [[nodiscard]] static QString workerTag(const WorkerID& workerID);
    // The tag's text: the worker's name when one was given and is not blank, else `workerTag`.
    [[nodiscard]] QString workerText() const;
    void setWorkerName(const QString& name);

    [[nodiscard]] QString title() const;
    [[nodiscard]] QColor symbolColour() const;
    [[nodiscard]] QString ageText() const;
    // The title's lines as drawn at `width`.
    [[nodiscard]] QStringList titleLines(int width) const;

    [[nodiscard]] QString accessibleLabel() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Layout {
        QRectF symbol;
        QRectF text;
        QRectF age;
        QStringList lines;
    };
    [[nodiscard]] Layout layoutFor(int width) const;
    QMEnvironment& m_environment;
    WorkerEvent m_event;
    bool m_showsWorker;
    QString m_workerName;
    QMDensity m_density;
};

} // namespace quillmar::ui
