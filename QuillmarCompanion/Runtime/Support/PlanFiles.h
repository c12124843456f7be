#pragma once
// File chores of the squad planner: setting aside a plan that was not applied, and the disk a
// squad's work tree takes.

#include <QString>

#include <optional>

namespace quillmar::runtime {

// The most files `workTreeSize` counts.
inline constexpr int kWorkTreeFileLimit = 20'000;

// Moves the plan file to "quillmar-plan.refused.json" beside it, replacing an older one, or
// removes it when it cannot be moved; logs "planner: a plan was not applied (<reason>)"
// whatever became of it. Never throws.
void setAsideRefusedPlan(const QString& planFile, const QString& reason);

// The bytes of the regular, non-hidden files below `folder`, at most `kWorkTreeFileLimit`
// of them. No link is followed (a link to a file, to a folder inside or outside the tree, or
// in a loop counts nothing), hidden folders are not entered. None when nothing is at the
// path, the walk cannot start, or the total is 0. Blocking: run it off the main thread.
[[nodiscard]] std::optional<qint64> workTreeSize(const QString& folder);

} // namespace quillmar::runtime
