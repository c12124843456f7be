// Run by PoliciesOnX11Tests under Xvfb: the main window's Policies panel over a runtime started
// in a home of its own, with the policy file's watch on the manual clock. Adds a rule through
// the sheet, tries a command against it, and edits the file outside. Prints one "fact: yes|no"
// line per check and exits 0 when all hold.

#include "PolicyViewsFixture.h"

#include "QuillmarCompanion/Views/Policies/PolicyViewParts.h"
#include "QuillmarCompanion/Views/Policies/RuleEditorSheet.h"
#include "QuillmarCompanion/Views/Shell/MainWindow.h"
#include "QuillmarCompanion/Views/Shell/MainWindowView.h"

#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMAppearance.h"

#include "EventWait.h"
#include "ViewProbes.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {
namespace QUILLMAR_UNITY_ID {

using namespace quillmar;
using namespace Qt::StringLiterals;
using policyviews::PoliciesPanelView;
using policyviews::RuleEditorSheet;

// The test that runs this program kills it after 90 s, so two waits that both run to this 60 s
// limit end with no exit code, only the lines printed so far.
bool waitFor(const std::function<bool()>& condition) { return quillmar::tests::waitUntil(condition, 60000); }

// The fact's text is matched word for word by PoliciesOnX11Tests, as in "runtime started: yes", so
// rewording one means changing both places. The result is handed back so that callers can fold it
// into their total.
bool report(const char* fact, bool holds)
{
    std::printf("%s: %s\n", fact, holds ? "yes" : "no");
    // Output to a pipe is buffered, and a killed process loses what is still in the buffer;
    // flushing keeps each finished check readable.
    std::fflush(stdout);
    return holds;
}

bool hasCard(const PoliciesPanelView* panel, const QString& label)
{
    for (const policyviews::RuleCard* card : panel->cards())
        if (card->rule().label == label && card->isVisible())
            return true;
    return false;
}

} // namespace QUILLMAR_UNITY_ID
} // namespace

int quillmar::policyviews::tests::policiesPanelProbeMain(int argc, char** argv)
{
    using namespace QUILLMAR_UNITY_ID;
    QTemporaryDir home;
    // This must come before the fixture, whose constructor removes ".quillmar" under the home
    // folder with everything in it. Set later, that would be the folder of whoever runs the probe.
    qputenv("HOME", QFile::encodeName(home.path()));
    QApplication application(argc, argv);
    policyviews::tests::PolicyViewsFixture f;
    // With no policy file in the new home, start() writes one holding only the header, so the rule
    // added below is the file's only one.
    if (!report("runtime started", f.start()))
        return 1;
    ui::QMAppearance appearance{*f.defaults, QDBusConnection(QStringLiteral("none")), QColor(Qt::white)};
    shell::MainWindow window(*f.runtime, f.environment, *f.defaults, appearance);
    window.resize(1280, 900);
    window.show();
    // From here a failed check only clears this total and the run goes on. Each later line calls
    // report() to the left of &&, so its fact is printed even after a failure.
    bool all = report("window shown", QTest::qWaitForWindowExposed(&window));
    window.view()->open(shell::CompanionPanel::policies, shell::PaneMotion::instant);
    PoliciesPanelView* panel = nullptr;
    // The lookup is repeated inside the condition because the panel may not exist at the first
    // pass; the pointer found last is the one used afterwards.
    all = report("panel shown", waitFor([&] {
              panel = window.findChild<PoliciesPanelView*>();
              return panel != nullptr && panel->isVisible() && !panel->cards().isEmpty();
          })) &&
          all;
    if (panel == nullptr)
        return 1;

    // Add rule: Reject, ^curl\s, Return.
    QTest::mouseClick(panel->addButton(), Qt::LeftButton);
    all = report("sheet shown", waitFor([&] { return panel->sheet() != nullptr && panel->sheet()->isVisible(); })) && all;
    if (panel->sheet() == nullptr)
        return 1;
    RuleEditorSheet* sheet = panel->sheet();
    // Segment 3, counted from 0, is the one for Reject, which the parsed verdict confirms further
    // down.
    QTest::mouseClick(sheet->verdictPicker()->segments()[3], Qt::LeftButton);
    QTest::keyClicks(sheet->patternField(), u"^curl\\s"_s);
    QTest::keyClick(sheet->patternField(), Qt::Key_Return);
    // Only a pattern was typed, so the label expected is the file prefix followed by that pattern.
    const QString label = u"policy.md: ^curl\\s"_s;
    all = report("card added", waitFor([&] { return hasCard(panel, label); })) && all;
    all = report("sheet closed", waitFor([&] { return panel->sheet() == nullptr; })) && all;
    const QList<PolicyRule> parsed =
        policy::AgentsPolicyLoader::parsePolicyFile(policyviews::tests::readPolicyFileText());
    // The rules are parsed from the file on disk, not taken from the engine. The size is tested
    // first, so parsed[0] is never read from an empty list.
    all = report("policy.md parses back to it",
                 parsed.size() == 1 && parsed[0].matcher.commandRegex == u"^curl\\s"_s
                     && parsed[0].verdict == PolicyVerdict::autoReject) &&
          all;

    // The command test now sees the saved rule.
    QTest::mouseClick(panel->addButton(), Qt::LeftButton);
    waitFor([&] { return panel->sheet() != nullptr && panel->sheet()->isVisible(); });
    // The first sheet has closed, so its pointer must not be used again; the sheet opened by the
    // second click is fetched anew.
    sheet = panel->sheet();
    if (sheet == nullptr)
        return 1;
    QTest::keyClicks(sheet->testField(), u"curl example.org"_s);
    // The text is read with no wait, so the verdict has to be in place once the last key is
    // handled. "curl example.org" fits ^curl\s through the space after "curl".
    all = report("command test rejects", sheet->testVerdict()->text() == u"Auto-reject"_s) && all;
    all = report("command test names the rule", sheet->testRuleLabel()->text() == u"\u00b7 "_s + label) && all;
    std::printf("command test: %s %s\n", qPrintable(sheet->testVerdict()->text()),
                qPrintable(sheet->testRuleLabel()->text()));
    QTest::keyClick(sheet->testField(), Qt::Key_Escape);
    all = report("escape closes the sheet", waitFor([&] { return panel->sheet() == nullptr; })) && all;

    // An outside edit shows after one period of the watch.
    f.writePolicy(policyviews::tests::readPolicyFileText() + u"- ask: /^scp /\n"_s, 1'700'000'500);
    // The watch runs on the manual clock, so the edit goes unnoticed until the clock is advanced
    // and the event loop has run.
    f.tick();
    // A line without a name of its own is labelled by its text: "- ask: /^scp /" becomes
    // "policy.md: ask: /^scp /".
    all = report("outside edit shown after one tick", waitFor([&] { return hasCard(panel, u"policy.md: ask: /^scp /"_s); })) &&
          all;

    // The picture is optional and its saving has no bearing on the exit code.
    if (const char* picture = std::getenv("QUILLMAR_POLICIES_PANEL_PICTURE"))
        window.grab().save(QString::fromLocal8Bit(picture));
    return all ? 0 : 1;
}
