#pragma once
// The painted parts of the settings panel: the card every group of settings sits in, the
// switch of a toggle, a segment of the appearance picker, a text button in the accent (or
// another) colour, and the status badge of a key. Main thread only.

#include "QuillmarUI/Tokens/QMColorToken.h"

#include <QAbstractButton>
#include <QFont>
#include <QWidget>

class QVBoxLayout;

namespace quillmar::ui {
class QMEnvironment;
class TokenLabel;
} // namespace quillmar::ui

namespace quillmar::settingsviews {

// The symbol drawn for a symbol name: the nearest this desktop's icon set has where it lacks one.
[[nodiscard]] QString drawableSymbol(const QString& name);

// A header line of a symbol (accent) and a title (headline, ink), 16 above the content, the
// column padded 24 on every side, on a paper card without tint. The content is replaced
// whole by `setContent`.
class SettingsCard final : public QWidget {
    Q_OBJECT
public:
    SettingsCard(ui::QMEnvironment& environment, const QString& title, const QString& systemImage,
                 QWidget* parent = nullptr);

    // Takes `content`, dropping the one before.
    void setContent(QWidget* content);
    [[nodiscard]] QWidget* content() const { return m_content; }
    [[nodiscard]] ui::TokenLabel* titleLabel() const { return m_title; }

private:
    QVBoxLayout* m_column = nullptr;
    QWidget* m_content = nullptr;
    ui::TokenLabel* m_title = nullptr;
};

// An on/off switch tinted in the accent colour; named by its title.
class SwitchToggle final : public QAbstractButton {
    Q_OBJECT
public:
    explicit SwitchToggle(const QString& accessibleName, QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A segment of a segmented picker: checkable, its title centred; the picker draws the track.
class PickerSegment final : public QAbstractButton {
    Q_OBJECT
public:
    explicit PickerSegment(const QString& title, QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A borderless text button (with an optional symbol before it) in one colour; with `prominent`
// the text is white on a filled capsule of that colour. Disabled, it draws at half opacity.
class TextButton final : public QAbstractButton {
    Q_OBJECT
public:
    TextButton(const QString& text, const ui::QMColorToken& colour, QFont font, bool prominent = false,
               QString symbol = {}, QWidget* parent = nullptr);
    void setLabel(const QString& text, const QString& symbol);
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }
    [[nodiscard]] QColor resolvedColour() const { return m_colour.resolve(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ui::QMColorToken m_colour;
    bool m_prominent;
    QString m_symbol;
};

// The badge of a key's state: its symbol and its word in small capitals, in the state's
// colour; one accessible element named by the word.
class KeyBadge final : public QWidget {
    Q_OBJECT
public:
    enum class State { saved, fromShell, notSet };
    explicit KeyBadge(State state, QWidget* parent = nullptr);

    [[nodiscard]] static QString text(State state);
    [[nodiscard]] static QString symbol(State state);
    [[nodiscard]] static ui::QMColorToken colour(State state);
    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    State m_state;
};

} // namespace quillmar::settingsviews
