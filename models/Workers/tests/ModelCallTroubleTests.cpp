// The agents' own words for a failed model call, as the pinned programs wrote them against a
// loopback server answering 401, 429, 500 or closing the socket, read into one reason.

#include "models/Workers/ModelCallTrouble.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace Qt::StringLiterals;

namespace {

struct Said {
    const char* who;
    QString text;
    // The error code that came with the text, if any. It may equal an HTTP status or be a plain
    // JSON-RPC code such as -32603, which says nothing about the status.
    std::optional<int> code;
    // The failed turn's line; empty: the text tells of no model call's trouble.
    QString line;
    // The expected failureKind. It is empty for rows without trouble, but also for a refused key
    // and an unreachable server, which are troubles without a kind.
    std::optional<QString> kind;
};

TEST(ModelCallTrouble, eachAgentsWordsForAFailedCallReadAsOneReason)
{
    // Taken from the constant, so the rows for a refused key follow its wording. The same text
    // later tells which rows must set keyRefused.
    const QString refused = ModelCallTrouble::kKeyRefused.toString();
    // The status can come from the code, from the start of the text, from the words after "API
    // Error:" or from a JSON field. The text can outweigh the code: "fetch failed" with code 500
    // is an unreachable server, not a failed one. With -32603 the status is read from the words,
    // and "Internal error" alone gives nothing. A 401 in the middle of an ordinary sentence is no
    // status either.
    const QList<Said> cases{
        {"pi, 401", u"401 fault 401"_s, {}, refused, {}},
        {"pi, 429", u"429 Too many requests"_s, {}, u"the model server is limiting requests"_s, u"capacity"_s},
        {"pi, 500", u"500 fault 500"_s, {}, u"the model server failed (HTTP 500)"_s, u"provider-server-error"_s},
        {"pi, closed socket", u"Connection error."_s, {}, u"can't reach the model server"_s, {}},
        {"gemini, 401 as the JSON-RPC code",
         uR"({"error":{"code":401,"message":"bad key","status":"UNAUTHENTICATED"}})"_s, 401, refused, {}},
        {"gemini, 500 as the JSON-RPC code", uR"({"error":{"code":500,"message":"down"}})"_s, 500,
         u"the model server failed (HTTP 500)"_s, u"provider-server-error"_s},
        {"gemini, no server", u"exception TypeError: fetch failed sending request"_s, 500,
         u"can't reach the model server"_s, {}},
        {"claude-agent-acp, 429", uR"(Internal error: API Error: 429 {"error":{"code":429}})"_s, -32603,
         u"the model server is limiting requests"_s, u"capacity"_s},
        {"claude-agent-acp, 401", u"Internal error: API Error: 401 invalid x-api-key"_s, -32603, refused, {}},
        {"opencode, a status field", uR"({"statusCode":503,"message":"unavailable"})"_s, {},
         u"the model server failed (HTTP 503)"_s, u"provider-server-error"_s},
        {"a named refusal", u"authentication_failed"_s, {}, refused, {}},
        {"a quota by name", u"QUOTA_EXCEEDED"_s, {}, u"the model server is limiting requests"_s, u"capacity"_s},
        {"a refused connection", u"connect ECONNREFUSED 127.0.0.1:9"_s, {}, u"can't reach the model server"_s, {}},
        {"a number that is no status", u"wrote 401 lines to notes.txt"_s, {}, {}, {}},
        {"an agent's own error", u"Internal error"_s, -32603, {}, {}},
    };
    for (const Said& said : cases) {
        const std::optional<ModelCallTrouble::Trouble> trouble = ModelCallTrouble::read(said.text, said.code);
        if (said.line.isEmpty()) {
            EXPECT_FALSE(trouble) << said.who;
            continue;
        }
        // Ends the test on failure, since the checks below dereference the optional; the rows
        // after it are then not run.
        ASSERT_TRUE(trouble) << said.who;
        EXPECT_EQ(ModelCallTrouble::failedTurn(*trouble), said.line) << said.who;
        EXPECT_EQ(trouble->failureKind, said.kind) << said.who;
        EXPECT_EQ(trouble->keyRefused, said.line == refused) << said.who;
    }
}

TEST(ModelCallTrouble, geminisRetryLinesReadAsRetrying)
{
    // The counter is carried over as written, so 1/2 stays 1/2. A bracketed retry line with an
    // unknown fault still announces a retry, with a general reason, whereas plain prose about
    // retrying gives nothing.
    const QList<std::pair<QString, std::optional<QString>>> cases{
        {u"[Retry 1/2] FETCH_FAILED. Retrying in 4s..."_s, u"retrying: can't reach the model server (1/2)"_s},
        {u"[Retry 1/2] QUOTA_EXCEEDED. Retrying in 6s..."_s, u"retrying: the model server is limiting requests (1/2)"_s},
        {uR"([Retry 2/3] {"error":{"code":500,"message":"fault 500"}}. Retrying in 11s...)"_s,
         u"retrying: the model server failed (HTTP 500) (2/3)"_s},
        {u"[Retry 1/3] something odd. Retrying in 5s..."_s, u"retrying: the model call failed (1/3)"_s},
        {u"I will retry the build in a moment."_s, std::nullopt},
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(ModelCallTrouble::retryAnnouncement(line), expected) << line.toStdString();
}

// The Claude Code CLI's debug lines as the pinned program writes them (for claude-agent-acp)
// against a loopback server answering 401, 429, 500 or closing the socket.
TEST(ModelCallTrouble, claudesDebugLinesReadAsRetrying)
{
    // The log prefix shared by the rows about API calls. The last row lacks it and must give
    // nothing, though it too tells of a network failure.
    const QString at = u"2027-01-02T07:36:41.636Z [ERROR] API error "_s;
    // The total in the log counts the first call as well, so 11 attempts mean 10 retries and
    // attempt 2/11 becomes 2/10. Where the log has "undefined" in place of a status, the reason
    // comes from the words after it.
    const QList<std::pair<QString, std::optional<QString>>> cases{
        {at + uR"((attempt 1/11): 401 401 {"error":{"message":"scripted fault"}})"_s,
         u"retrying: the key was refused (1/10): check it in Settings \u25B8 Agent keys"_s},
        {at + uR"((attempt 2/11): 429 429 {"error":{"message":"scripted fault"}})"_s,
         u"retrying: the model server is limiting requests (2/10)"_s},
        {at + uR"((attempt 3/11): 500 500 {"error":{"message":"scripted fault"}})"_s,
         u"retrying: the model server failed (HTTP 500) (3/10)"_s},
        {at + u"(attempt 1/11): undefined Connection error."_s, u"retrying: can't reach the model server (1/10)"_s},
        // The last attempt is no retry; a status the CLI does not try again neither.
        {at + uR"((attempt 11/11): 429 429 {"error":{}})"_s, std::nullopt},
        {at + uR"((attempt 1/11): 400 400 {"error":{"message":"bad request"}})"_s, std::nullopt},
        {u"2027-01-02T07:36:41.636Z [ERROR] Failed to fetch plugin security messages: getaddrinfo ENOTFOUND"_s, std::nullopt},
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(ModelCallTrouble::claudeDebugRetry(line), expected) << line.toStdString();
}

} // namespace
