// The rule editor sheet over a started runtime: its states for a new and an edited rule, the
// rule it builds, the pattern compiled as the engine does, the command test against the saved
// rules only, its keys, and the goldens.

#include "PolicyViewsFixture.h"

#include "QuillmarCompanion/Views/Policies/PolicyViewParts.h"
#include "QuillmarCompanion/Views/Policies/RuleEditorSheet.h"

#include "QuillmarCore/Policy/ApprovalFloor.h"

#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include "PaletteGuard.h"
#include "ViewHarness.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace quillmar::policyviews::tests {
namespace {

using namespace Qt::StringLiterals;
using MatchMode = RuleEditorSheet::MatchMode;
using State = RuleEditorSheet::State;

// Each test builds its own sheet over the fixture's runtime and reads back what the sheet
// delivered from the two members below. The commit callback only appends the rule to a list, so a
// test can inspect it directly.
class RuleEditor : public ::testing::Test, protected PolicyViewsFixture {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so sheet() never dereferences
    // a runtime that did not start.
    void SetUp() override { ASSERT_TRUE(start()); }

    // Without an argument this is the sheet for a new rule, with one the sheet that edits it. The
    // sheet has no parent and belongs to the test body, so it is destroyed before the fixture that
    // both callbacks capture through this.
    std::unique_ptr<RuleEditorSheet> sheet(std::optional<PolicyRule> existing = std::nullopt)
    {
        return std::make_unique<RuleEditorSheet>(RuleEditorSheet::Setup{
            .runtime = *runtime,
            .environment = environment,
            .existing = std::move(existing),
            .onCommit = [this](PolicyRule rule) { committed.append(std::move(rule)); },
            .onCancel = [this] { ++cancels; },
        });
    }

    // Rules in the order they were committed. An empty list shows that the sheet committed
    // nothing.
    QList<PolicyRule> committed;
    // A count rather than a flag, so a cancel delivered twice fails a check for 1.
    int cancels = 0;
};

TEST(RuleEditorWords, EachVerdictSaysWhatHappensOnThisComputer)
{
    // The order is part of the check: other tests choose and read verdicts by position, so index 1
    // has to stay Ask and index 3 Reject.
    const QList<std::pair<PolicyVerdict, QString>> segments{
        {PolicyVerdict::autoApprove, u"Approve"_s},
        {PolicyVerdict::ask, u"Ask"_s},
        {PolicyVerdict::askWithBiometrics, u"On phone"_s},
        {PolicyVerdict::autoReject, u"Reject"_s},
    };
    // Stops on a count mismatch, because the loop below indexes both lists with the same i.
    ASSERT_EQ(RuleEditorSheet::verdictSegments().size(), segments.size());
    for (qsizetype i = 0; i < segments.size(); ++i) {
        EXPECT_EQ(RuleEditorSheet::verdictSegments()[i].verdict, segments[i].first);
        EXPECT_EQ(RuleEditorSheet::verdictSegments()[i].text, segments[i].second);
    }
    // The longer titles used for a verdict outside the picker: what the picker calls "Reject"
    // reads "Auto-reject" in the result of the command test.
    const QList<std::pair<PolicyVerdict, QString>> cards{
        {PolicyVerdict::autoApprove, u"Auto-approve"_s},
        {PolicyVerdict::ask, u"Ask a human"_s},
        {PolicyVerdict::askWithBiometrics, u"Confirm on phone"_s},
        {PolicyVerdict::autoReject, u"Auto-reject"_s},
    };
    for (const auto& [verdict, title] : cards)
        EXPECT_EQ(RuleEditorSheet::verdictPresentation(verdict).title, title);
}

// The defaults are Ask, command mode and regex on. The pattern is the one thing missing, and its
// being empty is what keeps the confirm button disabled.
TEST_F(RuleEditor, ANewRuleStartsAsAnEmptyCommandPatternThatCannotBeAdded)
{
    auto s = sheet();
    EXPECT_EQ(s->titleLabel()->text(), u"New policy rule"_s);
    EXPECT_EQ(s->verdictPicker()->current(), 1) << "Ask";
    // current() is an index, so the wording has to be read back through the segment at that
    // position.
    EXPECT_EQ(s->matchPicker()->segments()[s->matchPicker()->current()]->text(), u"Command"_s);
    EXPECT_EQ(s->patternTitle()->text(), u"REGEX"_s);
    EXPECT_TRUE(s->regexBox()->isChecked());
    EXPECT_EQ(s->patternField()->placeholderText(), u"e.g. rm\\s+-rf"_s);
    EXPECT_EQ(s->labelField()->placeholderText(), u"New rule"_s);
    EXPECT_EQ(s->confirmButton()->text(), u"Add rule"_s);
    EXPECT_FALSE(s->confirmButton()->isEnabled());
    EXPECT_EQ(s->width(), RuleEditorSheet::kWidth);
}

// initialState is static, so the seeding is checked on plain values first. One of the rules then
// goes through a real sheet to show that the widgets take up the same state.
TEST_F(RuleEditor, AnEditedRuleSeedsItsCriterionVerdictAndLabel)
{
    // Has both a regex and an action kind. The seeded state takes the kind and leaves the pattern
    // empty, so the regex is not carried into the editor.
    PolicyRule kind = policyRule(u"policy.md: Ship"_s, PolicyVerdict::autoReject, u"deploy\\b"_s, u"release"_s);
    PolicyRule pattern = policyRule(u"policy.md: Make"_s, PolicyVerdict::autoApprove, u"^make "_s);
    // With neither criterion the state falls back to pattern mode with an empty pattern.
    PolicyRule neither = policyRule(u"Everything"_s, PolicyVerdict::askWithBiometrics, std::nullopt);
    struct Case {
        PolicyRule rule;
        State state;
    };
    // "policy.md: Ship" seeds the label "Ship". A rule without an action kind still gets "deploy"
    // in its state, so the action kind mode has a selection as soon as the user switches to it.
    const QList<Case> cases = {
        // An action kind wins over a pattern; one outside the offered ten is kept.
        {kind, {PolicyVerdict::autoReject, MatchMode::actionKind, u"release"_s, {}, true, u"Ship"_s, {}}},
        {pattern, {PolicyVerdict::autoApprove, MatchMode::pattern, u"deploy"_s, u"^make "_s, true, u"Make"_s, {}}},
        // No prefix to strip.
        {neither, {PolicyVerdict::askWithBiometrics, MatchMode::pattern, u"deploy"_s, {}, true, u"Everything"_s, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule.label.toStdString());
        EXPECT_EQ(RuleEditorSheet::initialState(c.rule), c.state);
    }
    auto s = sheet(kind);
    EXPECT_EQ(s->titleLabel()->text(), u"Edit policy rule"_s);
    EXPECT_EQ(s->confirmButton()->text(), u"Save"_s);
    EXPECT_EQ(s->actionKindPicker()->currentText(), u"release"_s);
    // "release" is not among the offered kinds, so the picker gains one entry for it: ten offered
    // kinds make eleven rows. Without that entry the picker could not show the rule's own kind.
    EXPECT_EQ(s->actionKindPicker()->count(), RuleEditorSheet::actionKinds().size() + 1);
    // In action kind mode a non-empty kind is enough to save; the empty pattern does not block it.
    EXPECT_TRUE(s->confirmButton()->isEnabled());
}

TEST_F(RuleEditor, TheBuiltRuleIsTrimmedEscapedLabelledAndAlwaysAnEnabledFileRule)
{
    // Given a worker, a risk class and a disabled flag so that the loop can show buildRule
    // dropping them all while it keeps the id.
    PolicyRule existing = policyRule(u"policy.md: Old"_s, PolicyVerdict::ask, u"x"_s, u"push"_s, true);
    existing.matcher.workerID = WorkerID::random();
    existing.matcher.riskClass = RiskClass::network;
    existing.isEnabled = false;
    // The fields after canSave are the expected output of buildRule and are read only when canSave
    // is true.
    struct Case {
        const char* name;
        State state;
        bool canSave;
        QString label;
        std::optional<QString> pattern;
        std::optional<QString> kind;
    };
    // In the first row the label is "policy.md: " followed by the untouched "  rm -rf\t", hence
    // three spaces after the colon, while the regex is trimmed to "rm -rf". A label the user typed
    // is trimmed: " Dots " becomes "policy.md: Dots". The action kind row also holds the pattern
    // "kept", which must not reach the matcher.
    const QList<Case> cases = {
        {"surrounding blanks trimmed, the default label as typed",
         {PolicyVerdict::ask, MatchMode::pattern, {}, u"  rm -rf\t"_s, true, {}, {}},
         true, u"policy.md:   rm -rf\t"_s, u"rm -rf"_s, std::nullopt},
        {"literal text escaped", {PolicyVerdict::ask, MatchMode::pattern, {}, u"a.b"_s, false, {}, {}},
         true, u"policy.md: a.b"_s, u"a\\.b"_s, std::nullopt},
        {"a regex kept", {PolicyVerdict::ask, MatchMode::pattern, {}, u"a.b"_s, true, u" Dots "_s, {}},
         true, u"policy.md: Dots"_s, u"a.b"_s, std::nullopt},
        {"the action kind as the label", {PolicyVerdict::autoReject, MatchMode::actionKind, u"merge"_s, u"kept"_s, true, {}, {}},
         true, u"policy.md: merge"_s, std::nullopt, u"merge"_s},
        {"a pattern of blanks", {PolicyVerdict::ask, MatchMode::pattern, {}, u"   "_s, true, {}, {}}, false, {}, {}, {}},
        {"an empty action kind", {PolicyVerdict::ask, MatchMode::actionKind, {}, u"x"_s, true, {}, {}}, false, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RuleEditorSheet::canSave(c.state), c.canSave);
        // A state that cannot be saved has no expected rule, so buildRule is not called for it.
        if (!c.canSave)
            continue;
        const PolicyRule rule = RuleEditorSheet::buildRule(c.state, existing);
        EXPECT_EQ(rule.label, c.label);
        EXPECT_EQ(rule.matcher.commandRegex, c.pattern);
        EXPECT_EQ(rule.matcher.actionKind, c.kind);
        EXPECT_EQ(rule.matcher.workerID, std::nullopt);
        EXPECT_EQ(rule.matcher.riskClass, std::nullopt);
        EXPECT_EQ(rule.verdict, c.state.verdict);
        // The id is the one thing taken over from the existing rule; everything else checked here
        // comes from the state or is fixed.
        EXPECT_EQ(rule.id, existing.id);
        EXPECT_FALSE(rule.isBuiltIn);
        EXPECT_TRUE(rule.isEnabled);
    }
    // With no rule to edit there is no id to keep, so buildRule has to make a new one that is not
    // null.
    const PolicyRule fresh = RuleEditorSheet::buildRule(cases[0].state, std::nullopt);
    EXPECT_FALSE(fresh.id.isNull());
    EXPECT_NE(fresh.id, existing.id);
}

TEST_F(RuleEditor, SwitchingModesKeepsBothInputsAndTheModeAtSaveDecides)
{
    auto s = sheet();
    QTest::keyClicks(s->patternField(), u"^git push"_s);
    s->matchPicker()->segments()[1]->click();
    // isVisibleTo asks whether the section would show if the sheet did. isVisible would be false
    // here, as this test never shows the sheet.
    EXPECT_TRUE(s->actionKindSection()->isVisibleTo(s.get()));
    // QComboBox emits activated only for a choice by the user, not for setCurrentIndex, so the
    // signal is sent by hand to stand for the click.
    s->actionKindPicker()->setCurrentIndex(2);
    Q_EMIT s->actionKindPicker()->activated(2);
    EXPECT_EQ(s->labelField()->placeholderText(), u"push"_s);
    s->matchPicker()->segments()[0]->click();
    EXPECT_EQ(s->patternField()->text(), u"^git push"_s);
    EXPECT_EQ(s->state().actionKind, u"push"_s);
    // Unticking the box leaves the text in the field and changes how it is read: "^git push" is
    // now literal text, no longer an anchored regex.
    s->regexBox()->setChecked(false);
    EXPECT_EQ(s->patternTitle()->text(), u"TEXT CONTAINS"_s);
    EXPECT_EQ(s->patternField()->placeholderText(), u"e.g. git push"_s);

    s->verdictPicker()->segments()[3]->click();
    // Return goes to the sheet itself rather than to the button, which exercises the sheet's own
    // key handling.
    QTest::keyClick(s.get(), Qt::Key_Return);
    ASSERT_EQ(committed.size(), 1);
    // The typed "^git push" is escaped to "\^git push": the caret gains a backslash and the space
    // stays as it is. The kind "push" chosen earlier is left out because the sheet is back in
    // pattern mode.
    EXPECT_EQ(committed[0].matcher.commandRegex, u"\\^git push"_s);
    EXPECT_EQ(committed[0].matcher.actionKind, std::nullopt);
    EXPECT_EQ(committed[0].verdict, PolicyVerdict::autoReject);
}

TEST_F(RuleEditor, APatternTheEngineCannotCompileKeepsSaveDisabledAndSaysWhy)
{
    auto s = sheet();
    // The sheet must be shown, since the isVisible checks below are false for a child of a hidden
    // window.
    s->show();
    QTest::keyClicks(s->patternField(), u"(unclosed"_s);
    EXPECT_FALSE(s->confirmButton()->isEnabled());
    EXPECT_TRUE(s->patternMessage()->isVisible());
    // "(unclosed" has nine characters, so offset 9 is its end, the point where the closing
    // parenthesis was still missing.
    EXPECT_EQ(s->patternMessage()->text(), u"This pattern doesn't compile: missing closing parenthesis at offset 9"_s);
    EXPECT_EQ(s->patternMessage()->resolvedColour(), ui::QMColor::attention.resolve());
    QTest::keyClick(s.get(), Qt::Key_Return);
    EXPECT_TRUE(committed.isEmpty()) << "Return with the button disabled does nothing";

    // What the rules' patterns do not offer counts as not compiling.
    s->patternField()->clear();
    // (*ACCEPT) is a PCRE control verb. Only the start of the message is compared, so the wording
    // of the reason can change without failing the test.
    QTest::keyClicks(s->patternField(), u"(*ACCEPT)x"_s);
    EXPECT_FALSE(s->confirmButton()->isEnabled());
    EXPECT_TRUE(s->patternMessage()->text().startsWith(u"This pattern doesn't compile: "_s));

    // As literal text the same characters are fine.
    s->regexBox()->setChecked(false);
    // Escaping leaves nothing that could fail to compile, so the message goes and saving is
    // possible without retyping.
    EXPECT_TRUE(s->confirmButton()->isEnabled());
    EXPECT_FALSE(s->patternMessage()->isVisible());

    // The rule could be saved at this point, yet Escape must cancel once and commit nothing.
    QTest::keyClick(s.get(), Qt::Key_Escape);
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(committed.isEmpty());
}

TEST_F(RuleEditor, TheCommandTestJudgesWithTheSavedRulesOnly)
{
    auto s = sheet();
    s->show();
    EXPECT_TRUE(s->testHint()->isVisible());
    EXPECT_FALSE(s->testResult()->isVisible());

    // The floor: "Auto-reject" and the floor's reason as the rule's label.
    QTest::keyClicks(s->testField(), u"rm -rf /"_s);
    EXPECT_FALSE(s->testHint()->isVisible());
    EXPECT_EQ(s->testVerdict()->text(), u"Auto-reject"_s);
    // The expected label is asked of the same service the runtime uses, so the test does not
    // depend on the wording of the reason.
    const runtime::ApprovalService::PolicyPreview floor = approvals().previewPolicyVerdict(u"rm -rf /"_s);
    ASSERT_TRUE(floor.matchedRuleLabel.has_value());
    EXPECT_EQ(s->testRuleLabel()->text(), u"\u00b7 "_s + *floor.matchedRuleLabel);

    // No rule fits: the ladder's verdict, no label.
    s->testField()->clear();
    QTest::keyClicks(s->testField(), u"ls -la"_s);
    const runtime::ApprovalService::PolicyPreview ladder = approvals().previewPolicyVerdict(u"ls -la"_s);
    // Guards the premise: if a saved rule matched "ls -la", the missing label checked below would
    // prove nothing.
    ASSERT_FALSE(ladder.matchedRuleLabel.has_value());
    EXPECT_EQ(s->testVerdict()->text(), RuleEditorSheet::verdictPresentation(ladder.verdict).title);
    EXPECT_FALSE(s->testRuleLabel()->isVisible());

    // The rule being written does not take part.
    QTest::keyClicks(s->patternField(), u"^ls"_s);
    s->verdictPicker()->segments()[3]->click();
    EXPECT_EQ(s->testVerdict()->text(), RuleEditorSheet::verdictPresentation(ladder.verdict).title);
    EXPECT_FALSE(s->testRuleLabel()->isVisible());
}

TEST_F(RuleEditor, ControlsAreNamedAndTabbedInOrder)
{
    auto s = sheet();
    s->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s.get()));
    quillmar::tests::expectAccessibleControls(s.get());
    const QList<QWidget*> order = quillmar::tests::tabOrder(s.get());
    const qsizetype pattern = order.indexOf(s->patternField());
    const qsizetype label = order.indexOf(s->labelField());
    const qsizetype test = order.indexOf(s->testField());
    const qsizetype cancel = order.indexOf(s->cancelButton());
    // indexOf gives -1 for a widget outside the tab order. With the pattern field at 0 or later,
    // the rising chain also proves that the label, test and cancel controls are present.
    EXPECT_GE(pattern, 0);
    EXPECT_LT(pattern, label);
    EXPECT_LT(label, test);
    EXPECT_LT(test, cancel);
    EXPECT_EQ(order.indexOf(s->confirmButton()), -1) << "disabled while nothing can be saved";
}

TEST_F(RuleEditor, Golden)
{
    const PolicyRule existing = policyRule(u"policy.md: No curl"_s, PolicyVerdict::autoReject, u"^curl\\s"_s);
    for (const bool dark : {false, true}) {
        // The palette is switched before the sheets are built, and because locals are destroyed in
        // reverse order both sheets are gone before the guard. Two themes with two sheets each
        // make four images.
        ui::tests::PaletteGuard theme(ui::QMPalette::standard, dark);
        auto fresh = sheet();
        quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(fresh.get()),
                                             dark ? u"rule-editor-new-dark"_s : u"rule-editor-new-light"_s);
        auto editing = sheet(existing);
        QTest::keyClicks(editing->testField(), u"rm -rf /"_s);
        quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(editing.get()),
                                             dark ? u"rule-editor-editing-dark"_s : u"rule-editor-editing-light"_s);
    }
}

} // namespace
} // namespace quillmar::policyviews::tests
