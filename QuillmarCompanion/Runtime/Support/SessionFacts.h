#pragma once
// The registry change that hands a session's variables to each of its workers as their
// session facts. Facts travel in worker metadata to the paired phones, so a variable that
// looks like a secret (`CredentialRedactor::isSecretVariable`) is left out of them; the case
// itself keeps it.

#include "models/Coding/StringMap.h"

namespace quillmar {
struct WorkSession;
} // namespace quillmar

namespace quillmar::registry {
class WorkerRegistry;
} // namespace quillmar::registry

namespace quillmar::runtime {

// The variables fit to be a worker's session facts.
[[nodiscard]] StringMap sessionFactsOf(const StringMap& variables);

// True when any worker changed.
bool pushSessionFacts(const WorkSession& session, registry::WorkerRegistry& registry);

} // namespace quillmar::runtime
