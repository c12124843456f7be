#include "QuillmarCompanion/Runtime/Support/SessionFacts.h"

#include "QuillmarCore/Registry/WorkerRegistry.h"

#include "models/Sessions/WorkSession.h"

namespace quillmar::runtime {

bool pushSessionFacts(const WorkSession& session, registry::WorkerRegistry& registry)
{
    bool changed = false;
    for (const WorkerID& worker : session.workerIDs)
        changed = registry.setSessionFacts(session.variables, worker) || changed;
    return changed;
}

} // namespace quillmar::runtime
