// The skill-pack centre holding the service the composition binds: real git against an https
// git host of the test's own, a real "SkillPacks" folder.

#include "QuillmarCompanion/Runtime/Hub/SkillPackServiceBinding.h"

#include "QuillmarCompanion/Runtime/Capture/SkillPackCenter.h"
#include "QuillmarCore/Process/tests/AwaitWithin.h"
#include "QuillmarCore/SkillPackGit/tests/HttpsPackHost.h"

#include "models/Foundation/Clock.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using skillpackgit::packtests::kPackURL;
using skillpackgit::packtests::HttpsPackHost;

// One pack is taken through its whole life in the centre: imported, checked for updates before and
// after a new commit, switched off, and removed twice. The steps build on each other, since the
// manifest returned by the import is what the update checks are given and its id is what the later
// calls name. This helper runs each of the centre's tasks to its end, with a limit of 60 seconds
// so that a stuck git can't hang the run.
template <typename T>
T awaited(QCoro::Task<T> task)
{
    return quillmar::tests::awaitWithin(std::move(task), 60s);
}

// The skill the centre is told is built in. It has the same id on every call, so the reserved ids
// and the merged lists below can be compared with it.
Skill builtIn()
{
    Skill skill;
    skill.id = u"quillmar-result"_s;
    skill.name = skill.id;
    return skill;
}

TEST(SkillPackServiceBinding, TheCentreImportsChecksAndRemovesThroughTheBoundService)
{
    QTemporaryDir folder;
    HttpsPackHost remote;
    if (remote.unavailable())
        GTEST_SKIP() << *remote.unavailable();
    const QString first = remote.commit({{u"skills/review/SKILL.md"_s, "---\nname: Review\n---\nLook twice.\n"}});
    const ManualClock clock(Date::fromUnixSeconds(1'700'000'000));
    QStringList gitPaths;
    auto centre = std::make_shared<SkillPackCenter>(SkillPackCenter::Deps{
        .packHealth = std::make_shared<PackHealthService>(PackHealthService::Deps{
            .runner = process::CommandRunner::live(), .clock = clock, .storeURL = QString()}),
        .builtInSkills = [] { return QList<Skill>{builtIn()}; },
        .factories = {.service = skillPackServiceFactory(
                          [&](QString gitPath) {
                              // Notes which git the centre asks for, while the runner handed back
                              // is the test host's own.
                              gitPaths.append(gitPath);
                              return remote.runner();
                          },
                          HttpsPackHost::resolver(), clock),
                      .pins = nullptr,
                      .installer = nullptr},
    });
    centre->configure(folder.path());
    // A list of exactly one path also shows that the service factory has run only once by now.
    EXPECT_EQ(gitPaths, QStringList{u"/usr/bin/git"_s});

    // The blanks around the URL and the ref are deliberate: the manifest must hold both trimmed,
    // so " main " becomes main.
    const SkillPackManifest imported =
        awaited(centre->importPack(u" "_s + kPackURL + u"\n"_s, u" main "_s, SkillPack::SyncMode::tracked));
    const QString id = SkillPack::slug(kPackURL.toString());
    EXPECT_EQ(imported.pack.id, id);
    EXPECT_EQ(imported.pack.url, kPackURL);
    EXPECT_EQ(imported.pack.ref, u"main");
    EXPECT_EQ(imported.pack.lastImportedCommit, first);
    EXPECT_EQ(imported.pack.lastImportedAt, clock.now());
    EXPECT_EQ(centre->installedManifests(), QList<SkillPackManifest>{imported});
    const QString skillID = id + u"/review"_s;
    // The built-in skill passed in plus the pack's review skill.
    EXPECT_EQ(centre->mergingPackSkills({builtIn()}).size(), 2);

    // The host's head is still the commit recorded in the manifest, so there is nothing to fetch.
    EXPECT_FALSE(awaited(centre->checkForUpdate(imported)));
    // A second commit, dated 100 seconds after the clock's time, moves the head away from the
    // recorded commit.
    remote.commit({{u"skills/other/SKILL.md"_s, "---\nname: Other\n---\nMore.\n"}}, 1'700'000'100);
    EXPECT_TRUE(awaited(centre->checkForUpdate(imported)));

    // A switched-off pack keeps its ids from other packs.
    (void)centre->setEnabled(false, id);
    EXPECT_EQ(centre->reservedSkillIDs(u"another-pack"_s), (QSet<QString>{u"quillmar-result"_s, skillID}));
    // Asked on behalf of the pack itself, its own ids are left out, so importing it again wouldn't
    // clash with itself.
    EXPECT_EQ(centre->reservedSkillIDs(id), QSet<QString>{u"quillmar-result"_s});
    EXPECT_EQ(centre->mergingPackSkills({builtIn()}).size(), 1);

    centre->removePack(id);
    EXPECT_FALSE(QFileInfo::exists(folder.path() + u"/SkillPacks/"_s + id));
    // Removing a pack that is already gone has to pass quietly.
    centre->removePack(id);
    EXPECT_TRUE(centre->installedManifests().isEmpty());
    EXPECT_EQ(remote.leftInTemporaryFolder(), QStringList());
}

} // namespace
} // namespace quillmar::runtime::tests
