/*
 * Checks how the Claude Code adapter picks a program among several copies, reads version text,
 * words its upgrade hint and builds launch arguments. The discovery tests write small shell
 * scripts where copies of the program may sit, run discovery and compare the path and version it
 * reports. Scripts stay in place within a test, so the order of writes and discoveries matters
 * there. The remaining tests call static functions of the adapter and need no scripts.
 */
#include "adapters/ClaudeCode/ClaudeCodeAdapter.h"
#include "adapters/Framework/AdapterError.h"

#include "adapters/Framework/tests/ScriptFolder.h"

#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::claude;
using namespace quillmar::tests;
using Adapter = ClaudeCodeAdapter;

namespace {

class ClaudeDiscovery : public ProgramFolderTest {
protected:
    // A fake program that answers "--version" with `answer` (or hangs when none).
    QString fake(const QString& place, const std::optional<QString>& answer)
    {
        // The single quotes keep the shell from reading the parentheses in an answer such as
        // "2.0.9 (Claude Code)", so an answer must not hold a single quote itself.
        const QByteArray body = answer ? "echo '" + answer->toUtf8() + "'\n" : QByteArray("sleep 30\n");
        return scripts.write(place, body);
    }
    QString local() const { return QStringLiteral("home/.local/bin/claude"); }
    QString bundled() const { return QStringLiteral("home/.claude/local/claude"); }

    // Waits for the asynchronous search, at most kTaskLimit. An empty result means that no copy
    // was usable.
    std::optional<adapters::DiscoveredAgent> discover() { return runWithin(Adapter::discover(), kTaskLimit); }
};

TEST_F(ClaudeDiscovery, NewestVersionWins)
{
    struct Row {
        const char* local;
        const char* bundled;
        bool bundledWins;
    };
    // Parts compare as numbers, so 2.0.10 beats 2.0.9 although it sorts lower as text. When one
    // version is the start of the other, the longer wins: 2.1.0 beats 2.1 from either place.
    // "junk" has no parts and loses to 1.0.0, and an exact tie goes to the local copy.
    for (const Row& row : {Row{"2.0.9 (Claude Code)", "2.0.10 (Claude Code)", true}, Row{"2.1.0", "2.1", false},
                           Row{"2.1", "2.1.0", true}, Row{"junk", "1.0.0", true}, Row{"3.0.0", "3.0.0", false}}) {
        // Each row overwrites the same two scripts, so both must be written before discovery runs.
        const QString localPath = fake(local(), QString::fromUtf8(row.local));
        const QString bundledPath = fake(bundled(), QString::fromUtf8(row.bundled));
        const auto found = discover();
        ASSERT_TRUE(found) << row.local;
        EXPECT_EQ(found->provider, AgentProvider::claudeCode);
        EXPECT_EQ(found->executablePath, row.bundledWins ? bundledPath : localPath) << row.local << " vs " << row.bundled;
        // The version is reported as the program printed it, words in parentheses included, not
        // rebuilt from its parts.
        EXPECT_EQ(found->version, QString::fromUtf8(row.bundledWins ? row.bundled : row.local));
    }
}

TEST_F(ClaudeDiscovery, HangingProbeLosesAndThePathAnswerWinsTies)
{
    fake(local(), std::nullopt);
    const QString bundledPath = fake(bundled(), QStringLiteral("2.0.1"));
    EXPECT_EQ(discover()->executablePath, bundledPath);

    // The hanging script is still there, so this search meets three copies: one silent and two
    // that both say 2.0.1.
    const QString onPath = fake(QStringLiteral("path/claude"), QStringLiteral("2.0.1"));
    EXPECT_EQ(discover()->executablePath, onPath);
}

TEST_F(ClaudeDiscovery, NothingExecutableFindsNothingAndStartFails)
{
    scripts.write(local(), "echo 1.0\n");
    // The script would answer 1.0 if run. Without the execute permission its mere existence must
    // not count as a find.
    QFile::setPermissions(scripts.filePath(local()), QFileDevice::ReadOwner);
    EXPECT_FALSE(discover());

    const auto adapter = Adapter::create();
    try {
        runWithin(adapter->start(Worker{}, scripts.path()), kTaskLimit);
        // Reached only when start returns without throwing, which would otherwise let the test
        // pass unnoticed.
        FAIL() << "started";
    } catch (const adapters::AdapterError& error) {
        EXPECT_EQ(error, adapters::AdapterError::binaryNotFound(AgentProvider::claudeCode));
    }
}

TEST(ClaudeVersions, PartsAndHint)
{
    EXPECT_EQ(Adapter::versionParts(QStringLiteral("2.0.14 (Claude Code)")), (QList<qint64>{2, 0, 14}));
    // Pieces between the dots that are no whole number are dropped without ending the list: "v2"
    // and "x" go, "-3" stays, and the word after the space is not read.
    EXPECT_EQ(Adapter::versionParts(QStringLiteral("  v2.x.-3 beta")), (QList<qint64>{-3}));
    EXPECT_TRUE(Adapter::versionParts(std::nullopt).isEmpty());

    const QString summary = QStringLiteral("Claude Code 2.2.0 or newer is required");
    const QString path = QStringLiteral("/home/me/.local/bin/claude");
    EXPECT_EQ(Adapter::versionHint(summary, path, std::nullopt),
              summary + QStringLiteral(" Quillmar ran /home/me/.local/bin/claude. If another claude on this computer is newer, "
                                       "that is the one to keep on your PATH, or remove this one."));
    EXPECT_EQ(Adapter::versionHint(summary, path, QStringLiteral("2.1.3")),
              summary + QStringLiteral(" Quillmar ran /home/me/.local/bin/claude (2.1.3). If another claude on this computer is "
                                       "newer, that is the one to keep on your PATH, or remove this one."));
    // Without a path there is no program to name, so the summary comes back unchanged, as does a
    // summary about some other failure.
    EXPECT_EQ(Adapter::versionHint(summary, std::nullopt, std::nullopt), summary);
    EXPECT_EQ(Adapter::versionHint(QStringLiteral("Other failure"), path, std::nullopt), QStringLiteral("Other failure"));
}

TEST(ClaudeLaunch, OnlyTheUsersSettingsAndTheAdmittedServers)
{
    const QStringList base = Adapter::launchArguments(std::nullopt, {});
    EXPECT_EQ(base, (QStringList{QStringLiteral("--print"), QStringLiteral("--output-format"), QStringLiteral("stream-json"),
                                 QStringLiteral("--input-format"), QStringLiteral("stream-json"), QStringLiteral("--verbose"),
                                 QStringLiteral("--permission-prompt-tool"), QStringLiteral("stdio"),
                                 QStringLiteral("--setting-sources"), QStringLiteral("user"),
                                 QStringLiteral("--strict-mcp-config")}));
    MCPServerLaunch zeta;
    zeta.id = QStringLiteral("zeta");
    zeta.command = QStringLiteral("/bin/zeta");
    MCPServerLaunch alpha;
    alpha.id = QStringLiteral("alpha");
    alpha.remote = true;
    alpha.url = QStringLiteral("https://example.com/mcp");
    alpha.headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer t"));
    // Skipping base.size() entries leaves just what the config path and the servers add. The
    // servers go in as zeta, alpha and come out sorted by id, so the arguments don't depend on the
    // caller's order.
    EXPECT_EQ(Adapter::launchArguments(QStringLiteral("/tmp/x.json"), {zeta, alpha}).mid(base.size()),
              (QStringList{QStringLiteral("--mcp-config"), QStringLiteral("/tmp/x.json"), QStringLiteral("--allowedTools"),
                           QStringLiteral("mcp__alpha__*"), QStringLiteral("mcp__zeta__*")}));
    const QJsonObject config = Adapter::mcpConfig({zeta, alpha}).value(QStringLiteral("mcpServers")).toObject();
    EXPECT_EQ(config.value(QStringLiteral("zeta")).toObject().value(QStringLiteral("command")).toString(), zeta.command);
    // A remote server is written with a type, while zeta, a local one, is written with the command
    // to run.
    EXPECT_EQ(config.value(QStringLiteral("alpha")).toObject().value(QStringLiteral("type")).toString(), QStringLiteral("http"));
}

} // namespace
