#pragma once
// The small pieces the Settings panel's cards (and the tray window) are drawn with: fonts of the
// type scale, labels, stacks and lines, hairlines, symbols, a rounded backing, toggle rows, stat
// tiles, the masked field of a key, a coloured dot and a picture drawn without smoothing; and
// the dropping of a card's old widgets. Main thread only.

#include "QuillmarUI/Tokens/QMColorToken.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLayout;
class QLineEdit;
class QVBoxLayout;

namespace quillmar::ui {
class HairlineRule;
class SymbolMark;
class TokenLabel;
} // namespace quillmar::ui

namespace quillmar::settingsviews::panelparts {

inline const QString kEllipsis = QStringLiteral("\u2026");

// The fonts of the type scale the cards use.
[[nodiscard]] QFont roleFont(ui::QMType role, std::optional<QFont::Weight> weight = std::nullopt);
[[nodiscard]] QFont bodyFont();
[[nodiscard]] QFont captionFont();
[[nodiscard]] QFont title3Font();
[[nodiscard]] QFont smallCapsFont();
[[nodiscard]] QFont monoCallout();

// A label of one font and colour; a column on `owner` and a line of the given spacing.
[[nodiscard]] ui::TokenLabel* label(const QString& text, const QFont& font, const ui::QMColorToken& colour,
                                    bool wraps = false);
QVBoxLayout* column(QWidget* owner, int spacing);
[[nodiscard]] QHBoxLayout* row(int spacing);

// Takes a widget out of its layout's reach at once (no find sees it again) and deletes it
// once control is back in the event loop, so a widget being redrawn from its own signal lives
// until that signal returns.
void dropWidget(QWidget* widget);
// Drops every widget of the layout.
void clearLayout(QLayout* layout);

[[nodiscard]] ui::HairlineRule* divider();

// A symbol drawn in one colour, as a small widget.
[[nodiscard]] ui::SymbolMark* glyph(const QString& symbol, double side, const ui::QMColorToken& colour,
                                    double frameWidth = 0);

// A rounded rectangle of a colour behind its children.
class Backing final : public QWidget {
public:
    Backing(ui::QMColorToken colour, double corner, std::optional<QColor> fixed = std::nullopt);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ui::QMColorToken m_colour;
    double m_corner;
    std::optional<QColor> m_fixed;
};

// A toggle named `name`: the title over the description (wrapping in full) beside its switch.
[[nodiscard]] QWidget* toggleRow(const QString& name, const QString& title, const QString& description, bool on,
                                 bool enabled, std::function<void(bool)> changed);

// The label (upper-cased, small capitals, with its symbol) over the value.
[[nodiscard]] QWidget* statTile(const QString& title, const QString& symbol, const QString& value);

// A masked field for a key: never copied, dragged or offered a context menu.
[[nodiscard]] QLineEdit* secretField(const QString& placeholder, const QString& accessibleName);

// A size in bytes as the locale writes it (SI units, one decimal).
[[nodiscard]] QString byteText(qint64 bytes);

// A filled dot of a colour, `side` square.
class ColourDot final : public QWidget {
public:
    ColourDot(ui::QMColorToken colour, int side);
    void setColour(ui::QMColorToken colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ui::QMColorToken m_colour;
};

// A picture drawn at a fixed size without smoothing (a QR code's modules stay sharp).
class SharpImage final : public QWidget {
public:
    SharpImage(QImage image, int side);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
};

} // namespace quillmar::settingsviews::panelparts
