#pragma once
// What the worker views share: their text styles and a symbol drawn in a colour token.
// Main thread only.

#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Tokens/QMColorToken.h"

#include <QFont>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

namespace quillmar {
struct Worker;
struct WorkerEvent;
} // namespace quillmar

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

// What a worker in error is told of by its newest error event or failed turn among the recent
// events (oldest first, as the hub keeps them), on one line, e.g. "retrying: can't reach the model server (3/10)";
// none for a worker not in error or without such an event.
[[nodiscard]] std::optional<QString> workerTrouble(const Worker& worker, const QList<WorkerEvent>& recent);

} // namespace quillmar::workerviews
