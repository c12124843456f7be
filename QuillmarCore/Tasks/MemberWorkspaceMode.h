#pragma once
// How the members of a crew see the workspace: each in a checkout of its own on its own
// branch, or all reading the lead's tree and writing only to their own outbox.

#include "models/Coding/Coding.h"

namespace quillmar::tasks {

QUILLMAR_ENUM(MemberWorkspaceMode, isolatedWorktree, sharedReadOnly)

} // namespace quillmar::tasks
