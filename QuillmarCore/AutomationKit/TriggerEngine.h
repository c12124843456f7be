#pragma once
// Whether an event is one an automation's trigger hears: its type, then its source against the
// trigger's glob. Characters are user-perceived characters compared under canonical
// equivalence.
//
// Pure functions; any thread may call them. Nothing here throws.

#include <QString>

namespace quillmar {
struct AutomationEvent;
struct Trigger;
}

namespace quillmar::automationkit::TriggerEngine {

// An `eventType` of "*" takes every type, any other only the same type spelled exactly; no
// glob takes every source, an empty one only the empty source.
[[nodiscard]] bool matches(const Trigger& trigger, const AutomationEvent& event);
// The whole text against the pattern: "*" any run of characters ("/" included), "?" exactly
// one, anything else itself. No escapes, no classes.
[[nodiscard]] bool globMatches(const QString& pattern, const QString& text);

} // namespace quillmar::automationkit::TriggerEngine
