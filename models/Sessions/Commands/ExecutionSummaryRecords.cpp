// The execution summary as a property of the work-task and work-session records.

#include "models/Sessions/Commands/ExecutionSummary.h"

#include "models/Sessions/WorkSession.h"
#include "models/Sessions/WorkTask.h"

namespace quillmar {

std::optional<ExecutionSummary> executionSummary(const WorkTask& task)
{
    return ExecutionSummary::fromMetadata(task.metadata);
}

// Touches nothing but the metadata; passing no summary clears the keys and the note, and can leave
// the metadata unset.
void setExecutionSummary(WorkTask& task, const std::optional<ExecutionSummary>& summary)
{
    ExecutionSummary::store(task.metadata, summary);
}

std::optional<ExecutionSummary> executionSummary(const WorkSession& session)
{
    return ExecutionSummary::fromMetadata(session.metadata);
}

void setExecutionSummary(WorkSession& session, const std::optional<ExecutionSummary>& summary)
{
    ExecutionSummary::store(session.metadata, summary);
}

// Returns the sentence as stored and does not build it from the summary, so an ordinary run, for
// which no note is written, gives none.
std::optional<QString> runtimeNote(const WorkSession& session)
{
    if (!session.metadata)
        return std::nullopt;
    // Looks for the key itself, so a stored empty note is still returned.
    const auto note = session.metadata->constFind(kRuntimeNoteKey);
    if (note == session.metadata->constEnd())
        return std::nullopt;
    return note.value();
}

} // namespace quillmar
