// The SSH keys staged on disk for remote spawns and cloud boxes, and the start-up sweep.

#include "QuillmarCompanion/Runtime/Remote/SpawnKeys.h"

#include "models/Foundation/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using namespace SpawnKeys;

mode_t modeOf(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode;
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString& path, const QByteArray& bytes, double unixSeconds)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    struct timeval times[2] = {{static_cast<time_t>(unixSeconds), 0}, {static_cast<time_t>(unixSeconds), 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
}

// Every test gets a temporary folder of its own.
class SpawnKeysTest : public ::testing::Test {
protected:
    SpawnKeysTest() : m_previous(qgetenv("TMPDIR")) { qputenv("TMPDIR", m_folder.path().toUtf8()); }
    ~SpawnKeysTest() override { qputenv("TMPDIR", m_previous); }

    QTemporaryDir m_folder;
    QByteArray m_previous;
};

TEST_F(SpawnKeysTest, SpawnKeyIsOwnerOnlyEndsInALineBreakAndIsRemovedByName)
{
    const mode_t previousMask = ::umask(0);
    const std::optional<QString> path = stageSpawnKey(QStringLiteral("-----KEY-----"), QStringLiteral("crew/alpha"));
    ::umask(previousMask);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(QFileInfo(*path).fileName(), QStringLiteral("crew_alpha.key"));
    EXPECT_TRUE(path->startsWith(m_folder.path() + u"/quillmar-"));
    EXPECT_EQ(contentOf(*path), QByteArray("-----KEY-----\n"));
    EXPECT_EQ(modeOf(*path) & 07777, 0600u);
    EXPECT_EQ(modeOf(QFileInfo(*path).absolutePath()) & 07777, 0700u);

    // Text that ends in a line break is kept as it is; staging again replaces the file.
    EXPECT_EQ(stageSpawnKey(QStringLiteral("second\n"), QStringLiteral("crew/alpha")), path);
    EXPECT_EQ(contentOf(*path), QByteArray("second\n"));

    const std::optional<QString> other = stageSpawnKey(QStringLiteral("k"), QStringLiteral("crew"));
    removeStagedSpawnKey(QStringLiteral("crew/alpha"));
    EXPECT_FALSE(QFileInfo::exists(*path));
    EXPECT_TRUE(QFileInfo::exists(other.value_or(QString())));
    EXPECT_THROW(removeStagedSpawnKey(QStringLiteral("crew/alpha")), SpawnKeyError);
}

TEST_F(SpawnKeysTest, ALinkAtTheKeyPathIsNotFollowed)
{
    const QString target = m_folder.filePath(QStringLiteral("victim"));
    writeFile(target, "precious", 1'700'000'000);
    ASSERT_TRUE(QDir().mkpath(remoteKeysFolder()));
    const QString keyPath = spawnKeyPath(QStringLiteral("w"));
    ASSERT_TRUE(QFile::link(target, keyPath));

    ASSERT_EQ(stageSpawnKey(QStringLiteral("key"), QStringLiteral("w")), keyPath);
    EXPECT_EQ(contentOf(target), QByteArray("precious"));
    EXPECT_TRUE(S_ISREG(modeOf(keyPath)));
    EXPECT_EQ(contentOf(keyPath), QByteArray("key\n"));
}

TEST_F(SpawnKeysTest, SweepRemovesOnlyOldRegularKeyFiles)
{
    EXPECT_EQ(sweepStagedSpawnKeys(Date::distantFuture()), 0); // no folder yet

    const QString folder = remoteKeysFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    const double old = 1'700'000'000;
    const Date cutoff = Date::fromUnixSeconds(old + 100);
    for (const char* name : {"a.key", "b.key", ".hidden.key"})
        writeFile(folder + u'/' + QLatin1String(name), "k", old);
    writeFile(folder + u"/fresh.key", "k", old + 200);
    writeFile(folder + u"/capitals.KEY", "k", old);
    writeFile(folder + u"/notes.txt", "k", old);
    const QString outside = m_folder.filePath(QStringLiteral("outside.key"));
    writeFile(outside, "k", old);
    ASSERT_TRUE(QFile::link(outside, folder + u"/link.key"));

    EXPECT_EQ(sweepStagedSpawnKeys(cutoff), 3);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name),
              QStringList({QStringLiteral("capitals.KEY"), QStringLiteral("fresh.key"), QStringLiteral("link.key"),
                           QStringLiteral("notes.txt")}));
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_EQ(sweepStagedSpawnKeys(cutoff), 0);
}

TEST_F(SpawnKeysTest, CloudKeyNamesAndTheirFiles)
{
    for (const QString& refused : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../x"),
                                   QStringLiteral(".k")}) {
        SCOPED_TRACE(refused.toStdString());
        EXPECT_EQ(cloudKeyPath(refused), std::nullopt);
    }
    const std::optional<QString> path = cloudKeyPath(QStringLiteral("team/box-1"));
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(path->endsWith(QStringLiteral("/quillmar-cloud-keys/team_box-1.key")));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(*path).absolutePath())); // nothing made yet

    // An existing folder open to others is narrowed; a link at the path is replaced, not
    // written through; the text is written whole.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(*path).absolutePath()));
    ::chmod(QFile::encodeName(QFileInfo(*path).absolutePath()).constData(), 0755);
    const QString target = m_folder.filePath(QStringLiteral("victim"));
    writeFile(target, "precious", 1'700'000'000);
    ASSERT_TRUE(QFile::link(target, *path));
    const mode_t previousMask = ::umask(0);
    stageCloudKeyFile(QStringLiteral("cloud key"), *path);
    ::umask(previousMask);
    EXPECT_EQ(contentOf(target), QByteArray("precious"));
    EXPECT_EQ(contentOf(*path), QByteArray("cloud key"));
    EXPECT_EQ(modeOf(*path) & 07777, 0600u);
    EXPECT_TRUE(S_ISREG(modeOf(*path)));
    EXPECT_EQ(modeOf(QFileInfo(*path).absolutePath()) & 07777, 0700u);
    EXPECT_EQ(QDir(QFileInfo(*path).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // A parent that cannot be a folder is an error, and nothing is left.
    const QString blocked = m_folder.filePath(QStringLiteral("file"));
    writeFile(blocked, "x", 1'700'000'000);
    EXPECT_THROW(stageCloudKeyFile(QStringLiteral("k"), blocked + u"/b.key"), SpawnKeyError);
}

TEST_F(SpawnKeysTest, RepairCloudFirewallSetting)
{
    UserDefaults defaults(m_folder.filePath(QStringLiteral("defaults.ini")));
    // Unset or not a truth value: on, as the settings panel shows it.
    EXPECT_TRUE(repairCloudFirewallEnabled(defaults));
    defaults.setString(kRepairCloudFirewallKey.toString(), QStringLiteral("sometimes"));
    EXPECT_TRUE(repairCloudFirewallEnabled(defaults));
    defaults.setBool(kRepairCloudFirewallKey.toString(), true);
    EXPECT_TRUE(repairCloudFirewallEnabled(defaults));
    defaults.setBool(kRepairCloudFirewallKey.toString(), false);
    EXPECT_FALSE(repairCloudFirewallEnabled(defaults));
}

} // namespace
} // namespace quillmar::runtime::tests
