#pragma once
// One symbol of the desktop's set, `side` square, centred in its box; its colour resolved as it
// paints (some tokens depend on the palette in force). The box is either fixed, as wide as
// `frameWidth` (at least `side`) and `side` high, or a column: `frameWidth` wide and at least
// `side` high, as high as the row it stands in. Takes no clicks. Main thread only.

#include "QuillmarUI/Tokens/QMColorToken.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>

namespace quillmar::ui {

class SymbolMark final : public QWidget {
    Q_OBJECT
public:
    using Ink = std::function<QMColorToken()>;

    // In a fixed box.
    SymbolMark(QString symbol, double side, Ink ink, double frameWidth = 0, QWidget* parent = nullptr);
    SymbolMark(QString symbol, double side, const QMColorToken& colour, double frameWidth = 0, QWidget* parent = nullptr);
    // In a column `boxWidth` wide.
    [[nodiscard]] static SymbolMark* inColumn(QString symbol, double side, const QMColorToken& colour, int boxWidth,
                                              QWidget* parent = nullptr);

    void setSymbol(QString symbol, Ink ink);
    [[nodiscard]] const QString& symbol() const { return m_symbol; }
    [[nodiscard]] QColor resolvedColour() const { return m_ink().resolve(); }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Column {};
    SymbolMark(Column, QString symbol, double side, Ink ink, int boxWidth, QWidget* parent);

    QString m_symbol;
    double m_side;
    Ink m_ink;
    double m_frameWidth;
    // The icon last painted, for the colour and pixel ratio it was drawn at: a repaint in the
    // same colour copies it without looking it up again.
    QPixmap m_icon;
    QRgb m_iconColour = 0;
    qreal m_iconRatio = 0;
};

} // namespace quillmar::ui
