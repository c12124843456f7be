/*
 * Runs the pack store against real files in temporary folders: manifests are saved, read back,
 * listed, switched and removed, and skill lists are merged. The helpers build manifests and a
 * SkillPackService whose git runner throws, so a store call that reached for git would fail its
 * test. Tests often look at the disk as well as the returned values, since file form, modification
 * times and links only show there. A pack lives at root/id/manifest.json, and the tests rely on
 * that layout when they plant damaged or linked files by hand.
 */
#include "QuillmarCore/SkillPackGit/SkillPackService.h"

#include "models/Foundation/Error.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace quillmar;
using namespace quillmar::skillpackgit;

namespace {

Skill skill(const QString& id)
{
    Skill made;
    made.id = id;
    made.name = id;
    made.symbol = u"shippingbox"_qs;
    return made;
}

SkillPackManifest manifestOf(const QString& id, const QStringList& skillIDs, bool enabled = true)
{
    SkillPackManifest manifest;
    manifest.pack.id = id;
    manifest.pack.url = u"https://packs.example/" + id;
    manifest.pack.enabled = enabled;
    manifest.pack.lastImportedCommit = u"abcdef0"_qs;
    // The extra .75 s gives the write test something to lose: the file holds whole seconds, so the
    // fraction is gone after a read.
    manifest.pack.lastImportedAt = Date::fromUnixSeconds(1'700'000'000.75);
    for (const QString& skillID : skillIDs)
        manifest.skills.append(skill(skillID));
    manifest.contentHash = u"sha256:00"_qs;
    // value(0) gives an empty string for an empty list instead of asserting, so a manifest without
    // skills can be built too.
    manifest.outcomes.append({u"x/SKILL.md"_qs, skillIDs.value(0), !skillIDs.isEmpty(), std::nullopt});
    return manifest;
}

SkillPackService storeAt(const QString& root)
{
    // The git lambda has no co_return, so it is a plain function that throws as soon as it is
    // called, not when its task is awaited. The resolver answers with no addresses.
    return SkillPackService(
        root, GitRunner([](QStringList, QString, QMap<QString, QString>, double) -> QCoro::Task<GitResult> {
            throw std::logic_error("the store runs no git");
        }),
        HostResolver([](QString) -> QCoro::Task<QStringList> { co_return QStringList(); }), [] { return Date(); },
        5'000, 33'554'432, 60);
}

// ASSERT_TRUE needs a void function and returns from this helper only; the calling test carries on
// after a failed open.
void writeText(const QString& path, const QByteArray& bytes)
{
    // Drops the last segment to get the folder, so root/e-damaged/manifest.json makes
    // root/e-damaged first. QFile creates files but not their folders.
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QStringList idsOf(const QList<SkillPackManifest>& manifests)
{
    QStringList ids;
    for (const SkillPackManifest& manifest : manifests)
        ids.append(manifest.pack.id);
    return ids;
}

QStringList idsOf(const QList<Skill>& skills)
{
    QStringList ids;
    for (const Skill& one : skills)
        ids.append(one.id);
    return ids;
}

} // namespace

TEST(SkillPackStore, EmptyAndMissingRootsListNothing)
{
    QTemporaryDir folder;
    // Having nothing to list is an ordinary state: a missing root gives empty lists, not an
    // exception.
    for (const QString& root : QStringList{folder.path(), folder.path() + u"/missing", QString()}) {
        EXPECT_TRUE(storeAt(root).installedManifests().isEmpty());
        EXPECT_TRUE(storeAt(root).installedSkills().isEmpty());
    }
}

TEST(SkillPackStore, WritesSortedWholeSecondManifestsAndReadsThemBack)
{
    QTemporaryDir folder;
    const SkillPackService store = storeAt(folder.path() + u"/SkillPacks");
    const SkillPackManifest written = manifestOf(u"pack"_qs, {u"pack/a"_qs});
    store.save(written);

    QFile file(folder.path() + u"/SkillPacks/pack/manifest.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains(u"\"lastImportedAt\": \"2023-11-14T22:13:20Z\"")) << text.toStdString();
    const qsizetype contentHash = text.indexOf(u"\"contentHash\"");
    const qsizetype outcomes = text.indexOf(u"\"outcomes\"");
    const qsizetype pack = text.indexOf(u"\"pack\"");
    const qsizetype skills = text.indexOf(u"\"skills\": [");
    // indexOf gives -1 for a missing key. Checking contentHash for >= 0 is enough, because the
    // strictly rising chain then forces the other three to be present.
    EXPECT_TRUE(contentHash >= 0 && contentHash < outcomes && outcomes < pack && pack < skills);
    // Keys inside the nested pack object are sorted as well, not just the top level.
    EXPECT_LT(text.indexOf(u"\"enabled\""), text.indexOf(u"\"url\""));
    EXPECT_TRUE(text.contains(u"\n    "));

    SkillPackManifest expected = written;
    // Apart from the dropped fraction, the manifest must survive the round trip unchanged.
    expected.pack.lastImportedAt = Date::fromUnixSeconds(1'700'000'000);
    EXPECT_EQ(store.manifest(u"pack"_qs), expected);
}

TEST(SkillPackStore, ListsReadableManifestsInFolderOrderOnly)
{
    QTemporaryDir folder;
    const QString root = folder.path();
    const SkillPackService store = storeAt(root);
    // Saved as b, a, c, d so that a listing in order of saving would fail. b-pack and c-copy both
    // carry shared/x.
    store.save(manifestOf(u"b-pack"_qs, {u"b-pack/x"_qs, u"shared/x"_qs}));
    store.save(manifestOf(u"a-pack"_qs, {u"a-pack/x"_qs}));
    store.save(manifestOf(u"c-copy"_qs, {u"shared/x"_qs, u"c-copy/x"_qs}));
    store.save(manifestOf(u"d-off"_qs, {u"d-off/x"_qs}, false));
    writeText(root + u"/skill-pins.json", "{}");
    writeText(root + u"/e-damaged/manifest.json", "{\"pack\": ");
    writeText(root + u"/f-no-outcomes/manifest.json",
              R"({"pack": {"id": "f", "url": "https://x/f"}, "skills": [], "contentHash": ""})");
    QDir().mkpath(root + u"/g-linked");
    // Two kinds of link: g-linked is a real folder with a linked manifest, h-folder-link is itself
    // a link to a good pack. Neither counts as a pack, or a-pack would be listed again.
    QFile::link(root + u"/a-pack/manifest.json", root + u"/g-linked/manifest.json");
    QFile::link(root + u"/a-pack", root + u"/h-folder-link");
    QDir().mkpath(root + u"/i-empty");
    writeText(root + u"/.hidden/manifest.json", "{}");

    EXPECT_EQ(idsOf(store.installedManifests()), (QStringList{u"a-pack"_qs, u"b-pack"_qs, u"c-copy"_qs, u"d-off"_qs}));
    // The first folder in order wins a shared id: b-pack supplies shared/x, so c-copy adds only
    // c-copy/x. The disabled d-off has a manifest in the list above but gives no skills here.
    EXPECT_EQ(idsOf(store.installedSkills()),
              (QStringList{u"a-pack/x"_qs, u"b-pack/x"_qs, u"shared/x"_qs, u"c-copy/x"_qs}));
    // Listing skips these folders silently, while asking for one of them by name throws.
    for (const char* unreadable : {"e-damaged", "f-no-outcomes", "g-linked", "h-folder-link", "i-empty", "missing"})
        EXPECT_ANY_THROW((void)store.manifest(QString::fromUtf8(unreadable))) << unreadable;
}

// A link at a pack's manifest is not written through: the save fails saying so, and the
// link's target keeps what it held.
TEST(SkillPackStore, AManifestThatIsALinkIsNotWrittenThrough)
{
    QTemporaryDir folder;
    const QString root = folder.path();
    const SkillPackService store = storeAt(root);
    writeText(root + u"/elsewhere.txt", "kept\n");
    QDir().mkpath(root + u"/pack");
    ASSERT_TRUE(QFile::link(root + u"/elsewhere.txt", root + u"/pack/manifest.json"));
    try {
        store.save(manifestOf(u"pack"_qs, {u"pack/a"_qs}));
        // Reached only if save returns normally, which would otherwise let the test pass without a
        // refusal.
        ADD_FAILURE() << "saved through the link";
    } catch (const Error& error) {
        EXPECT_TRUE(error.message().contains(u"a symbolic link stands in its place")) << error.message().toStdString();
    }
    QFile kept(root + u"/elsewhere.txt");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "kept\n");
    // The link itself must also survive: replacing it with a regular file would leave the target
    // intact but still break the rule.
    EXPECT_TRUE(QFileInfo(root + u"/pack/manifest.json").isSymLink());
}

TEST(SkillPackStore, SwitchesAndRemovesPacks)
{
    QTemporaryDir folder;
    const SkillPackService store = storeAt(folder.path());
    store.save(manifestOf(u"pack"_qs, {u"pack/a"_qs}));
    const QString file = folder.path() + u"/pack/manifest.json";
    // A time far in the past makes any rewrite visible, since a fresh write would carry the
    // current time.
    const QDateTime old = QDateTime::fromSecsSinceEpoch(1'600'000'000);
    {
        QFile touched(file);
        // ReadWrite keeps the content, whereas WriteOnly alone would truncate the manifest. The
        // block closes the file before the store uses it.
        ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
        ASSERT_TRUE(touched.setFileTime(old, QFileDevice::FileModificationTime));
    }
    // The pack is already enabled, so nothing is written and the old modification time stays. The
    // real change below does rewrite the file.
    EXPECT_TRUE(store.setEnabled(true, u"pack"_qs).pack.enabled);
    EXPECT_EQ(QFileInfo(file).lastModified(), old);
    EXPECT_FALSE(store.setEnabled(false, u"pack"_qs).pack.enabled);
    EXPECT_FALSE(store.manifest(u"pack"_qs).pack.enabled);
    EXPECT_NE(QFileInfo(file).lastModified(), old);
    EXPECT_ANY_THROW((void)store.setEnabled(true, u"missing"_qs));

    store.remove(u"pack"_qs);
    EXPECT_FALSE(QFileInfo::exists(folder.path() + u"/pack"));
    // Removing a pack that is not there is an error, not a silent success.
    EXPECT_ANY_THROW(store.remove(u"pack"_qs));

    // Only a name a pack slug could be is a folder of the store.
    writeText(folder.path() + u"/keep/manifest.json", "{}");
    // Joined to the root, an empty id or a dot would name the store folder itself and two dots its
    // parent, so a remove that let them through could delete far more than one pack.
    for (const char* id : {"", ".", "..", "../keep", "a/b"}) {
        EXPECT_ANY_THROW(store.remove(QString::fromUtf8(id))) << id;
        EXPECT_ANY_THROW(store.save(manifestOf(QString::fromUtf8(id), {}))) << id;
    }
    EXPECT_TRUE(QFileInfo::exists(folder.path() + u"/keep/manifest.json"));
    EXPECT_TRUE(QFileInfo::exists(folder.path()));
}

TEST(SkillPackStore, CatalogueSkillsWinTheMerge)
{
    // From {a, b} and {b, c, c, b} the result is a, b, c. Each b that loses to the first list is
    // reported, so b appears twice in shadowed; the second c is dropped without a report because
    // it repeats its own list.
    const auto [merged, shadowed] = SkillPackService::merging({skill(u"a"_qs), skill(u"b"_qs)},
                                                              {skill(u"b"_qs), skill(u"c"_qs), skill(u"c"_qs), skill(u"b"_qs)});
    EXPECT_EQ(idsOf(merged), (QStringList{u"a"_qs, u"b"_qs, u"c"_qs}));
    EXPECT_EQ(shadowed, (QStringList{u"b"_qs, u"b"_qs}));
}
