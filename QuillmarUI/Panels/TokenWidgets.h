#pragma once
// Small widgets drawn in colour tokens, which they resolve each time they paint, so they
// follow a change of palette or appearance without being told: a label, a one-pixel rule and
// a button showing one symbol.

#include "QuillmarUI/Tokens/QMColorToken.h"

#include <QAbstractButton>
#include <QLabel>

namespace quillmar::ui {

class QMEnvironment;
class QMPressable;

class TokenLabel final : public QLabel {
    Q_OBJECT
public:
    TokenLabel(const QString& text, const QFont& font, const QMColorToken& colour, QWidget* parent = nullptr,
               double opacity = 1.0);

    void setColour(const QMColorToken& colour, double opacity = 1.0);
    [[nodiscard]] QColor resolvedColour() const;

protected:
    // A plain one-item text is painted once per look and copied after (see `QMPaintCache`).
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] bool drawsAsItemText() const;

    QMColorToken m_colour;
    double m_opacity;
};

// A line one pixel thick across the width (horizontal) or the height (vertical).
class HairlineRule final : public QWidget {
    Q_OBJECT
public:
    explicit HairlineRule(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A plain button showing one symbol at `symbolSize` inside `padding` on every side; the whole
// padded square takes clicks. With an environment it has the press look. Keyboard focus draws
// a ring.
class SymbolButton final : public QAbstractButton {
    Q_OBJECT
public:
    SymbolButton(QString symbol, double symbolSize, const QMColorToken& colour, int padding, QWidget* parent = nullptr,
                 QMEnvironment* pressEnvironment = nullptr);

    void setSymbolColour(const QMColorToken& colour);
    [[nodiscard]] const QString& symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol);
    [[nodiscard]] QColor resolvedColour() const { return m_colour.resolve(); }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    double m_symbolSize;
    QMColorToken m_colour;
    int m_padding;
    QMPressable* m_pressable = nullptr;
};

} // namespace quillmar::ui
