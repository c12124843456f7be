/*
 * Checks glob matching, trigger matching, the splitting and resolving of event paths, and the
 * turning of JSON values into text. The larger tests loop over tables of an input and its expected
 * result, and stream the input into the failure message so that a broken row can be told from its
 * neighbours. Trigger matching and path resolving share one sample event, so a change to that
 * event can break tests in both groups.
 */
#include "QuillmarCore/AutomationKit/EventPathResolver.h"
#include "QuillmarCore/AutomationKit/TriggerEngine.h"

#include "models/AutomationRules/Automation.h"
#include "models/Automation/AutomationEvent.h"

#include "TestText.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::automationkit;
using quillmar::tests::q;

namespace {

struct GlobCase {
    const char* pattern;
    const char* text;
    bool matches;
};

// Builds the event whose exact contents the resolving tests rely on: an object and an array inside
// an array under the data, one attachment and one metadata entry. The time is left unset, because
// a row expects "time" to resolve to nothing.
AutomationEvent nestedEvent()
{
    AutomationEvent event;
    event.id = q("evt-1");
    event.source = q("github://acme/app");
    event.type = q("github.pr.opened");
    event.subject = q("Fix the build");
    // The key made of digits shows that only brackets make an index: "data.99999999999" finds this
    // member, while "data.items[99999999999]" is an index far past the end and finds nothing.
    event.data = JSONValue(JSONValue::Object{
        {q("pull_request"), JSONValue(JSONValue::Object{{q("title"), JSONValue(u"Fix the build")},
                                                        {q("number"), JSONValue(42.0)}})},
        {q("items"), JSONValue(JSONValue::Array{JSONValue(u"a"),
                                                JSONValue(JSONValue::Array{JSONValue(u"b0"), JSONValue(u"b1")})})},
        {q("99999999999"), JSONValue(u"digits key")},
    });
    // The size comes back as the JSON number 2048.0, and the empty last field is what makes
    // "attachments[0].contentType" resolve to nothing.
    event.attachments = {EventAttachment{q("report.pdf"), q("/spool/1/report.pdf"), 2048, std::nullopt}};
    event.metadata = {{q("sender"), q("ana@example.com")}};
    return event;
}

} // namespace

TEST(TriggerEngine, GlobCases)
{
    const GlobCase cases[] = {
        {"/Users/me/Inbox/*.pdf", "/Users/me/Inbox/a/b.pdf", true},
        {"/Users/me/Inbox/*.pdf", "/Users/me/Inbox/b.PDF", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"", "", true},
        {"", "x", false},
        {"**", "", true},
        {"***", "anything/at/all", true},
        {"ab?", "ab", false},
        {"ab?", "abc", true},
        {"?", "", false},
        {"*b", "aaab", true},
        {"*b*b", "abab", true},
        {"*b*b", "abba", false},
        // One character each: a letter with a combining mark, and a flag.
        {"caf?", "cafe\u0301", true},
        {"?", "\U0001F1EB\U0001F1F7", true},
        // Canonically equal characters match each other.
        {"caf\u00e9", "cafe\u0301", true},
    };
    for (const GlobCase& c : cases)
        EXPECT_EQ(TriggerEngine::globMatches(q(c.pattern), q(c.text)), c.matches) << c.pattern << " ~ " << c.text;
}

TEST(TriggerEngine, TypeExactlyOrStarThenTheSourceGlob)
{
    AutomationEvent event = nestedEvent();
    EXPECT_TRUE(TriggerEngine::matches(Trigger(q("*"), std::nullopt, std::nullopt), event));
    EXPECT_TRUE(TriggerEngine::matches(Trigger(q("github.pr.opened"), q("github://acme/*"), std::nullopt), event));
    // The type is not a glob: "github.pr.*" would cover "github.pr.opened" if it were, but only a
    // lone "*" stands for other types.
    EXPECT_FALSE(TriggerEngine::matches(Trigger(q("github.pr.*"), std::nullopt, std::nullopt), event));
    EXPECT_FALSE(TriggerEngine::matches(Trigger(q("GitHub.pr.opened"), std::nullopt, std::nullopt), event));
    EXPECT_FALSE(TriggerEngine::matches(Trigger(q("*"), q("github://other/*"), std::nullopt), event));
    // An empty source glob is a condition, unlike an absent one: it fails here and holds below,
    // once the source has been cleared.
    EXPECT_FALSE(TriggerEngine::matches(Trigger(q("*"), q(""), std::nullopt), event));
    event.source.clear();
    EXPECT_TRUE(TriggerEngine::matches(Trigger(q("*"), q(""), std::nullopt), event));
}

// A folder trigger written with a trailing "/" or "/**/" hears the events its folder's watcher
// names by the folder; other sources and other patterns are matched as written.
TEST(TriggerEngine, AFolderGlobWithATrailingSlashIsItsFolder)
{
    AutomationEvent event;
    event.type = q("fs.file.added");
    event.source = q("fs:///Users/me/Invoices");
    const struct {
        const char* eventType;
        const char* glob;
        bool matches;
    } cases[] = {
        {"fs.file.added", "fs:///Users/me/Invoices", true},
        {"fs.file.added", "fs:///Users/me/Invoices/", true},
        {"fs.file.added", "fs:///Users/me/Invoices//", true},
        {"fs.file.added", "fs:///Users/me/Invoices/**/", true},
        {"fs.file.added", "fs:///Users/me/Invoices/**", true},
        {"fs.file.added", "fs:///Users/me/*/", true},
        {"fs.file.added", "fs:///Users/me/Invoices/*.pdf", false},
        {"fs.file.added", "fs:///Users/me/Other/", false},
        {"fs.file.added", "FS:///Users/me/Invoices/", false},
        {"*", "fs:///Users/me/Invoices/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TriggerEngine::matches(Trigger(q(c.eventType), q(c.glob), std::nullopt), event), c.matches)
            << c.eventType << " " << c.glob;
}

TEST(EventPathResolver, TokenizesPiecesKeysAndIndices)
{
    using T = EventPathResolver::Token;
    // Empty pieces between dots vanish, and a bracket that holds no valid number yields no token
    // while the key before it stays. One plus sign is accepted, so "[+3]" is 3, but "[+-3]" is
    // dropped. The largest signed 64-bit number is kept and the next one up is dropped, not
    // wrapped. Text between brackets is skipped, and an unclosed "[2" still counts.
    const QList<std::pair<const char*, QList<T>>> cases = {
        {"attachments[0].name", {T::key(q("attachments")), T::index(0), T::key(q("name"))}},
        {"data.items[2][1]", {T::key(q("data")), T::key(q("items")), T::index(2), T::index(1)}},
        {"data.x[abc]", {T::key(q("data")), T::key(q("x"))}},
        {"..data..x.", {T::key(q("data")), T::key(q("x"))}},
        {"", {}},
        {"a[+3][-2][]", {T::key(q("a")), T::index(3), T::index(-2)}},
        {"a[+-3]", {T::key(q("a"))}},
        {"a[9223372036854775807]", {T::key(q("a")), T::index(9223372036854775807)}},
        {"a[9223372036854775808]", {T::key(q("a"))}},
        {"a[99999999999999999999999999]", {T::key(q("a"))}},
        {"a[1]junk[2", {T::key(q("a")), T::index(1), T::index(2)}},
        {"[4].b", {T::index(4), T::key(q("b"))}},
    };
    for (const auto& [path, tokens] : cases)
        EXPECT_EQ(EventPathResolver::tokenize(q(path)), tokens) << path;

    // More pieces than any automation needs resolve to nothing at all.
    QString deep = q("data");
    // "data" plus kMaxSegments times ".x" makes kMaxSegments + 1 pieces, and the result is empty
    // rather than cut to the limit.
    for (int i = 0; i < EventPathResolver::kMaxSegments; ++i)
        deep += q(".x");
    EXPECT_TRUE(EventPathResolver::tokenize(deep).isEmpty());
}

TEST(EventPathResolver, ResolvesOverOneNestedEvent)
{
    const AutomationEvent event = nestedEvent();
    const std::optional<JSONValue> nothing;
    // Pieces after a plain event field are ignored, as in "type.anything", but inside the data a
    // step into a string finds nothing. "data.items[1][0]" goes to the inner array and then to
    // "b0". Negative indices are valid tokens yet resolve to nothing, and a whole attachment or
    // the whole metadata has no value of its own.
    const QList<std::pair<const char*, std::optional<JSONValue>>> cases = {
        {"id", JSONValue(u"evt-1")},
        {"type.anything", JSONValue(u"github.pr.opened")},
        {"subject.anything", JSONValue(u"Fix the build")},
        {"time", nothing},
        {"data.pull_request.title", JSONValue(u"Fix the build")},
        {"data.pull_request.number", JSONValue(42.0)},
        {"data.items[1][0]", JSONValue(u"b0")},
        {"data.items[2]", nothing},
        {"data.items[-1]", nothing},
        {"data.items[99999999999]", nothing},
        {"data.99999999999", JSONValue(u"digits key")},
        {"data.pull_request[0]", nothing},
        {"data.items.title", nothing},
        {"data.pull_request.title.more", nothing},
        {"metadata.sender", JSONValue(u"ana@example.com")},
        {"metadata", nothing},
        {"metadata.a.b", nothing},
        {"metadata.missing", nothing},
        {"attachments[0].bytes", JSONValue(2048.0)},
        {"attachments[0].name.extra", JSONValue(u"report.pdf")},
        {"attachments[0].contentType", nothing},
        {"attachments[0]", nothing},
        {"attachments[1].name", nothing},
        {"[0].id", nothing},
        {"", nothing},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(EventPathResolver::resolve(q(path), event), expected) << path;

    // The shared event is const, so the unset subject is tried on a copy.
    AutomationEvent bare = event;
    bare.subject.reset();
    EXPECT_FALSE(EventPathResolver::resolve(q("subject"), bare));
    const auto data = EventPathResolver::resolve(q("data"), event);
    // Stops the test here if there is no value, since the next line dereferences it.
    ASSERT_TRUE(data);
    EXPECT_EQ(*data, event.data);
}

TEST(EventPathResolver, OutputPathsAndScalarTexts)
{
    // The leading "output" piece is optional: both spellings reach the same member, and "output"
    // alone gives the whole value.
    const JSONValue output(JSONValue::Object{{q("status"), JSONValue(u"ok")}});
    EXPECT_EQ(EventPathResolver::resolveInOutput(q("output.status"), output), JSONValue(u"ok"));
    EXPECT_EQ(EventPathResolver::resolveInOutput(q("status"), output), JSONValue(u"ok"));
    EXPECT_EQ(EventPathResolver::resolveInOutput(q("output"), output), output);
    EXPECT_FALSE(EventPathResolver::resolveInOutput(q("status"), std::nullopt));

    // Whole numbers carry no decimal point and negative zero loses its sign. The exponent form
    // starts at 1e15; the whole number just below it is still written out in full.
    const QList<std::pair<double, const char*>> numbers = {
        {42, "42"}, {-3, "-3"}, {-0.0, "0"}, {2.5, "2.5"}, {0.1, "0.1"}, {1e15, "1e+15"}, {999999999999999, "999999999999999"}};
    for (const auto& [number, text] : numbers)
        EXPECT_EQ(EventPathResolver::numberText(number), q(text)) << text;
    EXPECT_EQ(EventPathResolver::scalarText(JSONValue(true)), q("true"));
    // Null and arrays have no text at all, which differs from having an empty one.
    EXPECT_FALSE(EventPathResolver::scalarText(JSONValue()));
    EXPECT_FALSE(EventPathResolver::scalarText(JSONValue(JSONValue::Array{})));
}
