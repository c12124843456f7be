/*
 * Checks that the ids of founding tenures and journal entries depend on nothing but fixed text, so
 * that one session or slot gives the same id on each machine. A session id leads to a founding
 * tenure id, and that id with an ordinal leads to an entry id. Some results are compared with
 * literals, others with derivedIdentifier over the spelled-out text, which pins the prefix, the
 * letter case and the number format. The last test turns from ids to whole tenures and their
 * predecessor links.
 */
#include "models/Sessions/Journal/DerivedIdentifier.h"
#include "models/Sessions/Journal/SessionJournalEntry.h"
#include "models/Sessions/Journal/SessionTenure.h"

#include "JournalFixtures.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

using namespace quillmar;
using quillmar::tests::uuidOf;

namespace {

// A mistyped literal does not fail here: uuidOf falls back to the null id, and the test then
// derives from that one.
WorkSessionID sessionOf(const char* text)
{
    return WorkSessionID(uuidOf(text));
}

} // namespace

TEST(JournalIdentifier, PublishedVectors)
{
    EXPECT_EQ(uuidText(SessionTenure::foundingID(sessionOf("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"))),
              QStringLiteral("DE5781A6-C162-4E37-88F3-D1EE72F1B4CD"));

    // The null id is derived from like another id. Its founding id is also the tenure of the two
    // entry ids below, so a wrong value here makes all three checks fail.
    const QUuid zeroFounding = SessionTenure::foundingID(WorkSessionID(QUuid()));
    EXPECT_EQ(uuidText(zeroFounding), QStringLiteral("83AF6B54-B8F5-4DF8-A1C4-123329C18C66"));
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(uuidText((SessionJournalEntry::Slot{zeroFounding, 1}.entryID())),
              QStringLiteral("EF898C27-E2FD-4F96-BC22-FF8F07E681FF"));
    EXPECT_EQ(uuidText((SessionJournalEntry::Slot{zeroFounding, 2}.entryID())),
              QStringLiteral("0038D777-0F30-4639-92DB-FB82EDAA3F2A"));
}

TEST(JournalIdentifier, UpperCaseTextIsPartOfTheDerivation)
{
    // The lower-case text of the same session derives another identifier, whichever case the
    // session's id was read from.
    const QUuid lowerCaseVector = uuidOf("4A84193E-9188-4B07-9976-D9B60B2D8461");
    EXPECT_EQ(derivedIdentifier(u"quillmar.session.founding-tenure:6ba7b810-9dad-11d1-80b4-00c04fd430c8"),
              lowerCaseVector);
    const auto fromLower = WorkSessionID::fromString(u"6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    ASSERT_TRUE(fromLower);
    EXPECT_NE(SessionTenure::foundingID(*fromLower), lowerCaseVector);
    EXPECT_EQ(SessionTenure::foundingID(*fromLower), uuidOf("DE5781A6-C162-4E37-88F3-D1EE72F1B4CD"));

    // Entry ids too: the tenure's text is upper case, the ordinal plain decimal.
    const QUuid tenure = uuidOf("83AF6B54-B8F5-4DF8-A1C4-123329C18C66");
    EXPECT_EQ((SessionJournalEntry::Slot{tenure, 1}.entryID()),
              derivedIdentifier(u"quillmar.session.journal-entry:83AF6B54-B8F5-4DF8-A1C4-123329C18C66:1"));
    EXPECT_NE((SessionJournalEntry::Slot{tenure, 1}.entryID()),
              derivedIdentifier(u"quillmar.session.journal-entry:83af6b54-b8f5-4df8-a1c4-123329c18c66:1"));
    // The largest 64-bit ordinal must be written as unsigned; through a signed type the text would
    // end in -1.
    EXPECT_EQ(
        (SessionJournalEntry::Slot{tenure, 18446744073709551615ull}.entryID()),
        derivedIdentifier(u"quillmar.session.journal-entry:83AF6B54-B8F5-4DF8-A1C4-123329C18C66:18446744073709551615"));
}

TEST(JournalIdentifier, EveryDerivedIdIsVersionFourVariantOne)
{
    // The fixed seed gives the same sequence of draws on each run, so a failure can be repeated.
    QRandomGenerator random(27);
    for (int i = 0; i < 2000; ++i) {
        const QUuid input(random.generate(), static_cast<ushort>(random.generate()),
                          static_cast<ushort>(random.generate()), static_cast<uchar>(random.generate()),
                          static_cast<uchar>(random.generate()), static_cast<uchar>(random.generate()),
                          static_cast<uchar>(random.generate()), static_cast<uchar>(random.generate()),
                          static_cast<uchar>(random.generate()), static_cast<uchar>(random.generate()),
                          static_cast<uchar>(random.generate()));
        for (const QUuid& id : {SessionTenure::foundingID(WorkSessionID(input)),
                                SessionJournalEntry::Slot{input, random.generate64()}.entryID()}) {
            const QString text = uuidText(id);
            // Index 14 is the first digit of the third group and holds the version. Index 19 opens
            // the fourth group, where the leading bits 10 leave 8, 9, A or B. In
            // DE5781A6-C162-4E37-88F3-D1EE72F1B4CD these digits are 4 and 8.
            ASSERT_EQ(text.at(14), QChar(u'4')) << text.toStdString();
            ASSERT_TRUE(QStringView(u"89AB").contains(text.at(19))) << text.toStdString();
        }
    }
}

TEST(JournalIdentifier, FoundingAndSuccessorTenures)
{
    const WorkSessionID id = sessionOf("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
    const QUuid machine = uuidOf("11111111-2222-4333-8444-555555555555");
    const Date started = Date::fromUnixSeconds(1'700'000'000);

    const SessionTenure founding = SessionTenure::founding(id, machine, started);
    EXPECT_EQ(founding,
              (SessionTenure{uuidOf("DE5781A6-C162-4E37-88F3-D1EE72F1B4CD"), machine, std::nullopt, started,
                             SessionTenure::Entry::genesis}));

    const QUuid next = uuidOf("AAAAAAAA-0000-4000-8000-000000000001");
    const SessionTenure second
        = SessionTenure::successor(next, machine, founding, started.addingSeconds(5), SessionTenure::Entry::granted);
    EXPECT_EQ(second.predecessor, founding.id);
    EXPECT_EQ(second.id, next);
    // With no previous tenure given, the predecessor stays empty even for a rootEndorsed entry.
    EXPECT_EQ(
        SessionTenure::successor(next, machine, std::nullopt, started, SessionTenure::Entry::rootEndorsed).predecessor,
        std::nullopt);
}
