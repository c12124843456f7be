/*
 * Runs replaceFile on a table of starting states, each in its own folder, and checks the outcome,
 * the bytes, the mode and what else is left in the folder. One file outside those folders serves
 * as the target of the links and is made anew for each case, so a write that went through a link
 * would show there. A last check covers a parent folder that does not exist.
 */
#include "models/Foundation/FileReplace.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace quillmar;
using namespace Qt::StringLiterals;
using quillmar::paths::FileReplace;
using quillmar::paths::replaceFile;

namespace {

QByteArray contents(const QString& path)
{
    QFile file(path);
    // The marker keeps a file that cannot be opened from passing as an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

mode_t modeOf(const QString& path)
{
    struct stat info {};
    // lstat reports on a link itself and not its target. The mask drops the file type and keeps
    // the permission bits; 0 stands for a missing file.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Every case, in a folder of its own: what stands at the name before, the mode asked for
// (and what a link gets), what the write answers, and what the file holds and its mode after. A link's target, outside
// the folder, must come through every case unchanged.
TEST(FileReplace, WritesWholeFilesAndNeverThroughALink)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString outside = root.filePath(u"precious"_s);
    // The umask can be read only by setting another, so the old one is put back at once. The table
    // needs it for new files: 022 leaves 0644 of 0666.
    const mode_t umaskNow = ::umask(022);
    ::umask(umaskNow);

    struct Case {
        const char* name;
        std::function<void(const QString& at)> before;
        std::optional<QFileDevice::Permissions> mode;
        FileReplace::Outcome outcome;
        QByteArray after;
        mode_t modeAfter;
        // Refusing is the default, so only a row that says otherwise may replace a link.
        paths::LinkAtName link = paths::LinkAtName::refuse;
    };
    // Builds a step that runs later, so the bytes and the mode are captured by value; references
    // would be dangling by the time the table is used.
    const auto regular = [](const QByteArray& bytes, mode_t mode) {
        return [bytes, mode](const QString& at) {
            QFile file(at);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
            file.close();
            // The mode is set explicitly because the one given at creation is narrowed by the
            // umask.
            ASSERT_EQ(::chmod(QFile::encodeName(at).constData(), mode), 0);
        };
    };
    const auto linkTo = [](const QString& target) {
        return [target](const QString& at) { ASSERT_TRUE(QFile::link(target, at)); };
    };
    // The same as 0600, which the row that asks for a mode expects in place of the 0644 it starts
    // with.
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const Case cases[] = {
        {"new file", [](const QString&) {}, std::nullopt, FileReplace::Outcome::written, "new", 0666 & ~umaskNow},
        {"replaced file keeps its mode", regular("old", 0640), std::nullopt, FileReplace::Outcome::written, "new", 0640},
        {"mode asked for", regular("old", 0644), ownerOnly, FileReplace::Outcome::written, "new", 0600},
        {"link to a file outside", linkTo(outside), std::nullopt, FileReplace::Outcome::refusedLink, "kept", 0},
        {"link to nowhere", linkTo(root.filePath(u"nowhere"_s)), std::nullopt, FileReplace::Outcome::refusedLink, {}, 0},
        {"link replaced where asked", linkTo(outside), std::nullopt, FileReplace::Outcome::written, "new",
         0666 & ~umaskNow, paths::LinkAtName::replace},
        {"folder at the name", [](const QString& at) { ASSERT_TRUE(QDir().mkdir(at)); }, std::nullopt,
         FileReplace::Outcome::refusedNotRegular, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made afresh with known bytes and mode, so damage done in one case cannot carry over into
        // the next.
        QFile::remove(outside);
        regular("kept", 0644)(outside);
        // The case name becomes the folder name, so names in the table must differ and hold no
        // "/".
        const QString folder = root.filePath(QString::fromUtf8(c.name));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString at = folder + u"/marks.json"_s;
        c.before(at);

        const FileReplace result = replaceFile(at, "new", c.mode, c.link);
        EXPECT_EQ(result.outcome, c.outcome);
        // Holds for the case that replaces the link as well: only the link goes, never what it
        // points to.
        EXPECT_EQ(contents(outside), "kept");
        EXPECT_EQ(modeOf(outside), 0644u);
        // Bytes and mode at the name are compared only after a write; opening a refused link would
        // read its target instead.
        if (c.outcome == FileReplace::Outcome::written) {
            EXPECT_EQ(contents(at), c.after);
            EXPECT_EQ(modeOf(at), c.modeAfter);
            // For the row that replaces a link, this shows that a file of its own now stands at
            // the name.
            EXPECT_FALSE(QFileInfo(at).isSymLink());
        } else if (c.outcome == FileReplace::Outcome::refusedLink) {
            EXPECT_TRUE(QFileInfo(at).isSymLink());
            // Writing through a link that leads nowhere would create its target, so the target
            // must still be absent.
            EXPECT_FALSE(QFile::exists(root.filePath(u"nowhere"_s)));
            // The whole sentence is compared, path included, so a change of wording in FileReplace
            // has to be made here too.
            EXPECT_EQ(result.sentence(at), u"The file "_s + at
                                               + u" was not written: a symbolic link stands in its place, and nothing is "
                                                 u"written through one."_s);
        }
        // No temporary is left beside it, whatever the outcome.
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList{u"marks.json"_s}.mid(0, QFileInfo::exists(at) || QFileInfo(at).isSymLink() ? 1 : 0));
    }

    // A folder that is not there fails and makes nothing.
    const FileReplace missing = replaceFile(root.filePath(u"absent/marks.json"_s), "new");
    EXPECT_EQ(missing.outcome, FileReplace::Outcome::failed);
    // The outcome alone says only that the write failed; the error number must tell that part of
    // the path is missing.
    EXPECT_EQ(missing.error, ENOENT);
    // The parent folder must not be created on the way to failing.
    EXPECT_FALSE(QFileInfo::exists(root.filePath(u"absent"_s)));
}

} // namespace
