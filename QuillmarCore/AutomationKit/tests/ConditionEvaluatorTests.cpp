/*
 * Checks ConditionEvaluator against small events built in memory. A table covers single field
 * tests, operator by operator; further tests cover the length cut and backtracking bound of
 * patterns, the logic of nested conditions, and conditions on a step's output. Most events carry
 * one value at "data.v", which the conditions then look up by that path.
 */
#include "QuillmarCore/AutomationKit/ConditionEvaluator.h"

#include "models/Automation/AutomationEvent.h"
#include "models/Coding/Text.h"

#include "TestText.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

using namespace quillmar;
using namespace quillmar::automationkit;
using quillmar::tests::q;
using Op = Condition::Op;

namespace {

JSONValue s(const char* text)
{
    return JSONValue(q(text));
}

JSONValue n(double number)
{
    return JSONValue(number);
}

// One event whose "data.v" holds the value under test.
AutomationEvent eventWith(const JSONValue& value, std::optional<QString> subject = std::nullopt)
{
    AutomationEvent event;
    event.data = JSONValue(JSONValue::Object{{q("v"), value}});
    event.subject = std::move(subject);
    return event;
}

// One row of the operator table: the value placed in the event, the operator, the operand it is
// compared with, and whether the condition should hold.
struct ConditionCase {
    const char* what;
    std::optional<JSONValue> value; // none: the path resolves to nothing
    Op op;
    JSONValue expected;
    bool holds;
};

} // namespace

TEST(ConditionEvaluator, FieldTestsByOperator)
{
    // The same visible word in two spellings: é as one code point, and as e followed by a
    // combining accent. Comparisons must treat them as equal.
    const QString precomposed = q("caf\u00e9");
    const QString decomposed = q("cafe\u0301");
    // Text that reads wholly as a number compares as one, so "05" equals "5" and "0x10" equals 16,
    // while "5x" and " 5" do not qualify. When one side is not a number, ordering falls back to
    // text: "ten" is greater than 3 because "t" sorts after "3". A missing value fails even neq.
    // For matches, only the first match found at the start counts: on "ab", the pattern "a|ab"
    // stops after "a" and fails, while "ab|a" takes both letters.
    const ConditionCase cases[] = {
        {"missing eq", std::nullopt, Op::eq, s("x"), false},
        {"missing neq", std::nullopt, Op::neq, s("x"), false},
        {"missing gt", std::nullopt, Op::gt, n(0), false},
        {"missing contains", std::nullopt, Op::contains, s("x"), false},
        {"missing matches", std::nullopt, Op::matches, s(".*"), false},
        {"5.0 eq 5", s("5.0"), Op::eq, n(5), true},
        {"1e3 eq 1000", s("1e3"), Op::eq, s("1000"), true},
        {"05 eq 5", s("05"), Op::eq, s("5"), true},
        {"5x eq 5", s("5x"), Op::eq, s("5"), false},
        {" 5 eq 5", s(" 5"), Op::eq, n(5), false},
        {"0x10 eq 16", s("0x10"), Op::eq, n(16), true},
        {"nan eq nan", s("nan"), Op::eq, s("NaN"), false},
        {"true eq 'true'", JSONValue(true), Op::eq, s("true"), true},
        {"1 eq true", n(1), Op::eq, JSONValue(true), false},
        {"abc eq 5", s("abc"), Op::eq, n(5), false},
        {"null eq null", JSONValue(), Op::eq, JSONValue(), true},
        {"null eq 'null'", JSONValue(), Op::eq, s("null"), false},
        {"[1] eq [1]", JSONValue(JSONValue::Array{n(1)}), Op::eq, JSONValue(JSONValue::Array{n(1)}), true},
        {"é eq é decomposed", JSONValue(precomposed), Op::eq, JSONValue(decomposed), true},
        {"é neq é decomposed", JSONValue(precomposed), Op::neq, JSONValue(decomposed), false},
        {"10 gt 3", s("10"), Op::gt, n(3), true},
        {"2.5 gt 3", s("2.5"), Op::gt, n(3), false},
        {"ten gt 3", s("ten"), Op::gt, n(3), true},
        {"7 gte '7'", n(7), Op::gte, s("7"), true},
        {"'7' gt '7'", s("7"), Op::gt, s("7"), false},
        {"é lte é decomposed", JSONValue(precomposed), Op::lte, JSONValue(decomposed), true},
        {"é lt é decomposed", JSONValue(precomposed), Op::lt, JSONValue(decomposed), false},
        {"[] gt 0", JSONValue(JSONValue::Array{}), Op::gt, n(0), false},
        {"a lt null", s("a"), Op::lt, JSONValue(), false},
        {"array contains urgent", JSONValue(JSONValue::Array{s("low"), s("urgent")}), Op::contains, s("urgent"), true},
        {"[1.0, 2] contains 1", JSONValue(JSONValue::Array{n(1.0), n(2)}), Op::contains, n(1), true},
        {"['1'] contains 1", JSONValue(JSONValue::Array{s("1")}), Op::contains, n(1), true},
        {"[] contains 1", JSONValue(JSONValue::Array{}), Op::contains, n(1), false},
        {"text contains Urgent", s("very urgent"), Op::contains, s("Urgent"), false},
        {"text contains empty", s("abc"), Op::contains, s(""), false},
        {"text contains 12", s("Invoice 12"), Op::contains, n(12), true},
        {"decomposed contains é", JSONValue(decomposed), Op::contains, JSONValue(precomposed), true},
        // "e" alone is not a character of "café" written with a combining accent.
        {"decomposed contains e", JSONValue(decomposed), Op::contains, s("fe"), false},
        {"number contains 1", n(12), Op::contains, n(1), false},
        {"Invoice 12 matches Invoice.*", s("Invoice 12"), Op::matches, s("Invoice.*"), true},
        {"42 matches \\d+", n(42), Op::matches, s("\\d+"), true},
        {"first anchored match, a|ab", s("ab"), Op::matches, s("a|ab"), false},
        {"first anchored match, ab|a", s("ab"), Op::matches, s("ab|a"), true},
        {"invalid pattern", s("("), Op::matches, s("("), false},
        {"pattern not a string", s("5"), Op::matches, n(5), false},
        {"array never matches", JSONValue(JSONValue::Array{}), Op::matches, s(".*"), false},
    };
    for (const ConditionCase& c : cases) {
        // A row without a value uses a default event, in which "data.v" leads nowhere; that is
        // different from a row whose value is JSON null.
        const AutomationEvent event = c.value ? eventWith(*c.value) : AutomationEvent{};
        EXPECT_EQ(ConditionEvaluator::evaluate(Condition::field(q("data.v"), c.op, c.expected), event), c.holds) << c.what;
    }
}

TEST(ConditionEvaluator, MatchesStartsAtTheFirstCharacterAndSeesOnly4096)
{
    const auto matches = [](const QString& text, const char* pattern) {
        return ConditionEvaluator::fullMatch(JSONValue(text), s(pattern));
    };
    // The pattern would fit from "Invoice" onwards, but a match has to begin at the first
    // character.
    EXPECT_FALSE(matches(q("Re: Invoice 12"), "Invoice.*"));
    const QString letters(5000, u'a');
    EXPECT_TRUE(matches(letters, "a*"));
    // Only 4096 of the 5000 letters reach the pattern, so it can never find 5000, whereas the next
    // pattern, asking for exactly 4096, covers the whole of what is left.
    EXPECT_FALSE(matches(letters, "a{5000}"));
    EXPECT_TRUE(matches(letters, "a{4096}"));
    // Characters, not code units: 4096 letters with an accent each stay whole.
    QString accented;
    // 4100 characters here are 8200 code units. A cut counted in code units would keep only 2048
    // accented letters, and the pattern below, which needs 4096 pairs, would fail.
    for (int i = 0; i < 4100; ++i)
        accented += q("e\u0301");
    EXPECT_EQ(text::characterCount(text::prefixCharacters(accented, ConditionEvaluator::kMatchedCharacters)), 4096);
    EXPECT_TRUE(matches(accented, "(e\\x{301}){4096}"));
}

TEST(ConditionEvaluator, ACatastrophicPatternGivesUpAsFalse)
{
    // The "b" inside the 4096 characters tested, so the nested repetition backtracks on it.
    const QString text = QString(4095, u'a') + u'b';
    QElapsedTimer timer;
    timer.start();
    // The nested repetition can divide the run of a's in exponentially many ways, and each one
    // ends at the "b" instead of the end of the text. Reaching the match limit has to come back as
    // false, not as an exception.
    EXPECT_FALSE(ConditionEvaluator::fullMatch(JSONValue(text), s("(a+)+$")));
    // The bound is the engine's own limit; this only shows it was reached, nowhere near the
    // astronomic time the backtracking would take.
    EXPECT_LT(timer.elapsed(), 60'000);
    // With 4096 letters before the "b" the cut drops it, and the text matches.
    EXPECT_TRUE(ConditionEvaluator::fullMatch(JSONValue(QString(4096, u'a') + u'b'), s("(a+)+$")));
}

TEST(ConditionEvaluator, TreesShortCircuitAtAnyDepth)
{
    const AutomationEvent event = eventWith(n(3), q("Invoice 12"));
    const Condition yes = Condition::field(q("data.v"), Op::eq, n(3));
    const Condition no = Condition::field(q("data.v"), Op::eq, n(4));
    // A field whose path does not resolve, used below to tell "not equal" apart from "no value".
    const Condition missing = Condition::field(q("data.nothing"), Op::eq, n(3));
    // An empty allOf holds because nothing in it fails, and an empty anyOf fails because nothing
    // in it holds. The two lines after the next keep that rule when the empty groups are nested.
    EXPECT_TRUE(ConditionEvaluator::evaluate(Condition::allOf({}), event));
    EXPECT_FALSE(ConditionEvaluator::evaluate(Condition::anyOf({}), event));
    EXPECT_TRUE(ConditionEvaluator::evaluate(Condition::anyOf({Condition::allOf({})}), event));
    EXPECT_FALSE(ConditionEvaluator::evaluate(Condition::allOf({Condition::anyOf({})}), event));
    EXPECT_TRUE(ConditionEvaluator::evaluate(Condition::allOf({yes, Condition::anyOf({no, yes})}), event));
    EXPECT_FALSE(ConditionEvaluator::evaluate(Condition::allOf({yes, no}), event));
    // Negation turns the false of a missing field into true, whereas neq on the same missing
    // field, on the next line, stays false. The two are therefore not interchangeable when a field
    // may be absent.
    EXPECT_TRUE(ConditionEvaluator::evaluate(Condition::negation(missing), event));
    EXPECT_FALSE(ConditionEvaluator::evaluate(Condition::field(q("data.nothing"), Op::neq, n(3)), event));
    // Fields of the event itself are reached by a bare name, without the "data." prefix.
    EXPECT_TRUE(ConditionEvaluator::evaluate(Condition::field(q("subject"), Op::matches, s("Invoice \\d+")), event));
}

TEST(ConditionEvaluator, OutputConditions)
{
    const Condition ok = Condition::field(q("output.ok"), Op::eq, JSONValue(true));
    // The same field without the "output." prefix; both spellings must reach the "ok" member of
    // the output object.
    const Condition bare = Condition::field(q("ok"), Op::eq, JSONValue(true));
    const JSONValue output(JSONValue::Object{{q("ok"), JSONValue(true)}});
    // With no output at all, a field test is false, its negation is true, and an empty allOf still
    // holds, just as for a missing event field.
    EXPECT_FALSE(ConditionEvaluator::evaluateOutput(ok, std::nullopt));
    EXPECT_TRUE(ConditionEvaluator::evaluateOutput(Condition::negation(ok), std::nullopt));
    EXPECT_TRUE(ConditionEvaluator::evaluateOutput(Condition::allOf({}), std::nullopt));
    EXPECT_TRUE(ConditionEvaluator::evaluateOutput(ok, output));
    EXPECT_TRUE(ConditionEvaluator::evaluateOutput(bare, output));
}
