#pragma once
// The registry change that hands a session's variables to each of its workers as their
// session facts.

namespace quillmar {
struct WorkSession;
} // namespace quillmar

namespace quillmar::registry {
class WorkerRegistry;
} // namespace quillmar::registry

namespace quillmar::runtime {

// True when any worker changed.
bool pushSessionFacts(const WorkSession& session, registry::WorkerRegistry& registry);

} // namespace quillmar::runtime
