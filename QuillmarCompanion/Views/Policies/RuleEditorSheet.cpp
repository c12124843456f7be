/*
 * Edits one policy rule as a plain State value and turns it into a PolicyRule on confirm. The
 * static functions do the reasoning (seeding, checking, labelling, building) on a State alone,
 * without widgets; the constructor builds the parts and connects each user edit to one State field
 * followed by refresh(). That call pushes the state back out: titles, problem text, confirm
 * button, trial result and finally the sheet's height. confirm() and reject() share the m_finished
 * flag, so one sheet reports at most one outcome.
 */
#include "QuillmarCompanion/Views/Policies/RuleEditorSheet.h"

#include "QuillmarCompanion/Views/Policies/PolicyViewParts.h"

#include "QuillmarCore/Policy/AgentsPolicyLoader.h"
#include "QuillmarCore/Policy/LiteralPattern.h"
#include "QuillmarCore/Policy/RulePattern.h"

#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Surfaces/QMCanvas.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QUuid>
#include <QVBoxLayout>

namespace quillmar::policyviews {

using policy::AgentsPolicyLoader;

namespace {

constexpr int kSheetInset = 32;
constexpr int kSheetSectionSpacing = 24;
constexpr int kSheetHeaderGap = 4;

// Spaces and tabs off both ends; line breaks stay.
QString trimmedOfBlanks(const QString& text)
{
    // The second loop stops at start, so text made only of blanks gives an empty string rather
    // than a negative length. For a space, "git push" and a tab, start is 1 and end is 9, which
    // leaves the 8 characters of "git push".
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.sliced(start, end - start);
}

// The section comes back without a parent and takes over content through its layout; the caller
// must put it in a layout or stack. titleLabel hands out the heading for a section whose title
// changes later.
QWidget* sheetSection(const QString& title, QWidget* content, ui::TokenLabel** titleLabel = nullptr)
{
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kSheetHeaderGap);
    auto* label = new ui::TokenLabel(title, capsFont(), ui::QMColor::inkTertiary(), section);
    column->addWidget(label);
    column->addWidget(content);
    if (titleLabel)
        *titleLabel = label;
    return section;
}

// The verdict's symbol in a tint that can change.
class TintedSymbol final : public QWidget {
public:
    explicit TintedSymbol(QWidget* parent) : QWidget(parent)
    {
        // The square is as high as a line of the caps font, so the symbol matches the verdict
        // title beside it.
        const int side = QFontMetrics(capsFont()).height();
        setFixedSize(side, side);
    }
    void setSymbol(const QString& symbol, const ui::QMColorToken& tint)
    {
        m_symbol = symbol;
        m_tint = tint;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Nothing is drawn until the first setSymbol(), which comes with the first test command.
        if (m_symbol.isEmpty())
            return;
        QPainter painter(this);
        painter.drawPixmap(0, 0, ui::QMSymbols::pixmap(m_symbol, m_tint.resolve(), width(), devicePixelRatioF()));
    }

private:
    QString m_symbol;
    ui::QMColorToken m_tint = ui::QMColor::ink;
};

} // namespace

QString RuleEditorSheet::matchModeText(MatchMode mode)
{
    return mode == MatchMode::pattern ? QStringLiteral("Command") : QStringLiteral("Action kind");
}

// The default kind in State, "deploy", must stay in this list, or a new sheet would show it as an
// extra entry from outside the list.
const QStringList& RuleEditorSheet::actionKinds()
{
    static const QStringList kinds = {
        QStringLiteral("deploy"), QStringLiteral("test"),    QStringLiteral("push"),    QStringLiteral("shell"),
        QStringLiteral("build"),  QStringLiteral("run"),     QStringLiteral("install"), QStringLiteral("publish"),
        QStringLiteral("commit"), QStringLiteral("merge"),
    };
    return kinds;
}

// The order is a contract: the verdict picker reports an index, and the constructor looks it up
// here in both directions. Texts and verdicts therefore can't drift apart as long as both are read
// from this list.
const QList<VerdictSegment>& RuleEditorSheet::verdictSegments()
{
    static const QList<VerdictSegment> segments = {
        {QStringLiteral("Approve"), PolicyVerdict::autoApprove},
        {QStringLiteral("Ask"), PolicyVerdict::ask},
        {QStringLiteral("On phone"), PolicyVerdict::askWithBiometrics},
        {QStringLiteral("Reject"), PolicyVerdict::autoReject},
    };
    return segments;
}

VerdictPresentation RuleEditorSheet::verdictPresentation(PolicyVerdict verdict)
{
    switch (verdict) {
    case PolicyVerdict::autoApprove:
        return {QStringLiteral("Auto-approve"), QStringLiteral("checkmark.circle.fill"), ui::QMColor::success,
                RiskLevel::safe};
    case PolicyVerdict::autoReject:
        return {QStringLiteral("Auto-reject"), QStringLiteral("xmark.octagon.fill"), ui::QMColor::danger,
                RiskLevel::critical};
    // Leaves the switch for the return below it, which also serves a value that is none of the
    // enumerators, so the function has a result on every path.
    case PolicyVerdict::ask:
        break;
    case PolicyVerdict::askWithBiometrics:
        return {QStringLiteral("Confirm on phone"), QStringLiteral("faceid"), ui::QMColor::accent, RiskLevel::caution};
    }
    return {QStringLiteral("Ask a human"), QStringLiteral("questionmark.circle.fill"), ui::QMColor::attention,
            RiskLevel::caution};
}

// A stored command pattern is already a regular expression, so patternIsRegex keeps its default of
// true. A rule once entered as literal text thus reopens in its escaped form and is not escaped a
// second time on saving. If a rule has an action kind, that decides the mode and its command
// pattern is not loaded.
RuleEditorSheet::State RuleEditorSheet::initialState(const std::optional<PolicyRule>& existing)
{
    State state;
    if (!existing)
        return state;
    const PolicyRule::Matcher& matcher = existing->matcher;
    state.verdict = existing->verdict;
    if (matcher.actionKind) {
        state.matchMode = MatchMode::actionKind;
        state.actionKind = *matcher.actionKind;
    } else {
        state.pattern = matcher.commandRegex.value_or(QString());
    }
    state.label = existing->label;
    // buildRule() puts the prefix back, so leaving it here would double it on each edit.
    // "policy.md: Deploys" is edited as "Deploys" and saved as "policy.md: Deploys".
    if (state.label.startsWith(AgentsPolicyLoader::policyFileLabelPrefix))
        state.label.remove(0, AgentsPolicyLoader::policyFileLabelPrefix.size());
    return state;
}

// Trimming comes before escaping, so blanks typed around literal text don't become part of what
// must match. The check and the built rule both use this function, which keeps what was checked
// equal to what is saved.
QString RuleEditorSheet::savedPattern(const State& state)
{
    const QString trimmed = trimmedOfBlanks(state.pattern);
    return state.patternIsRegex ? trimmed : policy::literalPattern(trimmed);
}

std::optional<QString> RuleEditorSheet::patternProblem(const State& state)
{
    // An empty pattern is not reported as a problem, so a new sheet opens without a message;
    // canSave() is what refuses it.
    if (state.matchMode != MatchMode::pattern || trimmedOfBlanks(state.pattern).isEmpty())
        return std::nullopt;
    const policy::RulePattern compiled = policy::compileRulePattern(savedPattern(state));
    if (compiled.compiles())
        return std::nullopt;
    // The offset counts in the trimmed text that would be saved, not in the field. With two spaces
    // and "(" typed, the bracket is at offset 0.
    QString message = QStringLiteral("This pattern doesn't compile: ") + compiled.error;
    if (compiled.errorOffset)
        message += QStringLiteral(" at offset ") + QString::number(*compiled.errorOffset);
    return message;
}

bool RuleEditorSheet::canSave(const State& state)
{
    if (state.matchMode == MatchMode::actionKind)
        return !state.actionKind.isEmpty();
    return !trimmedOfBlanks(state.pattern).isEmpty() && !patternProblem(state);
}

// Uses the pattern as typed, not savedPattern(), so a literal rule is named by readable text
// without escapes. "New rule" serves only as a placeholder, since an empty pattern can't be saved.
QString RuleEditorSheet::defaultLabel(const State& state)
{
    if (state.matchMode == MatchMode::actionKind)
        return state.actionKind;
    return state.pattern.isEmpty() ? QStringLiteral("New rule") : state.pattern;
}

// Expects a state that passes canSave(); confirm() tests that first. Exactly one of the two
// matchers is set, whatever the hidden section still holds.
PolicyRule RuleEditorSheet::buildRule(const State& state, const std::optional<PolicyRule>& existing)
{
    PolicyRule rule;
    if (state.matchMode == MatchMode::actionKind)
        rule.matcher.actionKind = state.actionKind;
    else
        rule.matcher.commandRegex = savedPattern(state);
    // A label of blanks counts as none: with the action kind "deploy" it is saved as "policy.md:
    // deploy".
    QString label = trimmedOfBlanks(state.label);
    if (label.isEmpty())
        label = defaultLabel(state);
    rule.label = AgentsPolicyLoader::policyFileLabelPrefix.toString() + label;
    // An edited rule keeps its id, so the receiver of onCommit can tell which rule it replaces; a
    // new rule gets a fresh one.
    rule.id = existing ? existing->id : QUuid::createUuid();
    rule.verdict = state.verdict;
    rule.isBuiltIn = false;
    rule.isEnabled = true;
    return rule;
}

// The state is seeded from m_existing, not from setup.existing, which has been moved from by then.
// This relies on m_existing being declared before m_state, because members are initialised in
// declaration order.
RuleEditorSheet::RuleEditorSheet(Setup setup, QWidget* parent)
    : QDialog(parent), m_policies(setup.runtime.open(this)), m_environment(setup.environment),
      m_existing(std::move(setup.existing)), m_onCommit(std::move(setup.onCommit)),
      m_onCancel(std::move(setup.onCancel)), m_state(initialState(m_existing))
{
    setWindowTitle(m_existing ? QStringLiteral("Edit policy rule") : QStringLiteral("New policy rule"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(kWidth);

    m_canvas = new ui::QMCanvas(m_environment, this);
    // The canvas is a child outside the layout: it is lowered behind the other parts here and
    // sized in resizeEvent().
    m_canvas->lower();
    auto* column = new QVBoxLayout(this);
    // With 32 on each side of a width of 480, the sections are 416 wide.
    column->setContentsMargins(kSheetInset, kSheetInset, kSheetInset, kSheetInset);
    column->setSpacing(kSheetSectionSpacing);

    m_title = new ui::TokenLabel(windowTitle(), ui::QMTypography::font(ui::QMType::sectionHeader), ui::QMColor::ink,
                                 this);
    column->addWidget(m_title);

    QStringList verdicts;
    for (const VerdictSegment& segment : verdictSegments())
        verdicts.append(segment.text);
    m_verdict = new SegmentedPicker(QStringLiteral("Verdict"), verdicts);
    connect(m_verdict, &SegmentedPicker::chosen, this, [this](int index) {
        m_state.verdict = verdictSegments().at(index).verdict;
        refresh();
    });
    column->addWidget(sheetSection(QStringLiteral("VERDICT"), m_verdict));

    m_match = new SegmentedPicker(QStringLiteral("Match on"),
                                  {matchModeText(MatchMode::pattern), matchModeText(MatchMode::actionKind)});
    connect(m_match, &SegmentedPicker::chosen, this, [this](int index) {
        // Index 0 is the pattern mode, following the order of the two texts given to the picker;
        // refresh() uses the same mapping the other way.
        m_state.matchMode = index == 0 ? MatchMode::pattern : MatchMode::actionKind;
        refresh();
    });
    column->addWidget(sheetSection(QStringLiteral("MATCH ON"), m_match));

    // The criterion: the action kind, or the pattern with its checkbox and its problem.
    m_criterion = new QStackedWidget(this);
    m_actionKind = new QComboBox;
    m_actionKind->setAccessibleName(QStringLiteral("Action kind"));
    m_actionKind->addItems(actionKinds());
    // A kind outside the list is kept as it is, shown first.
    if (!actionKinds().contains(m_state.actionKind))
        m_actionKind->insertItem(0, shownText(m_state.actionKind), m_state.actionKind);
    // Gives the listed kinds their own text as data, so each entry carries the kind itself. The
    // inserted entry already has its data, which may differ from the text shown. Selection and
    // saving go by the data.
    for (int i = 0; i < m_actionKind->count(); ++i) {
        if (!m_actionKind->itemData(i).isValid())
            m_actionKind->setItemData(i, m_actionKind->itemText(i));
    }
    m_actionKind->setCurrentIndex(m_actionKind->findData(m_state.actionKind));
    // activated comes only from the user's choice, so selecting an entry in code doesn't change
    // the state.
    connect(m_actionKind, &QComboBox::activated, this, [this](int index) {
        m_state.actionKind = m_actionKind->itemData(index).toString();
        refresh();
    });
    m_actionSection = sheetSection(QStringLiteral("ACTION KIND"), m_actionKind);
    m_criterion->addWidget(m_actionSection);

    auto* patternBox = new QWidget;
    auto* patternColumn = new QVBoxLayout(patternBox);
    patternColumn->setContentsMargins(0, 0, 0, 0);
    patternColumn->setSpacing(kSheetHeaderGap);
    m_pattern = new QLineEdit(m_state.pattern);
    m_pattern->setFont(monoFont());
    m_pattern->setAccessibleName(QStringLiteral("Pattern"));
    // textEdited is sent for typing but not for setText(), so a test that sets the text in code
    // leaves m_state as it was.
    connect(m_pattern, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_state.pattern = text;
        refresh();
    });
    patternColumn->addWidget(m_pattern);
    m_problem = new ui::TokenLabel(QString(), captionFont(), ui::QMColor::attention, patternBox);
    m_problem->setWordWrap(true);
    patternColumn->addWidget(m_problem);
    m_regex = new QCheckBox(QStringLiteral("Interpret as a regular expression"));
    m_regex->setFont(captionFont());
    // Its words in the sheet's ink, on the canvas of either appearance.
    QPalette regexColours = m_regex->palette();
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        regexColours.setColor(role, ui::QMColor::ink.resolve());
    m_regex->setPalette(regexColours);
    // Set before the signal is connected: toggled would otherwise run refresh() while later parts,
    // such as m_label, are still null.
    m_regex->setChecked(m_state.patternIsRegex);
    connect(m_regex, &QCheckBox::toggled, this, [this](bool on) {
        m_state.patternIsRegex = on;
        refresh();
    });
    patternColumn->addWidget(m_regex);
    // The title starts empty because refresh() sets it to suit the checkbox.
    m_patternSection = sheetSection(QString(), patternBox, &m_patternTitle);
    m_criterion->addWidget(m_patternSection);
    column->addWidget(m_criterion);

    m_label = new QLineEdit(m_state.label);
    m_label->setAccessibleName(QStringLiteral("Label"));
    connect(m_label, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_state.label = text;
        refresh();
    });
    column->addWidget(sheetSection(QStringLiteral("LABEL (OPTIONAL)"), m_label));

    auto* testBox = new QWidget;
    auto* testColumn = new QVBoxLayout(testBox);
    testColumn->setContentsMargins(0, 0, 0, 0);
    testColumn->setSpacing(kSheetHeaderGap);
    m_test = new QLineEdit;
    m_test->setFont(monoFont());
    m_test->setPlaceholderText(QStringLiteral("e.g. rm -rf build"));
    m_test->setAccessibleName(QStringLiteral("Test a command"));
    connect(m_test, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_state.testCommand = text;
        refresh();
    });
    testColumn->addWidget(m_test);
    m_hint = new ui::TokenLabel(
        QStringLiteral("Runs the current saved rules \u2014 save this one, then re-test to see it apply."),
        captionFont(), ui::QMColor::inkTertiary(), testBox);
    m_hint->setWordWrap(true);
    testColumn->addWidget(m_hint);
    m_result = new QWidget(testBox);
    auto* resultRow = new QHBoxLayout(m_result);
    resultRow->setContentsMargins(0, 0, 0, 0);
    resultRow->setSpacing(4);
    // Held as a plain QWidget pointer because TintedSymbol is local to this file. refreshTest()
    // casts it back, so nothing of another type may be stored here.
    m_resultSymbol = new TintedSymbol(m_result);
    resultRow->addWidget(m_resultSymbol);
    m_resultTitle = new ui::TokenLabel(QString(), capsFont(), ui::QMColor::ink, m_result);
    resultRow->addWidget(m_resultTitle);
    m_resultRule = new ui::TokenLabel(QString(), captionFont(), ui::QMColor::inkTertiary(), m_result);
    // The label's own width is ignored and it takes what the row has left, so a long rule label
    // can't push the row wider than the sheet.
    m_resultRule->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    resultRow->addWidget(m_resultRule, 1);
    testColumn->addWidget(m_result);
    column->addWidget(sheetSection(QStringLiteral("TEST A COMMAND"), testBox));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"));
    // An auto-default button with the focus would take Return for itself; without it the key
    // reaches keyPressEvent(), which confirms.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &RuleEditorSheet::reject);
    buttons->addWidget(m_cancel);
    m_confirm = new QPushButton(m_existing ? QStringLiteral("Save") : QStringLiteral("Add rule"));
    m_confirm->setAutoDefault(false);
    connect(m_confirm, &QPushButton::clicked, this, &RuleEditorSheet::confirm);
    buttons->addWidget(m_confirm);
    column->addLayout(buttons);

    // Picks the segment of the seeded verdict, falling back to index 1, "Ask". refresh() doesn't
    // set this picker, so it has to happen here.
    m_verdict->setCurrent(int([this] {
        const QList<VerdictSegment>& segments = verdictSegments();
        for (qsizetype i = 0; i < segments.size(); ++i)
            if (segments[i].verdict == m_state.verdict)
                return i;
        return qsizetype(1);
    }()));
    // Must stay last, since it uses nearly all the parts built above.
    refresh();
}

RuleEditorSheet::~RuleEditorSheet() = default;

// Doesn't close the sheet. The flag is set before the callback, so a second press does nothing and
// a reject() made while closing the sheet is not reported as a cancel.
void RuleEditorSheet::confirm()
{
    if (m_finished || !canSave())
        return;
    m_finished = true;
    if (m_onCommit)
        m_onCommit(buildRule(m_state, m_existing));
}

void RuleEditorSheet::reject()
{
    // Whether this is a cancel is read before the flag is set. After a commit the dialog still
    // closes, but onCancel stays silent; a second reject() is silent too.
    const bool cancels = !m_finished;
    m_finished = true;
    QDialog::reject();
    if (cancels && m_onCancel)
        m_onCancel();
}

void RuleEditorSheet::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (m_confirm->isEnabled())
            confirm();
        // Accepted even while the confirm button is disabled, so Return goes no further and has no
        // other effect.
        event->accept();
        return;
    }
    // Escape goes to reject().
    QDialog::keyPressEvent(event);
}

void RuleEditorSheet::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    m_canvas->setGeometry(rect());
}

// As tall as the sections shown now need at the sheet's width.
void RuleEditorSheet::fitHeight()
{
    QLayout* column = layout();
    // Visibility and texts may just have changed; this makes the layout recalculate before it is
    // measured.
    column->activate();
    // The wrapped labels need more height when the width is small, so the height is asked for at
    // kWidth where the layout supports it.
    const int wanted = column->hasHeightForWidth() ? column->totalHeightForWidth(kWidth) : column->totalSizeHint().height();
    setFixedHeight(wanted);
}

// Runs after every change of m_state. It leaves the text of the input fields alone, so the cursor
// stays where the user is typing.
void RuleEditorSheet::refresh()
{
    m_match->setCurrent(m_state.matchMode == MatchMode::pattern ? 0 : 1);
    m_criterion->setCurrentWidget(m_state.matchMode == MatchMode::pattern ? m_patternSection : m_actionSection);
    m_patternTitle->setText(m_state.patternIsRegex ? QStringLiteral("REGEX") : QStringLiteral("TEXT CONTAINS"));
    m_pattern->setPlaceholderText(m_state.patternIsRegex ? QStringLiteral("e.g. rm\\s+-rf")
                                                         : QStringLiteral("e.g. git push"));
    const std::optional<QString> problem = patternProblem(m_state);
    m_problem->setText(problem.value_or(QString()));
    m_problem->setVisible(problem.has_value());
    m_label->setPlaceholderText(shownText(defaultLabel()));
    m_confirm->setEnabled(canSave());
    refreshTest();
    // Comes last because the steps above show and hide parts, which changes the height needed.
    fitHeight();
}

void RuleEditorSheet::refreshTest()
{
    // Only a truly empty field shows the hint; a single space is already tried as a command.
    const bool empty = m_state.testCommand.isEmpty();
    m_hint->setVisible(empty);
    m_result->setVisible(!empty);
    if (empty)
        return;
    // The rules in force, never the one being edited.
    const runtime::PoliciesSurface::Preview preview = m_policies.previewVerdict(m_state.testCommand);
    const VerdictPresentation shown = verdictPresentation(preview.verdict);
    static_cast<TintedSymbol*>(m_resultSymbol)->setSymbol(shown.symbol, shown.tint);
    m_resultTitle->setText(shown.title);
    m_resultTitle->setColour(shown.tint);
    // When the preview names no rule, the verdict stands alone and this label is hidden.
    m_resultRule->setText(preview.matchedRuleLabel ? u"\u00b7 " + shownText(*preview.matchedRuleLabel) : QString());
    m_resultRule->setVisible(preview.matchedRuleLabel.has_value());
}

} // namespace quillmar::policyviews

#include "moc_RuleEditorSheet.cpp"
