#pragma once
// The state a session's tasks add up to, from their statuses alone: what the task tree gives for
// a session, for callers that hold the session's tasks already and need no tree. Pure.

#include "models/Sessions/WorkTaskTree.h"

namespace quillmar::WorkTaskStates {

// One status per task of the session (runs of recurring tasks left out): running before
// waiting (a failed task waits on someone), then queued (ready), then any unfinished
// (planning), else completed; empty without tasks.
[[nodiscard]] WorkTaskTree::SessionWorkState workState(const QList<WorkTaskStatus>& statuses);

} // namespace quillmar::WorkTaskStates
