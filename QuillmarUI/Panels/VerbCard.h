#pragma once
// An action tile: symbol, title and a caption that wraps (never cut), on glass (paper under
// Reduce Transparency), corner 12. At least 140 high; the tile takes the width it is given.
// A focusable button: a click, Space or Return runs the action once; keyboard focus shows a
// ring. It lifts 2 px under the pointer (`quick`; not under Reduce Motion) and shrinks while
// pressed (QMPressable). Its accessible name is "title, caption".

#include <QAbstractButton>
#include <QVariantAnimation>

#include <functional>

namespace quillmar::ui {

class QMEnvironment;
class QMPressable;

class VerbCard final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kPadding = 16;
    static constexpr int kMinimumStackHeight = 108;
    static constexpr int kSymbolFrame = 20;
    static constexpr int kSymbolSize = 17;
    static constexpr double kLift = 2;

    VerbCard(QMEnvironment& environment, QString symbol, QString title, QString caption,
             std::function<void()> action, QWidget* parent = nullptr);

    [[nodiscard]] double lift() const { return m_lift; }
    [[nodiscard]] bool isHovering() const { return m_hovering; }
    [[nodiscard]] QMPressable* pressable() const { return m_pressable; }
    [[nodiscard]] QVariantAnimation* liftAnimation() { return &m_liftAnimation; }
    void setHovering(bool hovering);
    // Whether the focus ring shows: focus that came from the keyboard.
    [[nodiscard]] bool showsFocusRing() const { return hasFocus() && m_keyboardFocus; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    [[nodiscard]] bool hitButton(const QPoint& position) const override;

private:
    [[nodiscard]] int captionHeight(int textWidth) const;

    QMEnvironment& m_environment;
    QString m_symbol;
    QString m_title;
    QString m_caption;
    QMPressable* m_pressable;
    QVariantAnimation m_liftAnimation;
    bool m_hovering = false;
    bool m_keyboardFocus = false;
    double m_lift = 0;
};

} // namespace quillmar::ui
