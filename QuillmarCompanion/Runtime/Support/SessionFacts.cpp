/*
 * Filters a session's variables once, then gives the same filtered map to each of its workers in
 * the registry and reports whether any of them changed.
 */
#include "QuillmarCompanion/Runtime/Support/SessionFacts.h"

#include "QuillmarCore/Policy/CredentialRedactor.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"

#include "models/Sessions/WorkSession.h"

namespace quillmar::runtime {

StringMap sessionFactsOf(const StringMap& variables)
{
    StringMap facts;
    for (auto entry = variables.cbegin(); entry != variables.cend(); ++entry) {
        if (!policy::CredentialRedactor::isSecretVariable(entry.key(), entry.value()))
            facts.insert(entry.key(), entry.value());
    }
    return facts;
}

bool pushSessionFacts(const WorkSession& session, registry::WorkerRegistry& registry)
{
    const StringMap facts = sessionFactsOf(session.variables);
    bool changed = false;
    // The registry call stands left of "||": the other way round, the first change would
    // short-circuit and leave the later workers without their facts.
    for (const WorkerID& worker : session.workerIDs)
        changed = registry.setSessionFacts(facts, worker) || changed;
    return changed;
}

} // namespace quillmar::runtime
