// Knowledge pages: their kinds, equality, display order and card.
#include "QuillmarUI/Artifacts/KnowledgePageCard.h"
#include "QuillmarUI/Components/MarkdownText.h"
#include "QuillmarUI/Components/TextRuns.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include "PaletteGuard.h"
#include "WorkerTestEnv.h"

#include <QLabel>
#include <QSet>

#include <gtest/gtest.h>

namespace quillmar::ui::tests {
namespace {

using K = KnowledgeKind;

// The text is the same for every page, so two pages differ only in kind, title and time.
KnowledgePageModel pageOf(K kind, QString title, std::optional<Date> updatedAt = std::nullopt)
{
    return {kind, std::move(title), QStringLiteral("Some *notes*."), updatedAt};
}

QStringList titles(const QList<KnowledgePageModel>& pages)
{
    QStringList out;
    for (const KnowledgePageModel& page : pages)
        out << page.title;
    return out;
}

TEST(KnowledgeKind, RawValuesTitlesAndTints)
{
    // Must come before the table, whose colours are resolved as it is built; under another palette
    // they wouldn't match the tints resolved in the loop.
    PaletteGuard palette(QMPalette::standard, false);
    const struct {
        K kind;
        const char* raw;
        const char* title;
        QColor tint;
    } cases[] = {
        {K::currentTask, "currentTask", "Current Task", QMColor::accent.resolve()},
        {K::history, "history", "History", QMColor::review.resolve()},
        {K::decision, "decision", "Decision", QColor(0, 163, 163)},
        {K::policy, "policy", "Policy", QMColor::attention.resolve()},
        {K::note, "note", "Note", QMColor::inkSecondary.resolve()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KnowledgeKinds::rawValue(c.kind), QLatin1String(c.raw));
        // The raw value has to lead back to the same kind, so the two directions can't drift
        // apart.
        EXPECT_EQ(KnowledgeKinds::fromRawValue(QLatin1String(c.raw)), c.kind);
        EXPECT_EQ(KnowledgeKinds::title(c.kind), QLatin1String(c.title));
        EXPECT_EQ(KnowledgeKinds::tint(c.kind).resolve(), c.tint) << c.raw;
    }
    // Raw values are matched exactly, unlike the artifact types elsewhere: another case, a leading
    // space or an underscore gives no kind, not a default one.
    for (const char* text : {"Note", "NOTE", " note", "", "current_task"})
        EXPECT_EQ(KnowledgeKinds::fromRawValue(QLatin1String(text)), std::nullopt) << text;
}

TEST(KnowledgeGrouping, KindsInDisplayOrderPagesInInputOrder)
{
    EXPECT_TRUE(KnowledgeGrouping::grouped({}).isEmpty());
    EXPECT_TRUE(KnowledgeGrouping::ordered({}).isEmpty());

    // Input A, B, C, D becomes three groups: B as the current task, D as the policy, then A and C
    // as notes, still in the order they came.
    const QList<KnowledgePageModel> mixed = {pageOf(K::note, QStringLiteral("A")), pageOf(K::currentTask, QStringLiteral("B")),
                                             pageOf(K::note, QStringLiteral("C")), pageOf(K::policy, QStringLiteral("D"))};
    const auto groups = KnowledgeGrouping::grouped(mixed);
    // Kinds without pages are left out, so there are three groups, not five.
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0].first, K::currentTask);
    EXPECT_EQ(titles(groups[0].second), QStringList{QStringLiteral("B")});
    EXPECT_EQ(groups[1].first, K::policy);
    EXPECT_EQ(groups[2].first, K::note);
    EXPECT_EQ(titles(groups[2].second), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
    // The ordered list is the groups laid end to end.
    EXPECT_EQ(titles(KnowledgeGrouping::ordered(mixed)),
              (QStringList{QStringLiteral("B"), QStringLiteral("D"), QStringLiteral("A"), QStringLiteral("C")}));

    // History comes first in the input and in the table of kinds above, yet decision is displayed
    // first: the order is neither of those.
    const auto later = KnowledgeGrouping::grouped({pageOf(K::history, QStringLiteral("H")), pageOf(K::decision, QStringLiteral("D"))});
    ASSERT_EQ(later.size(), 2);
    EXPECT_EQ(later[0].first, K::decision);
    EXPECT_EQ(later[1].first, K::history);
}

TEST(KnowledgePageModel, EqualityTakesTheUpdateTime)
{
    const KnowledgePageModel without = pageOf(K::note, QStringLiteral("Plan"));
    const KnowledgePageModel with = pageOf(K::note, QStringLiteral("Plan"), kNow);
    EXPECT_EQ(without, pageOf(K::note, QStringLiteral("Plan")));
    EXPECT_EQ(with, pageOf(K::note, QStringLiteral("Plan"), kNow));
    // A page without a time differs from the same page with one.
    EXPECT_NE(without, with);
    // One second is enough to make a page a different one.
    EXPECT_NE(with, pageOf(K::note, QStringLiteral("Plan"), kNow.addingSeconds(1)));
    // The third page equals the first, so the set holds two. That needs the hash to agree with
    // equality: equal pages must hash alike.
    const QSet<KnowledgePageModel> items{without, with, pageOf(K::note, QStringLiteral("Plan"))};
    EXPECT_EQ(items.size(), 2);
}

TEST(KnowledgePageCard, MetaRowLabelAndTitleCut)
{
    Env env;
    PaletteGuard palette(QMPalette::standard, false);
    KnowledgePageCard undated(env.environment, pageOf(K::note, QStringLiteral("Plan")));
    EXPECT_EQ(undated.metaText(), QStringLiteral("Note"));
    // Without a time there is no label at all, rather than an empty one, so callers have to check
    // for null.
    EXPECT_EQ(undated.updatedLabel(), nullptr);
    EXPECT_EQ(undated.accessibleName(), QStringLiteral("Note: Plan"));
    // The kind's name is drawn in the kind's tint, the one for notes here.
    EXPECT_EQ(undated.kindLabel()->palette().color(QPalette::WindowText), QMColor::inkSecondary.resolve());

    // Dated one day, 86,400 seconds, before the tests' fixed time.
    KnowledgePageCard dated(env.environment, pageOf(K::currentTask, QStringLiteral("Ship it"), kNow.addingSeconds(-86'400)));
    ASSERT_NE(dated.updatedLabel(), nullptr);
    EXPECT_FALSE(dated.updatedLabel()->text().isEmpty());
    // The expected text is built from the label itself, so the wording of the time isn't fixed
    // here; just the order and the separating dot are.
    EXPECT_EQ(dated.metaText(), QStringLiteral("Current Task \u00b7 ") + dated.updatedLabel()->text());
    EXPECT_EQ(dated.accessibleName(), QStringLiteral("Current Task: Ship it"));
    // The body gets the Markdown as written, with its asterisks.
    EXPECT_EQ(dated.body()->markdown(), QStringLiteral("Some *notes*."));

    QString longTitle;
    // Sixty words make 300 characters, far more than the allowed lines can hold at the width of
    // 200 used below.
    for (int i = 0; i < 60; ++i)
        longTitle += QStringLiteral("word ");
    KnowledgePageCard cut(env.environment, pageOf(K::policy, longTitle));
    // titleText() is asked for as the type that can count lines; the check for null keeps a
    // changed widget from crashing the test.
    auto* title = qobject_cast<TextRuns*>(cut.titleText());
    ASSERT_NE(title, nullptr);
    // The count stops at the limit although the text would need more lines.
    EXPECT_EQ(title->lineCount(200), KnowledgePageCard::kTitleLines);
}

} // namespace
} // namespace quillmar::ui::tests
