/*
 * Walks a condition tree recursively and tests each leaf against the value its path resolves to.
 * The two entry points differ only in the resolver they pass down, one reading from an event and
 * the other from a job's output. A leaf's operator then picks one of four comparison functions.
 * These share two views of a value, as a number and as text; equality and ordering use the numbers
 * when both sides have one and fall back to text.
 */
#include "QuillmarCore/AutomationKit/ConditionEvaluator.h"

#include "QuillmarCore/AutomationKit/EventPathResolver.h"

#include "models/Automation/AutomationEvent.h"
#include "models/Automation/JSONValue.h"
#include "models/Coding/Text.h"
#include "models/Foundation/Logging.h"

#include <unicode/uregex.h>

#include <QSet>

#include <functional>
#include <memory>
#include <type_traits>
#include <variant>

QUILLMAR_LOGGING_CATEGORY(lcConditions, QUILLMAR_LOG_CORE, "automation-conditions")

namespace quillmar::automationkit::ConditionEvaluator {

namespace {

using Op = Condition::Op;
using Resolver = std::function<std::optional<JSONValue>(const QString&)>;

// The match engine's own steps (on the order of milliseconds each) and bytes of its
// backtracking stack: enough for any sensible pattern, a bound for a catastrophic one.
constexpr int32_t kRegexTimeLimit = 50;
constexpr int32_t kRegexStackLimit = 1 << 20;

// Null belongs here because it has no text form; it is compared as a whole value and does not pass
// for an empty text.
bool isStructured(const JSONValue& value)
{
    const JSONValue::Kind kind = value.kind();
    return kind == JSONValue::Kind::array || kind == JSONValue::Kind::object || kind == JSONValue::Kind::null;
}

// Lets a number and a string meet by value: 10 and "10" both read as 10.
std::optional<double> numericView(const JSONValue& value)
{
    if (const auto number = value.numberValue())
        return number;
    if (const QString* string = value.stringValue())
        return EventPathResolver::numericReading(*string);
    return std::nullopt;
}

// The text form of a boolean, number or string; none for the others.
std::optional<QString> textForm(const JSONValue& value)
{
    if (isStructured(value))
        return std::nullopt;
    return EventPathResolver::scalarText(value);
}

bool evaluateWith(const Condition& condition, const Resolver& resolve)
{
    return std::visit(
        [&](const auto& node) -> bool {
            using Node = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<Node, Condition::AllOf>) {
                // Stops at the first member that fails; with no members the loop never runs and
                // the result is true.
                for (const Condition& member : node.members) {
                    if (!evaluateWith(member, resolve))
                        return false;
                }
                return true;
            } else if constexpr (std::is_same_v<Node, Condition::AnyOf>) {
                // Stops at the first member that holds; with no members the result is false.
                for (const Condition& member : node.members) {
                    if (evaluateWith(member, resolve))
                        return true;
                }
                return false;
            } else if constexpr (std::is_same_v<Node, Condition::Not>) {
                // This also inverts the false of an unresolved path. With `x` absent, the negation
                // of `x eq 1` is true, while `x neq 1` is false.
                return !evaluateWith(node.member(), resolve);
            } else {
                const std::optional<JSONValue> value = resolve(node.path);
                if (!value)
                    return false;
                switch (node.op) {
                case Op::eq:
                    return looselyEqual(*value, node.value);
                case Op::neq:
                    return !looselyEqual(*value, node.value);
                case Op::gt:
                case Op::gte:
                case Op::lt:
                case Op::lte:
                    return ordered(*value, node.value, node.op);
                case Op::contains:
                    return containsValue(*value, node.value);
                case Op::matches:
                    return fullMatch(*value, node.value);
                }
                return false;
            }
        },
        condition.value);
}

// Where the characters of the text begin, and its end.
QSet<qsizetype> characterBoundaries(const QString& text)
{
    // Offsets count UTF-16 code units, the unit of `indexOf`. A one-unit character followed by a
    // two-unit one gives 0, 1 and 3.
    QSet<qsizetype> boundaries;
    qsizetype offset = 0;
    boundaries.insert(0);
    for (QStringView character : text::characters(text)) {
        offset += character.size();
        boundaries.insert(offset);
    }
    return boundaries;
}

// `needle` inside `haystack` as whole characters under canonical equivalence.
bool containsText(const QString& haystack, const QString& needle)
{
    if (needle.isEmpty())
        return false;
    // Both sides take the same canonical form first, so composed and decomposed spellings of a
    // letter can find each other.
    const QString hay = text::canonicalKey(haystack);
    const QString pin = text::canonicalKey(needle);
    qsizetype at = hay.indexOf(pin);
    if (at < 0)
        return false;
    // Built only after a first raw hit, since it walks the whole text.
    const QSet<qsizetype> boundaries = characterBoundaries(hay);
    // A hit that starts or ends inside a character, such as between a letter and its combining
    // mark, is passed over. Moving on by one unit also tries overlapping hits.
    for (; at >= 0; at = hay.indexOf(pin, at + 1)) {
        if (boundaries.contains(at) && boundaries.contains(at + pin.size()))
            return true;
    }
    return false;
}

// Lets the `unique_ptr` close the expression on every return path below.
struct RegexCloser {
    void operator()(URegularExpression* regex) const { uregex_close(regex); }
};

} // namespace

bool evaluate(const Condition& condition, const AutomationEvent& event)
{
    return evaluateWith(condition, [&event](const QString& path) { return EventPathResolver::resolve(path, event); });
}

bool evaluateOutput(const Condition& condition, const std::optional<JSONValue>& output)
{
    return evaluateWith(condition,
                        [&output](const QString& path) { return EventPathResolver::resolveInOutput(path, output); });
}

bool looselyEqual(const JSONValue& a, const JSONValue& b)
{
    const std::optional<double> x = numericView(a);
    const std::optional<double> y = numericView(b);
    // Two strings also compare as numbers when both read as one, so "1.0" equals "1".
    if (x && y)
        return *x == *y;
    if (isStructured(a) || isStructured(b))
        return a == b;
    const auto p = a.boolValue();
    const auto q = b.boolValue();
    if (p && q)
        return *p == *q;
    // Reached by scalars of mixed kinds too: the boolean true equals the string "true". Structured
    // values have already returned, so both sides have a text form.
    return text::canonicallyEqual(textForm(a).value_or(QString()), textForm(b).value_or(QString()));
}

bool ordered(const JSONValue& a, const JSONValue& b, Op op)
{
    if (isStructured(a))
        return false;
    // Stays 0 when the texts are canonically equal, which makes `gte` and `lte` hold and `gt` and
    // `lt` fail.
    int order = 0;
    const std::optional<double> x = numericView(a);
    const std::optional<double> y = numericView(b);
    // Numbers decide only if both sides have one. "10" is above "9" by value, but "10a" against
    // "9" is compared as text and comes first.
    if (x && y) {
        switch (op) {
        case Op::gt:
            return *x > *y;
        case Op::gte:
            return *x >= *y;
        case Op::lt:
            return *x < *y;
        case Op::lte:
            return *x <= *y;
        default:
            return false;
        }
    }
    if (isStructured(b))
        return false;
    const QString left = textForm(a).value_or(QString());
    const QString right = textForm(b).value_or(QString());
    if (!text::canonicallyEqual(left, right))
        order = text::compareScalars(text::canonicalKey(left), text::canonicalKey(right));
    switch (op) {
    case Op::gt:
        return order > 0;
    case Op::gte:
        return order >= 0;
    case Op::lt:
        return order < 0;
    case Op::lte:
        return order <= 0;
    default:
        return false;
    }
}

bool containsValue(const JSONValue& a, const JSONValue& b)
{
    // Elements use loose equality, so an array holding 1 and 2 contains the string "2". Nested
    // arrays are compared whole, not searched.
    if (const JSONValue::Array* array = a.arrayValue()) {
        for (const JSONValue& element : *array) {
            if (looselyEqual(element, b))
                return true;
        }
        return false;
    }
    // Only a string can be searched, but the needle may be any scalar: "build 42" contains the
    // number 42, while the number 42 does not contain "4".
    const QString* haystack = a.stringValue();
    const std::optional<QString> needle = textForm(b);
    return haystack && needle && containsText(*haystack, *needle);
}

bool fullMatch(const JSONValue& a, const JSONValue& b)
{
    const QString* pattern = b.stringValue();
    const std::optional<QString> subject = textForm(a);
    if (!pattern || !subject)
        return false;
    // Cut by whole characters, so the end of a longer text is here the end of the cut.
    const QString text = text::prefixCharacters(*subject, kMatchedCharacters);

    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    const std::unique_ptr<URegularExpression, RegexCloser> regex(
        uregex_open(reinterpret_cast<const UChar*>(pattern->utf16()), static_cast<int32_t>(pattern->size()), 0,
                    &parseError, &status));
    if (U_FAILURE(status))
        return false;
    // ICU calls do nothing once `status` holds a failure, so one check after the three calls
    // covers them all.
    uregex_setTimeLimit(regex.get(), kRegexTimeLimit, &status);
    uregex_setStackLimit(regex.get(), kRegexStackLimit, &status);
    // ICU reads this buffer in place without copying it. `text` must stay unchanged and alive
    // until the last use of `regex`.
    uregex_setText(regex.get(), reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()),
                   &status);
    if (U_FAILURE(status))
        return false;
    // Anchors the start only; the end is checked below. Pattern `a|ab` on "ab" matches "a" first
    // and ends at 1, not 2, so the result is false.
    const bool found = uregex_lookingAt(regex.get(), 0, &status);
    // Hitting a limit is told apart from other failures only for the debug line, which gives the
    // text's length and not its content.
    if (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW) {
        qCDebug(lcConditions).noquote() << "matches: pattern gave up on a text of" << text.size()
                                        << "code units:" << u_errorName(status);
        return false;
    }
    if (U_FAILURE(status) || !found)
        return false;
    const int32_t end = uregex_end(regex.get(), 0, &status);
    return U_SUCCESS(status) && end == text.size();
}

} // namespace quillmar::automationkit::ConditionEvaluator
