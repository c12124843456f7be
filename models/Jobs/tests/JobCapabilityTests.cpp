/*
 * Pins the built-in capability table and the two ways to look into it: an exact lookup that may
 * find nothing, and one that makes up an entry for an unknown id. The tests fix the table's size
 * and ends, the strictness of matching, and how a made-up entry gets its category.
 */
#include "models/Jobs/JobCapabilityRegistry.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

TEST(JobCapabilityRegistry, BuiltInTable)
{
    const auto& all = JobCapabilityRegistry::all();
    // An assertion rather than an expectation, since first() and last() below need a non-empty
    // list.
    ASSERT_EQ(all.size(), 12);
    EXPECT_EQ(all.first().id, u"reasoning.general"_qs);
    EXPECT_EQ(all.last().id, u"document.pdf"_qs);
    // Equal sizes of list and index show that no two entries share an id, as a duplicate would
    // collapse in the index.
    EXPECT_EQ(JobCapabilityRegistry::byID().size(), 12);
    int connectors = 0;
    for (const JobCapabilityInfo& info : all) {
        // Going through the index must yield the same record, field for field, as the list.
        EXPECT_EQ(JobCapabilityRegistry::byID().value(info.id), info);
        if (info.backedByConnector) {
            ++connectors;
            EXPECT_EQ(info.category, JobCapabilityInfo::Category::action) << info.id.toStdString();
        }
    }
    EXPECT_EQ(connectors, 3);
    // Categories are the table's, not the family's.
    EXPECT_EQ(JobCapabilityRegistry::known(u"math.typeset"_qs)->category, JobCapabilityInfo::Category::media);
    EXPECT_EQ(JobCapabilityRegistry::known(u"doc.extract"_qs)->category, JobCapabilityInfo::Category::knowledge);
}

TEST(JobCapabilityRegistry, KnownIsExact)
{
    const auto email = JobCapabilityRegistry::known(u"email.send"_qs);
    ASSERT_TRUE(email);
    EXPECT_EQ(*email, (JobCapabilityInfo{u"email.send"_qs, u"Send email"_qs, u"envelope"_qs,
                                         JobCapabilityInfo::Category::action, u"resend"_qs}));
    EXPECT_FALSE(JobCapabilityRegistry::known(u"EMAIL.SEND"_qs));
    EXPECT_FALSE(JobCapabilityRegistry::known(u" email.send"_qs));
    // For a known id the fallback lookup returns the table's own entry.
    EXPECT_EQ(JobCapabilityRegistry::info(u"email.send"_qs), *email);
}

TEST(JobCapabilityRegistry, FallbackEntries)
{
    using C = JobCapabilityInfo::Category;
    // The category follows the first non-empty part between dots, case-sensitively: ".action."
    // gives action, "Vision.ocr" does not give vision. An unlisted family such as "audio", or no
    // part at all, ends in reasoning.
    const std::pair<QString, C> cases[] = {
        {u"EMAIL.SEND"_qs, C::reasoning}, {u"vision.ocr"_qs, C::vision},  {u"Vision.ocr"_qs, C::reasoning},
        {u"media"_qs, C::media},          {u"knowledge.wiki"_qs, C::knowledge}, {u".action."_qs, C::action},
        {u"audio.transcribe"_qs, C::reasoning}, {u""_qs, C::reasoning},  {u"..."_qs, C::reasoning},
    };
    for (const auto& [id, category] : cases) {
        const JobCapabilityInfo info = JobCapabilityRegistry::info(id);
        EXPECT_EQ(info, (JobCapabilityInfo{id, id, u"puzzlepiece"_qs, category, std::nullopt})) << id.toStdString();
    }
    // An absent connector differs from an empty one.
    JobCapabilityInfo empty = JobCapabilityRegistry::info(u"x"_qs);
    // A null QString still makes the optional hold a value, which is what sets it apart from
    // nullopt.
    empty.backedByConnector = QString();
    EXPECT_NE(empty, JobCapabilityRegistry::info(u"x"_qs));
}
