/*
 * Checks how RemoteMounts::decide turns a RemoteWorkspaceLayout into either an ordered list of
 * mounts or a refusal. The first test compares whole mount lists, the second runs a table of
 * layouts that must be refused, and the third fixes the wording of both refusal sentences. The
 * paths are plain strings that no test creates on disk, so the expectations rest on spelling
 * alone.
 */
#include "QuillmarCore/Workspaces/RemoteMounts.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace quillmar::workspaces {
namespace {

using namespace Qt::StringLiterals;

// Builds a layout with the inbox, outbox, memory and brief flags all set, so a test spells out
// just the paths it cares about.
RemoteWorkspaceLayout remoteLayout(QString root, std::optional<QString> workPath = std::nullopt,
                                   std::optional<QString> gitCommonDir = std::nullopt)
{
    return RemoteWorkspaceLayout{std::move(root), std::move(workPath), std::move(gitCommonDir), true, true, true, true};
}

TEST(RemoteMounts, MountsEveryFolderAtItsContainerPath)
{
    // The root ends in "/" on purpose: it must be dropped before the folder names are joined, or
    // the sources would read "/srv/ws//work". With no work path given, the work folder falls back
    // to "work" under the root.
    const RemoteMountDecision decision = RemoteMounts::decide(remoteLayout(u"/srv/ws/"_s));
    // The comparison covers order as well as content. The last value is true for memory and brief
    // alone.
    EXPECT_EQ(decision.mounts(), (QList<MountSpec>{
                                     {u"/srv/ws/work"_s, u"/app/work"_s, false},
                                     {u"/srv/ws/inbox"_s, u"/app/inbox"_s, false},
                                     {u"/srv/ws/outbox"_s, u"/app/outbox"_s, false},
                                     {u"/srv/ws/memory"_s, u"/app/memory"_s, true},
                                     {u"/srv/ws/brief"_s, u"/app/brief"_s, true},
                                 }));

    // A leased work tree elsewhere, its shared git folder beside it, and only the flagged folders.
    RemoteWorkspaceLayout leased{u"/srv/ws"_s, u"/pool/t3//"_s, u"/pool/repo.git/"_s, false, true, false, true};
    // Both slashes of "/pool/t3//" go, not just one. The git folder follows the work mount and
    // keeps its host path as its container path, so an absolute path to it reads the same on both
    // sides.
    EXPECT_EQ(RemoteMounts::decide(leased).mounts(), (QList<MountSpec>{
                                                         {u"/pool/t3"_s, u"/app/work"_s, false},
                                                         {u"/pool/repo.git"_s, u"/pool/repo.git"_s, false},
                                                         {u"/srv/ws/outbox"_s, u"/app/outbox"_s, false},
                                                         {u"/srv/ws/brief"_s, u"/app/brief"_s, true},
                                                     }));
    // An empty shared git folder adds nothing.
    leased.gitCommonDir = QString();
    // Present but empty counts as absent here, which leaves work, outbox and brief. A value of
    // spaces is refused instead, as the table below shows.
    EXPECT_EQ(RemoteMounts::decide(leased).mounts()->size(), 3);
}

// One layout with a single bad path and the refusal it must give; the label tells the cases apart
// in a failure message.
struct RefusalCase {
    const char* label;
    RemoteWorkspaceLayout layout;
    RemoteMountRefusal refusal;
};

TEST(RemoteMounts, RefusesPathsThatCouldMountSomethingElse)
{
    // Carries no path, so the same value is expected whether the root, the work path or the git
    // folder is "/".
    const RemoteMountRefusal root = RemoteMountRefusal::rootIsFilesystemRoot();
    const auto relative = [](QStringView path) { return RemoteMountRefusal::rootNotAbsolute(path.toString()); };
    // A path with a "." or ".." step gets the same refusal as a relative one, even when it starts
    // with "/". The path quoted back differs by field: the root and work path keep their trailing
    // "/" ("pool/t3/"), while the git folder has lost it ("repo/.git/" comes back as "repo/.git").
    const RefusalCase cases[] = {
        {"root /", remoteLayout(u"/"_s), root},
        {"root //", remoteLayout(u"//"_s), root},
        {"relative root", remoteLayout(u"srv/ws"_s), relative(u"srv/ws")},
        {"root with a leading space", remoteLayout(u" /srv"_s), relative(u" /srv")},
        {"empty root", remoteLayout(QString()), relative(u"")},
        {"root stepping up", remoteLayout(u"/srv/.."_s), relative(u"/srv/..")},
        {"root stepping up, trailing slash", remoteLayout(u"/srv/../"_s), relative(u"/srv/../")},
        {"root stepping in place", remoteLayout(u"/srv/./ws"_s), relative(u"/srv/./ws")},
        {"work path /", remoteLayout(u"/srv/ws"_s, u"/"_s), root},
        {"relative work path", remoteLayout(u"/srv/ws"_s, u"pool/t3/"_s), relative(u"pool/t3/")},
        {"work path stepping up", remoteLayout(u"/srv/ws"_s, u"/pool/../../etc"_s), relative(u"/pool/../../etc")},
        {"git folder /", remoteLayout(u"/srv/ws"_s, std::nullopt, u"/"_s), root},
        {"relative git folder", remoteLayout(u"/srv/ws"_s, std::nullopt, u"repo/.git/"_s), relative(u"repo/.git")},
        {"git folder of spaces", remoteLayout(u"/srv/ws"_s, std::nullopt, u"   "_s), relative(u"   ")},
        {"git folder stepping up", remoteLayout(u"/srv/ws"_s, std::nullopt, u"/srv/ws/.."_s), relative(u"/srv/ws/..")},
    };
    for (const RefusalCase& c : cases) {
        const RemoteMountDecision decision = RemoteMounts::decide(c.layout);
        EXPECT_EQ(decision.refusal(), c.refusal) << c.label;
        // One bad path discards the whole list, the good folders included.
        EXPECT_EQ(decision.mounts(), std::nullopt) << c.label;
    }
    // Names that merely hold dots are folders like any other.
    EXPECT_TRUE(RemoteMounts::decide(remoteLayout(u"/srv/..ws/.cache.."_s, u"/srv/t.3"_s, u"/srv/.git"_s)).mounts());
}

TEST(RemoteMounts, RefusalSentencesShowTheOffendingPath)
{
    EXPECT_EQ(RemoteMounts::decide(remoteLayout(u"srv/ws"_s)).refusal()->message(),
              u"That host didn't report a full path for its work directory (\"srv/ws\"), and a worker's workspace has "
              u"to be mounted from one. Re-verify the host and try again."_s);
    // This sentence has no path to show, so it is built from the factory without a layout.
    EXPECT_EQ(RemoteMountRefusal::rootIsFilesystemRoot().message(),
              u"That host's work directory reads as the filesystem root, which Quillmar will not mount into a worker. "
              u"Re-verify the host and try again."_s);
}

} // namespace
} // namespace quillmar::workspaces
