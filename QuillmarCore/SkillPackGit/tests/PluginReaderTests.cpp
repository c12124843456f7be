#include "QuillmarCore/SkillPackGit/PluginReader.h"

#include "QuillmarCore/SkillPackGit/tests/HttpsPackHost.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <string>
#include <vector>

using namespace quillmar;
using namespace quillmar::skillpackgit;

namespace {

const PluginReader kReader(PluginReader::kApplicationCaps);

QByteArray pluginSkill(const QByteArray& name, const QByteArray& extra = {}, const QByteArray& body = "Steps.\n")
{
    return "---\nname: " + name + "\ndescription: Does " + name + "\n" + extra + "---\n" + body;
}

// A SKILL.md whose body is exactly `bytes` long.
QByteArray skillWithBody(qint64 bytes)
{
    return "---\nname: big\ndescription: Big\n---\n" + QByteArray(bytes - 1, 'x') + "\n";
}

const QByteArray kBot = R"({"id": "helper", "name": "Helper", "bot": {"agent": "claude"},
    "jobs": [{"id": "j", "name": "Job", "recipeID": "r"}]})";

// A plugin folder "lint" of a temporary folder, written from path → contents as the https
// host's commits are (a value starting "link:" is a symbolic link to the rest).
class PluginFolder {
public:
    explicit PluginFolder(const QMap<QString, QByteArray>& files = {})
    {
        QDir().mkpath(path());
        packtests::HttpsPackHost::writeFiles(path(), files);
    }
    [[nodiscard]] QString path() const { return m_root.path() + u"/lint"; }
    [[nodiscard]] QString outside() const { return m_root.path() + u"/outside"; }
    [[nodiscard]] PluginContents read(const PluginReader& reader = kReader) const
    {
        return reader.read(path(), u"Lint Kit"_qs, u"Quality"_qs, u"Lints things"_qs);
    }

private:
    QTemporaryDir m_root;
};

QStringList acceptedIDs(const QList<Skill>& skills)
{
    QStringList out;
    for (const Skill& skill : skills)
        out.append(skill.id);
    return out;
}

QStringList filePaths(const Skill& skill)
{
    QStringList out;
    for (const SkillFile& file : skill.files.value_or(QList<SkillFile>()))
        out.append(file.path);
    return out;
}

} // namespace

TEST(PluginReader, ReadsSkillsServersAndBotsWithTheirSentencesInThatOrder)
{
    const PluginFolder plugin({
        // Bots and ".mcp.json" come first on disk; their sentences still follow the skills'.
        {u"bots/a-broken.json"_qs, "{"},
        {u"bots/helper.json"_qs, kBot},
        {u".mcp.json"_qs, R"({"mcpServers": {"local": {"command": "node", "args": ["s.js"], "env": {"K": "${KEY}"}},
                                               "odd": 3}})"},
        {u"skills/review/SKILL.md"_qs, pluginSkill("Review", "tone: calm\n")},
        {u"skills/review/scripts/run.sh"_qs, "echo run\n"},
        {u"skills/review/notes.md"_qs, "notes\n"},
        {u"skills/review/bad name.txt"_qs, "x"},
        {u"skills/plain/SKILL.md"_qs, pluginSkill("Plain")},
        {u"skills/broken/SKILL.md"_qs, "no front matter\n"},
    });
    const PluginContents contents = plugin.read();

    ASSERT_EQ(acceptedIDs(contents.skills), (QStringList{u"lint-kit-plain"_qs, u"lint-kit-review"_qs}));
    const Skill& plain = contents.skills.at(0);
    EXPECT_EQ(plain.name, u"Plain");
    EXPECT_EQ(plain.blurb, u"Does Plain");
    EXPECT_EQ(plain.symbol, u"shippingbox");
    EXPECT_EQ(plain.instructions, u"Steps.\n");
    EXPECT_EQ(plain.category, u"Quality"_qs);
    EXPECT_EQ(plain.extraFrontmatter, u"source: marketplace plugin Lint Kit (skills/plain)"_qs);
    EXPECT_EQ(plain.files, std::nullopt) << "no helper files is no list at all";
    EXPECT_EQ(plain.declaredHash, std::nullopt);
    EXPECT_EQ(plain.bodyPath, std::nullopt);
    const Skill& review = contents.skills.at(1);
    EXPECT_EQ(review.extraFrontmatter, u"tone: calm\nsource: marketplace plugin Lint Kit (skills/review)"_qs);
    EXPECT_EQ(filePaths(review), (QStringList{u"notes.md"_qs, u"scripts/run.sh"_qs}));
    EXPECT_EQ(review.files->at(1).content, u"echo run\n");

    ASSERT_EQ(contents.mcpServers.size(), 1);
    EXPECT_EQ(contents.mcpServers.at(0).id, u"lint-kit-mcp-local");
    ASSERT_EQ(contents.bots.size(), 1);
    EXPECT_EQ(contents.bots.at(0).id, u"helper");
    EXPECT_EQ(contents.skipped, (QStringList{
                                    u"skills/broken: malformed"_qs,
                                    u"skills/review/bad name.txt: path not safe to write under a skill folder"_qs,
                                    u".mcp.json/odd: not an object"_qs,
                                    u"bots/a-broken.json: The given data was not valid JSON."_qs,
                                }))
        << contents.skipped.join(u'\n').toStdString();
}

TEST(PluginReader, TakesOrRefusesSkillsAsTheLayoutAndTheLimitsSay)
{
    struct Case {
        std::string name;
        QMap<QString, QByteArray> files;
        QStringList skills;
        QStringList skipped;
        // The helper files of the first skill.
        QStringList files0 = {};
    };
    const QByteArray limitFile(49'152, 'a');
    const std::vector<Case> cases = {
        {"the plugin folder itself is the skill, nested skill files are its helpers",
         {{u"SKILL.md"_qs, pluginSkill("Lint")}, {u"sub/SKILL.md"_qs, pluginSkill("Sub")}, {u"sub/x.md"_qs, "x"}},
         {u"lint-kit-lint"_qs},
         {},
         {u"sub/SKILL.md"_qs, u"sub/x.md"_qs}},
        {"a skills entry that is a file gives nothing",
         {{u"skills"_qs, "not a folder"}, {u"other/SKILL.md"_qs, pluginSkill("Other")}},
         {},
         {}},
        {"the same folder name under two parents",
         {{u"skills/a/review/SKILL.md"_qs, pluginSkill("One")},
          {u"skills/b/review/SKILL.md"_qs, pluginSkill("Two")},
          {u"skills/b/review/bad name"_qs, "x"}},
         {u"lint-kit-review"_qs},
         {u"skills/b/review/bad name: path not safe to write under a skill folder"_qs,
          u"skills/b/review: a second skill named review in this plugin"_qs}},
        {"hidden folders, node_modules and links are not searched",
         {{u"skills/.hidden/SKILL.md"_qs, pluginSkill("Hidden")},
          {u"skills/node_modules/x/SKILL.md"_qs, pluginSkill("Module")},
          {u"skills/linked"_qs, "link:../other"},
          {u"other/SKILL.md"_qs, pluginSkill("Other")}},
         {},
         {}},
        {"a linked SKILL.md reads as nothing",
         {{u"skills/leak/SKILL.md"_qs, "link:/etc/passwd"}},
         {},
         {u"skills/leak: malformed"_qs}},
        {"private and malformed skills",
         {{u"skills/secret/SKILL.md"_qs, pluginSkill("Secret", "private: true\n")},
          {u"skills/empty/SKILL.md"_qs, ""}},
         {},
         {u"skills/empty: malformed"_qs, u"skills/secret: privateFlag"_qs}},
        {"a body over the skill budget",
         {{u"skills/big/SKILL.md"_qs, skillWithBody(98'305)}},
         {},
         {u"skills/big: SKILL.md is over 96 KiB"_qs}},
        {"a body of exactly the budget leaves room for empty helpers only",
         {{u"skills/big/SKILL.md"_qs, skillWithBody(98'304)},
          {u"skills/big/a.md"_qs, "a"},
          {u"skills/big/b.md"_qs, ""}},
         {u"lint-kit-big"_qs},
         {u"skills/big/a.md: the skill is over 96 KiB with it"_qs},
         {u"b.md"_qs}},
        {"helper files at and over the file limit, binary, hidden and linked",
         {{u"skills/h/SKILL.md"_qs, pluginSkill("H")},
          {u"skills/h/at.txt"_qs, limitFile},
          {u"skills/h/over.txt"_qs, limitFile + "a"},
          {u"skills/h/zero.bin"_qs, QByteArray("a\0b", 3)},
          {u"skills/h/latin.txt"_qs, "caf\xe9"},
          {u"skills/h/.env"_qs, "SECRET=1"},
          {u"skills/h/passwd"_qs, "link:/etc/passwd"}},
         {u"lint-kit-h"_qs},
         {u"skills/h/latin.txt: not a text file"_qs, u"skills/h/over.txt: over 48 KiB"_qs,
          u"skills/h/zero.bin: not a text file"_qs},
         {u"at.txt"_qs}},
        {"the second helper that would pass the budget",
         {{u"skills/h/SKILL.md"_qs, pluginSkill("H")},
          {u"skills/h/a.txt"_qs, limitFile},
          {u"skills/h/b.txt"_qs, limitFile}},
         {u"lint-kit-h"_qs},
         {u"skills/h/b.txt: the skill is over 96 KiB with it"_qs},
         {u"a.txt"_qs}},
        {"control and bidirectional characters leave the sentences",
         {{u"skills/ev\u202eil\n/SKILL.md"_qs, ""}},
         {},
         {u"skills/evil: malformed"_qs}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PluginFolder plugin(c.files);
        const PluginContents contents = plugin.read();
        EXPECT_EQ(acceptedIDs(contents.skills), c.skills);
        EXPECT_EQ(contents.skipped, c.skipped) << contents.skipped.join(u'\n').toStdString();
        if (!contents.skills.isEmpty()) {
            EXPECT_EQ(filePaths(contents.skills.first()), c.files0);
        }
    }
}

TEST(PluginReader, CountsOnlyAcceptedSkillsAgainstTheCapAndReadsNoneBeyondIt)
{
    QMap<QString, QByteArray> files{{u"skills/000-broken/SKILL.md"_qs, "broken"}};
    for (int n = 1; n <= 201; ++n)
        files.insert(u"skills/s" + QString::number(n).rightJustified(3, u'0') + u"/SKILL.md",
                     pluginSkill("S" + QByteArray::number(n)));
    const PluginFolder plugin(files);
    const PluginContents contents = plugin.read();
    ASSERT_EQ(contents.skills.size(), 200);
    EXPECT_EQ(contents.skills.last().id, u"lint-kit-s200");
    EXPECT_EQ(contents.skipped, (QStringList{u"skills/000-broken: malformed"_qs, u"skills/s201: over the 200-skill cap"_qs}));

    // Past the cap the file is not even read: a small cap with an unreadable second skill.
    const PluginFolder small({{u"skills/a/SKILL.md"_qs, pluginSkill("A")}, {u"skills/b/SKILL.md"_qs, "link:/nowhere"}});
    const PluginContents capped = small.read(PluginReader({.maxFileBytes = 10, .maxSkillBytes = 100, .maxSkills = 1}));
    EXPECT_EQ(capped.skipped, (QStringList{u"skills/b: over the 1-skill cap"_qs}));
}

TEST(PluginReader, MapsMCPServerEntriesOntoServerDefinitions)
{
    struct Case {
        std::string name;
        QByteArray file;
        // Each server as its name, then "remote URL TRANSPORT" or "local COMMAND".
        QStringList servers;
        QStringList sentences;
    };
    const std::vector<Case> cases = {
        {"an empty object", "{}", {}, {u".mcp.json: not valid JSON"_qs}},
        {"an empty servers map", R"({"mcpServers": {}})", {}, {}},
        {"an array", "[]", {}, {u".mcp.json: not valid JSON"_qs}},
        {"not JSON", "mcp", {}, {u".mcp.json: not valid JSON"_qs}},
        {"a servers array beside a server",
         R"({"mcpServers": [], "search": {"url": "https://s.example/mcp"}})",
         {u"search remote https://s.example/mcp http"_qs},
         {u".mcp.json/mcpServers: not an object"_qs}},
        {"url wins over command, an empty url does not",
         R"({"both": {"url": "https://b.example", "command": "node"}, "empty": {"url": "", "command": "node"},
             "neither": {"url": 3}})",
         {u"both remote https://b.example http"_qs, u"empty local node"_qs},
         {u".mcp.json/neither: needs a url (http) or a command (stdio)"_qs}},
        {"transports",
         R"({"a": {"url": "https://a.example", "type": "sse"}, "b": {"url": "https://b.example", "type": "streamable-http"},
             "c": {"url": "https://c.example", "type": "http"}})",
         {u"a remote https://a.example sse"_qs, u"b remote https://b.example http"_qs,
          u"c remote https://c.example http"_qs},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PluginFolder plugin({{u".mcp.json"_qs, c.file}});
        const PluginReader::ServerList list = PluginReader::readMCPServers(plugin.path(), u"Lint Kit"_qs, u"Lints"_qs);
        QStringList servers;
        for (const MCPServer& server : list.servers)
            servers.append(server.isRemote()
                               ? QString(server.name + u" remote " + *server.url + u' ' + server.transport.value_or(u"-"_qs))
                               : QString(server.name + u" local " + server.command));
        EXPECT_EQ(servers, c.servers);
        EXPECT_EQ(list.sentences, c.sentences);
    }
    const PluginFolder none;
    EXPECT_TRUE(PluginReader::readMCPServers(none.path(), u"x"_qs, u"y"_qs).sentences.isEmpty());
}

TEST(PluginReader, KeepsPlaceholdersAsCredentialNamesAndGatesLocalServers)
{
    const auto entry = [](const QByteArray& json) { return QJsonDocument::fromJson(json).object(); };

    const PluginReader::MappedServer remote = PluginReader::server(
        u"search"_qs,
        entry(R"({"url": "https://s.example", "headers": {"X-Team": "team-${TEAM_ID}", "Authorization": "${TOKEN}"}})"),
        u"Lint Kit"_qs, u"Lints"_qs);
    ASSERT_TRUE(remote.server);
    MCPServer expected;
    expected.id = u"lint-kit-mcp-search"_qs;
    expected.name = u"search"_qs;
    expected.blurb = u"Lints"_qs;
    expected.symbol = u"shippingbox"_qs;
    expected.command = QString();
    expected.requiredCredentials = {u"TEAM_ID"_qs, u"TOKEN"_qs};
    expected.url = u"https://s.example"_qs;
    expected.transport = u"http"_qs;
    expected.headers = {{u"X-Team"_qs, u"TEAM_ID"_qs}, {u"Authorization"_qs, u"TOKEN"_qs}};
    EXPECT_EQ(*remote.server, expected);
    EXPECT_EQ(remote.notes, (QStringList{u".mcp.json/search: header X-Team is \u201cteam-<TEAM_ID>\u201d \u2014 enter "
                                         u"TEAM_ID with that text around the value"_qs}));

    const PluginReader::MappedServer local = PluginReader::server(
        u"db"_qs, entry(R"({"command": "node", "args": ["a", 1], "env": {"REGION": "${REGION_NAME}"}, "description": ""})"),
        u"Lint Kit"_qs, u"Lints"_qs);
    ASSERT_TRUE(local.server);
    EXPECT_TRUE(local.server->gated) << "a downloaded program's tool calls must be approved";
    EXPECT_FALSE(remote.server->gated);
    EXPECT_EQ(local.server->blurb, u"") << "a description is taken as written";
    EXPECT_EQ(local.server->args, QStringList()) << "args holding a number are none";
    EXPECT_EQ(local.server->env, (StringMap{{u"REGION"_qs, u"REGION_NAME"_qs}}));
    EXPECT_EQ(local.server->requiredCredentials, QStringList{u"REGION_NAME"_qs});
    EXPECT_EQ(local.server->url, std::nullopt);
    EXPECT_EQ(local.server->transport, std::nullopt);
    EXPECT_TRUE(local.notes.isEmpty());

    const PluginReader::MappedServer numeric = PluginReader::server(
        u"n"_qs, entry(R"({"url": "https://n.example", "headers": {"A": "${A}", "B": 2}})"), u"p"_qs, u"d"_qs);
    EXPECT_TRUE(numeric.server->headers.isEmpty());
    EXPECT_TRUE(numeric.server->requiredCredentials.isEmpty());

    struct Case {
        std::string name;
        StringMap in;
        StringMap stored;
        QStringList names;
        QStringList notes;
    };
    const std::vector<Case> cases = {
        {"nothing between the braces", {{u"K"_qs, u"${}"_qs}}, {{u"K"_qs, u"${}"_qs}}, {}, {}},
        {"two placeholders make one whole name", {{u"K"_qs, u"${A}${B}"_qs}}, {{u"K"_qs, u"A}${B"_qs}}, {u"A}${B"_qs}, {}},
        {"text around two placeholders",
         {{u"K"_qs, u"a ${X} b ${Y}"_qs}},
         {{u"K"_qs, u"X"_qs}},
         {u"X"_qs},
         {u".mcp.json/s: env K is \u201ca <X> b ${Y}\u201d \u2014 enter X with that text around the value"_qs}},
        {"one name under two keys",
         {{u"A"_qs, u"${SHARED}"_qs}, {u"B"_qs, u"${SHARED}"_qs}, {u"C"_qs, u"plain"_qs}},
         {{u"A"_qs, u"SHARED"_qs}, {u"B"_qs, u"SHARED"_qs}, {u"C"_qs, u"plain"_qs}},
         {u"SHARED"_qs, u"SHARED"_qs},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PluginReader::Placeholders result = PluginReader::credentialPlaceholders(c.in, u"env"_qs, u"s"_qs);
        EXPECT_EQ(result.stored, c.stored);
        EXPECT_EQ(result.names, c.names);
        EXPECT_EQ(result.notes, c.notes);
    }
}

TEST(PluginReader, TakesBotsWithAProfileAndJobsOnly)
{
    const PluginFolder plugin({
        {u"bots/a-nameless.json"_qs, R"({"id": "x"})"},
        {u"bots/b-typed.json"_qs, R"({"id": 3, "name": "x"})"},
        {u"bots/c-profileless.json"_qs, R"({"id": "x", "name": "x"})"},
        {u"bots/d-jobless.json"_qs, R"({"id": "x", "name": "x", "bot": {}})"},
        {u"bots/e-good.json"_qs, kBot},
        {u"bots/readme.md"_qs, "ignored"},
        {u"bots/f-linked.json"_qs, "link:../elsewhere.json"},
        {u"elsewhere.json"_qs, kBot},
    });
    const PluginContents contents = plugin.read();
    ASSERT_EQ(contents.bots.size(), 1);
    EXPECT_EQ(contents.bots.at(0).name, u"Helper");
    ASSERT_EQ(contents.skipped.size(), 4) << contents.skipped.join(u'\n').toStdString();
    EXPECT_EQ(contents.skipped.at(0), u"bots/a-nameless.json: missing `name`");
    EXPECT_TRUE(contents.skipped.at(1).startsWith(u"bots/b-typed.json: ")) << contents.skipped.at(1).toStdString();
    EXPECT_NE(contents.skipped.at(1), u"bots/b-typed.json: ");
    EXPECT_EQ(contents.skipped.at(2), u"bots/c-profileless.json: no `bot` profile");
    EXPECT_EQ(contents.skipped.at(3), u"bots/d-jobless.json: no jobs");

    const PluginFolder linked({{u"bots"_qs, "link:../elsewhere"}, {u"../elsewhere/x.json"_qs, kBot}});
    EXPECT_TRUE(linked.read().bots.isEmpty());
}

TEST(PluginReader, ProvenanceLineFollowsTheKeptFrontMatter)
{
    EXPECT_EQ(PluginReader::provenanceLine(u"Kit"_qs, u"skills/a"_qs, std::nullopt),
              u"source: marketplace plugin Kit (skills/a)");
    EXPECT_EQ(PluginReader::provenanceLine(u"Kit"_qs, u"skills/a"_qs, u" \n "_qs),
              u"source: marketplace plugin Kit (skills/a)");
    EXPECT_EQ(PluginReader::provenanceLine(u"Kit"_qs, u"skills/a"_qs, u"\ntone: calm\n"_qs),
              u"tone: calm\nsource: marketplace plugin Kit (skills/a)");
    EXPECT_EQ(PluginReader::provenanceLine(u"Kit\nprivate: true"_qs, u"a\nb"_qs, std::nullopt),
              u"source: marketplace plugin Kitprivate: true (ab)")
        << "a name cannot add a front-matter line";
}
