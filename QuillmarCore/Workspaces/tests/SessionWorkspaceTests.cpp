/*
 * Checks where a session's workspace lies, how its folders are made and how they are bound into a
 * container. Tests of naming and binds work on strings alone, while those of createFolders and
 * workFolderExists use a fresh temporary directory. Some tests call make, which derives the root
 * from a base and session ID; others fill in the struct directly to choose the root themselves.
 */
#include "QuillmarCore/Workspaces/SessionWorkspace.h"

#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::workspaces;
using namespace Qt::StringLiterals;

namespace {

// Written in lower case so that the upper-case folder name expected below proves a conversion took
// place.
const WorkSessionID kSession(QUuid::fromString(u"3f2a9c1d-0000-4000-8000-00000000abcd"_s));

TEST(SessionWorkspace, OneBaseAndSessionGiveOneWorkspaceNamedInUpperCase)
{
    // A trailing "/" on the base must not make a second workspace for the same session.
    EXPECT_EQ(SessionWorkspace::make(kSession, u"/base"_s), SessionWorkspace::make(kSession, u"/base/"_s));
    EXPECT_EQ(SessionWorkspace::make(kSession, u"/base"_s).root,
              u"/base/Quillmar/Workspaces/3F2A9C1D-0000-4000-8000-00000000ABCD"_s);
    EXPECT_FALSE(SessionWorkspace::make(kSession, u"/base"_s) == SessionWorkspace::make(kSession, u"/other"_s));
}

TEST(SessionWorkspace, CreateFoldersMakesAllFiveAndMayRunAgain)
{
    QTemporaryDir base;
    const SessionWorkspace workspace = SessionWorkspace::make(kSession, base.path());
    workspace.createFolders();
    // The marker lies in a folder that the second createFolders call meets again; its survival
    // shows that existing folders are kept, not emptied or replaced.
    QFile marker(workspace.inboxFolder() + u"/kept.txt");
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    EXPECT_NO_THROW(workspace.createFolders());
    for (const QString& folder : {workspace.workFolder(), workspace.inboxFolder(), workspace.outboxFolder(),
                                  workspace.memoryFolder(), workspace.briefFolder()})
        EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
    EXPECT_TRUE(QFile::exists(workspace.inboxFolder() + u"/kept.txt"));
}

TEST(SessionWorkspace, CreateFoldersStopsAtTheFirstFailure)
{
    QTemporaryDir base;
    // The root's parent is a file: the work folder cannot be made, and nothing after it is tried.
    QFile blocker(base.filePath(u"Quillmar"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const SessionWorkspace workspace = SessionWorkspace::make(kSession, base.path());
    EXPECT_THROW(workspace.createFolders(), WorkspaceFolderError);
    // The blocking file is still the sole entry, so the failed call left nothing beside it.
    EXPECT_EQ(QDir(base.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{u"Quillmar"_s});

    // A root whose inbox place holds a file: work is made, inbox fails, outbox is not tried.
    QTemporaryDir second;
    // Filled in directly, so the root is "ws" itself, without the "Quillmar/Workspaces" levels
    // that make adds.
    const SessionWorkspace other{kSession, second.filePath(u"ws"_s)};
    ASSERT_TRUE(QDir().mkpath(other.root));
    QFile inbox(other.inboxFolder());
    ASSERT_TRUE(inbox.open(QIODevice::WriteOnly));
    inbox.close();
    EXPECT_THROW(other.createFolders(), WorkspaceFolderError);
    // The folders are made in the order work, inbox, outbox, and a failure does not undo the
    // earlier ones: work stays behind after the throw.
    EXPECT_TRUE(QFileInfo(other.workFolder()).isDir());
    EXPECT_FALSE(QFile::exists(other.outboxFolder()));
}

TEST(SessionWorkspace, ContainerPathsAreFixedUnderApp)
{
    // These are the same container paths that the remote mounts and the bind strings use, so a
    // change here has to be carried through to both.
    EXPECT_EQ(SessionWorkspace::containerWorkPath, u"/app/work");
    EXPECT_EQ(SessionWorkspace::containerInboxPath, u"/app/inbox");
    EXPECT_EQ(SessionWorkspace::containerOutboxPath, u"/app/outbox");
    EXPECT_EQ(SessionWorkspace::containerMemoryPath, u"/app/memory");
    EXPECT_EQ(SessionWorkspace::containerBriefPath, u"/app/brief");
}

TEST(SessionWorkspace, WorkFolderExistsForAnythingAtItsPath)
{
    QTemporaryDir base;
    const SessionWorkspace workspace{kSession, base.filePath(u"ws"_s)};
    // Makes the root alone, because createFolders would already fill the work path that the cases
    // below need vacant.
    ASSERT_TRUE(QDir().mkpath(workspace.root));
    EXPECT_FALSE(workspace.workFolderExists());

    // A link that leads nowhere is nothing there; one to a folder is the folder.
    ASSERT_TRUE(QFile::link(base.filePath(u"gone"_s), workspace.workFolder()));
    EXPECT_FALSE(workspace.workFolderExists());
    // Removes the link itself, not its target. The path must be free again before the next case
    // can put something else there.
    ASSERT_TRUE(QFile::remove(workspace.workFolder()));
    ASSERT_TRUE(QDir().mkpath(base.filePath(u"elsewhere"_s)));
    ASSERT_TRUE(QFile::link(base.filePath(u"elsewhere"_s), workspace.workFolder()));
    EXPECT_TRUE(workspace.workFolderExists());
    ASSERT_TRUE(QFile::remove(workspace.workFolder()));

    // A plain file counts too, so a true answer does not prove that the path is a folder.
    QFile file(workspace.workFolder());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_TRUE(workspace.workFolderExists());
    ASSERT_TRUE(QFile::remove(workspace.workFolder()));

    workspace.createFolders();
    EXPECT_TRUE(workspace.workFolderExists());
}

TEST(SessionWorkspace, ContainerBindsKeepSpacesAndCarryNoReadOnlySuffix)
{
    const SessionWorkspace workspace{kSession, u"/Users/a b/My Work"_s};
    // Each bind is "host:container" with the spaces left as they are, neither quoted nor escaped.
    // Memory and brief are not in this list.
    EXPECT_EQ(workspace.containerBinds(),
              (QStringList{u"/Users/a b/My Work/work:/app/work"_s, u"/Users/a b/My Work/inbox:/app/inbox"_s,
                           u"/Users/a b/My Work/outbox:/app/outbox"_s}));
}

} // namespace
