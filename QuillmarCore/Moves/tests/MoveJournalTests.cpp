#include "QuillmarCore/Moves/MoveJournal.h"

#include "MoveSamples.h"
#include "QuillmarCore/Moves/MovePlan.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::moves;
using namespace quillmar::tests;
using namespace Qt::StringLiterals;

namespace {

MovePlan journalledPlan(const QString& source, const QString& target)
{
    MovePlan plan;
    plan.sessionID = moveSession();
    plan.workerID = moveWorker();
    plan.source = source;
    plan.target = target;
    plan.invokedBy = u"client"_s;
    plan.steps = MoveContract::steps();
    return plan;
}

} // namespace

TEST(MoveJournal, FieldsSummaryAndCanonicalText)
{
    const MovePlan plan = journalledPlan(u"mac-local"_s, u"build-1"_s);
    EXPECT_EQ(MoveJournal::fields(plan), plan.auditFields());
    EXPECT_EQ(MoveJournal::fields(plan).keys(),
              QStringList({u"action"_s, u"from"_s, u"invokedBy"_s, u"sessionID"_s, u"to"_s, u"workerID"_s}));
    EXPECT_EQ(MoveJournal::canonicalText(MoveJournal::fields(plan)),
              u"action=session.move from=mac-local invokedBy=client sessionID=0F0E0D0C-0B0A-4908-8706-0504030201AA "
              u"to=build-1 workerID=C0FFEE00-1234-4ABC-9DEF-00000000BEEF"_s);
    EXPECT_EQ(MoveJournal::summary(plan.source, plan.target).toUtf8(), QByteArray("moved: mac-local \xE2\x86\x92 build-1"));
    EXPECT_EQ(MoveJournal::summary(u"a"_s, u"b"_s), MovePlan::movedSummary(u"a"_s, u"b"_s));

    // Host names go in as they are: a leading space stays right after the "=", unquoted.
    const MovePlan spaced = journalledPlan(u" mac-local"_s, u"build=1"_s);
    EXPECT_EQ(MoveJournal::canonicalText(MoveJournal::fields(spaced)),
              u"action=session.move from= mac-local invokedBy=client sessionID=0F0E0D0C-0B0A-4908-8706-0504030201AA "
              u"to=build=1 workerID=C0FFEE00-1234-4ABC-9DEF-00000000BEEF"_s);
    EXPECT_EQ(MoveJournal::summary(spaced.source, spaced.target), u"moved:  mac-local \u2192 build=1"_s);

    // Keys sort by code point, not by UTF-16 unit: U+FFFD before U+1F600.
    EXPECT_EQ(MoveJournal::canonicalText({{u"\U0001F600"_s, u"1"_s}, {u"\uFFFD"_s, u"2"_s}, {u"Z"_s, u""_s}}),
              u"Z= \uFFFD=2 \U0001F600=1"_s);
    EXPECT_EQ(MoveJournal::canonicalText({}), QString());
    EXPECT_EQ(MoveJournal::action.toString(), u"session.move"_s);
}

TEST(MoveJournal, CheckpointAtTheGivenTimeOrTheEpoch)
{
    const MovePlan plan = journalledPlan(u"mac-local"_s, u"build-1"_s);
    const StepCheckpoint epoch = MoveJournal::checkpoint(plan);
    EXPECT_EQ(epoch, (StepCheckpoint{u"moved: mac-local \u2192 build-1"_s, Date::fromUnixSeconds(0), std::nullopt}));
    EXPECT_EQ(epoch.at.unixSeconds(), 0);

    const Date when = Date::fromUnixMilliseconds(1'767'000'000'250);
    EXPECT_EQ(MoveJournal::checkpoint(u"build-1"_s, u"mac-local"_s, when),
              (StepCheckpoint{u"moved: build-1 \u2192 mac-local"_s, when, std::nullopt}));
    EXPECT_EQ(MoveJournal::checkpoint(u"build-1"_s, u"mac-local"_s), MoveJournal::checkpoint(journalledPlan(u"build-1"_s, u"mac-local"_s)));
}
