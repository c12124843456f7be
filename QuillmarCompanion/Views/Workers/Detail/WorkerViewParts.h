#pragma once
// What the worker views share: their text styles and a symbol drawn in a colour token.
// Main thread only.

#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Tokens/QMColorToken.h"

#include <QFont>
#include <QString>
#include <QWidget>

namespace quillmar::workerviews {

namespace WorkerFonts {
[[nodiscard]] QFont largeTitleBold();
[[nodiscard]] QFont body();
[[nodiscard]] QFont calloutMonospaced();
[[nodiscard]] QFont caption();
[[nodiscard]] QFont captionMonospaced();
[[nodiscard]] QFont captionSemiboldDigits();
// Footnote, medium, small capitals.
[[nodiscard]] QFont footnoteSmallCaps();
} // namespace WorkerFonts

// The one symbol widget of the views; here as a column of its row (`WorkerSymbol::inColumn`).
using WorkerSymbol = ui::SymbolMark;

} // namespace quillmar::workerviews
