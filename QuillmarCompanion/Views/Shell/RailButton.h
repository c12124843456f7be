#pragma once
// The painted buttons of the rail: a row of an optional symbol, an optional title, flexible
// space and an optional trailing text or badge, inset by a padding, optionally on a rounded
// fill. No hover look; keyboard focus shows a ring. Colours are tokens resolved at paint time.

#include "QuillmarUI/Tokens/QMColorToken.h"

#include <QAbstractButton>
#include <QFont>
#include <QMargins>

#include <functional>
#include <optional>

namespace quillmar::ui {
class QMEnvironment;
class QMPressable;
} // namespace quillmar::ui

namespace quillmar::shell {

class RailButton final : public QAbstractButton {
    Q_OBJECT
public:
    using Ink = std::function<ui::QMColorToken()>;

    struct Fill {
        Ink colour{};
        double opacity = 1;
        // A 1 px hairline inside the edge.
        bool hairline = false;
    };

    struct Look {
        QString symbol{};
        int symbolSize = 12;
        // The width the symbol is centred in; 0: its own size.
        int symbolBox = 0;
        QString title{};
        QFont titleFont{};
        // The symbol's and the title's colour.
        Ink foreground{};
        // After the flexible space: a text (the shortcut) in `trailingFont` and `trailingInk`.
        QString trailing{};
        QFont trailingFont{};
        Ink trailingInk{};
        // After the flexible space: the accent "BETA" capsule.
        bool betaBadge = false;
        QMargins padding{8, 4, 8, 4};
        std::optional<Fill> fill{};
        // Shrinks while pressed.
        bool pressable = false;
        // Stretches to the width it is given (else as wide as its content).
        bool fullWidth = true;
    };

    static constexpr int kSpacing = 8;
    static constexpr double kRadius = 10;

    RailButton(ui::QMEnvironment& environment, Look look, QString accessibleName, std::function<void()> action,
               QWidget* parent = nullptr);

    [[nodiscard]] const Look& look() const { return m_look; }
    // Changes colours and fill (the open-pane highlight) and repaints.
    void setForeground(Ink foreground);
    void setFill(std::optional<Fill> fill);
    [[nodiscard]] QColor foregroundColour() const;
    // The fill as painted (opacity applied); none when clear.
    [[nodiscard]] std::optional<QColor> fillColour() const;
    [[nodiscard]] bool showsFocusRing() const { return hasFocus() && m_keyboardFocus; }
    [[nodiscard]] ui::QMPressable* pressable() const { return m_pressable; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    [[nodiscard]] QSize contentSize() const;

    Look m_look;
    ui::QMPressable* m_pressable = nullptr;
    bool m_keyboardFocus = false;
};

// A full-width line one pixel high in the hairline colour.
class Hairline final : public QWidget {
    Q_OBJECT
public:
    explicit Hairline(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A symbol drawn centred in a box, in a colour token resolved at paint time.
class SymbolView final : public QWidget {
    Q_OBJECT
public:
    SymbolView(QString symbol, int size, int box, RailButton::Ink ink, QWidget* parent = nullptr);

    [[nodiscard]] const QString& symbol() const { return m_symbol; }
    [[nodiscard]] QColor colour() const { return m_ink().resolve(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    int m_size;
    RailButton::Ink m_ink;
};

// The colour tokens the rail and the palette paint with, as inks read at paint time.
namespace inks {
[[nodiscard]] ui::QMColorToken accent();
[[nodiscard]] ui::QMColorToken ink();
[[nodiscard]] ui::QMColorToken inkSecondary();
[[nodiscard]] ui::QMColorToken surface();
[[nodiscard]] ui::QMColorToken canvas();
} // namespace inks

// Whether focus came from the keyboard (Tab, Backtab or a shortcut): only then a ring shows.
[[nodiscard]] bool isKeyboardFocus(const QFocusEvent* event);

// Paints the keyboard-focus ring of a rounded control.
void paintFocusRing(QPainter& painter, const QRectF& rect, double radius);

} // namespace quillmar::shell
