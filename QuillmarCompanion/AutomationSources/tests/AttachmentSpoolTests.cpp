/*
 * Exercises AttachmentSpool on real files: the name and mode a copy gets, which sources are
 * refused, and which old copies are deleted. The fixture gives each test its own temporary root
 * and a ManualClock, by which both the spool and the ages of the files are measured. A test makes
 * a source with writeSource or sparseFile, hands it to the spool, then checks the returned
 * attachment, the thrown SpoolError or the folder's contents.
 */
#include "QuillmarCompanion/AutomationSources/AttachmentSpool.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace quillmar;
using namespace quillmar::automationsources;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

class AttachmentSpoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        // Only the path is set here. The folder is left for the spool to create, so a test can
        // check the mode it is given.
        m_spoolDir = m_root.filePath(QStringLiteral("spool"));
        m_sourceDir = m_root.filePath(QStringLiteral("source"));
        ASSERT_TRUE(QDir().mkpath(m_sourceDir));
    }

    QString writeSource(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_sourceDir + u'/' + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // A sparse file of `size` bytes, so size limits cost no disk.
    QString sparseFile(const QString& path, qint64 size)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.resize(size));
        return path;
    }

    // Ages count back from the manual clock and not from the machine's time, because the spool
    // prunes by that clock. Fractions of a second are cut off.
    static void setAge(const QString& path, const ManualClock& clock, double seconds)
    {
        const double when = clock.now().unixSeconds() - seconds;
        struct timeval times[2];
        for (auto& time : times) {
            time.tv_sec = time_t(when);
            time.tv_usec = 0;
        }
        ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
    }

    QStringList spooled() const
    {
        return QDir(m_spoolDir).entryList(QDir::Files, QDir::Name);
    }

    QTemporaryDir m_root;
    QString m_spoolDir;
    QString m_sourceDir;
    ManualClock m_clock;
};

// Bad characters are replaced one for one, so "a//b" becomes "a__b". Dots survive in a longer
// name, as in ".._.._etc_passwd", but a name that is just "." or ".." loses them, since it would
// mean a folder. An empty name becomes "file".
TEST(AttachmentSpoolSanitize, KeepsOnlyASafeLastComponent)
{
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("report:final.pdf"), QStringLiteral("report_final.pdf")},
        {QStringLiteral("a//b"), QStringLiteral("a__b")},
        {QStringLiteral("..\\..\\etc\\passwd"), QStringLiteral(".._.._etc_passwd")},
        {QStringLiteral("\n"), QStringLiteral("_")},
        {QString::fromUtf16(u"a\u2028b\u0085c\u2029d"), QStringLiteral("a_b_c_d")},
        {QString(QChar(u'\0')) + u"x", QStringLiteral("_x")},
        {QStringLiteral("tab\there\x1b"), QStringLiteral("tab_here_")},
        {QString(), QStringLiteral("file")},
        {QStringLiteral("."), QStringLiteral("_")},
        {QStringLiteral(".."), QStringLiteral("__")},
        {QStringLiteral("plain name.txt"), QStringLiteral("plain name.txt")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AttachmentSpool::sanitize(c.in), c.out) << c.in.toStdString();
}

TEST(AttachmentSpoolFolder, LivesUnderTheDataHomeAndRefusesALinkInItsPlace)
{
    // The test programs run with a private data home.
    const ManualClock clock;
    const QString expected = paths::applicationSupport() + u"/Quillmar/Automation/spool";
    const AttachmentSpool spool(clock);
    EXPECT_EQ(spool.dir(), expected);
    struct stat info {};
    // lstat does not follow links, so a link to a folder would fail the S_ISDIR check below.
    ASSERT_EQ(::lstat(QFile::encodeName(expected).constData(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    QTemporaryDir elsewhere;
    const QString linked = elsewhere.filePath(QStringLiteral("spool"));
    // The link leads to an existing folder, so a missing target cannot be what makes the
    // constructor throw.
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.path()).constData(), QFile::encodeName(linked).constData()), 0);
    EXPECT_THROW(AttachmentSpool(linked, clock), PathError);
}

TEST_F(AttachmentSpoolTest, CopiesPrivatelyWithAPrefixAndTheType)
{
    AttachmentSpool spool(m_spoolDir, m_clock);
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(m_spoolDir).constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    const QString source = writeSource(QStringLiteral("report:final.pdf"), "%PDF-1.4 body");

    // The same source is spooled twice: both attachments show the same name, while the prefix of
    // eight hex digits keeps their paths apart.
    const EventAttachment first = spool.spool(source);
    const EventAttachment second = spool.spool(source);
    EXPECT_EQ(first.name, u"report_final.pdf");
    EXPECT_EQ(first.bytes, 13);
    EXPECT_EQ(first.contentType, std::optional<QString>(QStringLiteral("application/pdf")));
    EXPECT_NE(first.spoolPath, second.spoolPath);
    EXPECT_EQ(second.name, first.name);
    const QString fileName = QFileInfo(first.spoolPath).fileName();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-report_final\\.pdf$")).match(fileName).hasMatch())
        << fileName.toStdString();
    EXPECT_EQ(QFileInfo(first.spoolPath).absolutePath(), QFileInfo(m_spoolDir).absoluteFilePath());
    QFile copy(first.spoolPath);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), "%PDF-1.4 body");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(first.spoolPath).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(QFile::exists(source));

    EXPECT_EQ(spool.spool(writeSource(QStringLiteral("README"), "x")).contentType, std::nullopt);
}

TEST_F(AttachmentSpoolTest, AcceptsExactlyTheLimitAndRefusesOneByteMore)
{
    AttachmentSpool spool(m_spoolDir, m_clock);
    // The limit is 256 * 1024 * 1024 = 268435456 bytes, and a file of exactly that size still
    // passes.
    const QString atLimit = sparseFile(m_sourceDir + u"/at-limit.bin", AttachmentSpool::kMaxFileBytes);
    EXPECT_EQ(spool.spool(atLimit).bytes, 268'435'456);
    QFile::remove(atLimit);
    // The accepted copy has to go first, or the last check, that a refused file leaves nothing
    // behind, would find it.
    for (const QString& name : spooled())
        QFile::remove(m_spoolDir + u'/' + name);

    const QString over = sparseFile(m_sourceDir + u"/over.bin", AttachmentSpool::kMaxFileBytes + 1);
    try {
        (void)spool.spool(over);
        FAIL() << "an oversized file was spooled";
    } catch (const SpoolError& error) {
        EXPECT_EQ(error.code(), SpoolErrorCode::tooLarge);
        EXPECT_EQ(error.bytes(), 268'435'457);
        EXPECT_EQ(error.message(), u"file is 268435457 bytes, over the 256 MB per-file spool limit");
    }
    EXPECT_TRUE(spooled().isEmpty());
}

TEST_F(AttachmentSpoolTest, RefusesLinksFifosAndVanishedSources)
{
    AttachmentSpool spool(m_spoolDir, m_clock);
    const QString secret = writeSource(QStringLiteral("id_ed25519"), "PRIVATE KEY");
    const QString link = m_sourceDir + u"/innocent.txt";
    ASSERT_EQ(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(link).constData()), 0);
    const QString fifo = m_sourceDir + u"/pipe";
    // Nobody writes to this pipe, so an ordinary blocking open for reading would hang. The spool
    // has to notice the file type without waiting for data.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    const struct {
        QString path;
        SpoolErrorCode code;
    } cases[] = {
        {link, SpoolErrorCode::notRegularFile},
        {fifo, SpoolErrorCode::notRegularFile},
        {m_sourceDir + u"/gone.txt", SpoolErrorCode::fileSystem},
    };
    for (const auto& c : cases) {
        try {
            (void)spool.spool(c.path);
            ADD_FAILURE() << "spooled " << c.path.toStdString();
        } catch (const SpoolError& error) {
            EXPECT_EQ(error.code(), c.code) << c.path.toStdString();
        }
    }
    EXPECT_TRUE(spooled().isEmpty());
}

TEST_F(AttachmentSpoolTest, PrunesByAgeThenOldestFirstAboveTheThreshold)
{
    ASSERT_TRUE(QDir().mkpath(m_spoolDir));
    // Seven 100 MiB copies 10..4 minutes old, one a week and a second old, one 59 s old.
    QStringList bySize;
    for (int minutes = 10; minutes >= 4; --minutes) {
        // The digit in the name falls with the age: the 10-minute file is AAAAAAA6 and the
        // 4-minute file AAAAAAA0. Deleting in name order would therefore remove the wrong files.
        const QString path = sparseFile(m_spoolDir + QStringLiteral("/AAAAAAA%1-m.bin").arg(minutes - 4), 100 * kMiB);
        setAge(path, m_clock, minutes * 60.0);
        bySize.append(QFileInfo(path).fileName());
    }
    const QString weekOld = sparseFile(m_spoolDir + u"/BBBBBBBB-old.bin", 10);
    setAge(weekOld, m_clock, 604'801.0);

    // The constructor prunes by itself, so the files must be in place before it runs. The seven
    // copies make 700 MiB; the two oldest go, leaving 500 MiB, which shows that 600 MiB is still
    // too much. The expected names are sorted because bySize runs from oldest to youngest.
    AttachmentSpool spool(m_spoolDir, m_clock);
    QStringList expected = bySize.mid(2);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(spooled(), expected);

    // Young copies are never deleted by size, however large the spool.
    for (const QString& name : spooled())
        QFile::remove(m_spoolDir + u'/' + name);
    // Again 600 MiB, the total at which a 9-minute-old copy was deleted above, but here each copy
    // is 59 seconds old and all six stay.
    for (int i = 0; i < 6; ++i)
        setAge(sparseFile(m_spoolDir + QStringLiteral("/CCCCCCC%1-y.bin").arg(i), 100 * kMiB), m_clock, 59.0);
    spool.prune(m_clock.now());
    EXPECT_EQ(spooled().size(), 6);
}

} // namespace
