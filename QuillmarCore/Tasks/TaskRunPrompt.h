#pragma once
// The one chat message that hands a task to a worker when it runs: the order to run it now
// with its request, where its files are inside the worker's box, and the standing permission
// to set up what it needs. Shared by the companion and the headless supervisor, so it reads
// the task alone and nothing of the runtime around it.

#include <QString>

#include <optional>

namespace quillmar {
struct WorkTask;
}

namespace quillmar::tasks::TaskRunPrompt {

// How many characters of the request are quoted in full.
inline constexpr qsizetype intentLimit = 240;

// None when neither the intent nor the name holds any text.
[[nodiscard]] std::optional<QString> prompt(const WorkTask& task);

} // namespace quillmar::tasks::TaskRunPrompt
