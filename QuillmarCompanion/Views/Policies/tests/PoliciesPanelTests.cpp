// The Policies panel over a started runtime: its subline, the cards of every origin with their
// badges, read-only marks and buttons, each operation handed to the runtime as one list
// (version, grants, the file), the refusals, the editor's place for an edited or new rule and
// the names kept across a load, the
// outside edit read before the panel writes, a stored pattern the engine cannot apply, and
// the goldens.

#include "PolicyViewsFixture.h"

#include "QuillmarCompanion/Views/Policies/PolicyViewParts.h"
#include "QuillmarCompanion/Views/Policies/RuleEditorSheet.h"

#include "QuillmarCore/Policy/PolicySerializer.h"

#include "QuillmarUI/Approvals/RiskChip.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMAppearance.h"

#include "EventWait.h"
#include "PaletteGuard.h"
#include "ViewHarness.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

#include <gtest/gtest.h>

namespace quillmar::policyviews::tests {
namespace {

using namespace Qt::StringLiterals;
using policy::AgentsPolicyLoader;

QStringList labelsOf(const QList<PolicyRule>& rules)
{
    QStringList out;
    for (const PolicyRule& rule : rules)
        out.append(rule.label);
    return out;
}

QStringList fileLabelsIn(const QString& text) { return labelsOf(AgentsPolicyLoader::parsePolicyFile(text)); }

// The file as the runtime writes it from the engine's rules.
QString fileOf(const QList<PolicyRule>& rules)
{
    QList<PolicyRule> file;
    for (const PolicyRule& rule : rules)
        if (rule.label.startsWith(AgentsPolicyLoader::policyFileLabelPrefix))
            file.append(rule);
    return policy::PolicySerializer::serialize(file);
}

qsizetype indexIn(const QList<PolicyRule>& rules, const QUuid& id)
{
    for (qsizetype i = 0; i < rules.size(); ++i)
        if (rules[i].id == id)
            return i;
    return -1;
}

// A file rule first, then one of each other origin, then a file rule last.
QList<PolicyRule> mixedRules()
{
    return {
        policyRule(u"policy.md: Pushes ask"_s, PolicyVerdict::ask, std::nullopt, u"push"_s),
        policyRule(u"Never rm -rf"_s, PolicyVerdict::autoReject, uR"(rm\s+-rf)"_s, std::nullopt, true),
        policyRule(u"AGENTS.md: never: /curl/"_s, PolicyVerdict::autoReject, u"curl"_s),
        policyRule(u"Phone rule"_s, PolicyVerdict::askWithBiometrics, std::nullopt),
        policyRule(u"policy.md: Tests pass"_s, PolicyVerdict::autoApprove, u"^make test"_s, u"test"_s),
    };
}

class PoliciesPanel : public ::testing::Test, protected PolicyViewsFixture {
protected:
    void SetUp() override { ASSERT_TRUE(start()); }
};

TEST_F(PoliciesPanel, SublineCountsEveryEntryAndNoRulesShowTheEmptyCard)
{
    struct Case {
        qsizetype rules;
        QString subline;
    };
    const QList<PolicyRule> four = mixedRules().mid(0, 4);
    for (const Case& c : {Case{0, u"0 rules"_s}, Case{1, u"1 rule"_s}, Case{4, u"4 rules"_s}}) {
        setRules(four.mid(0, c.rules));
        auto view = panel();
        EXPECT_EQ(view->scaffold()->sublineLabel()->text(), c.subline);
        EXPECT_EQ(view->cards().size(), c.rules);
        EXPECT_EQ(view->emptyCard()->isVisibleTo(view.get()), c.rules == 0) << c.rules;
        EXPECT_EQ(view->footerRow()->isVisibleTo(view.get()), c.rules > 0) << c.rules;
    }
}

TEST_F(PoliciesPanel, CardsShowTheirOriginAndOnlyFileRulesCanBeChanged)
{
    setRules(mixedRules());
    auto view = panel();
    view->resize(900, 1400);
    view->show();
    ASSERT_EQ(view->cards().size(), 5);

    struct Expected {
        RuleSource source;
        QString title;
        std::optional<QString> badge;
        RiskLevel risk;
    };
    const QList<Expected> expected = {
        {RuleSource::file, u"Pushes ask"_s, std::nullopt, RiskLevel::caution},
        {RuleSource::builtIn, u"Never rm -rf"_s, u"Built-in"_s, RiskLevel::critical},
        {RuleSource::agents, u"never: /curl/"_s, u"AGENTS.md"_s, RiskLevel::critical},
        {RuleSource::other, u"Phone rule"_s, std::nullopt, RiskLevel::caution},
        {RuleSource::file, u"Tests pass"_s, std::nullopt, RiskLevel::safe},
    };
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const RuleCard* card = view->cards()[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(e.title.toStdString());
        EXPECT_EQ(card->source(), e.source);
        EXPECT_EQ(card->orderLabel()->text(), QString::number(i + 1));
        EXPECT_EQ(card->titleLabel()->text(), e.title);
        EXPECT_EQ(card->badge() ? std::optional<QString>(card->badge()->text()) : std::nullopt, e.badge);
        EXPECT_EQ(card->riskChip()->risk(), e.risk);
        const bool file = e.source == RuleSource::file;
        EXPECT_EQ(card->readOnlyLabel() != nullptr, !file);
        EXPECT_EQ(card->editButton() != nullptr, file);
        EXPECT_EQ(card->verdictPicker() != nullptr, file);
    }
    // Position alone decides the arrows: the first cannot go up, the last cannot go down.
    EXPECT_FALSE(view->cards().first()->upButton()->isEnabled());
    EXPECT_TRUE(view->cards().first()->downButton()->isEnabled());
    EXPECT_TRUE(view->cards().last()->upButton()->isEnabled());
    EXPECT_FALSE(view->cards().last()->downButton()->isEnabled());
    // The matcher: both rows, the kind above the pattern between slashes; none: "any action".
    const RuleCard* both = view->cards().last();
    ASSERT_NE(both->actionRow(), nullptr);
    ASSERT_NE(both->patternRow(), nullptr);
    EXPECT_EQ(both->actionRow()->text(), u"test"_s);
    EXPECT_EQ(both->patternRow()->text(), u"/^make test/"_s);
    EXPECT_LT(both->actionRow()->mapTo(both, QPoint()).y(), both->patternRow()->mapTo(both, QPoint()).y());
    EXPECT_NE(view->cards()[3]->anyActionLine(), nullptr);
    EXPECT_EQ(view->cards()[1]->stripe() != nullptr, true) << "an auto-reject card has its stripe";
    EXPECT_EQ(view->cards()[0]->stripe(), nullptr);
    EXPECT_EQ(view->cards()[4]->verdictPicker()->current(), 0) << "Approve";
}

TEST_F(PoliciesPanel, EveryChangeReplacesTheWholeListDroppingGrantsAndRewritingTheFile)
{
    const QList<PolicyRule> mixed = mixedRules();
    setRules(mixed);
    auto view = panel();

    // The first rule moved up anyway: the same order, still handed over.
    mintGrant();
    std::uint64_t before = version();
    view->moveUp(mixed[0]);
    EXPECT_EQ(version(), before + 1);
    EXPECT_TRUE(approvals().grantStore().grants.isEmpty());
    EXPECT_EQ(labelsOf(rules()), labelsOf(mixed) + labelsOf(policy::PolicyEngine::defaultRules()));
    EXPECT_EQ(readPolicyFileText(), fileOf(rules()));

    // A verdict changed in place drops every grant too.
    mintGrant();
    before = version();
    view->setVerdict(mixed[0], PolicyVerdict::autoReject);
    EXPECT_EQ(version(), before + 1);
    EXPECT_EQ(rules()[0].verdict, PolicyVerdict::autoReject);
    EXPECT_TRUE(approvals().grantStore().grants.isEmpty());
    EXPECT_TRUE(readPolicyFileText().contains(u"- never: push"_s)) << readPolicyFileText().toStdString();

    view->moveDown(mixed[0]);
    EXPECT_EQ(rules()[1].id, mixed[0].id);
    EXPECT_EQ(view->cards()[1]->rule().id, mixed[0].id);

    // Refused deletes: built-in, AGENTS.md and unlabelled rules change and save nothing.
    const QString file = readPolicyFileText();
    const std::optional<Date> written = runtime::globalPolicyModificationDate();
    mintGrant();
    before = version();
    for (qsizetype i : {1, 2, 3})
        view->deleteRule(mixed[i]);
    EXPECT_EQ(version(), before);
    EXPECT_FALSE(approvals().grantStore().grants.isEmpty());
    EXPECT_EQ(readPolicyFileText(), file);
    EXPECT_EQ(runtime::globalPolicyModificationDate(), written);

    // A file rule goes at once.
    view->deleteRule(mixed[4]);
    EXPECT_EQ(version(), before + 1);
    EXPECT_EQ(indexIn(rules(), mixed[4].id), -1);
    EXPECT_EQ(readPolicyFileText(), fileOf(rules()));
    EXPECT_EQ(view->cards().size(), rules().size());
}

TEST_F(PoliciesPanel, AnEditKeepsItsPlaceAVanishedOrNewRuleStandsWhereTheNextLoadPutsIt)
{
    writePolicy(policyHeader() + u"- ask: push\n- never: /\\bsudo\\b/\n"_s);
    ASSERT_TRUE(start());
    auto view = panel();
    const PolicyRule second = rules()[1];

    view->openEditor(second);
    ASSERT_TRUE(view->editor().has_value());
    const EditorPresentation editing = *view->editor();
    PolicyRule edited = second;
    edited.label = u"policy.md: No sudo"_s;
    view->commitEdit(edited, editing);
    EXPECT_FALSE(view->editor().has_value());
    EXPECT_EQ(rules()[1].label, u"policy.md: No sudo"_s);

    // The rule went while its sheet was open: the edit lands after the other file rules.
    PolicyRule gone = rules()[1];
    view->openEditor(gone);
    const EditorPresentation goneEditing = *view->editor();
    QList<PolicyRule> without = rules();
    without.removeAt(1);
    setRules(without);
    gone.label = u"policy.md: Gone"_s;
    view->commitEdit(gone, goneEditing);
    EXPECT_EQ(rules()[1].label, u"policy.md: Gone"_s);
    EXPECT_TRUE(rules()[2].isBuiltIn);

    // A new rule stands after the file's rules and before the built-in ones, in the engine as
    // on screen, and the next load of the file keeps that order and the names typed.
    view->openEditor(std::nullopt);
    const PolicyRule added = policyRule(u"policy.md: Curl never"_s, PolicyVerdict::autoReject, u"^curl\\s"_s);
    view->commitEdit(added, *view->editor());
    EXPECT_EQ(rules()[2].id, added.id);
    EXPECT_EQ(view->cards()[2]->rule().id, added.id);
    EXPECT_TRUE(rules()[3].isBuiltIn);
    EXPECT_TRUE(rules().last().isBuiltIn);
    const QStringList shown = labelsOf(rules());
    approvals().loadGlobalPolicy();
    EXPECT_EQ(labelsOf(rules()), shown);
    EXPECT_EQ(rules()[2].matcher, added.matcher);

    // Cancelling leaves nothing behind.
    const std::uint64_t settled = version();
    view->openEditor(std::nullopt);
    view->closeEditor();
    EXPECT_FALSE(view->editor().has_value());
    EXPECT_EQ(version(), settled);
}

TEST_F(PoliciesPanel, AnOutsideEditWithinTheWatchPeriodSurvivesAPanelChange)
{
    writePolicy(policyHeader() + u"- ask: push\n"_s);
    ASSERT_TRUE(start());
    auto view = panel();
    const PolicyRule push = rules().first();

    // Edited outside, less than one period before the panel's change: not yet reloaded.
    const QString outside = policyHeader() + u"- ask: push\n- never: /\\bsudo\\b/\n"_s;
    writePolicy(outside, 1'700'000'100);
    clock.advance(std::chrono::seconds(1));
    QTest::qWait(20);
    ASSERT_EQ(fileLabelsIn(readPolicyFileText()).size(), 2);
    view->setVerdict(push, PolicyVerdict::autoReject);

    EXPECT_EQ(fileLabelsIn(readPolicyFileText()), (QStringList{u"policy.md: never: push"_s,
                                                               u"policy.md: never: /\\bsudo\\b/"_s}))
        << readPolicyFileText().toStdString();
    EXPECT_EQ(rules()[1].label, u"policy.md: never: /\\bsudo\\b/"_s);
    // The panel's own write is not read back at the next pass.
    const std::uint64_t after = version();
    tick();
    EXPECT_EQ(version(), after);
}

TEST_F(PoliciesPanel, AStoredPatternTheEngineCannotApplyIsCalledOut)
{
    setRules({
        policyRule(u"policy.md: Typo"_s, PolicyVerdict::autoApprove, u"(unclosed"_s),
        policyRule(u"policy.md: Typo refusal"_s, PolicyVerdict::autoReject, u"(unclosed"_s),
        policyRule(u"policy.md: Verb"_s, PolicyVerdict::ask, u"(*ACCEPT)x"_s),
        policyRule(u"policy.md: Fine"_s, PolicyVerdict::autoReject, u"^curl\\s"_s),
    });
    auto view = panel();
    ASSERT_EQ(view->cards().size(), 4);
    const auto broken = [&](qsizetype i) {
        const QLabel* line = view->cards()[i]->brokenPatternLine();
        return line ? line->text() : QString();
    };
    EXPECT_EQ(broken(0), u"Never matches \u2014 the pattern doesn't compile"_s);
    EXPECT_EQ(broken(1), u"Applies to every action \u2014 the pattern doesn't compile"_s);
    EXPECT_EQ(broken(2), u"Applies to every action \u2014 the pattern doesn't compile"_s);
    EXPECT_EQ(broken(3), QString());
}

TEST_F(PoliciesPanel, ControlsCharactersInLabelsAndPatternsAreShownAsMarks)
{
    setRules({policyRule(u"AGENTS.md: safe\u202Eevil\u001b[2J"_s, PolicyVerdict::autoReject, u"a\u0007b"_s)});
    auto view = panel();
    ASSERT_EQ(view->cards().size(), 1);
    EXPECT_EQ(view->cards()[0]->titleLabel()->text(), u"safe\u27E8U+202E\u27E9evil\u241B[2J"_s);
    EXPECT_EQ(view->cards()[0]->patternRow()->text(), u"/a\u2407b/"_s);
}

TEST_F(PoliciesPanel, ControlsAreNamedAndReachedByTab)
{
    setRules(mixedRules().mid(0, 2));
    auto view = panel();
    view->resize(900, 900);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    quillmar::tests::expectAccessibleControls(view.get());
    const QList<QWidget*> order = quillmar::tests::tabOrder(view.get());
    const RuleCard* file = view->cards()[0];
    // "Add rule", then the file rule's buttons (the disabled up arrow skipped) and its picker.
    const QList<QWidget*> expected = {view->addButton(), file->editButton(), file->downButton(), file->deleteButton(),
                                      file->verdictPicker()->segments().first()};
    qsizetype last = -1;
    for (QWidget* widget : expected) {
        const qsizetype at = order.indexOf(widget);
        EXPECT_GT(at, last) << widget->accessibleName().toStdString();
        last = at;
    }
    EXPECT_EQ(order.indexOf(file->upButton()), -1);
    EXPECT_EQ(file->editButton()->toolTip(), u"Edit this rule"_s);
    EXPECT_EQ(file->deleteButton()->accessibleName(), u"Delete this rule"_s);
}

// The appearance switched as the running program switches it: the theme's flag, the
// application's palette, and a repaint of every window.
void switchAppearance(bool dark)
{
    ui::QMTheme::isDark = dark;
    QApplication::setPalette(ui::QMAppearance::tokenPalette(dark));
    for (QWidget* window : QApplication::topLevelWidgets())
        window->update();
}

// A switch of the appearance while the panel shows draws it as one built in the new
// appearance: every card, and the chosen verdict segment too.
TEST_F(PoliciesPanel, ASwitchToDarkRedrawsTheCardsAsBuiltInTheDark)
{
    const QPalette before = QApplication::palette();
    ui::tests::PaletteGuard theme(ui::QMPalette::standard, false);
    switchAppearance(false);
    setRules({policyRule(u"policy.md: Pushes ask"_s, PolicyVerdict::ask, std::nullopt, u"push"_s),
              policyRule(u"policy.md: No curl"_s, PolicyVerdict::autoReject, u"^curl\\s"_s)});
    const auto shown = [this] {
        auto view = panel(ui::PanelChrome::window);
        view->resize(760, 640);
        view->show();
        QCoreApplication::processEvents();
        return view;
    };
    auto live = shown();
    const QImage light = quillmar::tests::renderAt(live.get());
    switchAppearance(true);
    QCoreApplication::processEvents();
    const QImage switched = quillmar::tests::renderAt(live.get());
    auto fresh = shown();
    const QImage built = quillmar::tests::renderAt(fresh.get());
    EXPECT_NE(switched, light);
    EXPECT_EQ(switched, built);
    if (switched != built && qEnvironmentVariableIsSet("QUILLMAR_KEEP_RENDERS")) {
        switched.save(u"/tmp/policies-switched.png"_s);
        built.save(u"/tmp/policies-built.png"_s);
    }
    switchAppearance(false);
    QApplication::setPalette(before);
}

TEST_F(PoliciesPanel, Golden)
{
    const QList<PolicyRule> shown = {
        policyRule(u"policy.md: Pushes ask"_s, PolicyVerdict::ask, std::nullopt, u"push"_s),
        policyRule(u"policy.md: No curl"_s, PolicyVerdict::autoReject, u"^curl\\s"_s),
        policyRule(u"AGENTS.md: never: /docker/"_s, PolicyVerdict::askWithBiometrics, u"docker"_s),
        policyRule(u"Tests auto-approve"_s, PolicyVerdict::autoApprove, std::nullopt, u"test"_s, true),
    };
    for (const bool dark : {false, true}) {
        ui::tests::PaletteGuard theme(ui::QMPalette::standard, dark);
        setRules(shown);
        auto view = panel(ui::PanelChrome::window);
        view->resize(760, 1180);
        quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(view.get()),
                                             dark ? u"policies-panel-dark"_s : u"policies-panel-light"_s);
    }
}

} // namespace
} // namespace quillmar::policyviews::tests
