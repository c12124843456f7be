// The file-name rules of staged files, against real folders.

#include "adapters/Terminal/TerminalInbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace quillmar::terminal::tests {
namespace {

TEST(TerminalInboxTest, SafeFileNameKeepsOnlyASafeLastComponent)
{
    const struct {
        QString sent;
        QString safe;
    } cases[] = {
        {u"report.pdf"_qs, u"report.pdf"_qs},
        {u"a/b/c.txt"_qs, u"c.txt"_qs},
        {u"../../etc/passwd"_qs, u"passwd"_qs},
        {u"../x.txt"_qs, u"x.txt"_qs},
        {u"dir/"_qs, u"dir"_qs},
        {u".env"_qs, u"env"_qs},
        {u"...hidden"_qs, u"hidden"_qs},
        {u"..."_qs, u"dropped-file"_qs},
        {u""_qs, u"dropped-file"_qs},
        {u"my file (1).pdf"_qs, u"my_file__1_.pdf"_qs},
        // A precomposed and a decomposed accented letter are one character each.
        {u"caf\u00e9.txt"_qs, u"caf_.txt"_qs},
        {u"cafe\u0301.txt"_qs, u"caf_.txt"_qs},
        {u"_contract.json"_qs, u"_contract.json"_qs},
    };
    for (const auto& row : cases)
        EXPECT_EQ(TerminalInbox::safeFileName(row.sent), row.safe) << row.sent.toStdString();
}

TEST(TerminalInboxTest, UniqueDestinationNumbersBeforeTheLastExtension)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const struct {
        QString name;
        QStringList taken;
        QString expected;
    } cases[] = {
        {u"x"_qs, {}, u"x"_qs},
        {u"x"_qs, {u"x"_qs}, u"x-1"_qs},
        {u"x"_qs, {u"x"_qs, u"x-1"_qs}, u"x-2"_qs},
        {u"report.pdf"_qs, {u"report.pdf"_qs}, u"report-1.pdf"_qs},
        {u"x.tar.gz"_qs, {u"x.tar.gz"_qs}, u"x.tar-1.gz"_qs},
    };
    int round = 0;
    for (const auto& row : cases) {
        const QString dir = folder.filePath(QString::number(round++));
        ASSERT_TRUE(QDir().mkpath(dir));
        for (const QString& taken : row.taken) {
            QFile file(dir + u'/' + taken);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        EXPECT_EQ(TerminalInbox::uniqueDestination(dir, row.name), dir + u'/' + row.expected)
            << row.name.toStdString();
        const TerminalInbox::Destination created = TerminalInbox::createUniqueDestination(dir, row.name);
        EXPECT_EQ(created.path, dir + u'/' + row.expected);
        EXPECT_TRUE(created.file && created.file->isOpen());
    }

    // A dangling link counts as taken.
    const QString linked = folder.filePath(u"linked"_qs);
    ASSERT_TRUE(QDir().mkpath(linked));
    ASSERT_TRUE(QFile::link(folder.filePath(u"nowhere"_qs), linked + u"/a.txt"));
    EXPECT_EQ(TerminalInbox::uniqueDestination(linked, u"a.txt"_qs), linked + u"/a-1.txt");
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(u"nowhere"_qs)));
}

TEST(TerminalInboxTest, TwoWritersAtOnceGetTwoFiles)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    constexpr int kWriters = 8;
    std::vector<QString> paths(kWriters);
    std::vector<std::thread> writers;
    for (int index = 0; index < kWriters; ++index) {
        writers.emplace_back([&, index] {
            TerminalInbox::Destination destination = TerminalInbox::createUniqueDestination(folder.path(), u"a.txt"_qs);
            destination.file->write(QByteArray::number(index));
            destination.file->close();
            paths[index] = destination.path;
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    QSet<QString> distinct(paths.begin(), paths.end());
    EXPECT_EQ(distinct.size(), kWriters);
    QSet<QByteArray> contents;
    for (const QString& path : paths) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        contents.insert(file.readAll());
    }
    EXPECT_EQ(contents.size(), kWriters);
}

TEST(TerminalInboxTest, AMissingFolderIsAnErrorNotALoop)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    EXPECT_ANY_THROW((void)TerminalInbox::createUniqueDestination(folder.filePath(u"missing"_qs), u"a.txt"_qs));
}

} // namespace
} // namespace quillmar::terminal::tests
