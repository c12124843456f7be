/*
 * Checks which violations are found in a journal's ordinals, how each is worded and how long their
 * list may grow. The journals are built over a chain of tenure A followed by B, while X stands for
 * a tenure outside the chain. Expected and found lists are compared whole, so the order of the
 * violations and their repeats count as much as their content.
 */
#include "models/Sessions/Journal/JournalOrdinalIntegrity.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quillmar;

namespace {

using Violation = JournalOrdinalIntegrity::Violation;
using Gaps = JournalOrdinalIntegrity::Gaps;

QUuid uuid(const char* text)
{
    // The text must be a well-formed UUID, since the parse result is dereferenced as it comes. The
    // constants below run this before the first test starts.
    return *parseUuid(QString::fromLatin1(text));
}

const QUuid kA = uuid("AAAAAAAA-0000-4000-8000-00000000000A");
const QUuid kB = uuid("BBBBBBBB-0000-4000-8000-00000000000B");
const QUuid kX = uuid("EEEEEEEE-0000-4000-8000-00000000000E");

SessionJournalEntry entry(const QUuid& tenure, quint64 ordinal)
{
    // The id follows from the slot and the rest is fixed, so two calls with the same arguments
    // give the same slot with the same id, which is what the duplicate cases need.
    return SessionJournalEntry{SessionJournalEntry::Slot{tenure, ordinal}.entryID(), tenure, ordinal, Date(), tenure,
                               SessionJournalEntry::Kind::run, {}};
}

// Tenures A then B, entries standing in the order given.
SessionJournal journal(QList<SessionJournalEntry> entries)
{
    return SessionJournal({SessionTenure{kA, kA, std::nullopt, Date(), SessionTenure::Entry::genesis},
                           SessionTenure{kB, kB, kA, Date(), SessionTenure::Entry::granted}},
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
    // Findings about single entries come first, in entry order, then the holes, tenure by tenure
    // along the chain. In "the stated order" the second A1 and then X9 are named before the
    // missing A2 and B1. Each repeat of a slot counts once, so three entries in a slot give two
    // violations. An orphan's tenure is not searched for holes: X5 alone does not report X1 to X4.
    // Nothing above a tenure's highest ordinal is missing.
    const Case cases[] = {
        {"empty", SessionJournal(), Gaps::reported, {}},
        {"tenures without entries", journal({}), Gaps::reported, {}},
        {"dense", journal({entry(kA, 1), entry(kA, 2), entry(kB, 1)}), Gaps::reported, {}},
        {"one hole", journal({entry(kA, 1), entry(kA, 2), entry(kA, 4)}), Gaps::reported, {Violation::notDense(kA, 3)}},
        {"only ordinal 3", journal({entry(kA, 3)}), Gaps::reported,
         {Violation::notDense(kA, 1), Violation::notDense(kA, 2)}},
        {"holes in entry order do not matter", journal({entry(kA, 3), entry(kA, 1), entry(kA, 2)}), Gaps::reported, {}},
        {"a slot twice", journal({entry(kA, 1), entry(kA, 2), entry(kA, 2)}), Gaps::reported,
         {Violation::duplicateSlot(kA, 2)}},
        {"a slot three times", journal({entry(kA, 2), entry(kA, 1), entry(kA, 2), entry(kA, 2)}), Gaps::reported,
         {Violation::duplicateSlot(kA, 2), Violation::duplicateSlot(kA, 2)}},
        {"orphan", journal({entry(kA, 1), entry(kX, 5)}), Gaps::reported, {Violation::orphanEntry(kX, 5)}},
        {"orphan twice in one slot", journal({entry(kX, 5), entry(kX, 5)}), Gaps::reported,
         {Violation::orphanEntry(kX, 5), Violation::orphanEntry(kX, 5), Violation::duplicateSlot(kX, 5)}},
        {"gaps allowed", journal({entry(kA, 1), entry(kA, 4), entry(kX, 2), entry(kB, 3), entry(kB, 3)}), Gaps::allowed,
         {Violation::orphanEntry(kX, 2), Violation::duplicateSlot(kB, 3)}},
        {"the stated order", journal({entry(kB, 2), entry(kA, 1), entry(kA, 1), entry(kX, 9), entry(kA, 3)}),
         Gaps::reported,
         {Violation::duplicateSlot(kA, 1), Violation::orphanEntry(kX, 9), Violation::notDense(kA, 2),
          Violation::notDense(kB, 1)}},
        {"ordinal 0 is never expected", journal({entry(kA, 0), entry(kA, 2)}), Gaps::reported,
         {Violation::notDense(kA, 1)}},
        {"no tenures at all", SessionJournal({}, {entry(kX, 3)}), Gaps::reported, {Violation::orphanEntry(kX, 3)}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JournalOrdinalIntegrity::violations(c.journal, c.gaps), c.expected) << c.name;
    }
}

TEST(JournalIntegrity, Descriptions)
{
    // The constants are written in upper case, but the descriptions give them in lower case.
    EXPECT_EQ(Violation::notDense(kA, 3).description(),
              QStringLiteral("tenure aaaaaaaa-0000-4000-8000-00000000000a is missing ordinal 3"));
    EXPECT_EQ(Violation::duplicateSlot(kA, 2).description(),
              QString::fromUtf8("two entries claim (aaaaaaaa-0000-4000-8000-00000000000a, 2) \u2014 one slot, two facts"));
    EXPECT_EQ(Violation::orphanEntry(kX, 5).description(),
              QStringLiteral("an entry at ordinal 5 belongs to tenure eeeeeeee-0000-4000-8000-00000000000e, which is "
                             "not in the chain"));
    // The table depends on this comparison, so violations must differ when just the kind or just
    // the tenure does.
    EXPECT_NE(Violation::notDense(kA, 3), Violation::duplicateSlot(kA, 3));
    EXPECT_NE(Violation::notDense(kA, 3), Violation::notDense(kB, 3));
}

TEST(JournalIntegrity, AnEntryFarOutDoesNotMakeTheListEndless)
{
    // Between 1 and the largest ordinal lie almost 2^64 holes, and listing them all would never
    // finish. The list stops at 100,000 of them: the first is 2, so the last is 2 + 100,000 - 1 =
    // 100,001.
    const SessionJournal far = journal({entry(kA, 1), entry(kA, std::numeric_limits<quint64>::max())});
    const QList<Violation> found = JournalOrdinalIntegrity::violations(far);
    ASSERT_EQ(found.size(), 100'000);
    EXPECT_EQ(found.first(), Violation::notDense(kA, 2));
    EXPECT_EQ(found.last(), Violation::notDense(kA, 100'001));
    // With gaps allowed the same journal has nothing to report, since its two slots differ and
    // tenure A is in the chain.
    EXPECT_TRUE(JournalOrdinalIntegrity::violations(far, Gaps::allowed).isEmpty());
}
