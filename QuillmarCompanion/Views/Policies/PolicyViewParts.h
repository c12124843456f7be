#pragma once
// What the Policies panel, its rule cards and the rule editor share: their fonts, a capsule of
// a symbol and a word in one tint, a row of exclusive segments, and the small icon button of
// a card, drawn dimmed while disabled.

#include "QuillmarUI/Tokens/QMColorToken.h"

#include <QAbstractButton>
#include <QFont>
#include <QList>
#include <QWidget>

#include <optional>

class QButtonGroup;
class QPushButton;

namespace quillmar::policyviews {

// Footnote size, medium weight, small capitals: section headers, chips and badges.
[[nodiscard]] QFont capsFont();
[[nodiscard]] QFont captionFont();
[[nodiscard]] QFont monoFont();

// A label's or pattern's text as shown: plain text with every hidden control made visible.
[[nodiscard]] QString shownText(const QString& text);

// A symbol and a word on a capsule filled with the tint (and outlined, when a line opacity is
// given); the symbol and the word are drawn in `ink`.
class PolicyCapsule final : public QWidget {
    Q_OBJECT
public:
    struct Look {
        ui::QMColorToken ink;
        ui::QMColorToken tint;
        double fillOpacity = 0.15;
        // None: no outline.
        std::optional<double> lineOpacity;
        int horizontalInset = 8;
        int verticalInset = 4;
        int spacing = 4;
    };

    PolicyCapsule(QString symbol, QString text, Look look, QWidget* parent = nullptr);

    [[nodiscard]] const QString& symbol() const { return m_symbol; }
    [[nodiscard]] const QString& text() const { return m_text; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] int symbolSize() const;

    QString m_symbol;
    QString m_text;
    Look m_look;
};

// Exclusive segments in a row, one of them chosen; `chosen` reports the user's pick only.
class SegmentedPicker final : public QWidget {
    Q_OBJECT
public:
    SegmentedPicker(const QString& accessibleName, const QStringList& segments, QWidget* parent = nullptr);

    void setCurrent(int index);
    [[nodiscard]] int current() const;
    [[nodiscard]] QList<QPushButton*> segments() const { return m_buttons; }

Q_SIGNALS:
    void chosen(int index);

private:
    QButtonGroup* m_group;
    QList<QPushButton*> m_buttons;
};

// A borderless button showing one symbol in caption size in a 26 × 22 frame; its tooltip is
// also its accessible name. Disabled, it is drawn in the tertiary ink at 0.35.
class RuleIconButton final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr QSize kSize{26, 22};

    RuleIconButton(QString symbol, const ui::QMColorToken& colour, const QString& tooltip, QWidget* parent = nullptr);

    [[nodiscard]] const QString& symbol() const { return m_symbol; }
    [[nodiscard]] QColor drawnColour() const;
    [[nodiscard]] QSize sizeHint() const override { return kSize; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    ui::QMColorToken m_colour;
};

} // namespace quillmar::policyviews
