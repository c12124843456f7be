// The real program's start-up sweeps the SSH keys an earlier run staged for its spawns, and
// nothing else in their folder.

#include "CompanionProgram.h"

#include "PrivateKeyring.h"

#include <QTest>

#include <unistd.h>

namespace quillmar::companion::tests {
namespace {

class StagedKeysProgram : public quillmar::tests::PrivateKeyringTest {};

TEST_F(StagedKeysProgram, theStartUpSweepsTheSpawnKeysAnEarlierRunLeft)
{
    ProgramHome home;
    const QString temporary = home.path(QStringLiteral("home/tmp"));
    const QString privateFolder = temporary + u"/quillmar-" + QString::number(::getuid());
    const QString keys = privateFolder + u"/quillmar-remote-keys";
    ASSERT_TRUE(QDir().mkpath(keys));
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    QFile::setPermissions(privateFolder, ownerOnly);
    QFile::setPermissions(keys, ownerOnly);
    for (const char* name : {"crew_alpha.key", "notes.txt"}) {
        QFile file(keys + u'/' + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("left behind\n");
    }

    QProcessEnvironment environment = home.environment();
    environment.insert(QStringLiteral("TMPDIR"), temporary);
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.quillmar.companion.runtime.info=true"));
    Program program(environment, {QStringLiteral("--headless")});
    ASSERT_TRUE(program.waitForLine(kReady, milliseconds(120000))) << program.errors().toStdString();
    QString log;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        log += program.errors();
        return log.contains(u"swept 1 staged SSH key(s) left by an earlier run \u2014 a spawn key does not outlive its spawn");
    }, 120000)) << log.toStdString();
    EXPECT_FALSE(QFileInfo::exists(keys + u"/crew_alpha.key"));
    EXPECT_TRUE(QFileInfo::exists(keys + u"/notes.txt"));
    EXPECT_FALSE(log.contains(u"step 33")) << log.toStdString();

    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0);
}

} // namespace
} // namespace quillmar::companion::tests
