// Every member of the model-conversation records counts for equality, hashing and, where
// they have one, the JSON form.

#include "QuillmarLLM/AgentLoop.h"
#include "QuillmarLLM/LLMMessage.h"
#include "QuillmarLLM/LLMStreamEvent.h"
#include "QuillmarLLM/LLMToolCall.h"
#include "QuillmarLLM/LLMToolSpec.h"
#include "QuillmarLLM/Usage.h"

#include "TestText.h"
#include "RecordChecks.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::llm;
using namespace quillmar::tests;

namespace {

const LLMToolCall kLookup{q("call_1"), q("lookup"), q("{\"city\":\"Oslo\"}")};

TEST(LLMFields, ToolsAndCalls)
{
    checkFieldChanges<LLMToolCall>(kLookup, {
        {"id", [](LLMToolCall& c) { c.id = q("call_2"); }},
        {"name", [](LLMToolCall& c) { c.name = q("search"); }},
        {"argumentsJSON", [](LLMToolCall& c) { c.argumentsJSON = q("{\"city\":\"Bergen\"}"); }},
        {"arguments still being assembled", [](LLMToolCall& c) { c.argumentsJSON = q("{\"ci"); }},
    });

    checkFieldChanges<LLMToolSpec>(LLMToolSpec{q("lookup"), q("Looks a city up"), q("{\"type\":\"object\"}")}, {
        {"name", [](LLMToolSpec& s) { s.name = q("search"); }},
        {"description", [](LLMToolSpec& s) { s.description = q("Finds a city"); }},
        {"parametersJSON", [](LLMToolSpec& s) { s.parametersJSON = q("{}"); }},
    });
}

TEST(LLMFields, Messages)
{
    checkFieldChanges<LLMMessage>(LLMMessage{LLMRole::assistant, q("Let me look."), {}, {kLookup}, std::nullopt}, {
        {"role", [](LLMMessage& m) { m.role = LLMRole::user; }},
        {"content", [](LLMMessage& m) { m.content = q("Done."); }},
        {"images", [](LLMMessage& m) { m.images = {QByteArray("\x89PNG", 4)}; }},
        {"toolCalls", [](LLMMessage& m) { m.toolCalls.clear(); }},
        {"a call's arguments", [](LLMMessage& m) { m.toolCalls[0].argumentsJSON = q("{}"); }},
        {"toolCallID", [](LLMMessage& m) { m.toolCallID = q("call_1"); }},
        {"an image that is not text", [](LLMMessage& m) { m.images = {QByteArray("\0\xff", 2)}; }},
    });
}

TEST(LLMFields, UsageStreamEventsAndOutcomesHaveNoJson)
{
    static const Usage usage{10, 5, 15, 2, 1};
    checkFieldChanges<Usage>(usage, {
        {"promptTokens", [](Usage& u) { u.promptTokens = 11; }},
        {"completionTokens", [](Usage& u) { u.completionTokens = 6; }},
        {"totalTokens", [](Usage& u) { u.totalTokens = 16; }},
        {"cacheReadTokens", [](Usage& u) { u.cacheReadTokens = 3; }},
        {"cacheWriteTokens", [](Usage& u) { u.cacheWriteTokens = 0; }},
    });

    checkFieldChanges<LLMStreamEvent>(LLMStreamEvent::text(q("Hel")), {
        {"the text", [](LLMStreamEvent& e) { e = LLMStreamEvent::text(q("lo")); }},
        {"calls", [](LLMStreamEvent& e) { e = LLMStreamEvent::toolCalls({kLookup}); }},
        {"no calls", [](LLMStreamEvent& e) { e = LLMStreamEvent::toolCalls({}); }},
        {"usage", [](LLMStreamEvent& e) { e = LLMStreamEvent::usage(usage); }},
    });
    EXPECT_NE(LLMStreamEvent::usage(usage), LLMStreamEvent::usage(Usage{}));
    EXPECT_NE(qHash(LLMStreamEvent::toolCalls({kLookup})), qHash(LLMStreamEvent::toolCalls({})));

    AgentLoop::Outcome outcome;
    outcome.rounds = 1;
    checkFieldChanges<AgentLoop::Outcome>(outcome, {
        {"rounds", [](AgentLoop::Outcome& o) { o.rounds = 2; }},
        {"called", [](AgentLoop::Outcome& o) { o.called = {q("lookup")}; }},
        {"hitBudget", [](AgentLoop::Outcome& o) { o.hitBudget = true; }},
        {"appended", [](AgentLoop::Outcome& o) { o.appended = {LLMMessage::toolResult(q("call_1"), q("12 C"))}; }},
        {"usage", [](AgentLoop::Outcome& o) { o.usage = Usage{}; }},
    });
}

} // namespace
