#pragma once
// A one-line label for text that may come from outside (worker names, status lines): always
// plain text, so markup is shown as typed, and cut at the end with an ellipsis instead of
// wrapping or widening its column. Its colour is a token, resolved whenever it paints, so it
// follows the appearance. Contents margins inset the text. Line breaks and other control
// characters are shown as spaces.

#include "QuillmarUI/Tokens/QMColorToken.h"

#include <QFont>
#include <QLabel>
#include <QStringList>

#include <functional>

namespace quillmar::ui {

class ElidedLabel final : public QLabel {
    Q_OBJECT
public:
    // `ink` gives the colour at paint time (some tokens depend on the palette in force).
    ElidedLabel(QString text, QFont font, std::function<QMColorToken()> ink, QWidget* parent = nullptr);

    [[nodiscard]] QColor inkColour() const { return m_ink().resolve(); }
    // A fill behind the text (none by default).
    void setBackground(std::function<QMColorToken()> background);
    // Where a text too long is cut (the end unless set).
    void setElideMode(Qt::TextElideMode mode);
    // The text as drawn in `width` pixels.
    [[nodiscard]] QString shownText(int width) const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<QMColorToken()> m_ink;
    std::function<QMColorToken()> m_background;
    Qt::TextElideMode m_elide = Qt::ElideRight;
    // The text and font last measured, and its advance then (none yet while negative).
    mutable QString m_measuredText;
    mutable QFont m_measuredFont;
    mutable int m_measuredAdvance = -1;
};

// The text on one line: every control character (line breaks, tabs) becomes a space.
[[nodiscard]] QString oneLine(const QString& text);

// How much of a text from outside is laid out: a longer one is cut here first (never inside a
// surrogate pair), so a megabyte of title costs no more than a screenful.
inline constexpr qsizetype kLaidOutCharacters = 4096;
// `oneLine` of the text's first `kLaidOutCharacters`.
[[nodiscard]] QString oneLineForLayout(const QString& text);
// The text wrapped at word boundaries into at most `maxLines` lines of `width`; when more would
// follow, the last line ends with an ellipsis. Control characters are spaces.
[[nodiscard]] QStringList wrappedLines(const QString& text, const QFont& font, double width, int maxLines);

} // namespace quillmar::ui
