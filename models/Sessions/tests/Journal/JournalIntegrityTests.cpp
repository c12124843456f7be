/*
 * Runs the ordinal check over small hand-built journals and compares the whole list of violations,
 * order included. The journals go through the constructor, which takes entries as given; absorb
 * would refuse the duplicates and throw on the orphans that these cases need. A table covers
 * holes, repeated slots and entries of tenures outside the chain, and the remaining tests fix the
 * wording of the descriptions and the limit on the length of the list.
 */
#include "models/Sessions/Journal/JournalOrdinalIntegrity.h"

#include "JournalFixtures.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quillmar;
using quillmar::tests::uuidOf;

namespace {

using Violation = JournalOrdinalIntegrity::Violation;
using Gaps = JournalOrdinalIntegrity::Gaps;

// A and B form the chain that journalAB builds; X stays out of it, so an entry under X is an
// orphan.
const QUuid kIntegrityA = uuidOf("AAAAAAAA-0000-4000-8000-00000000000A");
const QUuid kIntegrityB = uuidOf("BBBBBBBB-0000-4000-8000-00000000000B");
const QUuid kIntegrityX = uuidOf("EEEEEEEE-0000-4000-8000-00000000000E");

// The id follows from the slot, so two calls with the same arguments give equal entries. The
// duplicate cases therefore show that even identical copies count as two claims on one slot.
SessionJournalEntry integrityEntry(const QUuid& tenure, quint64 ordinal)
{
    return SessionJournalEntry{SessionJournalEntry::Slot{tenure, ordinal}.entryID(),
                               tenure,
                               ordinal,
                               Date(),
                               tenure,
                               SessionJournalEntry::Kind::run,
                               {}};
}

// Tenures A then B, entries standing in the order given.
SessionJournal journalAB(QList<SessionJournalEntry> entries)
{
    return SessionJournal({SessionTenure{kIntegrityA, kIntegrityA, std::nullopt, Date(), SessionTenure::Entry::genesis},
                           SessionTenure{kIntegrityB, kIntegrityB, kIntegrityA, Date(), SessionTenure::Entry::granted}},
                          std::move(entries));
}

} // namespace

TEST(JournalIntegrity, Violations)
{
    struct Case {
        const char* name;
        SessionJournal journal;
        Gaps gaps;
        QList<Violation> expected;
    };
    // Violations caused by an entry come first, in the order the entries stand, with orphan before
    // duplicate for the same entry. Holes follow by chain order and rising ordinal. In "the stated
    // order" the second A1 and then X9 are reported, after them the missing A2, and last the
    // missing B1, although B2 is the first entry.
    const Case cases[] = {
        {"empty", SessionJournal(), Gaps::reported, {}},
        {"tenures without entries", journalAB({}), Gaps::reported, {}},
        {"dense",
         journalAB({integrityEntry(kIntegrityA, 1), integrityEntry(kIntegrityA, 2), integrityEntry(kIntegrityB, 1)}),
         Gaps::reported,
         {}},
        {"one hole",
         journalAB({integrityEntry(kIntegrityA, 1), integrityEntry(kIntegrityA, 2), integrityEntry(kIntegrityA, 4)}),
         Gaps::reported,
         {Violation::notDense(kIntegrityA, 3)}},
        {"only ordinal 3",
         journalAB({integrityEntry(kIntegrityA, 3)}),
         Gaps::reported,
         {Violation::notDense(kIntegrityA, 1), Violation::notDense(kIntegrityA, 2)}},
        {"holes in entry order do not matter",
         journalAB({integrityEntry(kIntegrityA, 3), integrityEntry(kIntegrityA, 1), integrityEntry(kIntegrityA, 2)}),
         Gaps::reported,
         {}},
        {"a slot twice",
         journalAB({integrityEntry(kIntegrityA, 1), integrityEntry(kIntegrityA, 2), integrityEntry(kIntegrityA, 2)}),
         Gaps::reported,
         {Violation::duplicateSlot(kIntegrityA, 2)}},
        {"a slot three times",
         journalAB({integrityEntry(kIntegrityA, 2), integrityEntry(kIntegrityA, 1), integrityEntry(kIntegrityA, 2),
                    integrityEntry(kIntegrityA, 2)}),
         Gaps::reported,
         {Violation::duplicateSlot(kIntegrityA, 2), Violation::duplicateSlot(kIntegrityA, 2)}},
        {"orphan",
         journalAB({integrityEntry(kIntegrityA, 1), integrityEntry(kIntegrityX, 5)}),
         Gaps::reported,
         {Violation::orphanEntry(kIntegrityX, 5)}},
        {"orphan twice in one slot",
         journalAB({integrityEntry(kIntegrityX, 5), integrityEntry(kIntegrityX, 5)}),
         Gaps::reported,
         {Violation::orphanEntry(kIntegrityX, 5), Violation::orphanEntry(kIntegrityX, 5),
          Violation::duplicateSlot(kIntegrityX, 5)}},
        {"gaps allowed",
         journalAB({integrityEntry(kIntegrityA, 1), integrityEntry(kIntegrityA, 4), integrityEntry(kIntegrityX, 2),
                    integrityEntry(kIntegrityB, 3), integrityEntry(kIntegrityB, 3)}),
         Gaps::allowed,
         {Violation::orphanEntry(kIntegrityX, 2), Violation::duplicateSlot(kIntegrityB, 3)}},
        {"the stated order",
         journalAB({integrityEntry(kIntegrityB, 2), integrityEntry(kIntegrityA, 1), integrityEntry(kIntegrityA, 1),
                    integrityEntry(kIntegrityX, 9), integrityEntry(kIntegrityA, 3)}),
         Gaps::reported,
         {Violation::duplicateSlot(kIntegrityA, 1), Violation::orphanEntry(kIntegrityX, 9),
          Violation::notDense(kIntegrityA, 2), Violation::notDense(kIntegrityB, 1)}},
        {"ordinal 0 is never expected",
         journalAB({integrityEntry(kIntegrityA, 0), integrityEntry(kIntegrityA, 2)}),
         Gaps::reported,
         {Violation::notDense(kIntegrityA, 1)}},
        {"no tenures at all",
         SessionJournal({}, {integrityEntry(kIntegrityX, 3)}),
         Gaps::reported,
         {Violation::orphanEntry(kIntegrityX, 3)}},
    };
    // Holes are sought from 1 up to the largest ordinal a tenure holds, so a tenure without
    // entries has none, and an orphan's tenure is not searched: X5 alone does not report X1 to X4.
    // A slot claimed three times gives two duplicates, one for each claim after the first.
    for (const Case& c : cases) {
        EXPECT_EQ(JournalOrdinalIntegrity::violations(c.journal, c.gaps), c.expected) << c.name;
    }
}

TEST(JournalIntegrity, Descriptions)
{
    // Descriptions write the id in lower case, unlike the messages of JournalError, which use
    // upper case.
    EXPECT_EQ(Violation::notDense(kIntegrityA, 3).description(),
              QStringLiteral("tenure aaaaaaaa-0000-4000-8000-00000000000a is missing ordinal 3"));
    EXPECT_EQ(
        Violation::duplicateSlot(kIntegrityA, 2).description(),
        QString::fromUtf8("two entries claim (aaaaaaaa-0000-4000-8000-00000000000a, 2) \u2014 one slot, two facts"));
    EXPECT_EQ(Violation::orphanEntry(kIntegrityX, 5).description(),
              QStringLiteral("an entry at ordinal 5 belongs to tenure eeeeeeee-0000-4000-8000-00000000000e, which is "
                             "not in the chain"));
    // Equality takes in both the kind of violation and the tenure; the ordinal is 3 throughout, so
    // it cannot be what tells these apart.
    EXPECT_NE(Violation::notDense(kIntegrityA, 3), Violation::duplicateSlot(kIntegrityA, 3));
    EXPECT_NE(Violation::notDense(kIntegrityA, 3), Violation::notDense(kIntegrityB, 3));
}

TEST(JournalIntegrity, AnEntryFarOutDoesNotMakeTheListEndless)
{
    const SessionJournal far
        = journalAB({integrityEntry(kIntegrityA, 1), integrityEntry(kIntegrityA, std::numeric_limits<quint64>::max())});
    // Nearly 2^64 ordinals are missing between the two entries, so the search has to stop at a
    // limit. Leaving out the second argument means that gaps are reported.
    const QList<Violation> found = JournalOrdinalIntegrity::violations(far);
    ASSERT_EQ(found.size(), 100'000);
    EXPECT_EQ(found.first(), Violation::notDense(kIntegrityA, 2));
    // The first missing ordinal is 2, so 100,000 findings end at 2 + 100,000 - 1 = 100,001.
    EXPECT_EQ(found.last(), Violation::notDense(kIntegrityA, 100'001));
    // With gaps allowed the same journal has nothing to report, as both slots are distinct and
    // their tenure is in the chain.
    EXPECT_TRUE(JournalOrdinalIntegrity::violations(far, Gaps::allowed).isEmpty());
}
