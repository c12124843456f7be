#pragma once
// Where the face sits on the body: a fitted table of face-centre offsets per shape, animation
// state and expression, read once from the program's own resource ":/quillmar/eyefit.json"
// when the build ships one. Without the file, or for an entry the table lacks, the offset is
// (0, 0) and faces are drawn centred. Lookups may come from any thread; concurrent first
// lookups load the table once.
//
// The file is a JSON object: "upstreamCommit" (optional string, the label of the fit) and
// "entries" (required object), keyed "shape|state|expression", or "shape|state|" for the
// default of a shape and state, each holding [dx, dy] (1 = body radius, dy downwards).

#include "QuillmarUI/Character/AnimationStates.h"
#include "QuillmarUI/Character/BotExpression.h"
#include "QuillmarUI/Character/PindleSkins.h"

#include <QByteArray>

#include <functional>
#include <optional>
#include <utility>

namespace quillmar::ui::character::PindleEyeFit {

// A file larger than this counts as no table.
inline constexpr qsizetype kMaxFileBytes = 1024 * 1024;

// The face-centre offset (dx, dy) in unit space: the entry of the expression, else the shape
// and state's default, else (0, 0); (0, 0) for no shape.
[[nodiscard]] std::pair<double, double> offset(std::optional<PindleSkins::ShapeId> shape, StateId state,
                                               std::optional<BotExpression::Id> expression);

// Where the table's bytes come from; none when there is no file.
using Source = std::function<std::optional<QByteArray>()>;
// The program's own resource: none when the build ships no table, and at most one byte past
// `kMaxFileBytes` of a larger file.
[[nodiscard]] std::optional<QByteArray> resourceBytes();
// Reads the table from `source` from now on (forgetting what was loaded: the next lookup
// loads again); returns the source it replaces. For tests.
Source replaceSource(Source source);
// How many times a table was loaded, successfully or not, since the last `replaceSource`.
[[nodiscard]] int loadCount();

} // namespace quillmar::ui::character::PindleEyeFit
