/*
 * Builds the solution and launch widgets from small hand-made credentials, contracts, jobs and
 * solutions, then reads back their labels, runs, colours and buttons. Where a class has a static
 * helper for its rule (stateFor, estimateText, summaryText, accentColour), the helper is checked
 * directly before the widget that shows the result. A part that was left out shows up as a null
 * accessor, so parts are asserted non-null before they are dereferenced. Widgets take callbacks
 * and bindings over locals of the test, so those locals are declared first and outlive them.
 */
#include "QuillmarUI/Components/TextRuns.h"
#include "QuillmarUI/Launch/AgentCredentialField.h"
#include "QuillmarUI/Solutions/JobContractSummary.h"
#include "QuillmarUI/Solutions/SolutionJobRow.h"
#include "QuillmarUI/Solutions/SolutionSummaryCard.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QStyle>
#include <QTest>

using namespace Qt::StringLiterals;

namespace quillmar::ui::tests {
namespace {

// The default address is absolute, which is what makes the field build its help link; a test
// passes another string to see the link dropped.
AgentCredential credential(QString helpURL = u"https://console.example.com/keys"_s)
{
    AgentCredential c;
    c.envVar = u"EXAMPLE_API_KEY"_s;
    c.label = u"Example API key"_s;
    c.placeholder = u"ex-…"_s;
    c.helpURL = std::move(helpURL);
    return c;
}

// The id is the lower-cased label, so "CSV" gets "csv". Slots of one contract need different
// labels to keep their ids apart.
JobContract::Slot slot(const char* label, bool required)
{
    JobContract::Slot s;
    s.id = QString::fromUtf8(label).toLower();
    s.label = QString::fromUtf8(label);
    s.required = required;
    return s;
}

// The runs of a labelled line after its name: (text, colour) pairs.
QList<std::pair<QString, QColor>> valueRuns(const TextRuns* line)
{
    QList<std::pair<QString, QColor>> out;
    // Starts at 1 because run 0 holds the line's name; a line with nothing after its name gives an
    // empty list. Inks are resolved here, so the expected colours must be resolved under the same
    // palette.
    for (qsizetype i = 1; i < line->runs().size(); ++i)
        out.append({line->runs().at(i).text, line->runs().at(i).ink().resolve()});
    return out;
}

TEST(AgentCredentialField, StateFollowsTheOwnersFlagsAndTheKeyStaysInTheBinding)
{
    using State = AgentCredentialField::State;
    // The first argument says whether there is a credential at all; without one the other two
    // flags do not matter. The last two are the flags the constructor takes in the same order.
    EXPECT_EQ(AgentCredentialField::stateFor(false, true, true), State::none);
    // Both flags are set here, and the saved key wins over being signed in.
    EXPECT_EQ(AgentCredentialField::stateFor(true, true, true), State::saved);
    EXPECT_EQ(AgentCredentialField::stateFor(true, false, true), State::signedIn);
    EXPECT_EQ(AgentCredentialField::stateFor(true, false, false), State::entry);

    // Both flags are true, yet the missing credential decides: the widget does not even get a
    // layout.
    AgentCredentialField nothing(std::nullopt, {}, true, true, [] {});
    EXPECT_EQ(nothing.layout(), nullptr) << "no credential draws nothing";

    int changes = 0;
    AgentCredentialField saved(credential(), {}, true, true, [&] { ++changes; });
    EXPECT_EQ(saved.statusTitle()->text(), u"Saved on this device"_s);
    EXPECT_EQ(saved.header()->text(), u"Example API key"_s);
    ASSERT_NE(saved.changeButton(), nullptr);
    EXPECT_EQ(saved.changeButton()->text(), u"Change"_s);
    // click() fires the owner's action synchronously, so the count can be read at once without
    // showing the widget.
    saved.changeButton()->click();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(saved.footer()->text(), u"Reusing your saved key — sent sealed, only this computer can read it."_s);

    AgentCredentialField signedIn(credential(), {}, false, true, {});
    EXPECT_EQ(signedIn.statusTitle()->text(), u"This computer is already signed in"_s);
    EXPECT_EQ(signedIn.changeButton(), nullptr) << "no owner action, no button";

    QString secret;
    // The binding is a getter and a setter over the local secret, so the test sees what the field
    // hands to its owner.
    AgentCredentialField entry(credential(), {[&] { return secret; }, [&](const QString& s) { secret = s; }}, false,
                               false, {});
    // Shown for real, since the hide() below delivers a hide event just to a widget that was
    // visible.
    entry.show();
    ASSERT_NE(entry.entry(), nullptr);
    EXPECT_EQ(entry.entry()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(entry.entry()->contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_EQ(entry.entry()->placeholderText(), u"ex-…"_s);
    QTest::keyClicks(entry.entry(), u"sk-123"_s);
    EXPECT_EQ(secret, u"sk-123"_s) << "every keystroke reaches the binding";
    // The mask character depends on the style, so it is asked for rather than written out: six of
    // them for the six characters of "sk-123".
    EXPECT_EQ(entry.entry()->displayText(), QString(6, QChar(char16_t(entry.entry()->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter)))));
    // The tool tip and the accessible description are other ways for text to leave a password
    // field, so both must stay empty.
    EXPECT_TRUE(entry.entry()->toolTip().isEmpty());
    EXPECT_TRUE(entry.entry()->accessibleDescription().isEmpty());
    ASSERT_NE(entry.helpLink(), nullptr);
    EXPECT_EQ(entry.helpLink()->text(), u"Get a key"_s);
    // Hiding clears the line edit but must not write that empty text back through the setter, or
    // the owner would lose the key just typed.
    entry.hide();
    EXPECT_TRUE(entry.entry()->text().isEmpty()) << "nothing left in the hidden field";
    EXPECT_EQ(secret, u"sk-123"_s);

    // None of the three has a scheme, so there is nothing to open. A bad address costs the link
    // alone; the key can still be entered.
    for (const QString& bad : {QString(), u"not a url"_s, u"/relative/path"_s}) {
        AgentCredentialField field(credential(bad), {}, false, false, {});
        EXPECT_EQ(field.helpLink(), nullptr) << bad.toStdString();
        EXPECT_NE(field.entry(), nullptr);
    }
}

// A wrapped text's minimum is one line whatever width it had before; its height for a width
// comes from the layout asking, so a box that was narrow once is not kept tall when it widens.
TEST(TextRuns, HeightFollowsTheWidthTheLayoutGives)
{
    QWidget box;
    auto* column = new QVBoxLayout(&box);
    column->setContentsMargins(0, 0, 0, 0);
    // 40 words of four letters and 39 spaces make 199 characters: far too long for 80 pixels, yet
    // on one line at 10000.
    const QString words = QStringList(40, u"word"_s).join(u' ');
    auto* runs = new TextRuns({TextRun{words, QFont(), {}}}, 20, &box);
    column->addWidget(runs);
    box.resize(80, 600);
    // The box is never shown, so the layout has to be run by hand for the runs to get their width.
    column->activate();
    ASSERT_EQ(runs->width(), 80);
    const int oneLine = runs->heightForWidth(10000);
    // Asked while the runs are 80 wide and wrapped over more than four lines, so a minimum taken
    // from the current width would fail here.
    EXPECT_EQ(runs->minimumSizeHint().height(), oneLine);
    EXPECT_GT(runs->lineCount(80), 4);

    box.resize(600, 600);
    // Drops the sizes the layout cached for the narrow box before it is run again at 600.
    column->invalidate();
    column->activate();
    // The column has no margins and one item, so its height for a width must be exactly that of
    // the runs.
    EXPECT_EQ(column->totalHeightForWidth(600), runs->heightForWidth(600));
    EXPECT_LT(runs->heightForWidth(600), runs->heightForWidth(80));
}

TEST(JobContractSummary, LinesFromTheContract)
{
    EXPECT_EQ(JobContractSummary::estimateText(std::nullopt), std::nullopt);
    // An estimate with neither time nor cost counts as no estimate, so no empty line is drawn.
    EXPECT_EQ(JobContractSummary::estimateText(JobContract::Estimate{}), std::nullopt);
    EXPECT_EQ(JobContractSummary::estimateText(JobContract::Estimate{90, 0.25}), u"~90s · ~$0.25"_s);
    // Zero seconds is a value and is printed; a missing cost also takes its separator with it.
    EXPECT_EQ(JobContractSummary::estimateText(JobContract::Estimate{0, std::nullopt}), u"~0s"_s);
    EXPECT_EQ(JobContractSummary::estimateText(JobContract::Estimate{std::nullopt, 3.0}), u"~$3.00"_s);

    const QColor secondary = QMColor::inkSecondary.resolve();
    const QColor tertiary = QMColor::inkTertiary().resolve();
    JobContract onlyOptional;
    // With no required slot the line starts straight at the first optional one, with no separator
    // before it.
    onlyOptional.inputs = {slot("Notes", false), slot("Logo", false)};
    JobContractSummary optional(onlyOptional);
    ASSERT_NE(optional.needsLine(), nullptr);
    EXPECT_EQ(valueRuns(optional.needsLine()),
              (QList<std::pair<QString, QColor>>{{u"+ Notes"_s, tertiary}, {u" · "_s, tertiary}, {u"+ Logo"_s, tertiary}}));
    EXPECT_EQ(optional.needsLine()->text(), u"Needs  + Notes · + Logo"_s);

    JobContract mixed;
    // Required labels share one run in the secondary ink. The separator before the optional part
    // is a run of its own in the tertiary ink, like the optional labels.
    mixed.inputs = {slot("Invoice", true), slot("Ledger", true), slot("Notes", false)};
    // Outputs are listed without the plus sign, even the optional "CSV".
    mixed.outputs = {slot("Report", true), slot("CSV", false)};
    // Two required and one optional capability give three symbols, required first, so index 1 is
    // the unknown id. It falls back to the puzzle piece, and its raw id is still read out in the
    // accessible name.
    mixed.requiredCapabilities = {u"vision"_s, u"no-such-capability"_s};
    mixed.optionalCapabilities = {u"vision"_s};
    mixed.estimate = JobContract::Estimate{90, 0.25};
    JobContractSummary summary(mixed);
    EXPECT_EQ(valueRuns(summary.needsLine()),
              (QList<std::pair<QString, QColor>>{
                  {u"Invoice · Ledger"_s, secondary}, {u" · "_s, tertiary}, {u"+ Notes"_s, tertiary}}));
    EXPECT_EQ(summary.makesLine()->text(), u"Makes  Report · CSV"_s);
    EXPECT_EQ(summary.estimateLine()->text(), u"~90s · ~$0.25"_s);
    ASSERT_NE(summary.capabilitiesRow(), nullptr);
    EXPECT_EQ(summary.capabilitySymbols().size(), 3) << "a repeated id gets a symbol each time";
    EXPECT_EQ(summary.capabilitySymbols().at(1), u"puzzlepiece"_s);
    EXPECT_TRUE(summary.capabilitiesRow()->accessibleName().startsWith(u"Capabilities: "_s));
    EXPECT_TRUE(summary.capabilitiesRow()->accessibleName().contains(u"no-such-capability"_s));

    JobContractSummary empty{JobContract{}};
    EXPECT_EQ(empty.capabilitiesRow(), nullptr);
    EXPECT_EQ(empty.needsLine(), nullptr);
    EXPECT_EQ(empty.makesLine(), nullptr);
    EXPECT_EQ(empty.estimateLine(), nullptr);
    // With every line absent, the top padding is all that is left of the height.
    EXPECT_EQ(empty.sizeHint().height(), JobContractSummary::kTopPadding);
}

TEST(SolutionJobRow, DescriptionAndLaunch)
{
    // A null description means the row must have no description label at all.
    struct Row {
        const char* name;
        std::optional<QString> prompt;
        bool canLaunch;
        const char* description;
    };
    for (const Row& r : {
             // The fallback sentence needs both conditions: no prompt and no way to launch. A
             // prompt replaces it, and a row that can launch needs no excuse.
             Row{"no prompt, cannot launch", std::nullopt, false, "Recipe unavailable in your catalog."},
             Row{"prompt, cannot launch", u"Sort the <b>invoices</b>"_s, false, "Sort the <b>invoices</b>"},
             Row{"empty prompt counts as none", u""_s, false, "Recipe unavailable in your catalog."},
             Row{"no prompt, can launch", std::nullopt, true, nullptr},
         }) {
        SCOPED_TRACE(r.name);
        SolutionJob job;
        job.name = u"Invoices"_s;
        job.prompt = r.prompt;
        int launched = 0;
        // No contract means no summary widget. An empty contract, as in the last row of this test,
        // still gets one.
        SolutionJobRow row(job, r.canLaunch, std::nullopt, QColor(u"#336699"_s), [&] { ++launched; });
        EXPECT_EQ(row.summary(), nullptr);
        if (r.description) {
            ASSERT_NE(row.description(), nullptr);
            EXPECT_EQ(row.description()->text(), QString::fromUtf8(r.description));
        } else {
            EXPECT_EQ(row.description(), nullptr);
        }
        EXPECT_EQ(row.launchButton()->isEnabled(), r.canLaunch);
        // click() does nothing on a disabled button, so the count stays 0 for rows that cannot
        // launch.
        row.launchButton()->click();
        EXPECT_EQ(launched, r.canLaunch ? 1 : 0);
        EXPECT_EQ(row.repoMark(), nullptr);
    }
    SolutionJob job;
    job.name = u"<i>Fix</i>"_s;
    job.needsRepo = true;
    SolutionJobRow row(job, true, JobContract{}, QColor(u"#336699"_s), {});
    // Plain text keeps the tags in the name visible as typed instead of turning them into italics.
    EXPECT_EQ(row.title()->textFormat(), Qt::PlainText);
    EXPECT_NE(row.repoMark(), nullptr);
    EXPECT_NE(row.summary(), nullptr);
}

TEST(SolutionSummaryCard, SummaryAccentAndBorder)
{
    Solution solution;
    solution.name = u"Books"_s;
    // Sixteen characters twelve times over, 192 in all, so the tagline needs more than two lines
    // at a width of 200.
    solution.tagline = u"Keeps the books "_s.repeated(12);
    EXPECT_EQ(SolutionSummaryCard::summaryText(solution), u"0 jobs"_s);
    solution.jobs = {SolutionJob{}};
    solution.capabilities = {u"vision"_s};
    EXPECT_EQ(SolutionSummaryCard::summaryText(solution), u"1 job · vision"_s);
    // Appends a list of two to the one job, giving three. Of several capabilities the first is
    // named and the others are counted, so two read "vision +1".
    solution.jobs.append({SolutionJob{}, SolutionJob{}});
    solution.capabilities.append(u"ocr"_s);
    EXPECT_EQ(SolutionSummaryCard::summaryText(solution), u"3 jobs · vision +1"_s);

    const QColor palette = QMColor::accent.resolve();
    // An accent needs exactly six hex digits. "#abc" is refused although QColor itself would take
    // it, and one wrong digit at the end is enough to fall back to the palette.
    for (const std::optional<QString>& accent :
         {std::optional<QString>(), std::optional<QString>(u"#abc"_s), std::optional<QString>(u"zzzzzz"_s),
          std::optional<QString>(u"#12345G"_s), std::optional<QString>(u""_s)}) {
        solution.accent = accent;
        EXPECT_EQ(SolutionSummaryCard::accentColour(solution), palette) << accent.value_or(u"none"_s).toStdString();
    }
    solution.accent = u"#336699"_s;
    EXPECT_EQ(SolutionSummaryCard::accentColour(solution), QColor(0x33, 0x66, 0x99));
    // The leading # is optional.
    solution.accent = u"336699"_s;
    EXPECT_EQ(SolutionSummaryCard::accentColour(solution), QColor(0x33, 0x66, 0x99));

    SolutionSummaryCard card(solution, true, false);
    // heightForWidth is not positive when a widget has no such height, so the size hint stands in.
    card.resize(320, card.heightForWidth(320) > 0 ? card.heightForWidth(320) : card.sizeHint().height());
    ASSERT_NE(card.seal(), nullptr);
    EXPECT_EQ(card.seal()->accessibleName(), u"Installed"_s);
    EXPECT_EQ(card.tagline()->lineCount(200), 2) << "a long tagline takes two lines at most";
    const QSize before = card.size();
    const QImage hairline = card.grab().toImage();
    EXPECT_EQ(card.borderWidth(), 1);
    EXPECT_EQ(card.borderColour(), QMColor::hairline.resolve());
    card.setSelected(true);
    EXPECT_EQ(card.borderWidth(), 2);
    EXPECT_EQ(card.borderColour(), QColor(0x33, 0x66, 0x99));
    const QImage accent = card.grab().toImage();
    EXPECT_EQ(card.size(), before) << "the border is drawn inside the edge";
    EXPECT_NE(hairline, accent);
    // One pixel in from the middle of the left edge: paper under a hairline before, accent after.
    const QPoint edge(1, card.height() / 2);
    // Column 0 lies under both borders; column 1 is reached by the 2-pixel border alone, so a
    // change there proves the thicker line.
    EXPECT_NE(accent.pixelColor(edge), hairline.pixelColor(edge));

    SolutionSummaryCard notInstalled(solution, false, false);
    EXPECT_EQ(notInstalled.seal(), nullptr);
    EXPECT_EQ(notInstalled.summary()->text(), u"3 jobs · vision +1"_s);
}

} // namespace
} // namespace quillmar::ui::tests
