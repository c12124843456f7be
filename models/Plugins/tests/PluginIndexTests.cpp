// The plugin index reads tolerantly: bad rows are dropped, a bad entry empties the map.

#include "models/Plugins/PluginIndex.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"
#include "RecordChecks.h"
#include "TestText.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

QStringList capturedWarnings;

void captureWarning(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg)
        capturedWarnings.append(message);
}

PluginComponents components()
{
    PluginComponents c;
    c.skills = {PluginComponents::SkillRow{q("triage"), q("Sorts issues")}};
    c.mcpServers = {PluginComponents::ServerRow{q("tracker"), q("http"), q("https://mcp.example.com")}};
    c.bots = {PluginComponents::BotRow{q("helper"), q("Helper"), q("Helps"), q("claude")}};
    c.commands = {q("review")};
    c.agents = {q("planner")};
    c.hooks = true;
    return c;
}

TEST(PluginIndex, EveryFieldCounts)
{
    checkFieldChanges<PluginComponents>(components(), {
        {"skills", [](PluginComponents& c) { c.skills.clear(); }},
        {"mcpServers", [](PluginComponents& c) { c.mcpServers.first().transport = q("stdio"); }},
        {"bots", [](PluginComponents& c) { c.bots.first().agent = std::nullopt; }},
        {"commands", [](PluginComponents& c) { c.commands.clear(); }},
        {"agents", [](PluginComponents& c) { c.agents.append(q("coder")); }},
        {"hooks", [](PluginComponents& c) { c.hooks = false; }},
    });
    checkFieldChanges<PluginIndexEntry>(PluginIndexEntry{q("abc"), q("1.0"), q("MIT"), components()}, {
        {"sha", [](PluginIndexEntry& e) { e.sha = std::nullopt; }},
        {"version", [](PluginIndexEntry& e) { e.version = QString(); }},
        {"license", [](PluginIndexEntry& e) { e.license = q("BSD"); }},
        {"components", [](PluginIndexEntry& e) { e.components = {}; }},
    });
    checkFieldChanges<PluginIndex>(PluginIndex{2, {{q("tracker"), PluginIndexEntry{q("abc"), {}, {}, components()}}}}, {
        {"version", [](PluginIndex& i) { i.version = 3; }},
        {"plugins", [](PluginIndex& i) { i.plugins.clear(); }},
    });
}

TEST(PluginIndex, TolerantReading)
{
    const auto bare = decodeJson<PluginIndex>("{}");
    EXPECT_EQ(bare.version, 1);
    EXPECT_TRUE(bare.plugins.isEmpty());
    EXPECT_TRUE(decodeJson<PluginIndex>("{\"plugins\":[1]}").plugins.isEmpty());
    EXPECT_THAT([] { (void)decodeJson<PluginIndex>("{\"version\":1.5}"); }, ThrowsDecodingError(DecodingErrorKind::dataCorrupted));
    EXPECT_THAT([] { (void)decodeJson<PluginIndex>("{\"version\":\"1\"}"); }, ThrowsDecodingError(DecodingErrorKind::typeMismatch));

    const auto index = decodeJson<PluginIndex>(R"({"version":2,"plugins":{
        "a":{},
        "b":{"sha":"f00","components":{"commands":["x"],"hooks":true,
             "skills":[{"name":"s1"},{"description":"no name"},7,{"name":"s2","description":"d"}],
             "mcpServers":[{"name":"srv"},{"transport":"http"}],
             "bots":[{"id":"b1"},{},{"id":3}]}}}})");
    EXPECT_EQ(index.version, 2);
    ASSERT_EQ(index.plugins.size(), 2);
    const PluginIndexEntry& a = index.plugins[q("a")];
    EXPECT_EQ(a.components, PluginComponents{});
    EXPECT_TRUE(a.components.isEmpty());
    const PluginComponents& b = index.plugins[q("b")].components;
    EXPECT_TRUE(b.hooks);
    EXPECT_EQ(b.skills, (QList<PluginComponents::SkillRow>{{q("s1"), q("")}, {q("s2"), q("d")}}));
    EXPECT_EQ(b.mcpServers, (QList<PluginComponents::ServerRow>{{q("srv"), q("stdio"), std::nullopt}}));
    EXPECT_EQ(b.bots, (QList<PluginComponents::BotRow>{{q("b1"), q("b1"), q(""), std::nullopt}, {}}));

    PluginComponents onlyCommands;
    onlyCommands.commands = {q("x")};
    onlyCommands.hooks = true;
    EXPECT_TRUE(onlyCommands.isEmpty());
}

TEST(PluginIndex, OneBadEntryEmptiesTheMap)
{
    capturedWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureWarning);
    const auto dropped = decodeJson<PluginIndex>(R"({"plugins":{"good":{},"bad":{"components":{"commands":"secret-token"}}}})");
    qInstallMessageHandler(previous);
    EXPECT_TRUE(dropped.plugins.isEmpty());
    // The fault is reported by where it was, never by what the file held.
    ASSERT_EQ(capturedWarnings.size(), 1);
    EXPECT_TRUE(capturedWarnings.first().contains(q("plugins.bad.components.commands"))) << capturedWarnings.first().toStdString();
    EXPECT_FALSE(capturedWarnings.first().contains(q("secret-token")));

    const char* bad[] = {
        R"({"plugins":{"good":{},"bad":{"components":{"commands":"review"}}}})",
        R"({"plugins":{"good":{},"bad":{"sha":5}}})",
        R"({"plugins":{"good":{},"bad":7}})",
        R"({"plugins":{"good":{},"bad":{"components":{"hooks":"yes"}}}})",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        const auto index = decodeJson<PluginIndex>(text);
        EXPECT_TRUE(index.plugins.isEmpty());
        EXPECT_EQ(index.version, 1);
    }
}

} // namespace
