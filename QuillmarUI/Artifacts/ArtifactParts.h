#pragma once
// What the artifact views share: text from outside shown as plain text with its control
// characters as visible marks, encoded pictures decoded within a bound, the capsule chips
// and the views' shared fonts.

#include "QuillmarUI/Tokens/QMColorToken.h"

#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPainter;

namespace quillmar::ui {

namespace ArtifactParts {

// The most a decode may allocate, in MiB.
inline constexpr int kDecodeLimitMiB = 256;

// The bytes decoded as a picture, within `kDecodeLimitMiB`; a null image for anything that does
// not decode (not a picture, truncated, too large).
[[nodiscard]] QImage decodeBounded(const QByteArray& bytes);

// Worker text as it is shown: every control or bidirectional character a visible mark.
[[nodiscard]] QString shown(const QString& text);

// A plain-text label of `font` in `ink`, resolved now.
[[nodiscard]] QLabel* plainLabel(const QString& text, const QFont& font, const QMColorToken& ink,
                                 QWidget* parent, bool wrap = false);

// `colour` with its opacity multiplied by `opacity`.
[[nodiscard]] QColor withOpacity(QColor colour, double opacity);

// Half away from zero to a whole number.
[[nodiscard]] long long roundHalfAway(double value);

} // namespace ArtifactParts

// A capsule chip: an optional symbol and a text in `tint`, over the tint at 0.14 and outlined
// inside its edge by a `lineWidth` line of the tint at `lineOpacity`. One accessible element.
class CapsuleChip final : public QWidget {
    Q_OBJECT
public:
    struct Style {
        QFont font;
        double horizontalPadding = 8;
        double verticalPadding = 2;
        double lineWidth = 1.5;
        double lineOpacity = 1;
        double spacing = 2;
    };

    CapsuleChip(QString symbol, QString text, std::function<QMColorToken()> tint, Style style,
                QWidget* parent = nullptr);

    [[nodiscard]] const QString& text() const { return m_text; }
    [[nodiscard]] QColor tint() const { return m_tint().resolve(); }
    [[nodiscard]] const Style& style() const { return m_style; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    QString m_text;
    std::function<QMColorToken()> m_tint;
    Style m_style;
};

// Plain text in `font` and `ink` wrapped onto at most `maxLines` lines; a text longer than that
// loses its middle to an ellipsis, so both its start and its end stay in view.
class MiddleCutText final : public QWidget {
    Q_OBJECT
public:
    MiddleCutText(QString text, QFont font, std::function<QMColorToken()> ink, int maxLines,
                  QWidget* parent = nullptr);

    [[nodiscard]] const QString& text() const { return m_text; }
    // The text as drawn `width` wide.
    [[nodiscard]] QString shownText(double width) const;

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The lines `text` takes `width` wide, counted up to one past the limit; the first
    // `maxLines` of them drawn with `painter` when given.
    int layOut(const QString& text, double width, QPainter* painter) const;

    QString m_text;
    QFont m_font;
    std::function<QMColorToken()> m_ink;
    int m_maxLines;
};

} // namespace quillmar::ui
