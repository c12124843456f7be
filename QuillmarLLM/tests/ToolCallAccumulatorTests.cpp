/*
 * Checks how streamed tool-call fragments are put together, by a table of cases. Each case feeds
 * its chunks in order to a new accumulator and compares the finished calls with the expected ones,
 * including their order. Most chunks are built by `delta()`; those with another shape are written
 * out whole.
 */
#include "QuillmarLLM/ToolCallAccumulator.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::llm;

namespace llm_accumulator_tests {

// A streamed chunk carrying the given "tool_calls" JSON in its first choice's delta.
QByteArray delta(const char* toolCalls)
{
    // The text goes in unescaped, so it must be valid JSON by itself. The tail closes the delta,
    // the choice, the choices array and the root object, in that order.
    return QByteArray(R"({"choices":[{"index":0,"delta":{"tool_calls":)") + toolCalls + "}}]}";
}

// `expected` lists the calls in the order `finish()` must return them; empty means the chunks
// yield no call.
struct AccumulatorCase {
    const char* name;
    QList<QByteArray> chunks;
    QList<LLMToolCall> expected;
};

// Id, name and arguments, in that order; an empty string stands for arguments that never arrived.
LLMToolCall finished(const char* id, const char* name, const char* arguments)
{
    return {QString::fromUtf8(id), QString::fromUtf8(name), QString::fromUtf8(arguments)};
}

} // namespace llm_accumulator_tests

using namespace llm_accumulator_tests;

TEST(ToolCallAccumulator, FoldsFragmentsIntoCalls)
{
    // In the first case the pieces `{"pa`, `th":` and `"x"}` join to `{"path":"x"}`. In the index
    // case a missing index, the string "1" and 1e300 all add to call 0, giving `{} `, while 2.7
    // opens a call of its own. A call whose name never arrives is left out, and one without an id
    // takes its index, so index 3 becomes `call_3`. An empty or non-string id or name leaves the
    // earlier value standing.
    const AccumulatorCase cases[] = {
        {"arguments joined in order",
         {delta(R"([{"index":0,"id":"a","function":{"name":"read","arguments":""}}])"),
          delta(R"([{"index":0,"function":{"arguments":"{\"pa"}}])"),
          delta(R"([{"index":0,"function":{"arguments":"th\":"}}])"),
          delta(R"([{"index":0,"function":{"arguments":"\"x\"}"}}])")},
         {finished("a", "read", R"({"path":"x"})")}},
        {"order of first appearance, not of index",
         {delta(R"([{"index":1,"id":"b","function":{"name":"second"}}])"),
          delta(R"([{"index":0,"id":"a","function":{"name":"first"}}])"),
          delta(R"([{"index":1,"function":{"arguments":"{}"}}])")},
         {finished("b", "second", "{}"), finished("a", "first", "")}},
        {"missing or odd index files under 0",
         {delta(R"([{"id":"a","function":{"name":"read","arguments":"{"}}])"),
          delta(R"([{"index":"1","function":{"arguments":"}"}}])"),
          delta(R"([{"index":1e300,"function":{"arguments":" "}}])"),
          delta(R"([{"index":2.7,"id":"c","function":{"name":"two"}}])")},
         {finished("a", "read", "{} "), finished("c", "two", "")}},
        {"nameless call dropped, id assigned from the index",
         {delta(R"([{"index":0,"id":"a","function":{"arguments":"{}"}},{"index":3,"function":{"name":"list"}}])"),
          delta(R"([{"index":0,"function":{"name":""}}])")},
         {finished("call_3", "list", "")}},
        {"id replaced by a later one, never erased",
         {delta(R"([{"index":0,"id":"first","function":{"name":"read"}}])"),
          delta(R"([{"index":0,"id":"second"}])"),
          delta(R"([{"index":0,"id":"","function":{"name":5}}])"),
          delta(R"([{"index":0,"id":7}])")},
         {finished("second", "read", "")}},
        {"only the first choice counts",
         {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"a","function":{"name":"one"}}]}},
                         {"delta":{"tool_calls":[{"index":1,"id":"b","function":{"name":"two"}}]}}]})"},
         {finished("a", "one", "")}},
        {"a whole message folds like a delta",
         {R"({"choices":[{"message":{"role":"assistant","tool_calls":[{"id":"m","function":{"name":"read","arguments":"{}"}}]}}]})"},
         {finished("m", "read", "{}")}},
        {"one element that is not an object spoils its chunk",
         {delta(R"([{"index":0,"id":"a","function":{"name":"read"}},"junk"])"),
          delta(R"([{"index":1,"id":"b","function":{"name":"list"}}])")},
         {finished("b", "list", "")}},
        {"text, usage and malformed chunks contribute nothing",
         {R"({"choices":[{"delta":{"content":"Hello"}}]})", R"({"choices":[],"usage":{"prompt_tokens":3}})",
          R"({})", R"({"choices":{"delta":{}}})", R"({"choices":[{"delta":{"tool_calls":{}}}]})",
          R"({"choices":[{"delta":5,"message":{"tool_calls":"x"}}]})", R"({"choices":[1,{"delta":{}}]})"},
         {}},
    };
    for (const AccumulatorCase& c : cases) {
        // One for each case, so fragments filed under an index cannot run into the next case.
        ToolCallAccumulator accumulator;
        for (const QByteArray& chunk : c.chunks)
            accumulator.ingest(parseJson(chunk).toObject());
        // The case name is printed on failure, as the loop gives no other hint which row it was.
        EXPECT_EQ(accumulator.finish(), c.expected) << c.name;
        // Finishing changes nothing and may be repeated.
        EXPECT_EQ(accumulator.finish(), c.expected) << c.name;
        // Compared after finishing, and for cases with dropped calls too: the order list and the
        // partial calls must hold the same number of entries.
        EXPECT_EQ(accumulator.order.size(), accumulator.partials.size()) << c.name;
    }
}
