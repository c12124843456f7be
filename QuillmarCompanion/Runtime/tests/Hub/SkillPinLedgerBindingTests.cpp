// The skill-pack centre holding the pin ledger the composition binds, over a real
// "SkillPacks" folder and a manual clock.

#include "QuillmarCompanion/Runtime/Hub/SkillPinLedgerBinding.h"

#include "QuillmarCompanion/Runtime/Capture/SkillPackCenter.h"

#include "models/Foundation/Clock.h"
#include "models/Skills/SkillContentHash.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;

// The centre is asked for the skills to stage, first outside a solution, then for Sol with the
// skill as it was, then with its instructions changed, and last for another solution. The order
// matters: the second call writes the pin that the third is held to. This helper builds two skills
// that share an id and differ only in their instructions, which is the change the ledger has to
// notice.
Skill catalogueSkill(const QString& id, const QString& instructions)
{
    Skill skill;
    skill.id = id;
    skill.name = id;
    skill.instructions = instructions;
    return skill;
}

TEST(SkillPinLedgerBinding, TheCentrePinsRestoresAndTellsThroughTheBoundLedger)
{
    QTemporaryDir folder;
    const ManualClock clock(Date::fromUnixSeconds(1'700'000'000));
    QStringList status;
    auto centre = std::make_shared<SkillPackCenter>(SkillPackCenter::Deps{
        .packHealth = std::make_shared<PackHealthService>(PackHealthService::Deps{
            .runner = process::CommandRunner::live(), .clock = clock, .storeURL = QString()}),
        .factories = {.service = nullptr, .pins = skillPinLedgerFactory(clock), .installer = nullptr},
        .onStatus = [&](const QString& line) { status.append(line); },
    });
    centre->configure(folder.path());
    const QString file = folder.path() + u"/SkillPacks/skill-pins.json"_s;
    // The id carries U+202E, a character that reverses the direction of text. The status line must
    // show the name without it, while the plan's changed ids keep it.
    const QString id = u"tidy\u202e-up"_s;
    const Skill first = catalogueSkill(id, u"Tidy the desk."_s);

    EXPECT_EQ(centre->skillsForStaging({first}, std::nullopt), QList<Skill>{first});
    EXPECT_FALSE(QFile::exists(file)) << "a launch outside a solution leaves the pins alone";

    // The solution's name is trimmed before it becomes a key, so " Sol \n" is stored as "Sol" and
    // the later call with u"Sol" finds the same pin.
    EXPECT_EQ(centre->skillsForStaging({first}, u" Sol \n"_s), QList<Skill>{first});
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    EXPECT_TRUE(bytes.contains("\"Sol\"")) << bytes.constData();
    // The manual clock's 1'700'000'000 seconds written as a UTC date.
    EXPECT_TRUE(bytes.contains("\"2023-11-14T22:13:20Z\""));
    // A first pin is no change, so nothing is told.
    EXPECT_TRUE(status.isEmpty());

    const Skill changed = catalogueSkill(id, u"Throw it all away."_s);
    // The changed skill goes in and the pinned one comes out.
    EXPECT_EQ(centre->skillsForStaging({changed}, u"Sol"_s), QList<Skill>{first});
    EXPECT_EQ(status, QStringList{u"Skill \u201ctidy-up\u201d changed since Sol was installed \u2014 staged the pinned "
                                  u"version."_s});
    EXPECT_EQ(centre->lastStagingPlans().value(u"Sol"_s).changedSkillIDs(), QStringList{id});
    // Pins belong to one solution: Other has none yet, so it gets the skill as it is now.
    EXPECT_EQ(centre->skillsForStaging({changed}, u"Other"_s), QList<Skill>{changed});
}

} // namespace
} // namespace quillmar::runtime::tests
