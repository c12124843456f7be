#include "QuillmarCore/Moves/AdoptionJournal.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::moves;
using namespace Qt::StringLiterals;

TEST(AdoptionJournal, LinesKeepTheDetailUnchanged)
{
    EXPECT_EQ(AdoptionJournal::adoptedLine(u"Zedaz"), u"This computer adopted: Zedaz"_s);
    EXPECT_EQ(AdoptionJournal::releasedLine(u"Zedaz"), u"This computer released: Zedaz"_s);
    EXPECT_EQ(AdoptionJournal::adoptedLine(u""), u"This computer adopted: "_s);
    EXPECT_EQ(AdoptionJournal::releasedLine(u""), u"This computer released: "_s);
    EXPECT_EQ(AdoptionJournal::adoptedLine(u" two  words\t"), u"This computer adopted:  two  words\t"_s);

    EXPECT_EQ(AdoptionJournal::Field::action.toString(), u"action"_s);
    EXPECT_EQ(AdoptionJournal::Field::workerID.toString(), u"workerID"_s);
    EXPECT_EQ(AdoptionJournal::Field::channel.toString(), u"channel"_s);
    EXPECT_EQ(AdoptionJournal::Field::authority.toString(), u"authority"_s);
    EXPECT_EQ(AdoptionJournal::Action::adopted.toString(), u"adopted"_s);
    EXPECT_EQ(AdoptionJournal::Action::released.toString(), u"released"_s);
}

TEST(AdoptionJournal, CheckpointsAtTheGivenTimeOrTheEpoch)
{
    const Date when = Date::fromUnixMilliseconds(1'767'000'000'250);
    EXPECT_EQ(AdoptionJournal::adoptedCheckpoint(u"Zedaz", when),
              (StepCheckpoint{u"This computer adopted: Zedaz"_s, when, std::nullopt}));
    EXPECT_EQ(AdoptionJournal::adoptedCheckpoint(u""),
              (StepCheckpoint{u"This computer adopted: "_s, Date::fromUnixSeconds(0), std::nullopt}));

    const StepCheckpoint released = AdoptionJournal::releasedCheckpoint(u"Zedaz", u"authority handed over"_s);
    EXPECT_EQ(released, (StepCheckpoint{u"This computer released: Zedaz"_s, Date::fromUnixSeconds(0),
                                        u"authority handed over"_s}));
    EXPECT_EQ(released.at.unixSeconds(), 0);
    EXPECT_EQ(AdoptionJournal::releasedCheckpoint(u"Zedaz", QString(), when).note, QString());
}
