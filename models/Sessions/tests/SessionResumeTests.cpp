/*
 * Checks the record that lets a session be started again: how it is built, stored as "resume."
 * entries in a string map, read back, labelled and turned into a recipe. The constructor cuts long
 * prompts, variables() writes the entries and fromVariables() rebuilds the record, or returns
 * nothing when the runtime is missing or blank. Absent and empty text are different values almost
 * throughout, and many expectations turn on that. The label and recipe tests show which field
 * stands in when another is absent.
 */
#include "models/Sessions/SessionResume.h"

#include "models/Coding/Text.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

// Sets all nine fields, so a test can remove or change one and know the rest are present. The
// prompt is far below the length limit and passes through unchanged.
SessionResume fullResume()
{
    return SessionResume(u"web-dev"_qs, u"claude-code"_qs, u"openrouter"_qs, u"quillmar/agent:claude"_qs, 4, u"8g"_qs,
                         u"site-builder"_qs, u"Build the landing page."_qs, u"Site builder"_qs);
}

TEST(SessionResume, PromptIsCutToWholeCharacters)
{
    // Characters of two, four and seven code units: the cut must count each as one.
    const QString characters[] = {QStringLiteral("e\u0301"), QStringLiteral("\U0001F44D\U0001F3FD"),
                                  QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467")};
    QString prompt;
    for (int i = 0; i < 2500; ++i)
        prompt += characters[i % 3];
    ASSERT_EQ(text::characterCount(prompt), 2500);

    SessionResume resume = fullResume();
    // The record is rebuilt because the cut happens in the constructor; the other fields are
    // passed through unchanged.
    resume = SessionResume(resume.recipeID, resume.runtime, resume.backend, resume.image, resume.cpus, resume.memory,
                           resume.solutionID, prompt, resume.displayName);
    ASSERT_TRUE(resume.prompt);
    EXPECT_EQ(text::characterCount(*resume.prompt), SessionResume::maxPromptLength);
    EXPECT_TRUE(prompt.startsWith(*resume.prompt));
    // 2500 characters less the 500 left over puts the cut at 2000. Splitting a character in two
    // would leave a stray piece on each side and upset these counts.
    EXPECT_EQ(text::characterCount(prompt.mid(resume.prompt->size())), 500);

    // Read back from a map, a stored prompt comes back whole.
    StringMap map = resume.variables();
    map.insert(u"resume.prompt"_qs, prompt);
    EXPECT_EQ(SessionResume::fromVariables(map)->prompt, prompt);

    // A character that straddles the limit is kept whole.
    const QString edge = QString(1999, u'x') + QStringLiteral("e\u0301\u0302") + u"tail"_qs;
    EXPECT_EQ(SessionResume(std::nullopt, u"codex"_qs, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, edge, std::nullopt)
                  .prompt,
              QString(1999, u'x') + QStringLiteral("e\u0301\u0302"));
}

TEST(SessionResume, VariablesAndBack)
{
    const SessionResume full = fullResume();
    const StringMap written = full.variables();
    // The CPU count is stored as decimal text, and the other values go in as they are.
    EXPECT_EQ(written, (StringMap{{u"resume.recipeID"_qs, u"web-dev"_qs},
                                  {u"resume.runtime"_qs, u"claude-code"_qs},
                                  {u"resume.backend"_qs, u"openrouter"_qs},
                                  {u"resume.image"_qs, u"quillmar/agent:claude"_qs},
                                  {u"resume.cpus"_qs, u"4"_qs},
                                  {u"resume.memory"_qs, u"8g"_qs},
                                  {u"resume.solutionID"_qs, u"site-builder"_qs},
                                  {u"resume.prompt"_qs, u"Build the landing page."_qs},
                                  {u"resume.displayName"_qs, u"Site builder"_qs}}));
    EXPECT_EQ(SessionResume::fromVariables(written), full);

    // Only the runtime: one entry. Empty texts are written, except an empty prompt.
    const SessionResume bare(std::nullopt, u"codex"_qs, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                             std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(bare.variables(), (StringMap{{u"resume.runtime"_qs, u"codex"_qs}}));
    EXPECT_EQ(SessionResume::fromVariables(bare.variables()), bare);
    const SessionResume empties(QString(), u"codex"_qs, QString(), QString(), -3, QString(), QString(), QString(),
                                QString());
    // Eight entries for nine fields: only the empty prompt is skipped. As a result this record
    // does not survive the round trip exactly, since its prompt comes back absent.
    const StringMap emptyMap = empties.variables();
    EXPECT_FALSE(emptyMap.contains(u"resume.prompt"_qs));
    // The fallback "missing" tells an entry holding empty text from no entry at all; a plain
    // lookup would return an empty string for both.
    EXPECT_EQ(emptyMap.value(u"resume.displayName"_qs, u"missing"_qs), QString());
    EXPECT_EQ(emptyMap.value(u"resume.cpus"_qs), u"-3"_qs);
    EXPECT_EQ(emptyMap.size(), 8);
    EXPECT_EQ(empties.displayLabel(), u"codex"_qs);
    const auto readBack = SessionResume::fromVariables(emptyMap);
    ASSERT_TRUE(readBack);
    EXPECT_EQ(readBack->prompt, std::nullopt);
    EXPECT_EQ(readBack->image, QString());
    EXPECT_EQ(readBack->cpus, -3);

    // Merging a record without a backend keeps the backend an earlier record left.
    StringMap metadata = full.variables();
    metadata.insert(u"workspace.path"_qs, u"/w"_qs);
    // Inserting a map overwrites the keys it holds and leaves the others, so the merged record
    // mixes the new runtime with older fields. A caller who wants a clean replacement must remove
    // the old entries first.
    metadata.insert(bare.variables());
    const auto merged = SessionResume::fromVariables(metadata);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->runtime, u"codex"_qs);
    EXPECT_EQ(merged->backend, u"openrouter"_qs);
}

TEST(SessionResume, RuntimeMustBeNonBlank)
{
    EXPECT_EQ(SessionResume::fromVariables(std::nullopt), std::nullopt);
    EXPECT_EQ(SessionResume::fromVariables(StringMap{}), std::nullopt);

    StringMap map = fullResume().variables();
    // The other eight entries are still there, yet without a runtime no record is built.
    map.remove(u"resume.runtime"_qs);
    EXPECT_EQ(SessionResume::fromVariables(map), std::nullopt);

    // Trimming covers Unicode blanks such as the no-break, em and ideographic spaces as well as
    // tabs. The stored text is judged after trimming, and the trimmed form becomes the runtime.
    const std::pair<QString, std::optional<QString>> runtimes[] = {
        {u""_qs, std::nullopt},
        {u"   "_qs, std::nullopt},
        {QStringLiteral(" \t\u00A0\u3000"), std::nullopt},
        {u"  codex\t"_qs, u"codex"_qs},
        {QStringLiteral("\u2003pi "), u"pi"_qs},
        // Line breaks are not trimmed, so they stay part of the runtime.
        {u"\ncodex"_qs, u"\ncodex"_qs},
    };
    for (const auto& [stored, runtime] : runtimes) {
        map.insert(u"resume.runtime"_qs, stored);
        const auto resume = SessionResume::fromVariables(map);
        EXPECT_EQ(resume ? std::optional(resume->runtime) : std::nullopt, runtime) << stored.toStdString();
    }
}

TEST(SessionResume, CPUCountParsesOnlyWholeDecimalText)
{
    // Text one past either end of the 64-bit range gives no count instead of being clamped. A sign
    // is allowed, but surrounding blanks, fractions, hexadecimal and digits outside ASCII are
    // refused.
    const std::pair<const char*, std::optional<qint64>> cases[] = {
        {"4", 4},
        {"+4", 4},
        {"-4", -4},
        {"0", 0},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"7 ", std::nullopt},
        {" 7", std::nullopt},
        {"x", std::nullopt},
        {"four", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"1.5", std::nullopt},
        {"0x10", std::nullopt},
        {"\xD9\xA3", std::nullopt}, // ARABIC-INDIC DIGIT THREE
    };
    for (const auto& [stored, cpus] : cases) {
        const auto resume = SessionResume::fromVariables(
            StringMap{{u"resume.runtime"_qs, u"codex"_qs}, {u"resume.cpus"_qs, QString::fromUtf8(stored)}});
        // An unreadable count costs only the count: the record itself must still be built.
        ASSERT_TRUE(resume);
        EXPECT_EQ(resume->cpus, cpus) << stored;
    }
}

TEST(SessionResume, LabelAndSummaryLine)
{
    SessionResume resume = fullResume();
    EXPECT_EQ(resume.displayLabel(), u"Site builder"_qs);
    resume.displayName = u"\t Site builder  "_qs;
    EXPECT_EQ(resume.displayLabel(), u"Site builder"_qs);
    resume.displayName = u" \t"_qs;
    // A name of blanks counts as no name, so the label falls back to the runtime.
    EXPECT_EQ(resume.displayLabel(), u"claude-code"_qs);
    resume.displayName.reset();
    resume.runtime = u" claude-code"_qs;
    EXPECT_EQ(resume.displayLabel(), u" claude-code"_qs) << "the runtime is shown untrimmed";

    const QString dot = QStringLiteral(" \u00B7 ");
    // The memory text is upper-cased for display, "8g" to "8G", while the stored value keeps its
    // case.
    EXPECT_EQ(fullResume().summaryLine(), u"claude-code"_qs + dot + u"openrouter"_qs + dot + u"4 CPU"_qs + dot + u"8G"_qs);

    resume = fullResume();
    resume.backend = u"claude-code"_qs;
    // A backend that repeats the runtime is left out. The comparison is case-sensitive, so
    // "Claude-Code" below appears as a part of its own.
    EXPECT_EQ(resume.summaryLine(), u"claude-code"_qs + dot + u"4 CPU"_qs + dot + u"8G"_qs);
    resume.backend = u"Claude-Code"_qs;
    resume.cpus.reset();
    resume.memory = QString();
    // Empty memory still takes its place and leaves a trailing separator; only absent memory drops
    // the part. An empty backend, checked next, is dropped.
    EXPECT_EQ(resume.summaryLine(), u"claude-code"_qs + dot + u"Claude-Code"_qs + dot);
    resume.backend = QString();
    resume.memory.reset();
    EXPECT_EQ(resume.summaryLine(), u"claude-code"_qs);
}

TEST(SessionResume, RecipeForANewStart)
{
    SessionResume resume(std::nullopt, u"codex"_qs, std::nullopt, u"quillmar/agent:codex"_qs, std::nullopt, std::nullopt,
                         u"s"_qs, u"p"_qs, std::nullopt);
    const auto adHoc = resume.recipe(std::nullopt);
    ASSERT_TRUE(adHoc);
    // Without a catalog recipe the gaps are filled: "ad-hoc" for the id, the label, here the
    // runtime, for the role, 2 CPUs and "2g".
    WorkerRecipe expected;
    expected.id = u"ad-hoc"_qs;
    expected.section = RecipeSection::general;
    expected.role = u"codex"_qs;
    expected.tagline = QString();
    expected.symbol = u"shippingbox"_qs;
    expected.image = u"quillmar/agent:codex"_qs;
    expected.runtime = u"codex"_qs;
    expected.backend = std::nullopt;
    expected.cpus = 2;
    expected.memory = u"2g"_qs;
    EXPECT_EQ(*adHoc, expected);

    const SessionResume full = fullResume();
    const auto fromFull = full.recipe(std::nullopt);
    ASSERT_TRUE(fromFull);
    EXPECT_EQ(fromFull->id, u"web-dev"_qs);
    EXPECT_EQ(fromFull->role, u"Site builder"_qs);
    EXPECT_EQ(fromFull->backend, u"openrouter"_qs);
    EXPECT_EQ(fromFull->cpus, 4);
    EXPECT_EQ(fromFull->memory, u"8g"_qs);
    EXPECT_TRUE(fromFull->inside.isEmpty() && fromFull->aptPackages.isEmpty() && fromFull->toolchains.isEmpty());
    EXPECT_EQ(fromFull->packID, std::nullopt);

    resume.recipeID = QString();
    // Only an absent id becomes "ad-hoc"; an empty one is passed on as it is.
    EXPECT_EQ(resume.recipe(std::nullopt)->id, QString());

    resume.image = QString();
    // An image is the one thing that cannot be filled in, so an empty or absent one gives no
    // recipe.
    EXPECT_EQ(resume.recipe(std::nullopt), std::nullopt);
    resume.image.reset();
    EXPECT_EQ(resume.recipe(std::nullopt), std::nullopt);

    WorkerRecipe catalog;
    catalog.id = u"data-scraper"_qs;
    catalog.cpus = 6;
    // A catalog recipe is returned unchanged and wins over the record: it works here although the
    // record has no image, and below its 6 CPUs stand against the record's 4.
    EXPECT_EQ(resume.recipe(catalog), catalog);
    EXPECT_EQ(full.recipe(catalog), catalog);
}

TEST(SessionResume, EqualityKeepsAbsentAndEmptyApart)
{
    const SessionResume base = fullResume();
    // One change per copy, with some fields emptied and others reset. "8G" must differ from "8g"
    // even though both look the same in the summary line.
    QList<SessionResume> changed(10, base);
    changed[0].recipeID.reset();
    changed[1].runtime = u"codex"_qs;
    changed[2].backend = QString();
    changed[3].image.reset();
    changed[4].cpus = 5;
    changed[5].memory = u"8G"_qs;
    changed[6].solutionID.reset();
    changed[7].prompt = QString();
    changed[8].displayName = QString();
    changed[9].cpus.reset();
    for (const SessionResume& resume : changed) {
        EXPECT_NE(resume, base);
        // Unequal values may share a hash in general; requiring different ones here exposes a
        // field the hash leaves out.
        EXPECT_NE(qHash(resume), qHash(base));
    }
}

} // namespace
