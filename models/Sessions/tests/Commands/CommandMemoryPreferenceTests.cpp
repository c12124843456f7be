/*
 * Checks how a case's memory preference is read from its metadata and what each preference means
 * to the user. Reading falls back to both notebooks for anything but an exact known text. A table
 * then ties each value to the notebooks it includes and to its title.
 */
#include "models/Sessions/Commands/MemoryPreference.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

TEST(MemoryPreference, ReadFromCaseMetadata)
{
    EXPECT_EQ(memoryPreferenceFrom(std::nullopt), MemoryPreference::both);
    EXPECT_EQ(memoryPreferenceFrom(StringMap{}), MemoryPreference::both);
    // A map holding other keys only counts the same as an empty one.
    EXPECT_EQ(memoryPreferenceFrom(StringMap{{QStringLiteral("handoff.mode"), QStringLiteral("off")}}), MemoryPreference::both);

    const std::pair<const char*, MemoryPreference> cases[] = {
        {"off", MemoryPreference::off},   {"session", MemoryPreference::session},
        {"solution", MemoryPreference::solution}, {"both", MemoryPreference::both},
        {"Off", MemoryPreference::both},  {"off ", MemoryPreference::both},
        {"", MemoryPreference::both},     {"never", MemoryPreference::both},
    };
    // There is no trimming or case folding: "Off" and "off " both read as `both`, so a misspelt
    // "off" leaves memory switched on.
    for (const auto& [text, expected] : cases) {
        const StringMap metadata{{QStringLiteral("memory"), QString::fromUtf8(text)}};
        EXPECT_EQ(memoryPreferenceFrom(metadata), expected) << text;
    }
}

TEST(MemoryPreference, NotebooksLabelsAndOrder)
{
    // The list is compared in order, so moving an enumerator fails here even if its text stays the
    // same.
    EXPECT_EQ(allCases<MemoryPreference>(),
              (QList<MemoryPreference>{MemoryPreference::off, MemoryPreference::session, MemoryPreference::solution,
                                       MemoryPreference::both}));
    const struct {
        MemoryPreference preference;
        bool session;
        bool solution;
        const char* title;
    } table[] = {
        {MemoryPreference::off, false, false, "Don't remember"},
        {MemoryPreference::session, true, false, "This case only"},
        {MemoryPreference::solution, false, true, "This kind of job"},
        {MemoryPreference::both, true, true, "Both"},
    };
    for (const auto& row : table) {
        EXPECT_EQ(includesSession(row.preference), row.session) << row.title;
        EXPECT_EQ(includesSolution(row.preference), row.solution) << row.title;
        EXPECT_EQ(title(row.preference), QString::fromUtf8(row.title));
        // The loop asks only that some explanation exists; the exact wording is pinned for `both`
        // alone, just below.
        EXPECT_FALSE(detail(row.preference).isEmpty());
    }
    EXPECT_EQ(detail(MemoryPreference::both), QStringLiteral("Reusable notes plus notes about this case; new notes go to this case."));
    EXPECT_EQ(enumFromRawValue<MemoryPreference>(u"solution"), MemoryPreference::solution);
    // The raw lookup gives none for an unknown text, and the fallback to `both` belongs to
    // memoryPreferenceFrom().
    EXPECT_EQ(enumFromRawValue<MemoryPreference>(u" solution"), std::nullopt);
}

} // namespace
