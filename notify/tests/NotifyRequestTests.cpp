// The notify client's request rules: its JSON strings against the companion's own rule, the
// bodies it builds, the addresses it accepts and the replies it reads.

#include "NotifyRequest.h"

#include "adapters/Corrandel/CorrandelWire.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

namespace quillmar::notify::tests {
namespace {

using namespace std::string_literals;

// The expected text comes from the companion's own function rather than from fixed strings, so a
// change to either side alone shows up here.
TEST(NotifyJson, stringLiteralsMatchTheCompanionsRule)
{
    // The s suffix keeps the full length of each literal. Without it the text with the NUL would
    // be cut to its first 4 bytes, and the case would test nothing special. The control bytes
    // include 0x08 and 0x0c, for which JSON also has the short forms \b and \f.
    const std::vector<std::string> texts{
        ""s,
        "Build done"s,
        "tab\there, line\nbreak, return\r"s,
        "quote \" and backslash \\ and slash /"s,
        "\x01\x08\x0b\x0c\x1f"s,
        "nul \0 inside"s,
        "delete \x7f stays"s,
        "caf\xc3\xa9, \xe2\x82\xac, \xf0\x9f\x9a\x80"s,
        "\\u0041 is not an escape"s,
    };
    for (const std::string& text : texts) {
        const QString expected = corrandel::jsonStringLiteral(QString::fromUtf8(text.data(), qsizetype(text.size())));
        EXPECT_EQ(jsonStringLiteral(text), expected.toStdString()) << text;
    }
}

// The inputs are a byte that never occurs in UTF-8, a three-byte sequence without its last byte,
// "/" encoded in two bytes instead of one, and an encoded surrogate half.
TEST(NotifyJson, malformedUtf8StillGivesValidJson)
{
    for (const std::string& text : {"\xff"s, "cut \xe2\x82"s, "overlong \xc0\xaf"s, "surrogate \xed\xa0\x80"s}) {
        const std::string literal = jsonStringLiteral(text);
        // Wrapped in an array because a JSON document in Qt has an array or an object at its top,
        // not a bare string.
        const QByteArray document = QByteArray("[") + QByteArray::fromStdString(literal) + "]";
        QJsonParseError error;
        QJsonDocument::fromJson(document, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << literal;
        // These three bytes are U+FFFD in UTF-8: the bad bytes must be replaced visibly, not just
        // dropped.
        EXPECT_NE(literal.find("\xef\xbf\xbd"), std::string::npos) << literal;
    }
}

TEST(NotifyBody, buildsEachKindWithTheWorkerAndTerminal)
{
    // The token is set only so that the search for "secret" at the end of the loop has something
    // to find if it leaks into the body.
    const NotifyEnvironment environment{"http://127.0.0.1:8775/terminal-signal", "secret",
                                        "9F7B0A2E-3C1D-4E5F-8A6B-7C8D9E0F1A2B", "Shell 2"};
    struct Case {
        std::vector<std::string> arguments;
        const char* expected;
    };
    // Besides the plain forms, the cases pin down that a percent of 250 is lowered to 100, that
    // percent is a number and not a string, and that a cwd without a path takes the folder passed
    // in, "/here".
    const std::vector<Case> cases{
        {{"notify", "Build", "done"}, R"({"kind":"notify","title":"Build","body":"done"})"},
        {{"notify", "Only a title"}, R"({"kind":"notify","title":"Only a title"})"},
        {{"progress", "normal", "40"}, R"({"kind":"progress","state":"normal","percent":40})"},
        {{"progress", "normal", "250"}, R"({"kind":"progress","state":"normal","percent":100})"},
        {{"progress", "clear"}, R"({"kind":"progress","state":"clear"})"},
        {{"cwd", "/tmp/a \"b\""}, R"({"kind":"cwd","path":"/tmp/a \"b\""})"},
        {{"cwd"}, R"({"kind":"cwd","path":"/here"})"},
    };
    for (const Case& c : cases) {
        const Body body = requestBody(c.arguments, environment, "/here");
        ASSERT_TRUE(body.json) << c.arguments[0] << ": " << body.problem;
        // Worker and session are the same for every case and are added here. Comparing parsed
        // objects leaves the order of the members open.
        QJsonObject expected = QJsonDocument::fromJson(c.expected).object();
        expected.insert(QStringLiteral("worker"), QStringLiteral("9F7B0A2E-3C1D-4E5F-8A6B-7C8D9E0F1A2B"));
        expected.insert(QStringLiteral("session"), QStringLiteral("Shell 2"));
        EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(*body.json)).object(), expected) << *body.json;
        // The token never goes into the body.
        EXPECT_EQ(body.json->find("secret"), std::string::npos);
    }
}

// Among the refused lists, a percent of -3 is an error, while 250 in the test above is merely
// lowered. Only the presence of a reason is checked, so its wording may change freely.
TEST(NotifyBody, refusesWhatIsNoRequest)
{
    const NotifyEnvironment environment;
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {}, {"notify"}, {"notify", "a", "b", "c"}, {"progress"}, {"progress", "normal", "-3"},
             {"progress", "normal", "4x"}, {"cwd", "/a", "/b"}, {"shout", "x"}}) {
        const Body body = requestBody(arguments, environment, "/here");
        // The message reads body.json only when the check fails, and then it holds a value.
        EXPECT_FALSE(body.json) << *body.json;
        EXPECT_FALSE(body.problem.empty());
    }
}

TEST(NotifyEndpoint, acceptsOnlyPlainHttpToLoopback)
{
    const auto endpoint = loopbackEndpoint("http://127.0.0.1:8776/terminal-signal");
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->port, 8776);
    EXPECT_EQ(endpoint->path, "/terminal-signal");
    for (const std::string& url : {"http://localhost:8775/terminal-signal"s, "http://10.0.0.2:8775/terminal-signal"s,
                                   "https://127.0.0.1:8775/terminal-signal"s, "http://127.0.0.1.evil.example:80/"s,
                                   "http://127.0.0.1:0/x"s, "http://127.0.0.1:70000/x"s, "http://127.0.0.1/x"s,
                                   "http://127.0.0.1:8775/a b"s, "http://127.0.0.1:8775/a\r\nX-Injected: 1"s, ""s})
        EXPECT_FALSE(loopbackEndpoint(url)) << url;
}

TEST(NotifyReply, readsTheStatusAndTheError)
{
    // The body is exactly 24 bytes, as Content-Length says, so the reply counts as whole although
    // ended is false. Cutting 3 bytes further down leaves 21 of 24.
    const std::string refused = "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: 24\r\n\r\n"
                                "{\"error\":\"unauthorized\"}";
    const auto reply = parseReply(refused, false);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 401);
    EXPECT_EQ(reply->error, "unauthorized");

    EXPECT_FALSE(parseReply(refused.substr(0, refused.size() - 3), false)) << "a reply cut short is not whole yet";
    const auto ok = parseReply("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n{\"ok\":true}", false);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_FALSE(ok->error);
    // The end of the connection does not turn bytes without a status line into a reply.
    EXPECT_FALSE(parseReply("garbage\r\n\r\n", true));
}

} // namespace
} // namespace quillmar::notify::tests
