/*
 * Checks the rules that keep paths named by a worker inside one folder. resolveInboxPath is tested
 * on text alone, with an inbox that no test creates, while confine and openConfined run against
 * real files, links and a pipe in a temporary directory. openConfined adds checks on file type,
 * size and readability, and hands back an open file or the reason it failed. A last test covers
 * how the workspace root is named.
 */
#include "QuillmarCore/Workspaces/SessionWorkspace.h"
#include "QuillmarCore/Workspaces/StagedPathRules.h"

#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace quillmar;
using namespace quillmar::workspaces;
using namespace Qt::StringLiterals;

namespace {

// Makes the parent folders as well, so callers need no set-up of their own. The file closes when
// the helper returns, so its bytes are written out before a test looks at its size or content.
void writeFile(const QString& path, const QByteArray& bytes = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A name as a worker might write it, and the host path it must become; an empty found means the
// name is refused.
struct InboxCase {
    const char* named;
    std::optional<const char*> found;
};

} // namespace

TEST(StagedPathRules, InboxPathsBehindEachPrefixStayInTheInbox)
{
    const QString inbox = u"/srv/w/inbox"_s;
    // Steps are judged after the prefix is removed. "a/../b.pdf" stays inside and becomes "b.pdf",
    // while "inbox/../../outbox/x" leaves "../../outbox/x", which climbs out.
    // "/app/inbox//etc/passwd" leaves the absolute "/etc/passwd" and is refused too. "%2e%2e" is
    // not decoded and stays an ordinary folder name. Names that come down to the inbox itself,
    // such as "." or blanks, give nothing.
    const InboxCase cases[] = {
        {"/app/inbox/x.pdf", "/srv/w/inbox/x.pdf"},
        {"app/inbox/a/b.png", "/srv/w/inbox/a/b.png"},
        {"./inbox/x.pdf", "/srv/w/inbox/x.pdf"},
        {"/inbox/x.pdf", "/srv/w/inbox/x.pdf"},
        {"inbox/x.pdf", "/srv/w/inbox/x.pdf"},
        {"  x.pdf \n", "/srv/w/inbox/x.pdf"},
        {"sub/./y.pdf", "/srv/w/inbox/sub/y.pdf"},
        {"a/../b.pdf", "/srv/w/inbox/b.pdf"},
        {"%2e%2e/x.pdf", "/srv/w/inbox/%2e%2e/x.pdf"},
        {"Bericht – Ü.pdf", "/srv/w/inbox/Bericht – Ü.pdf"},
        // Only the first matching prefix goes: what follows is inside the inbox.
        {"/app/inbox/inbox/x.pdf", "/srv/w/inbox/inbox/x.pdf"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"/app/inbox/", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"/app/inbox//etc/passwd", std::nullopt},
        {"..", std::nullopt},
        {".", std::nullopt},
        {"a/../../b", std::nullopt},
        {"inbox/../../outbox/x", std::nullopt},
        {"/app/outbox/x.pdf", std::nullopt},
        {"../inbox2/x", std::nullopt},
    };
    for (const InboxCase& c : cases) {
        const std::optional<QString> got = StagedPathRules::resolveInboxPath(QString::fromUtf8(c.named), inbox);
        const std::optional<QString> want =
            c.found ? std::optional<QString>(QString::fromUtf8(*c.found)) : std::nullopt;
        EXPECT_EQ(got, want) << c.named;
    }
    // A trailing "/" on the inbox changes nothing.
    EXPECT_EQ(StagedPathRules::resolveInboxPath(u"x"_s, u"/srv/w/inbox/"_s), u"/srv/w/inbox/x"_s);
}

TEST(StagedPathRules, ConfineResolvesLinksBeforeTheCheck)
{
    QTemporaryDir root;
    // confine answers with links resolved, and the temporary directory may itself lie behind a
    // link, so the expected paths must start from the canonical form.
    const QString base = QFileInfo(root.path()).canonicalFilePath();
    const QString folder = base + u"/shots";
    writeFile(folder + u"/a.png");
    writeFile(base + u"/outside.png");
    // Shares the leading text "shots" with the folder, so a prefix comparison that ignored the "/"
    // boundary would let it in.
    writeFile(base + u"/shots-evil/x.png");
    ASSERT_EQ(::symlink(QFile::encodeName(base + u"/outside.png").constData(),
                        QFile::encodeName(folder + u"/link.png").constData()),
              0);
    ASSERT_EQ(::symlink(QFile::encodeName(folder + u"/a.png").constData(),
                        QFile::encodeName(folder + u"/inner.png").constData()),
              0);
    // A link inside the folder that leads to its parent: "up/outside.png" looks inside as text but
    // ends up outside.
    ASSERT_EQ(::symlink(QFile::encodeName(base).constData(), QFile::encodeName(folder + u"/up").constData()), 0);

    EXPECT_EQ(StagedPathRules::confine(folder + u"/a.png", folder), folder + u"/a.png");
    // The answer is the link's target, not the name that was asked for.
    EXPECT_EQ(StagedPathRules::confine(folder + u"/inner.png", folder), folder + u"/a.png");
    EXPECT_EQ(StagedPathRules::confine(folder + u"/./sub/../a.png", folder), std::nullopt) << "sub does not exist";
    // A missing last name is accepted, so an answer from confine does not prove that the file
    // exists.
    EXPECT_EQ(StagedPathRules::confine(folder + u"/missing.png", folder), folder + u"/missing.png");
    // A file is no folder: nothing follows it, as the kernel sees it.
    EXPECT_EQ(StagedPathRules::confine(folder + u"/a.png/.", folder), std::nullopt);
    EXPECT_EQ(StagedPathRules::confine(folder + u"/a.png/", folder), std::nullopt);
    // Besides links and steps that lead out, this covers the folder itself, an empty path and a
    // relative one.
    for (const QString& outside : QStringList{folder + u"/link.png", folder + u"/up/outside.png", folder + u"/../outside.png",
                                   base + u"/shots-evil/x.png", folder, folder + u"/", base + u"/outside.png",
                                   QString(), u"a.png"_s, folder + u"/missing/../../outside.png"})
        EXPECT_EQ(StagedPathRules::confine(outside, folder), std::nullopt) << outside.toStdString();
    // The folder may be given with its trailing "/".
    EXPECT_EQ(StagedPathRules::confine(folder + u"/a.png", folder + u'/'), folder + u"/a.png");
}

TEST(StagedPathRules, OpenConfinedRefusesWhatLeavesTheFolder)
{
    QTemporaryDir root;
    const QString base = QFileInfo(root.path()).canonicalFilePath();
    const QString outbox = base + u"/outbox";
    writeFile(outbox + u"/report.pdf", "PDF");
    writeFile(base + u"/secret.txt", "secret");
    QDir().mkpath(outbox + u"/folder");
    ASSERT_EQ(::symlink(QFile::encodeName(base + u"/secret.txt").constData(),
                        QFile::encodeName(outbox + u"/secret.txt").constData()),
              0);
    // Opening a pipe for reading normally waits for a writer, and none comes here. The test would
    // hang rather than fail if openConfined did a plain blocking open.
    ASSERT_EQ(::mkfifo(QFile::encodeName(outbox + u"/pipe").constData(), 0600), 0);
    writeFile(outbox + u"/big.bin", QByteArray(11, 'b'));

    using F = StagedPathRules::OpenFailure;
    // Gives the failure reason, or nothing when the file was opened. Leaving out largest passes no
    // size limit.
    const auto failure = [&](const QString& name, std::optional<qint64> largest = std::nullopt) {
        const auto opened = StagedPathRules::openConfined(outbox + u'/' + name, outbox, largest);
        return std::holds_alternative<F>(opened) ? std::optional<F>(std::get<F>(opened)) : std::nullopt;
    };
    EXPECT_EQ(failure(u"secret.txt"_s), F::notInside);
    // Reported as notInside, although confine alone accepts a missing name.
    EXPECT_EQ(failure(u"missing"_s), F::notInside);
    EXPECT_EQ(failure(u"folder"_s), F::notRegularFile);
    EXPECT_EQ(failure(u"pipe"_s), F::notRegularFile);
    // The limit is inclusive: the 11-byte file fails at 10 and opens at 11.
    EXPECT_EQ(failure(u"big.bin"_s, 10), F::tooLarge);
    EXPECT_EQ(failure(u"big.bin"_s, 11), std::nullopt);

    auto opened = StagedPathRules::openConfined(outbox + u"/report.pdf", outbox + u"/");
    ASSERT_TRUE(std::holds_alternative<StagedPathRules::ConfinedFile>(opened));
    StagedPathRules::ConfinedFile& file = std::get<StagedPathRules::ConfinedFile>(opened);
    EXPECT_EQ(file.size, 3);
    EXPECT_EQ(file.resolvedPath, outbox + u"/report.pdf");
    EXPECT_EQ(file.file->readAll(), "PDF");

    // Root can read a file whatever its permission bits say, so the unreadable case can be
    // provoked just for other users.
    if (::geteuid() != 0) {
        writeFile(outbox + u"/locked.pdf");
        QFile::setPermissions(outbox + u"/locked.pdf", QFileDevice::Permissions());
        EXPECT_EQ(failure(u"locked.pdf"_s), F::unreadable);
    }
    // An outbox that is itself gone.
    const auto gone = StagedPathRules::openConfined(base + u"/nowhere/x", base + u"/nowhere");
    // Any failure reason will do here; what matters is that no file is opened.
    EXPECT_TRUE(std::holds_alternative<F>(gone));
}

TEST(SessionWorkspace, RootIsNamedByTheUpperCaseSessionID)
{
    // Given in lower case, while the folder name below is expected in upper case.
    const WorkSessionID id(QUuid(u"6f1c2b9e-0d7a-4e52-9a51-3c0f8e2b7d44"_s));
    const SessionWorkspace workspace = SessionWorkspace::make(id, u"/data"_s);
    EXPECT_EQ(workspace.outboxFolder(), u"/data/Quillmar/Workspaces/6F1C2B9E-0D7A-4E52-9A51-3C0F8E2B7D44/outbox"_s);
    EXPECT_EQ(SessionWorkspace::make(id, u"/data/"_s).root, workspace.root);
}
