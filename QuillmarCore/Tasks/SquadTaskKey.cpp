/*
 * Reads a task's crew role, copy number and wave from its metadata, turning missing or unusable
 * values into none, 1 or 0, so callers have no error case to handle.
 */
#include "QuillmarCore/Tasks/SquadTaskKey.h"

#include "models/Coding/StringMap.h"
#include "models/Coding/Text.h"

namespace quillmar::tasks {

std::optional<QString> SquadTaskKey::role(const WorkTask& task)
{
    return text::trimmedUnlessBlank(task.metadataValue(roleKey));
}

bool SquadTaskKey::hasRole(const WorkTask& task)
{
    return role(task).has_value();
}

qint64 SquadTaskKey::ordinal(const WorkTask& task)
{
    const auto number = stringmap::integer(task.metadata, ordinalKey);
    // A stored 1, 0 or -3 gives 1, while 2 stays 2.
    return number && *number >= 2 ? *number : 1;
}

qint64 SquadTaskKey::wave(const WorkTask& task)
{
    const auto number = stringmap::integer(task.metadata, waveKey);
    return number && *number > 0 ? *number : 0;
}

} // namespace quillmar::tasks
