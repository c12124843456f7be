// The files a remote worker's workspace gets in its one environment variable: the knowledge
// pages within their budget with the shared index, the memory file, the MCP configuration's
// path by runtime, the variable's cap under the docker CLI's env file line limit, and the
// setup variables.

#include "QuillmarCompanion/Runtime/Hub/RemoteWorkerFiles.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

using namespace quillmar;
using namespace quillmar::runtime;
using namespace Qt::StringLiterals;

namespace {

// The text is ASCII, so its length in characters is also its size in UTF-8 bytes. The budget and
// cap arithmetic in the tests below relies on that.
QString remoteFilesText(qsizetype bytes)
{
    return QString(bytes, u'x');
}

// Text that does not parse gives an empty list here rather than an error, so a malformed value
// shows up as a missing key in the tests.
QStringList remoteFilesKeys(const QString& value)
{
    return QJsonDocument::fromJson(value.toUtf8()).object().keys();
}

TEST(RemoteWorkerFilesTest, PagesShareOneBudgetAndALaterPageMayStillFit)
{
    // Traced against a budget of 131072 bytes: big.md leaves 31072, too-big.md at 40000 does not
    // fit and is passed over, and small.md still fits, leaving 11072. A page that fails to fit
    // does not end the gathering.
    const QList<QPair<QString, QString>> own{
        {u"big.md"_s, remoteFilesText(100000)},
        {u"too-big.md"_s, remoteFilesText(40000)},
        {u"small.md"_s, remoteFilesText(20000)},
    };
    const RemoteWorkerFiles::Knowledge knowledge = RemoteWorkerFiles::gatherKnowledge(own, {});
    EXPECT_EQ(knowledge.files.keys(), (QStringList{u"knowledge/big.md"_s, u"knowledge/small.md"_s}));
    // The map's keys come back sorted, while pageOrder is a list of its own that
    // encodeWorkspaceFiles later takes to decide which pages go first. Here both orders happen to
    // agree.
    EXPECT_EQ(knowledge.pageOrder, (QStringList{u"knowledge/big.md"_s, u"knowledge/small.md"_s}));
    EXPECT_EQ(knowledge.leftBehind, 1);
    EXPECT_EQ(knowledge.remainingBudget, RemoteWorkerFiles::kKnowledgeBudget - 120000);
}

TEST(RemoteWorkerFilesTest, OnlyLinkedSolutionsThatStagedAPageGetAReadmeLine)
{
    struct Case {
        const char* label;
        qsizetype ownBytes;
        std::optional<QString> readme;
    };
    const QString header = u"# Shared knowledge\n\nThe person asked this case to also know these other bots' work. Each "
                           u"directory is\nanother Solution's knowledge pages, copied read-only. They are not your own "
                           u"memory;\ncite them as \"<name>'s notes\" when you rely on them.\n\n"_s;
    // Own pages are counted first and the linked ones share what is left. With 1000 bytes
    // everything fits; with 125000 only 6072 remain, too few for the 9000-byte runbook but enough
    // for the two one-byte Docs pages; with 131072 nothing remains and no readme is written at
    // all.
    const QList<Case> cases{
        {"both fit", 1000,
         header + u"- **Ops Team** — `shared/ops-team/` (1 page(s))\n- **Docs** — `shared/docs/` (2 page(s))"_s},
        {"the first linked solution left behind", 125000, header + u"- **Docs** — `shared/docs/` (2 page(s))"_s},
        {"nothing linked fits", 131072, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The readme keeps the display name, while the staged directory is in lower case with a
        // dash for the space: "Ops Team" goes to shared/ops-team/.
        const QList<RemoteWorkerFiles::LinkedSolution> linked{
            {u"Ops Team"_s, u"Ops Team"_s, {{u"runbook.md"_s, remoteFilesText(9000)}}},
            {u"docs"_s, u"Docs"_s, {{u"a.md"_s, u"a"_s}, {u"b.md"_s, u"b"_s}}},
        };
        const RemoteWorkerFiles::Knowledge knowledge =
            RemoteWorkerFiles::gatherKnowledge({{u"own.md"_s, remoteFilesText(c.ownBytes)}}, linked);
        const auto readme = knowledge.files.constFind(RemoteWorkerFiles::kSharedReadmePath.toString());
        if (c.readme) {
            // This has to be an ASSERT, since the next check dereferences the iterator and the end
            // iterator must not be read.
            ASSERT_NE(readme, knowledge.files.cend());
            EXPECT_EQ(*readme, *c.readme);
        } else {
            EXPECT_EQ(readme, knowledge.files.cend());
        }
    }
}

TEST(RemoteWorkerFilesTest, MemoryTakesWhatTheBudgetLeaves)
{
    RemoteWorkerFiles::Knowledge knowledge =
        RemoteWorkerFiles::gatherKnowledge({{u"own.md"_s, remoteFilesText(131000)}}, {});
    // 131000 bytes of pages leave 72, so 100 bytes are refused. The refusal stages nothing and
    // uses up nothing, which is why exactly 72 bytes still go in afterwards: the limit is
    // inclusive.
    EXPECT_FALSE(RemoteWorkerFiles::addMemory(knowledge, remoteFilesText(100)));
    EXPECT_FALSE(knowledge.files.contains(u"MEMORY.md"_s));
    EXPECT_TRUE(RemoteWorkerFiles::addMemory(knowledge, remoteFilesText(72)));
    EXPECT_EQ(knowledge.files.value(u"MEMORY.md"_s).size(), 72);
    EXPECT_TRUE(RemoteWorkerFiles::memoryNote().contains(u"/app/inbox/MEMORY.md"_s));
}

TEST(RemoteWorkerFilesTest, TheMCPFileFollowsTheRuntimeInAnyCase)
{
    // The runtime's name is compared without regard to case. Codex and Gemini have paths of their
    // own; claude and opencode both get .mcp.json.
    const QList<std::pair<QString, QString>> cases{
        {u"Codex"_s, u".codex/config.toml"_s}, {u"codex"_s, u".codex/config.toml"_s},
        {u"gemini"_s, u".gemini/settings.json"_s}, {u"Gemini"_s, u".gemini/settings.json"_s},
        {u"claude"_s, u".mcp.json"_s},         {u"opencode"_s, u".mcp.json"_s},
    };
    for (const auto& [runtime, path] : cases)
        EXPECT_EQ(RemoteWorkerFiles::mcpConfigPath(runtime), path) << runtime.toStdString();
}

TEST(RemoteWorkerFilesTest, TheVariableStaysUnderTheCap)
{
    const QString configPath = u".mcp.json"_s;
    const QMap<QString, QString> skill{{u".claude/skills/report/SKILL.md"_s, u"# Report"_s}};
    QMap<QString, QString> pages;
    QStringList order;
    // 127 KiB of knowledge pages.
    for (const char* name : {"knowledge/a.md", "knowledge/b.md", "knowledge/c.md", "knowledge/d.md"}) {
        // Four pages of 32512 bytes make 130048, which is 127 KiB. Two of them already hold 65024
        // bytes, and the third case below expects only the last page to stay.
        pages.insert(QString::fromLatin1(name), remoteFilesText(32512));
        order.append(QString::fromLatin1(name));
    }

    struct Case {
        const char* label;
        QMap<QString, QString> configAndSkills;
        QMap<QString, QString> workspace;
        // The workspace paths that count as knowledge pages, in the order they may be dropped. A
        // workspace file missing from this list is treated as the caller's own.
        QStringList order;
        QStringList leftOut;
        bool hasValue;
    };
    QMap<QString, QString> bigHelper = skill;
    // At 110000 bytes the helper cannot fit under the cap even alone, so it is dropped while the
    // small SKILL.md beside it stays.
    bigHelper.insert(u".claude/skills/report/helper.py"_s, remoteFilesText(110000));
    QMap<QString, QString> callerWins = pages;
    // insert replaces the page already at that path. The cases pair this map with order.mid(1),
    // which no longer names a.md, so that entry is the caller's file and the other three pages are
    // dropped around it.
    callerWins.insert(u"knowledge/a.md"_s, u"the caller's own "_s + remoteFilesText(32000));
    const QList<Case> cases{
        {"nothing to stage", {}, {}, {}, {}, false},
        {"small enough", skill, {{u"notes.txt"_s, u"hi"_s}}, {}, {}, true},
        {"127 KiB of pages: the first ones are left out", skill, pages, order,
         {u"knowledge/a.md"_s, u"knowledge/b.md"_s, u"knowledge/c.md"_s}, true},
        {"a caller's file at a page's path is never left out", skill, callerWins, order.mid(1),
         {u"knowledge/b.md"_s, u"knowledge/c.md"_s, u"knowledge/d.md"_s}, true},
        {"a skill's extra file, never its SKILL.md", bigHelper, {}, {}, {u".claude/skills/report/helper.py"_s}, true},
        {"a caller's file too big on its own: no variable", skill, {{u"huge.bin"_s, remoteFilesText(120000)}}, {},
         {u".claude/skills/report/SKILL.md"_s, u"huge.bin"_s}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const RemoteWorkerFiles::Variable variable =
            RemoteWorkerFiles::encodeWorkspaceFiles(c.configAndSkills, c.workspace, c.order, configPath);
        // Compared before the value is looked at, because the list is filled in even when there is
        // no variable: the oversized huge.bin case reports both the skill and the file as left
        // out.
        EXPECT_EQ(variable.leftOut, c.leftOut);
        ASSERT_EQ(variable.value.has_value(), c.hasValue);
        if (!variable.value)
            continue;
        // The cap is on bytes, so the value is measured as UTF-8 and not by its count of
        // characters.
        EXPECT_LT(variable.value->toUtf8().size(), RemoteWorkerFiles::kMaxVariableBytes);
        for (const QString& kept : c.configAndSkills.keys()) {
            if (!c.leftOut.contains(kept)) {
                EXPECT_TRUE(remoteFilesKeys(*variable.value).contains(kept)) << kept.toStdString();
            }
        }
    }
    // The caller's file stays as the caller wrote it.
    const RemoteWorkerFiles::Variable kept =
        RemoteWorkerFiles::encodeWorkspaceFiles(skill, callerWins, order.mid(1), configPath);
    // The value is dereferenced right after this, so a missing one has to end the test here.
    ASSERT_TRUE(kept.value);
    EXPECT_TRUE(QJsonDocument::fromJson(kept.value->toUtf8())
                    .object()
                    .value(u"knowledge/a.md"_s)
                    .toString()
                    .startsWith(u"the caller's own "_s));
}

TEST(RemoteWorkerFilesTest, SetupVariablesOnlyForListsThatHoldSomething)
{
    // The second list is empty and gets no variable, not even one with an empty value. The others
    // are joined with single spaces, so {git, jq} becomes "git jq".
    const StringMap variables = RemoteWorkerFiles::setupVariables({u"git"_s, u"jq"_s}, {}, {u"tsx"_s},
                                                                  {u"rust@1.93.0"_s, u"go@1.24"_s});
    EXPECT_EQ(variables, (StringMap{{u"QUILLMAR_SETUP_APT"_s, u"git jq"_s},
                                    {u"QUILLMAR_SETUP_NPM"_s, u"tsx"_s},
                                    {u"QUILLMAR_TOOLCHAINS"_s, u"rust@1.93.0 go@1.24"_s}}));
    EXPECT_TRUE(RemoteWorkerFiles::setupVariables({}, {}, {}, {}).isEmpty());
}

} // namespace
