#pragma once
// The painted buttons of the terminal panel: its worker tabs, session chips and file rows. A
// row, vertically centred with 2 points between parts, of an optional 6 × 6 dot, an optional
// symbol centred in its frame and an optional one-line title, inside a padding, on an optional
// rounded fill; the whole padded rectangle takes clicks. A trailing control (a chip's close
// button) may sit inside the trailing padding and takes its own clicks. Texts are painted as
// plain text on one line, cut at the end. Colours are tokens resolved at paint time; the press
// look is the design system's; keyboard focus shows a ring.

#include "QuillmarUI/Tokens/QMColorToken.h"

#include <QAbstractButton>
#include <QFont>
#include <QMargins>
#include <QPointer>

#include <functional>
#include <optional>

namespace quillmar::ui {
class QMEnvironment;
class QMPressable;
} // namespace quillmar::ui

namespace quillmar::terminalviews {

class TerminalStripButton final : public QAbstractButton {
    Q_OBJECT
public:
    using Ink = std::function<ui::QMColorToken()>;

    struct Look {
        Ink dot{};
        QString symbol{};
        int symbolSize = 9;
        // The width the symbol is centred in; 0: its own size.
        int symbolBox = 0;
        Ink symbolInk{};
        QString title{};
        QFont titleFont{};
        Ink titleInk{};
        QMargins padding{8, 4, 8, 4};
        Ink fill{};
        double radius = 12;
        // Stretches to the width it is given (else as wide as its content).
        bool fullWidth = false;
    };

    static constexpr int kSpacing = 2;
    static constexpr int kDot = 6;

    TerminalStripButton(ui::QMEnvironment& environment, Look look, QString accessibleName, QWidget* parent = nullptr);

    [[nodiscard]] const Look& look() const { return m_look; }
    void setLook(Look look);
    // A control drawn after the title, inside the trailing padding; shown or hidden with it.
    void setTrailing(QWidget* control);
    void setTrailingShown(bool shown);
    [[nodiscard]] QWidget* trailing() const { return m_trailingShown ? m_trailing.data() : nullptr; }
    [[nodiscard]] std::optional<QColor> fillColour() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    [[nodiscard]] int trailingWidth() const;
    void placeTrailing();

    Look m_look;
    ui::QMPressable* m_pressable;
    QPointer<QWidget> m_trailing;
    bool m_trailingShown = false;
    bool m_keyboardFocus = false;
};

} // namespace quillmar::terminalviews
