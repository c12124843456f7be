#pragma once
// What the worker views share: their text styles and a symbol drawn in a colour token.
// Main thread only.

#include "QuillmarUI/Tokens/QMColorToken.h"

#include <QFont>
#include <QString>
#include <QWidget>

namespace quillmar::workerviews {

namespace WorkerFonts {
[[nodiscard]] QFont largeTitleBold();
[[nodiscard]] QFont body();
[[nodiscard]] QFont calloutMonospaced();
[[nodiscard]] QFont caption();
[[nodiscard]] QFont captionMonospaced();
[[nodiscard]] QFont captionSemiboldDigits();
// Footnote, medium, small capitals.
[[nodiscard]] QFont footnoteSmallCaps();
} // namespace WorkerFonts

// One symbol, `size` square, centred in a box `boxWidth` wide and at least `size` high; its
// colour resolved as it paints. Takes no clicks.
class WorkerSymbol final : public QWidget {
    Q_OBJECT
public:
    WorkerSymbol(QString symbol, double size, const ui::QMColorToken& colour, int boxWidth, QWidget* parent = nullptr);
    [[nodiscard]] const QString& symbol() const { return m_symbol; }
    [[nodiscard]] QColor resolvedColour() const { return m_colour.resolve(); }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    double m_size;
    ui::QMColorToken m_colour;
    int m_boxWidth;
};

} // namespace quillmar::workerviews
