// The Policies panel driven through a recording port in place of the hub: each change of the
// rules reaches the port as the watch pass and then one whole list, and the cards the hub's
// answer does not touch stay the widgets they were.

#include "QuillmarCompanion/Views/Policies/PoliciesPanelView.h"
#include "QuillmarCompanion/Views/Policies/RuleEditorSheet.h"

#include "QuillmarCompanion/Runtime/Hub/PoliciesSurface.h"

#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>

namespace quillmar::policyviews::tests {
namespace {

using namespace Qt::StringLiterals;

// Holds the rules as the hub would: a written list is taken and announced.
class RecordingPolicies final : public runtime::PoliciesSurface {
public:
    QList<PolicyRule> rules() const override { return list; }
    void watchPolicyFile() override { calls.append(u"watch"_s); }
    // The new list is stored before the signal goes out, so a listener that calls rules() while
    // handling it gets the new rules and not the old ones.
    void replacePolicyRules(const QList<PolicyRule>& rules) override
    {
        QStringList labels;
        for (const PolicyRule& rule : rules)
            labels.append(rule.label);
        calls.append(u"replace "_s + labels.join(u", "_s));
        list = rules;
        Q_EMIT rulesChanged();
    }
    // The answer is the same for every command; a test sets it beforehand and then checks which
    // texts were asked about. The method is const, hence the mutable list.
    Preview previewVerdict(const QString& command) const override
    {
        previewed.append(command);
        return preview;
    }

    QList<PolicyRule> list;
    QStringList calls;
    Preview preview;
    mutable QStringList previewed;
};

// Each call makes a fresh id, and the test tells cards apart by id. For "git" the label is
// "policy.md: git" and the pattern "^git".
PolicyRule fileRule(const QString& name, PolicyVerdict verdict = PolicyVerdict::ask)
{
    PolicyRule rule;
    rule.id = QUuid::createUuid();
    rule.label = u"policy.md: "_s + name;
    rule.matcher.commandRegex = u"^"_s + name;
    rule.verdict = verdict;
    return rule;
}

// Members are built in the order declared: the folder must precede the defaults stored in it, and
// the clock the environment that takes it.
struct PoliciesPortFixture {
    PoliciesPortFixture() { environment.setAnimationScale(0); }

    QTemporaryDir folder;
    ManualClock clock{Date::fromUnixSeconds(1'773'230'400)};
    UserDefaults defaults{folder.filePath(u"defaults.ini"_s)};
    ui::QMEnvironment environment{QDBusConnection(u"none"_s), QDBusConnection(u"none"_s), clock};
    RecordingPolicies port;
};

QStringList cardLabels(const PoliciesPanelView& panel)
{
    QStringList out;
    // The prefix "policy.md: " is 11 characters long, so "policy.md: git" is cut to "git".
    for (const RuleCard* card : panel.cards())
        out.append(card->rule().label.mid(11));
    return out;
}

// The steps share one panel and one port, so each starts from the order the one before it left;
// moving or removing a step changes what the later ones must expect.
TEST(PoliciesPort, EachChangeReachesThePortWholeAndRedrawsOnlyTheCardsItTouches)
{
    PoliciesPortFixture f;
    f.port.list = {fileRule(u"ls"_s), fileRule(u"git"_s), fileRule(u"make"_s), fileRule(u"npm"_s)};
    PoliciesPanelView panel(f.port, f.environment, f.defaults, ui::PanelChrome::window);
    ASSERT_EQ(cardLabels(panel), (QStringList{u"ls"_s, u"git"_s, u"make"_s, u"npm"_s}));

    // The rule is looked up when a step runs, not when the table is built, so it carries the
    // verdict left by earlier steps. Names are matched by their ending, so no listed name may end
    // with another.
    const auto rule = [&f](const QString& name) {
        for (const PolicyRule& listed : f.port.list)
            if (listed.label.endsWith(name))
                return listed;
        return PolicyRule{};
    };
    struct Step {
        const char* name;
        std::function<void(PoliciesPanelView&)> act;
        QStringList cards;
        // The rules whose cards are new widgets; every other card stays as it was.
        QStringList redrawn;
        // These count signals, not rows. A move or a changed verdict is expected to raise neither.
        int inserted, removed;
    };
    // A card is redrawn when its number changes, as when "make" and "git" swap places 2 and 3.
    // Adding "cargo" puts it last, at 5, and redraws "npm" too: that card keeps number 4 but is no
    // longer the last. Deleting "make" from place 2 leaves "ls" alone and shifts the three after
    // it up by one.
    const Step steps[] = {
        {"a verdict set", [&](PoliciesPanelView& p) { p.setVerdict(rule(u"git"_s), PolicyVerdict::autoApprove); },
         {u"ls"_s, u"git"_s, u"make"_s, u"npm"_s}, {u"git"_s}, 0, 0},
        {"a rule moved up", [&](PoliciesPanelView& p) { p.moveUp(rule(u"make"_s)); },
         {u"ls"_s, u"make"_s, u"git"_s, u"npm"_s}, {u"make"_s, u"git"_s}, 0, 0},
        {"the first moved up changes nothing", [&](PoliciesPanelView& p) { p.moveUp(rule(u"ls"_s)); },
         {u"ls"_s, u"make"_s, u"git"_s, u"npm"_s}, {}, 0, 0},
        {"a rule added before the last",
         [&](PoliciesPanelView& p) { p.commitEdit(fileRule(u"cargo"_s), EditorPresentation{QUuid::createUuid(), {}}); },
         {u"ls"_s, u"make"_s, u"git"_s, u"npm"_s, u"cargo"_s}, {u"cargo"_s, u"npm"_s}, 1, 0},
        {"a rule deleted renumbers those after it", [&](PoliciesPanelView& p) { p.deleteRule(rule(u"make"_s)); },
         {u"ls"_s, u"git"_s, u"npm"_s, u"cargo"_s}, {u"git"_s, u"npm"_s, u"cargo"_s}, 0, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // The pointers kept here are only compared with later ones and must not be followed, since
        // a step may have destroyed the cards behind them.
        QHash<QUuid, const RuleCard*> before;
        for (const RuleCard* card : panel.cards())
            before.insert(card->rule().id, card);
        // The spies are created anew in each pass, so their counts cover this step alone.
        QSignalSpy inserted(&panel.model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&panel.model(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(&panel.model(), &QAbstractItemModel::modelReset);
        // Cleared right before the step, so the two calls expected below are its own. Even moving
        // the first rule up must make both, though the order stays the same.
        f.port.calls.clear();
        step.act(panel);

        // The watch pass first, then the whole list.
        ASSERT_EQ(f.port.calls.size(), 2);
        EXPECT_EQ(f.port.calls[0], u"watch"_s);
        EXPECT_TRUE(f.port.calls[1].startsWith(u"replace "_s));
        EXPECT_EQ(cardLabels(panel), step.cards);
        EXPECT_EQ(inserted.count(), step.inserted);
        EXPECT_EQ(removed.count(), step.removed);
        // A reset would still give the right labels in the right order, so it is ruled out
        // separately.
        EXPECT_EQ(reset.count(), 0);
        QStringList redrawn;
        // A rule that was not there before has no entry and value() gives null, so an added card
        // counts as redrawn.
        for (const RuleCard* card : panel.cards())
            if (before.value(card->rule().id) != card)
                redrawn.append(card->rule().label.mid(11));
        // Cards come in panel order and the table's names in another, "npm, cargo" against "cargo,
        // npm" after the addition; sorting both leaves only the membership to compare.
        std::sort(redrawn.begin(), redrawn.end());
        QStringList expected = step.redrawn;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(redrawn, expected);
        // Each card shows its place.
        for (qsizetype i = 0; i < panel.cards().size(); ++i)
            EXPECT_EQ(panel.cards()[i]->orderLabel()->text(), QString::number(i + 1));
    }
}

TEST(PoliciesPort, TheEditorsTestAsksThePortWhatTheRulesInForceSay)
{
    PoliciesPortFixture f;
    f.port.preview = runtime::PoliciesSurface::Preview{PolicyVerdict::autoReject, u"policy.md: rm"_s};
    // No existing rule is given, so the sheet opens for a new one. The callbacks do nothing
    // because the test neither commits nor cancels.
    RuleEditorSheet sheet({.runtime = f.port, .environment = f.environment, .existing = std::nullopt,
                           .onCommit = [](const PolicyRule&) {}, .onCancel = [] {}});
    QTest::keyClicks(sheet.testField(), u"rm -rf build"_s);
    // Keys arrive one at a time, so the port may be asked about partial text as well; only the
    // last question has to be the whole command.
    ASSERT_FALSE(f.port.previewed.isEmpty());
    EXPECT_EQ(f.port.previewed.last(), u"rm -rf build"_s);
    // The sheet itself is never shown, so isVisible() would be false here whatever the result;
    // isHidden() tells whether the row itself is hidden.
    EXPECT_FALSE(sheet.testResult()->isHidden());
    EXPECT_TRUE(sheet.testRuleLabel()->text().contains(u"rm"_s)) << sheet.testRuleLabel()->text().toStdString();
}

} // namespace
} // namespace quillmar::policyviews::tests
