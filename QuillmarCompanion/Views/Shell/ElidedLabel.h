#pragma once
// A one-line label for text that may come from outside (worker names, status lines): always
// plain text, so markup is shown as typed, and cut at the end with an ellipsis instead of
// wrapping or widening its column. Its colour is a token, resolved whenever it paints, so it
// follows the appearance. Contents margins inset the text. Line breaks and other control
// characters are shown as spaces.

#include "QuillmarUI/Tokens/QMColorToken.h"

#include <QLabel>

#include <functional>

namespace quillmar::shell {

class ElidedLabel final : public QLabel {
    Q_OBJECT
public:
    // `ink` gives the colour at paint time (some tokens depend on the palette in force).
    ElidedLabel(QString text, QFont font, std::function<ui::QMColorToken()> ink, QWidget* parent = nullptr);

    [[nodiscard]] QColor inkColour() const { return m_ink().resolve(); }
    // A fill behind the text (none by default).
    void setBackground(std::function<ui::QMColorToken()> background);
    // The text as drawn in `width` pixels.
    [[nodiscard]] QString shownText(int width) const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<ui::QMColorToken()> m_ink;
    std::function<ui::QMColorToken()> m_background;
};

// The text on one line: every control character (line breaks, tabs) becomes a space.
[[nodiscard]] QString oneLine(const QString& text);

} // namespace quillmar::shell
