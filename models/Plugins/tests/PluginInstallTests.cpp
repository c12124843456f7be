// Plugin install records: the request, the one-key item, the end, installed plugins and the
// ids of a plugin's pieces.

#include "models/Plugins/InstalledPlugin.h"
#include "models/Plugins/PluginInstall.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"
#include "RecordChecks.h"
#include "TestText.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

Skill sampleSkill()
{
    Skill s;
    s.id = q("triage");
    s.name = q("Triage");
    s.blurb = q("Sorts issues");
    s.symbol = q("tray");
    s.instructions = q("Sort them.");
    return s;
}

MCPServer sampleServer()
{
    MCPServer m;
    m.id = q("tracker");
    m.name = q("Tracker");
    m.url = q("https://mcp.example.com");
    return m;
}

Solution sampleBot()
{
    Solution s;
    s.id = q("helper");
    s.name = q("Helper");
    s.tagline = q("Helps");
    return s;
}

TEST(PluginInstall, EveryFieldCounts)
{
    checkFieldChanges<PluginInstallRequest>(
        PluginInstallRequest{q("tracker"), q("https://github.com/acme/plugins.git"), q("abc123"), q("plugins/tracker"),
                             q("dev"), q("Tracks")},
        {
            {"name", [](PluginInstallRequest& r) { r.name = q("tracker2"); }},
            {"url", [](PluginInstallRequest& r) { r.url = q("https://gitlab.com/acme/plugins.git"); }},
            {"sha", [](PluginInstallRequest& r) { r.sha = q("def456"); }},
            {"path", [](PluginInstallRequest& r) { r.path = std::nullopt; }},
            {"category", [](PluginInstallRequest& r) { r.category = QString(); }},
            {"description", [](PluginInstallRequest& r) { r.description = QString(); }},
        });
    checkFieldChanges<PluginInstallEnd>(PluginInstallEnd{q("tracker"), q("abc"), 1, 2, 3, {q("hooks")}, q("boom")}, {
        {"name", [](PluginInstallEnd& e) { e.name = q("other"); }},
        {"sha", [](PluginInstallEnd& e) { e.sha = q("def"); }},
        {"skills", [](PluginInstallEnd& e) { e.skills = 0; }},
        {"mcpServers", [](PluginInstallEnd& e) { e.mcpServers = 0; }},
        {"bots", [](PluginInstallEnd& e) { e.bots = 0; }},
        {"skipped", [](PluginInstallEnd& e) { e.skipped.clear(); }},
        {"error", [](PluginInstallEnd& e) { e.error = std::nullopt; }},
    });
    const std::vector<FieldChange<InstalledPlugin>> installedChanges{
        {"name", [](InstalledPlugin& p) { p.name = q("other"); }},
        {"sha", [](InstalledPlugin& p) { p.sha = q("def"); }},
        {"installedAt", [](InstalledPlugin& p) { p.installedAt = sampleDate(1); }},
        {"skillIDs", [](InstalledPlugin& p) { p.skillIDs.clear(); }},
        {"serverIDs", [](InstalledPlugin& p) { p.serverIDs.append(q("tracker-mcp-b")); }},
        {"bots", [](InstalledPlugin& p) { p.bots.clear(); }},
        {"skipped", [](InstalledPlugin& p) { p.skipped = {q("hooks")}; }},
    };
    const InstalledPlugin installed{q("tracker"), q("abc"), sampleDate(), {q("tracker-triage")},
                                    {q("tracker-mcp-tracker")}, {sampleBot()}, {}};
    checkFieldChanges<InstalledPlugin>(installed, installedChanges);
    checkFieldChanges<InstalledPlugin>(installed, installedChanges, {true, CodingContext{DateForm::platformDefault}});
}

TEST(PluginInstall, ReadingDefaultsAndFailures)
{
    EXPECT_EQ(decodeJson<PluginInstallEnd>("{\"name\":\"p\"}"), (PluginInstallEnd{q("p"), q(""), 0, 0, 0, {}, std::nullopt}));
    EXPECT_EQ(decodeJson<PluginInstallRequest>("{\"name\":\"p\",\"url\":\"u\",\"sha\":\"s\"}"),
              (PluginInstallRequest{q("p"), q("u"), q("s"), std::nullopt, std::nullopt, q("")}));
    EXPECT_THAT([] { (void)decodeJson<PluginInstallRequest>("{\"name\":\"p\",\"url\":\"u\"}"); },
                ThrowsDecodingError(DecodingErrorKind::keyNotFound));

    const QByteArray installed = encodeJson(InstalledPlugin{q("p"), q("s"), sampleDate(), {}, {}, {}, {}});
    for (const char* key : {"name", "sha", "installedAt", "skillIDs", "serverIDs", "bots", "skipped"}) {
        SCOPED_TRACE(key);
        EXPECT_THAT([&] { (void)decodeJson<InstalledPlugin>(withMember(installed, key, nullptr)); },
                    ThrowsDecodingError(DecodingErrorKind::keyNotFound));
    }
}

TEST(PluginInstall, ItemsTakeExactlyOneCase)
{
    const QList<PluginItem> items{PluginItem::skill(sampleSkill()), PluginItem::mcpServer(sampleServer()),
                                  PluginItem::bot(sampleBot())};
    for (const PluginItem& item : items) {
        const QByteArray text = encodeJson(item);
        EXPECT_EQ(decodeJson<PluginItem>(text), item) << text.toStdString();
        EXPECT_EQ(qHash(decodeJson<PluginItem>(text)), qHash(item));
    }
    EXPECT_TRUE(encodeJson(items[0]).startsWith("{\"skill\":{\"_0\":{"));
    EXPECT_NE(items[0], items[1]);

    const QByteArray skillPayload = canonicalJson(toJson(sampleSkill()));
    EXPECT_EQ(decodeJson<PluginItem>(QByteArray("{\"skill\":{\"_0\":" + skillPayload + "},\"extra\":1}")), items[0]);
    const QByteArray oneKey[] = {
        "{}",
        "{\"extra\":{}}",
        QByteArray("{\"skill\":{\"_0\":" + skillPayload + "},\"bot\":{\"_0\":{}}}"),
    };
    for (const QByteArray& text : oneKey) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_THAT([&] { (void)decodeJson<PluginItem>(text); },
                    ThrowsDecodingError(DecodingErrorKind::typeMismatch, q("Invalid number of keys found, expected one.")));
    }
    EXPECT_THAT([] { (void)decodeJson<PluginItem>("{\"skill\":{}}"); }, ThrowsDecodingError(DecodingErrorKind::keyNotFound));
}

TEST(PluginInstall, RequestHostHidesCredentials)
{
    const PluginInstallRequest request{q("p"), q("https://ann:s3cret@git.example.com/acme/p.git"), q("s"), {}, {}, {}};
    EXPECT_EQ(request.host(), q("git.example.com"));
}

TEST(PluginIDs, Slugs)
{
    const std::pair<const char*, const char*> cases[] = {
        {"  !!! ... ", "item"},
        {"", "item"},
        {"--Git Hub--Tools!!", "git-hub-tools"},
        {"ACME Tracker", "acme-tracker"},
        {"Café Déjà", "café-déjà"},
        {"日本 語", "日本-語"},
        {"../../etc/passwd", "etc-passwd"},
        {"a.b/c\\d..e", "a-b-c-d-e"},
        {"v2.0", "v2-0"},
        {"..", "item"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        const QString slug = PluginIDs::slug(q(input));
        EXPECT_EQ(slug, q(expected));
        EXPECT_FALSE(slug.isEmpty());
        EXPECT_FALSE(slug.contains(u'/') || slug.contains(u'.') || slug.contains(u"--") || slug.startsWith(u'-')
                     || slug.endsWith(u'-'));
    }
    EXPECT_EQ(PluginIDs::skillID(q("ACME Tracker"), q("Triage Issues")), q("acme-tracker-triage-issues"));
    EXPECT_EQ(PluginIDs::serverID(q("ACME Tracker"), q("!!")), q("acme-tracker-mcp-item"));
}

} // namespace
