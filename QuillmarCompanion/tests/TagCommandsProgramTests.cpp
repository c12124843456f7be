// The /tag chat commands through the real program: the /tag command script the program
// installs into its home, run in a tagged folder, posts "fleet" and "ping" to the program's tag
// gateway and prints the answers.

#include "CompanionProgram.h"

#include "QuillmarCompanion/Runtime/Gateways/TagInstall.h"

#include "PrivateKeyring.h"

#include <QCryptographicHash>
#include <QProcess>

namespace quillmar::companion::tests {
namespace {

using namespace Qt::StringLiterals;

class TagCommandsProgram : public quillmar::tests::PrivateKeyringTest {};

const QRegularExpression kTagGatewayLine(u"^status: Tag gateway on 127\\.0\\.0\\.1:(\\d+)$"_s);

// The installed /tag script run in `folder` as the agent's command runs it; its output.
QString tagCommand(const QString& home, const QString& folder, const QString& words)
{
    QProcess script;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, home);
    script.setProcessEnvironment(environment);
    script.setWorkingDirectory(folder);
    script.start(u"sh"_s, {runtime::TagInstall::hooksFolder(home) + u"/quillmar-tag-ctl.sh"_s, u"claude"_s, words});
    if (!script.waitForFinished(60000)) {
        script.kill();
        script.waitForFinished(5000);
        ADD_FAILURE() << "the /tag script did not finish";
    }
    return QString::fromUtf8(script.readAllStandardOutput());
}

TEST_F(TagCommandsProgram, FleetAndPingAreAnsweredThroughTheInstalledScript)
{
    ProgramHome home;
    const QString userHome = home.path(u"home"_s);
    const QString folder = home.path(u"home/reports"_s);
    QDir().mkpath(folder);
    const QString resolved = QFileInfo(folder).canonicalFilePath();
    const QByteArray digest = QCryptographicHash::hash(resolved.toUtf8(), QCryptographicHash::Sha1).toHex();
    writeFile(runtime::TagInstall::tagFolder(userHome) + u'/' + QString::fromLatin1(digest) + u".on", resolved.toUtf8() + "\n");

    Program program(home.environment(), {u"--headless"_s});
    ASSERT_TRUE(program.waitForLine(kTagGatewayLine, milliseconds(120000))) << program.errors().toStdString();
    ASSERT_TRUE(program.waitForLine(kReady, milliseconds(120000))) << program.errors().toStdString();

    EXPECT_EQ(tagCommand(userHome, folder, u"fleet"_s), u"No workers running.\n"_s);
    EXPECT_EQ(tagCommand(userHome, folder, u"ping the report is ready"_s),
              u"Sent to your phone and watch. Replies land in `/tag inbox`.\n"_s);
    // The ping made the session's worker, filed into a case named after the folder and now
    // waiting for the phone's answer.
    EXPECT_EQ(tagCommand(userHome, folder, u"fleet"_s), u"\u2022 reports \u2014 waitingClarification \u00B7 reports\n"_s);
    EXPECT_EQ(tagCommand(userHome, folder, u"inbox"_s), u"Nothing new from your phone.\n"_s);

    program.signal(SIGTERM);
    EXPECT_TRUE(program.waitForLine(kStopped, milliseconds(120000)));
    EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0);
}

} // namespace
} // namespace quillmar::companion::tests
