#pragma once
// Whether an automation's conditions hold on an event, or a result handler's condition on a
// job's output. A test on a path that resolves to nothing is false whatever its operator,
// `neq` included. Texts compare as user-perceived characters under canonical equivalence.
//
// `matches` runs a pattern from an automation or a catalog template over outside text (mail
// bodies, pull-request texts): the text is cut to `kMatchedCharacters` characters, and the
// expression runs under a time limit and a stack limit; a pattern that exceeds either counts
// as not matching, like one that does not compile, with one debug line.
//
// Pure functions; any thread may call them. Nothing here throws.

#include "models/AutomationRules/Automation.h"

#include <optional>

namespace quillmar {
class JSONValue;
struct AutomationEvent;
}

namespace quillmar::automationkit::ConditionEvaluator {

inline constexpr qsizetype kMatchedCharacters = 4096;

[[nodiscard]] bool evaluate(const Condition& condition, const AutomationEvent& event);
[[nodiscard]] bool evaluateOutput(const Condition& condition, const std::optional<JSONValue>& output);

// Numbers (and strings that read as numbers) by value, arrays, objects and null structurally,
// booleans with booleans, anything else by text form.
[[nodiscard]] bool looselyEqual(const JSONValue& a, const JSONValue& b);
// `gt`, `gte`, `lt` or `lte` of `a` against `b`; false for any other operator.
[[nodiscard]] bool ordered(const JSONValue& a, const JSONValue& b, Condition::Op op);
// An array element loosely equal to `b`, or `b`'s text inside a string.
[[nodiscard]] bool containsValue(const JSONValue& a, const JSONValue& b);
// `b` an ICU regular expression whose first match anchored at the start covers the whole of
// `a`'s text form (cut to `kMatchedCharacters`).
[[nodiscard]] bool fullMatch(const JSONValue& a, const JSONValue& b);

} // namespace quillmar::automationkit::ConditionEvaluator
