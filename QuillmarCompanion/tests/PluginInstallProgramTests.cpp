// The real program with --headless --pair under the private keyring, inside the https git
// host's network namespace, and a paired phone on the local WebSocket link asking for a
// marketplace plugin at its pinned commit. The program runs in a mount namespace of its own
// where /etc/hosts names the host and the system CA bundle is the host's test CA, so its own
// resolver and git reach the repository as they would reach a public one.

#include "PairingLaunch.h"

#include "QuillmarCore/SkillPackGit/PluginReader.h"
#include "QuillmarCore/SkillPackGit/tests/HttpsPackHost.h"
#include "QuillmarNetworking/tests/support/OwnedWait.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "models/Foundation/Clock.h"
#include "models/Plugins/PluginInstall.h"

#include "PrivateKeyring.h"

#include <QTemporaryDir>

namespace quillmar::companion::tests {
namespace {

using quillmar::skillpackgit::PluginContents;
using quillmar::skillpackgit::PluginReader;
using quillmar::skillpackgit::packtests::HttpsPackHost;
using quillmar::testing::PhonePairing;
using quillmar::testing::runOwned;

constexpr std::chrono::milliseconds kSendWait{10'000};

QByteArray skill(const QByteArray& name)
{
    return "---\nname: " + name + "\ndescription: Does " + name + "\n---\nSteps for " + name + ".\n";
}

// A marketplace-like repository: one plugin folder with nested skills, helper files of every
// kind, servers and bots.
const QMap<QString, QByteArray> kMarketplace = {
    {u"README.md"_qs, "marketplace"},
    {u"plugins/lint/skills/review/SKILL.md"_qs, skill("Review")},
    {u"plugins/lint/skills/review/scripts/run.sh"_qs, "echo review\n"},
    {u"plugins/lint/skills/review/binary.bin"_qs, QByteArray("a\0b", 3)},
    {u"plugins/lint/skills/review/.hidden"_qs, "hidden"},
    {u"plugins/lint/skills/review/passwd"_qs, "link:/etc/passwd"},
    {u"plugins/lint/skills/review/nested/SKILL.md"_qs, skill("Nested")},
    {u"plugins/lint/skills/format/SKILL.md"_qs, skill("Format")},
    {u"plugins/lint/skills/tools/style/SKILL.md"_qs, skill("Style")},
    {u"plugins/lint/skills/tools/review/SKILL.md"_qs, skill("Again")},
    {u"plugins/lint/skills/secret/SKILL.md"_qs, "---\nname: Secret\nprivate: true\n---\nHidden.\n"},
    {u"plugins/lint/.mcp.json"_qs,
     R"({"mcpServers": {"db": {"command": "node", "args": ["db.js"], "env": {"DB_URL": "${DATABASE_URL}"}},
                        "search": {"url": "https://search.example/mcp", "headers": {"X-Team": "team-${TEAM}"}},
                        "empty": {}}})"},
    {u"plugins/lint/bots/helper.json"_qs,
     R"({"id": "lint-helper", "name": "Lint helper", "bot": {"agent": "claude"},
         "jobs": [{"id": "lint", "name": "Lint", "recipeID": "general"}]})"},
    {u"plugins/lint/bots/idle.json"_qs, R"({"id": "idle", "name": "Idle", "bot": {}})"},
};

class PluginInstallProgram : public quillmar::tests::PrivateKeyringTest {
protected:
    // The program in a mount namespace of its own with the host's name and CA as the system's.
    std::unique_ptr<Program> startProgram()
    {
        const QString hosts = files.filePath(u"hosts"_qs);
        QFile out(hosts);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("127.0.0.1 localhost\n93.184.216.34 packs.example\n");
        out.close();
        return std::make_unique<Program>(
            home.environment(),
            QStringList{u"--mount"_qs, u"--propagation"_qs, u"private"_qs, u"/bin/sh"_qs, u"-c"_qs,
                        u"mount --bind \"$1\" /etc/hosts && mount --bind \"$2\" /etc/ssl/certs/ca-certificates.crt"
                        u" && shift 2 && exec \"$@\""_qs,
                        u"sh"_qs, hosts, remote.authorityFile(), QStringLiteral(QUILLMAR_COMPANION_PROGRAM),
                        u"--headless"_qs, u"--pair"_qs},
            u"unshare"_qs);
    }

    struct Answer {
        QList<PluginItem> items;
        std::optional<PluginInstallEnd> end;
    };
    // The items and the end that answer the request `id`, once the end came.
    Answer answerTo(PhonePairing& phone, const QUuid& id)
    {
        Answer answer;
        for (int n = 0; n < 200 && !answer.end; ++n) {
            const std::optional<Payload> payload = phone.nextOpened();
            if (!payload)
                break;
            if (const auto* item = payload->as<Payload::PluginInstallItemCase>(); item && item->requestID == id)
                answer.items.append(item->item);
            if (const auto* end = payload->as<Payload::PluginInstallEndMessageCase>(); end && end->requestID == id)
                answer.end = end->end;
        }
        return answer;
    }

    HttpsPackHost remote;
    QTemporaryDir files;
    ProgramHome home;
};

TEST_F(PluginInstallProgram, aPhonesPluginInstallAnswersWithEveryPieceAtThePinnedCommitAndRefusesAnotherCommit)
{
    if (remote.unavailable())
        GTEST_SKIP() << *remote.unavailable();
    const QString sha = remote.commit(kMarketplace);
    PhonePairing phone(SystemClock::shared(), QStringLiteral("Pocket phone"));
    PairingRun running = launchWithPairingLink(startProgram());
    ASSERT_TRUE(running.program && running.port != 0);
    ASSERT_TRUE(phone.connectTo(running.payload));
    ASSERT_TRUE(phone.pair(running.payload, false));

    // What the reader makes of the same folder is what the phone must be sent.
    QTemporaryDir copy;
    HttpsPackHost::writeFiles(copy.path(), kMarketplace);
    const PluginContents expected = PluginReader(PluginReader::kApplicationCaps)
                                        .read(copy.path() + u"/plugins/lint"_qs, u"Lint"_qs, u"Quality"_qs, u"Lints"_qs);
    ASSERT_EQ(expected.skills.size(), 3);
    ASSERT_EQ(expected.mcpServers.size(), 2);
    ASSERT_EQ(expected.bots.size(), 1);

    const QUuid id = QUuid::createUuid();
    PluginInstallRequest request{.name = u"Lint"_qs,
                                 .url = HttpsPackHost::url(u"skills"_qs),
                                 .sha = sha,
                                 .path = u" /plugins/lint/ "_qs,
                                 .category = u"Quality"_qs,
                                 .description = u"Lints"_qs};
    runOwned(phone.peer().send(Payload::PluginInstallRequestMessageCase{.requestID = id, .request = request},
                               std::nullopt),
             kSendWait);
    const Answer answer = answerTo(phone, id);
    ASSERT_TRUE(answer.end) << running.program->errors().toStdString();
    QList<PluginItem> wanted;
    for (const Skill& skill : expected.skills)
        wanted.append(PluginItem::skill(skill));
    for (const MCPServer& server : expected.mcpServers)
        wanted.append(PluginItem::mcpServer(server));
    for (const Solution& bot : expected.bots)
        wanted.append(PluginItem::bot(bot));
    EXPECT_EQ(answer.items, wanted);
    EXPECT_EQ(*answer.end, (PluginInstallEnd{.name = u"Lint"_qs,
                                             .sha = sha,
                                             .skills = 3,
                                             .mcpServers = 2,
                                             .bots = 1,
                                             .skipped = expected.skipped,
                                             .error = std::nullopt}));
    EXPECT_EQ(expected.skipped,
              (QStringList{u"skills/review/binary.bin: not a text file"_qs, u"skills/secret: privateFlag"_qs,
                           u"skills/tools/review: a second skill named review in this plugin"_qs,
                           u".mcp.json/empty: needs a url (http) or a command (stdio)"_qs,
                           u".mcp.json/search: header X-Team is \u201cteam-<TEAM>\u201d \u2014 enter TEAM with that "
                           u"text around the value"_qs,
                           u"bots/idle.json: no jobs"_qs}));

    // The commit named in capitals is not the commit served: one end, nothing installed.
    const QUuid second = QUuid::createUuid();
    request.sha = sha.toUpper();
    runOwned(phone.peer().send(Payload::PluginInstallRequestMessageCase{.requestID = second, .request = request},
                               std::nullopt),
             kSendWait);
    const Answer refused = answerTo(phone, second);
    ASSERT_TRUE(refused.end);
    EXPECT_TRUE(refused.items.isEmpty());
    EXPECT_EQ(refused.end->error, u"The repo served commit "_qs + sha.left(8) + u", not the pinned "_qs
                                      + sha.toUpper().left(8) + u". Nothing was installed."_qs);
    EXPECT_EQ(refused.end->skills, 0);

    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(milliseconds(120000)), 0) << running.program->errors().toStdString();
    // The test's own folders share the temporary folder; no checkout is left beside them.
    EXPECT_EQ(remote.leftInTemporaryFolder().filter(u"quillmar-skillpack-"_qs), QStringList());
}

} // namespace
} // namespace quillmar::companion::tests
