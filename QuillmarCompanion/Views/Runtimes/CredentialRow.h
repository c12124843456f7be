#pragma once
// The two small views for values the user carries elsewhere. `CopyControl` is a capsule that
// puts its whole value on the clipboard, replacing everything there, and says "Copied" until
// 1.4 s (on the environment's continuous clock) after the earliest press whose reset is still
// due; each press starts its own reset and none is extended. `CredentialRow` shows one
// labelled value on a plate, cut in the middle when it does not fit, masked while it is a
// secret until the user reveals it, and ends in a `CopyControl` of the real value.
//
// A secret never reaches an accessible name or a tooltip: the plate is named by the row's
// label and the copy control by its caption. Main thread only.

#include <QAbstractButton>
#include <QLabel>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include <chrono>
#include <memory>
#include <vector>

namespace quillmar::async {
class ClockTimer;
} // namespace quillmar::async

namespace quillmar::ui {
class QMEnvironment;
} // namespace quillmar::ui

namespace quillmar::runtimeviews {

class CopyControl final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kConfirmation{1400};
    static constexpr double kFillOpacity = 0.10;
    static constexpr double kHoverFillOpacity = 0.18;

    CopyControl(ui::QMEnvironment& environment, QString value, QString label, QWidget* parent = nullptr);
    ~CopyControl() override;

    void setValue(QString value) { m_value = std::move(value); }
    [[nodiscard]] const QString& value() const { return m_value; }
    [[nodiscard]] const QString& label() const { return m_label; }
    [[nodiscard]] bool isCopied() const { return m_copied; }
    [[nodiscard]] bool isHovering() const { return m_hovering; }
    // What the caption reads now: the label, or "Copied".
    [[nodiscard]] QString caption() const;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void copy();
    void setCopied(bool copied);
    void setHovering(bool hovering);

    ui::QMEnvironment& m_environment;
    QString m_value;
    QString m_label;
    bool m_copied = false;
    bool m_hovering = false;
    double m_fill = kFillOpacity;
    QVariantAnimation m_hoverFade;
    // One reset per press, in the order pressed.
    std::vector<std::unique_ptr<async::ClockTimer>> m_resets;
};

// The reveal button of a secret row: "eye" while hidden, "eye.slash" while revealed.
class RevealButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit RevealButton(QWidget* parent = nullptr);
    void setRevealed(bool revealed);
    [[nodiscard]] bool isRevealed() const { return m_revealed; }
    [[nodiscard]] QString symbol() const;
    [[nodiscard]] QSize sizeHint() const override { return {22, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_revealed = false;
};

class CredentialRow final : public QWidget {
    Q_OBJECT
public:
    CredentialRow(ui::QMEnvironment& environment, QString label, QString value, QString symbol, bool secret,
                  QWidget* parent = nullptr);

    // A new value keeps the reveal state.
    void setValue(QString value);
    [[nodiscard]] const QString& value() const { return m_value; }
    [[nodiscard]] bool isSecret() const { return m_secret; }
    [[nodiscard]] bool isRevealed() const { return m_revealed; }
    // The text on the plate: the value, or its mask while a secret is hidden.
    [[nodiscard]] QString shownText() const;
    // None for a row that is not secret.
    [[nodiscard]] RevealButton* revealButton() const { return m_reveal; }
    [[nodiscard]] CopyControl* copyControl() const { return m_copy; }
    [[nodiscard]] QLabel* plateLabel() const { return m_plate; }

private:
    void toggleReveal();
    void showValue();

    QString m_label;
    QString m_value;
    bool m_secret;
    bool m_revealed = false;
    QLabel* m_plate = nullptr;
    RevealButton* m_reveal = nullptr;
    CopyControl* m_copy = nullptr;
};

} // namespace quillmar::runtimeviews
