#include "models/Sessions/SessionResume.h"

#include "models/Coding/Text.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

QString q(const char* text) { return QString::fromUtf8(text); }

SessionResume fullResume()
{
    return SessionResume(q("web-dev"), q("claude-code"), q("openrouter"), q("quillmar/agent:claude"), 4, q("8g"),
                         q("site-builder"), q("Build the landing page."), q("Site builder"));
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
    resume = SessionResume(resume.recipeID, resume.runtime, resume.backend, resume.image, resume.cpus, resume.memory,
                           resume.solutionID, prompt, resume.displayName);
    ASSERT_TRUE(resume.prompt);
    EXPECT_EQ(text::characterCount(*resume.prompt), SessionResume::maxPromptLength);
    EXPECT_TRUE(prompt.startsWith(*resume.prompt));
    EXPECT_EQ(text::characterCount(prompt.mid(resume.prompt->size())), 500);

    // Read back from a map, a stored prompt comes back whole.
    StringMap map = resume.variables();
    map.insert(q("resume.prompt"), prompt);
    EXPECT_EQ(SessionResume::fromVariables(map)->prompt, prompt);

    // A character that straddles the limit is kept whole.
    const QString edge = QString(1999, u'x') + QStringLiteral("e\u0301\u0302") + q("tail");
    EXPECT_EQ(SessionResume(std::nullopt, q("codex"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, edge, std::nullopt)
                  .prompt,
              QString(1999, u'x') + QStringLiteral("e\u0301\u0302"));
}

TEST(SessionResume, VariablesAndBack)
{
    const SessionResume full = fullResume();
    const StringMap written = full.variables();
    EXPECT_EQ(written, (StringMap{{q("resume.recipeID"), q("web-dev")},
                                  {q("resume.runtime"), q("claude-code")},
                                  {q("resume.backend"), q("openrouter")},
                                  {q("resume.image"), q("quillmar/agent:claude")},
                                  {q("resume.cpus"), q("4")},
                                  {q("resume.memory"), q("8g")},
                                  {q("resume.solutionID"), q("site-builder")},
                                  {q("resume.prompt"), q("Build the landing page.")},
                                  {q("resume.displayName"), q("Site builder")}}));
    EXPECT_EQ(SessionResume::fromVariables(written), full);

    // Only the runtime: one entry. Empty texts are written, except an empty prompt.
    const SessionResume bare(std::nullopt, q("codex"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                             std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(bare.variables(), (StringMap{{q("resume.runtime"), q("codex")}}));
    EXPECT_EQ(SessionResume::fromVariables(bare.variables()), bare);
    const SessionResume empties(QString(), q("codex"), QString(), QString(), -3, QString(), QString(), QString(),
                                QString());
    const StringMap emptyMap = empties.variables();
    EXPECT_FALSE(emptyMap.contains(q("resume.prompt")));
    EXPECT_EQ(emptyMap.value(q("resume.displayName"), q("missing")), QString());
    EXPECT_EQ(emptyMap.value(q("resume.cpus")), q("-3"));
    EXPECT_EQ(emptyMap.size(), 8);
    EXPECT_EQ(empties.displayLabel(), q("codex"));
    const auto readBack = SessionResume::fromVariables(emptyMap);
    ASSERT_TRUE(readBack);
    EXPECT_EQ(readBack->prompt, std::nullopt);
    EXPECT_EQ(readBack->image, QString());
    EXPECT_EQ(readBack->cpus, -3);

    // Merging a record without a backend keeps the backend an earlier record left.
    StringMap metadata = full.variables();
    metadata.insert(q("workspace.path"), q("/w"));
    metadata.insert(bare.variables());
    const auto merged = SessionResume::fromVariables(metadata);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->runtime, q("codex"));
    EXPECT_EQ(merged->backend, q("openrouter"));
}

TEST(SessionResume, RuntimeMustBeNonBlank)
{
    EXPECT_EQ(SessionResume::fromVariables(std::nullopt), std::nullopt);
    EXPECT_EQ(SessionResume::fromVariables(StringMap{}), std::nullopt);

    StringMap map = fullResume().variables();
    map.remove(q("resume.runtime"));
    EXPECT_EQ(SessionResume::fromVariables(map), std::nullopt);

    const std::pair<QString, std::optional<QString>> runtimes[] = {
        {q(""), std::nullopt},
        {q("   "), std::nullopt},
        {QStringLiteral(" \t\u00A0\u3000"), std::nullopt},
        {q("  codex\t"), q("codex")},
        {QStringLiteral("\u2003pi "), q("pi")},
        // Line breaks are not trimmed, so they stay part of the runtime.
        {q("\ncodex"), q("\ncodex")},
    };
    for (const auto& [stored, runtime] : runtimes) {
        map.insert(q("resume.runtime"), stored);
        const auto resume = SessionResume::fromVariables(map);
        EXPECT_EQ(resume ? std::optional(resume->runtime) : std::nullopt, runtime) << stored.toStdString();
    }
}

TEST(SessionResume, CPUCountParsesOnlyWholeDecimalText)
{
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
            StringMap{{q("resume.runtime"), q("codex")}, {q("resume.cpus"), q(stored)}});
        ASSERT_TRUE(resume);
        EXPECT_EQ(resume->cpus, cpus) << stored;
    }
}

TEST(SessionResume, LabelAndSummaryLine)
{
    SessionResume resume = fullResume();
    EXPECT_EQ(resume.displayLabel(), q("Site builder"));
    resume.displayName = q("\t Site builder  ");
    EXPECT_EQ(resume.displayLabel(), q("Site builder"));
    resume.displayName = q(" \t");
    EXPECT_EQ(resume.displayLabel(), q("claude-code"));
    resume.displayName.reset();
    resume.runtime = q(" claude-code");
    EXPECT_EQ(resume.displayLabel(), q(" claude-code")) << "the runtime is shown untrimmed";

    const QString dot = QStringLiteral(" \u00B7 ");
    EXPECT_EQ(fullResume().summaryLine(), q("claude-code") + dot + q("openrouter") + dot + q("4 CPU") + dot + q("8G"));

    resume = fullResume();
    resume.backend = q("claude-code");
    EXPECT_EQ(resume.summaryLine(), q("claude-code") + dot + q("4 CPU") + dot + q("8G"));
    resume.backend = q("Claude-Code");
    resume.cpus.reset();
    resume.memory = QString();
    EXPECT_EQ(resume.summaryLine(), q("claude-code") + dot + q("Claude-Code") + dot);
    resume.backend = QString();
    resume.memory.reset();
    EXPECT_EQ(resume.summaryLine(), q("claude-code"));
}

TEST(SessionResume, RecipeForANewStart)
{
    SessionResume resume(std::nullopt, q("codex"), std::nullopt, q("quillmar/agent:codex"), std::nullopt, std::nullopt,
                         q("s"), q("p"), std::nullopt);
    const auto adHoc = resume.recipe(std::nullopt);
    ASSERT_TRUE(adHoc);
    WorkerRecipe expected;
    expected.id = q("ad-hoc");
    expected.section = RecipeSection::general;
    expected.role = q("codex");
    expected.tagline = QString();
    expected.symbol = q("shippingbox");
    expected.image = q("quillmar/agent:codex");
    expected.runtime = q("codex");
    expected.backend = std::nullopt;
    expected.cpus = 2;
    expected.memory = q("2g");
    EXPECT_EQ(*adHoc, expected);

    const SessionResume full = fullResume();
    const auto fromFull = full.recipe(std::nullopt);
    ASSERT_TRUE(fromFull);
    EXPECT_EQ(fromFull->id, q("web-dev"));
    EXPECT_EQ(fromFull->role, q("Site builder"));
    EXPECT_EQ(fromFull->backend, q("openrouter"));
    EXPECT_EQ(fromFull->cpus, 4);
    EXPECT_EQ(fromFull->memory, q("8g"));
    EXPECT_TRUE(fromFull->inside.isEmpty() && fromFull->aptPackages.isEmpty() && fromFull->toolchains.isEmpty());
    EXPECT_EQ(fromFull->packID, std::nullopt);

    resume.recipeID = QString();
    EXPECT_EQ(resume.recipe(std::nullopt)->id, QString());

    resume.image = QString();
    EXPECT_EQ(resume.recipe(std::nullopt), std::nullopt);
    resume.image.reset();
    EXPECT_EQ(resume.recipe(std::nullopt), std::nullopt);

    WorkerRecipe catalog;
    catalog.id = q("data-scraper");
    catalog.cpus = 6;
    EXPECT_EQ(resume.recipe(catalog), catalog);
    EXPECT_EQ(full.recipe(catalog), catalog);
}

TEST(SessionResume, EqualityKeepsAbsentAndEmptyApart)
{
    const SessionResume base = fullResume();
    QList<SessionResume> changed(10, base);
    changed[0].recipeID.reset();
    changed[1].runtime = q("codex");
    changed[2].backend = QString();
    changed[3].image.reset();
    changed[4].cpus = 5;
    changed[5].memory = q("8G");
    changed[6].solutionID.reset();
    changed[7].prompt = QString();
    changed[8].displayName = QString();
    changed[9].cpus.reset();
    for (const SessionResume& resume : changed) {
        EXPECT_NE(resume, base);
        EXPECT_NE(qHash(resume), qHash(base));
    }
}

} // namespace
