#pragma once
// What the history and memory panes of a case share: their text styles, a symbol drawn in a
// colour token, a small spinner, and a plain-text label that wraps (peer text shown as typed).
// Main thread only.

#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Tokens/QMColorToken.h"

#include <QFont>
#include <QString>
#include <QWidget>

class QVariantAnimation;

namespace quillmar::ui {
class QMEnvironment;
class TokenLabel;
} // namespace quillmar::ui

namespace quillmar::sessionviews {

namespace PaneFonts {
[[nodiscard]] QFont headline();
[[nodiscard]] QFont subheadline();
[[nodiscard]] QFont caption();
// Caption with every digit the same width.
[[nodiscard]] QFont captionDigits();
[[nodiscard]] QFont caption2Monospaced();
// The small-capital footnote of section labels.
[[nodiscard]] QFont sectionLabel();
} // namespace PaneFonts

// The one symbol widget of the views; here as a column of its row (`SymbolMark::inColumn`).
using SymbolMark = ui::SymbolMark;

// A small ring turning while shown (still when motion is reduced or animations are off).
class PaneSpinner final : public QWidget {
    Q_OBJECT
public:
    explicit PaneSpinner(ui::QMEnvironment& environment, QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVariantAnimation* m_turn = nullptr;
};

// A plain-text label in a colour token that wraps onto as many lines as it needs.
[[nodiscard]] ui::TokenLabel* wrappingLabel(const QString& text, const QFont& font, const ui::QMColorToken& colour);

// A section title as the sessions panel draws them: upper-cased small capitals in the
// secondary ink, marked as a heading for assistive technology.
[[nodiscard]] ui::TokenLabel* sectionLabel(const QString& title);

} // namespace quillmar::sessionviews
