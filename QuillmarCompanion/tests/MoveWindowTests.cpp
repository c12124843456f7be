// A case moved to a runtime host and back from the program's window under Xvfb (xvfb-run from
// Debian, scripts/install-deps): the loopback SSH host over Podman and the case of
// MoveHostFixture.h seeded into the home, the probe opens Sessions, picks the case, chooses the
// host under "Move to…", reads the plan's steps and ship count on the move sheet, presses Move
// and follows the progress to "Running on <host>." (the probe prints each check), which leaves,
// as the phone's move does, the frozen commit on the case's branch and the host's clone of it
// with the inbox and memory files. Once the box there has connected, the host's work tree
// gets a change and the probe moves the case back to "This computer": the case's origin is a
// repository the GitHub API fake ("companion.githubAPIBase") answers for on the loopback git
// host ("companion.githubWebBase"), the token in the keyring; the box on the host publishes
// its work there and the tree here stands on the published commit, with the lease back here
// and the worker's box running here. The git host saw the token only in its Authorization
// header. The probe's screenshots of the sheet over the window are kept in "test-artefacts"
// beside the test executable. Skipped, saying why, without xvfb-run, Podman, the docker CLI,
// node, sshd or a mount namespace of its own.

#include "MoveHostFixture.h"
#include "WindowProbeRun.h"

#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarCore/tests/support/LoopbackGitHost.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"

#include <QDir>
#include <QImage>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>

namespace quillmar::companion::tests {
namespace {

using namespace Qt::StringLiterals;

class MoveWindow : public MoveHostFixture {
protected:
    void SetUp() override
    {
        m_xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
        if (m_xvfb.isEmpty())
            GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps installs it)";
        MoveHostFixture::SetUp();
    }

    QString m_xvfb;
};

TEST_F(MoveWindow, aCaseMovedToTheHostAndBackFromItsSheetStandsHereOnTheCommitItsBoxPublished)
{
    SeededCase seeded;
    seedCase(seeded);
    if (HasFatalFailure())
        return;

    // The case's origin for the way back: the repository the API fake names, on the git host.
    const QString token = QStringLiteral("ghp_moveBackToken0123456789");
    const QString fullName = u"tester/quillmar-case-"_s + seeded.session.rawValue().toString(QUuid::WithoutBraces).toLower();
    QTemporaryDir repositories;
    ASSERT_TRUE(repositories.isValid());
    quillmar::testing::LoopbackGitHost git(repositories.path(), token);
    ASSERT_NE(git.start(), 0);
    ASSERT_TRUE(git.createRepository(fullName));
    quillmar::testing::ScriptedHttpServer github;
    ASSERT_NE(github.start(), 0);
    github.script("POST", "/user/repos",
                  quillmar::testing::ScriptedReply::json(201, QJsonObject{{u"full_name"_s, fullName}}));
    UserDefaults defaults(home.defaultsFile());
    defaults.setString(u"companion.githubAPIBase"_s, github.url(QString()).toString());
    defaults.setString(u"companion.githubWebBase"_s, git.base());
    ASSERT_TRUE(quillmar::tests::runTask(keychain::writeItem(networking::CompanionIdentityStore::service,
                                                             u"quillmar.byok.GITHUB_TOKEN"_s, token.toUtf8()))
                    .isSuccess());

    const QString shots = QStringLiteral(QUILLMAR_TEST_ARTEFACTS);
    QDir().mkpath(shots);
    const QStringList names{QStringLiteral("move-window-plan.png"), QStringLiteral("move-window-running-on-host.png"),
                            QStringLiteral("move-window-back-here.png")};
    for (const QString& name : names)
        QFile::remove(QDir(shots).filePath(name));

    QProcessEnvironment environment = programEnvironment();
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    environment.remove(QStringLiteral("SHELL"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    Program probe(environment,
                  namespaced(m_xvfb, xvfbProbeArguments(QStringLiteral(QUILLMAR_MOVE_WINDOW_PROBE),
                                                        {seeded.session.description(),
                                                         seeded.worker.id.description(), kHostName, shots,
                                                         seeded.there + u"/work"_s})),
                  QStringLiteral("unshare"), true);
    // The git host and the API fake answer from this thread's event loop.
    (void)lineWhileRunning(probe, QRegularExpression(u"^all: "_s), 200000);
    const int code = probe.waitForExit(milliseconds(120000));
    const QString output = probe.lines().join(u'\n');
    for (const char* fact :
         {"window shown: yes", "rail offers Sessions: yes", "sessions panel shown: yes", "the case is listed: yes",
          "the case is picked: yes", "move to offers the host: yes", "the move sheet opens: yes",
          "the panel holds the move: yes", "the header names the case and the host: yes",
          "the preflight admits a plan: yes", "the plan lists its six steps in order with their marks: yes",
          "the plan shows its ship count and each shipped path: yes",
          "the plan shows the case's workspace folder with a button to open it: yes", "the inbox file and the memory travel: yes",
          "screenshot move-window-plan.png saved: yes",
          "move enabled with its tooltip: yes", "move turns both buttons off at once, cancel kept: yes",
          "escape leaves the running sheet open: yes", "the move ended: yes",
          "the progress counts up to the last step: yes", "the sheet drew the progress: yes",
          "running on the host shows: yes", "done and no move afterwards: yes",
          "screenshot move-window-running-on-host.png saved: yes", "done closes the sheet and clears the move: yes",
          "the worker record names the host: yes", "the case says where it runs: yes",
          "back: the box on the host connected: yes", "back: the host's work tree changed: yes",
          "back: move to offers this computer: yes", "back: the move sheet opens: yes",
          "back: the preflight admits a plan: yes", "back: move enabled: yes", "back: the move ended: yes",
          "back: running here again shows: yes", "screenshot move-window-back-here.png saved: yes",
          "back: done closes the sheet: yes", "back: the worker record names no host: yes"})
        EXPECT_TRUE(output.contains(QLatin1StringView(fact))) << fact << "\n" << output.toStdString();
    EXPECT_EQ(code, 0) << output.toStdString() << probe.errors().toStdString();

    // The way there, as the phone's move leaves it: the work frozen here and pushed to the
    // case's branch, the host's clone of it with the inbox and memory files beside it.
    const QString branch = WorkspaceLease::leaseBranchName(seeded.session);
    const QString work = seeded.here.workFolder();
    const std::optional<QString> frozen = moveGitOutput(seeded.origin, {u"rev-parse"_s, u"refs/heads/"_s + branch});
    ASSERT_TRUE(frozen);
    EXPECT_EQ(moveGitOutput(work, {u"log"_s, u"-1"_s, u"--format=%s"_s, *frozen}),
              u"quillmar: freeze session "_s + seeded.session.description() + u" for move to "_s + kHostName);
    EXPECT_EQ(moveFileBytes(seeded.there + u"/inbox/brief.md"_s), "Summarise the quarter.\n");
    EXPECT_EQ(moveFileBytes(seeded.there + u"/memory/MEMORY.md"_s), "The totals are in thousands.\n");

    // The way back: the box committed the change on the host's tree (as the case's owner, the
    // identity its box was given) and published it to the case's origin, and the tree here
    // stands on that commit, a child of the frozen one.
    const QString published = git.branchTip(fullName, branch);
    EXPECT_FALSE(published.isEmpty());
    EXPECT_EQ(moveGitOutput(seeded.there + u"/work"_s, {u"rev-parse"_s, u"HEAD"_s}), published);
    EXPECT_EQ(moveGitOutput(work, {u"rev-parse"_s, u"HEAD"_s}), published);
    EXPECT_EQ(moveGitOutput(work, {u"rev-parse"_s, u"HEAD^"_s}), frozen);
    EXPECT_EQ(moveGitOutput(work, {u"log"_s, u"-1"_s, u"--format=%an <%ae>|%s"_s}).value_or(QString()).toStdString(),
              QString(u"Case Owner <owner@example.invalid>|quillmar: freeze session "_s
                      + seeded.session.description() + u" for move to "_s + WorkspaceLease::kLocalHost)
                  .toStdString());
    EXPECT_EQ(moveGitOutput(work, {u"rev-parse"_s, u"--abbrev-ref"_s, u"HEAD"_s}), branch);
    EXPECT_EQ(moveFileBytes(work + u"/totals.md"_s), "Totals: 42, from the box\n");
    EXPECT_EQ(moveFileBytes(work + u"/draft.md"_s), "figures so far\n");
    EXPECT_EQ(github.requestLines(), QStringList{u"POST /user/repos"_s});

    // The token reached the git host only in the Authorization header of its requests.
    const QByteArray authorization = "Basic " + QByteArray("x-access-token:" + token.toUtf8()).toBase64();
    bool pushed = false;
    for (const quillmar::testing::RecordedRequest& request : git.requests()) {
        pushed = pushed || request.target.endsWith("/git-receive-pack");
        EXPECT_FALSE(request.target.contains(token.toUtf8())) << request.target.toStdString();
        EXPECT_FALSE(request.body.contains(token.toUtf8())) << request.target.toStdString();
        for (const http::HttpHeader& header : request.headers) {
            if (header.name.compare("authorization", Qt::CaseInsensitive) != 0) {
                EXPECT_FALSE(header.value.contains(token.toUtf8())) << header.name.toStdString();
            }
        }
        EXPECT_EQ(request.header("authorization"), authorization) << request.target.toStdString();
    }
    EXPECT_TRUE(pushed);

    // The lease is back here, and the worker's box was made here on the tree here; the
    // program's quit has stopped it since, as a quit stops this computer's boxes.
    const std::shared_ptr<sessions::SessionManager> manager = quillmar::tests::runTask(
        sessions::SessionManager::open(seeded.sessionsFile, seeded.identity.identity.machineID));
    const std::optional<WorkSession> stored = manager->session(seeded.session);
    ASSERT_TRUE(stored);
    EXPECT_EQ(WorkspaceLease::fromVariables(seeded.session, stored->metadata).host, WorkspaceLease::kLocalHost);
    const auto [inspected, state] = podmanOutput(
        {u"inspect"_s, u"--format"_s, u"{{.State.Running}} {{range .Mounts}}{{.Source}} {{end}}"_s, m_name});
    EXPECT_EQ(inspected, 0) << state.toStdString();
    EXPECT_TRUE(state.startsWith(u"false ")) << state.toStdString();
    EXPECT_TRUE(state.contains(work)) << state.toStdString();
    for (const QString& name : names)
        EXPECT_GE(QImage(QDir(shots).filePath(name)).width(), 800) << name.toStdString();
}

} // namespace
} // namespace quillmar::companion::tests
