/*
 * Shows the policy rules as cards and turns each action on a card into a rewrite of the whole
 * list. A card's callback identifies its rule by id; the handler reads the rules afresh from the
 * surface, changes that copy and hands it back. The surface's rulesChanged signal leads to
 * refresh, which passes the rows to the model, and the model's signals add, drop, move or remake
 * cards. The list of cards and their layout must therefore stay in the model's row order. At most
 * one editor sheet is current, and its callbacks lead back into the panel.
 */
#include "QuillmarCompanion/Views/Policies/PoliciesPanelView.h"

#include "QuillmarCompanion/Views/Policies/PolicyViewParts.h"
#include "QuillmarCompanion/Views/Policies/RuleEditorSheet.h"

#include "QuillmarCore/Policy/AgentsPolicyLoader.h"

#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Panels/PanelCard.h"
#include "QuillmarUI/Panels/PanelSectionCap.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillmar::policyviews {

using policy::AgentsPolicyLoader;

namespace {

// Drawn in the colour in force when it paints, so a switch of the appearance reaches it.
QWidget* panelSymbol(const QString& symbol, const ui::QMColorToken& colour, int side, QWidget* parent)
{
    return new ui::SymbolMark(symbol, side, colour, side, parent);
}

// Rules are found by id because a card's position may be out of date once the file has been read
// again. The result is -1 when the rule has gone, so callers check it before they index.
qsizetype indexOfRule(const QList<PolicyRule>& rules, const QUuid& id)
{
    for (qsizetype i = 0; i < rules.size(); ++i) {
        if (rules[i].id == id)
            return i;
    }
    return -1;
}

// Where the next load of the policy file puts a rule added now: after the file's other rules,
// before the built-in ones (the engine appends those after whatever it is given).
qsizetype placeForNewFileRule(const QList<PolicyRule>& rules)
{
    // Searches from the end, with i one past the rule it looks at, so the result is the place just
    // behind the last file rule. With one AGENTS.md rule, two file rules and two built-in ones, it
    // returns 3.
    for (qsizetype i = rules.size(); i > 0; --i) {
        if (PoliciesPanelView::ruleSource(rules[i - 1]) == RuleSource::file)
            return i;
    }
    // Without any file rule the new one goes in front of the first built-in rule: one AGENTS.md
    // rule followed by built-in ones gives 1.
    for (qsizetype i = 0; i < rules.size(); ++i) {
        if (rules[i].isBuiltIn)
            return i;
    }
    // Neither kind is there, so the rule goes to the end, which is 0 for an empty list.
    return rules.size();
}

// The deletion waits for the event loop because the call can come from a click on a button of this
// very widget. Losing its parent takes the widget out of the parent's layout at once.
void dropWidgetLater(QWidget* widget)
{
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

} // namespace

// Only 1 takes the singular, so an empty list reads "0 rules".
QString PoliciesPanelView::subline(qsizetype count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" rule") : QStringLiteral(" rules"));
}

// The built-in flag is asked first, so a built-in rule stays built-in whatever its label says. For
// the rest, the prefix of the label decides, and both deletion and the place of a new rule depend
// on that answer.
RuleSource PoliciesPanelView::ruleSource(const PolicyRule& rule)
{
    if (rule.isBuiltIn)
        return RuleSource::builtIn;
    if (rule.label.startsWith(AgentsPolicyLoader::agentsLabelPrefix))
        return RuleSource::agents;
    if (rule.label.startsWith(AgentsPolicyLoader::policyFileLabelPrefix))
        return RuleSource::file;
    return RuleSource::other;
}

// The path of the policy file is also written out in the empty state and in the footer, so a
// change of it has to be made in all three texts.
QString PoliciesPanelView::ledeText()
{
    return QStringLiteral(
        "Evaluated top-to-bottom, first match wins \u2014 these gate every approval on this computer before it "
        "reaches your phone. Rules you author here are saved to ~/.quillmar/policy.md. The built-in safety net "
        "can\u2019t be deleted: its refusals win over any rule that would approve, wherever they stand, and no "
        "rule approves deleting or writing files without asking.");
}

PoliciesPanelView::PoliciesPanelView(runtime::PoliciesPort policies, ui::QMEnvironment& environment,
                                     UserDefaults& defaults, ui::PanelChrome chrome, QWidget* parent)
    : QWidget(parent), m_policies(policies.open(this)), m_environment(environment)
{
    auto* actions = new QWidget;
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    m_add = new QPushButton(QStringLiteral("Add rule"), actions);
    m_add->setFont(capsFont());
    paintAddIcon();
    // Inside a dialog, Return would otherwise press this button and open the editor.
    m_add->setAutoDefault(false);
    connect(m_add, &QPushButton::clicked, this, [this] { openEditor(std::nullopt); });
    actionRow->addWidget(m_add);

    auto* body = new QWidget;
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(24);
    stack->addWidget(new ui::PanelLede(ledeText()));

    // No rules at all.
    auto* empty = new ui::PanelCard(m_environment, std::nullopt, body);
    // Kept for refresh, which shows either this card or the list, never both.
    m_empty = empty;
    auto* emptyInside = new QWidget;
    empty->setContent(emptyInside);
    auto* emptyColumn = new QVBoxLayout(emptyInside);
    emptyColumn->setContentsMargins(32, 32, 32, 32);
    emptyColumn->setSpacing(8);
    emptyColumn->addWidget(panelSymbol(QStringLiteral("lock.open"), ui::QMColor::inkTertiary(), 32, emptyInside), 0,
                           Qt::AlignHCenter);
    auto* emptyTitle = new ui::TokenLabel(QStringLiteral("No policy rules"),
                                          ui::QMTypography::font(ui::QMType::sectionHeader), ui::QMColor::ink, emptyInside);
    emptyColumn->addWidget(emptyTitle, 0, Qt::AlignHCenter);
    auto* emptyText = new ui::TokenLabel(
        QStringLiteral("Without rules every action falls through to \u201cask\u201d \u2014 a human decides each one. "
                       "Tap Add rule to automate the safe cases; they\u2019re saved to ~/.quillmar/policy.md."),
        captionFont(), ui::QMColor::inkSecondary, emptyInside);
    emptyText->setWordWrap(true);
    emptyText->setAlignment(Qt::AlignHCenter);
    emptyColumn->addWidget(emptyText);
    stack->addWidget(m_empty);

    // The cards and the footer row below them.
    m_list = new QWidget(body);
    auto* listColumn = new QVBoxLayout(m_list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    auto* cards = new QWidget(m_list);
    // Holds nothing but cards, so a row of the model is also an index in this layout. The footer
    // and the gap above it belong to the outer column for that reason.
    m_cardColumn = new QVBoxLayout(cards);
    m_cardColumn->setContentsMargins(0, 0, 0, 0);
    m_cardColumn->setSpacing(16);
    listColumn->addWidget(cards);
    // The column has no spacing of its own, so this is the whole gap of 28 between the last card
    // and the footer.
    listColumn->addSpacing(24 + 4);
    m_footer = new QWidget(m_list);
    auto* footerRow = new QHBoxLayout(m_footer);
    footerRow->setContentsMargins(0, 0, 0, 0);
    footerRow->setSpacing(4);
    // The symbol is as tall as a line of the caption font and so matches the text beside it.
    footerRow->addWidget(panelSymbol(QStringLiteral("doc.text"), ui::QMColor::inkTertiary(),
                                     QFontMetrics(captionFont()).height(), m_footer),
                         0, Qt::AlignVCenter);
    auto* footerText = new ui::TokenLabel(
        QStringLiteral("Rules are authored here and in ~/.quillmar/policy.md, plus each worker\u2019s AGENTS.md. Edit "
                       "the file directly and this computer reloads it automatically."),
        captionFont(), ui::QMColor::inkTertiary(), m_footer);
    footerText->setWordWrap(true);
    footerRow->addWidget(footerText, 1);
    listColumn->addWidget(m_footer);
    stack->addWidget(m_list);
    // Takes up the spare height, so a short list stays at the top.
    stack->addStretch(1);

    ui::PanelScaffold::Setup setup;
    setup.title = QStringLiteral("Policies");
    setup.subline = subline(m_policies.rules().size());
    setup.layout = ui::PanelLayout::scrolling;
    setup.panelKey = kPanelKey.toString();
    setup.content = body;
    setup.actions = actions;
    setup.chrome = chrome;
    m_scaffold = new ui::PanelScaffold(m_environment, defaults, std::move(setup), this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scaffold);

    // Must come before the first refresh: cards are made only in answer to the model's signals,
    // and rows that arrived earlier would have none.
    connectModel();
    connect(&m_policies, &runtime::PoliciesSurface::rulesChanged, this, &PoliciesPanelView::refresh);
    refresh();
}

// As a child, the sheet would otherwise be deleted by the base class, after the members its
// callbacks use are gone.
PoliciesPanelView::~PoliciesPanelView()
{
    if (m_sheet)
        delete m_sheet.data();
}

// Every change starts from this list and not from the rows on screen. The whole list is written
// back, so an old copy would undo what was edited in the file meanwhile.
QList<PolicyRule> PoliciesPanelView::freshRules()
{
    // An outside edit the watch has not read yet is read now, before the file is rewritten.
    m_policies.watchPolicyFile();
    return m_policies.rules();
}

// Leaves the model and the cards alone; they change only through refresh.
void PoliciesPanelView::replace(const QList<PolicyRule>& rules)
{
    m_policies.replacePolicyRules(rules);
}

void PoliciesPanelView::openEditor(const std::optional<PolicyRule>& existing)
{
    // A sheet that is still open is closed first, so there are never two current editors.
    dropSheet();
    m_editor = EditorPresentation{QUuid::createUuid(), existing};
    // The commit callback keeps its own copy, because closeEditor resets m_editor while commitEdit
    // is still running.
    const EditorPresentation presentation = *m_editor;
    m_sheet = new RuleEditorSheet(
        {
            .runtime = m_policies,
            .environment = m_environment,
            .existing = existing,
            .onCommit = [this, presentation](const PolicyRule& rule) { commitEdit(rule, presentation); },
            .onCancel = [this] { closeEditor(); },
        },
        this);
    // Returns at once, unlike exec, so the outcome arrives through the two callbacks.
    m_sheet->open();
}

// The rule passed in serves only for its id. The verdict is set on the fresh entry, so other
// fields edited in the file meanwhile are kept.
void PoliciesPanelView::setVerdict(const PolicyRule& rule, PolicyVerdict verdict)
{
    QList<PolicyRule> rules = freshRules();
    if (const qsizetype i = indexOfRule(rules, rule.id); i >= 0)
        rules[i].verdict = verdict;
    replace(rules);
}

void PoliciesPanelView::moveUp(const PolicyRule& rule)
{
    QList<PolicyRule> rules = freshRules();
    // The first rule has nothing above it and stays. A rule at index 2 changes places with the one
    // at index 1, whatever source either comes from.
    if (const qsizetype i = indexOfRule(rules, rule.id); i >= 1)
        rules.swapItemsAt(i, i - 1);
    replace(rules);
}

void PoliciesPanelView::moveDown(const PolicyRule& rule)
{
    QList<PolicyRule> rules = freshRules();
    // The last rule stays: in a list of three, index 2 fails because 2 + 1 is not below 3.
    if (const qsizetype i = indexOfRule(rules, rule.id); i >= 0 && i + 1 < rules.size())
        rules.swapItemsAt(i, i + 1);
    replace(rules);
}

void PoliciesPanelView::deleteRule(const PolicyRule& rule)
{
    // Only the policy file's rules can go; any other changes nothing and saves nothing.
    if (ruleSource(rule) != RuleSource::file)
        return;
    QList<PolicyRule> rules = freshRules();
    // Goes by id, so a rule with the same content but another id is kept, and one that has already
    // gone removes nothing.
    rules.removeIf([&rule](const PolicyRule& entry) { return entry.id == rule.id; });
    replace(rules);
}

// An edited rule goes back to the place it has now. A new one, or one whose original has
// disappeared from the file while the sheet was open, is inserted behind the file's rules.
void PoliciesPanelView::commitEdit(const PolicyRule& returned, const EditorPresentation& presentation)
{
    QList<PolicyRule> rules = freshRules();
    const qsizetype i = presentation.existing ? indexOfRule(rules, presentation.existing->id) : -1;
    if (i >= 0)
        rules[i] = returned;
    else
        rules.insert(placeForNewFileRule(rules), returned);
    replace(rules);
    closeEditor();
}

void PoliciesPanelView::closeEditor()
{
    m_editor.reset();
    dropSheet();
}

void PoliciesPanelView::dropSheet()
{
    if (!m_sheet)
        return;
    RuleEditorSheet* sheet = m_sheet;
    // Cleared before the sheet is closed, so a call that comes in meanwhile finds no sheet to
    // close a second time.
    m_sheet.clear();
    // Closed without counting as a cancel; it goes once the click that closed it is over.
    sheet->blockSignals(true);
    sheet->accept();
    sheet->deleteLater();
}

void PoliciesPanelView::refresh()
{
    const QList<PolicyRule> rules = m_policies.rules();
    // The scaffold may have no subline label, hence the check.
    if (ui::TokenLabel* label = m_scaffold->sublineLabel())
        label->setText(subline(rules.size()));
    // The model works out what the new rows mean for the old ones, and the handlers in
    // connectModel bring the cards in line.
    m_model.replaceRows(PolicyRulesModel::entries(rules, &PoliciesPanelView::ruleSource));
    m_empty->setVisible(rules.isEmpty());
    m_list->setVisible(!rules.isEmpty());
}

void PoliciesPanelView::connectModel()
{
    connect(&m_model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        // Going upwards keeps each row a valid place: for rows 2 and 3 after two cards, 2 is the
        // end at first, and 3 is the end after that.
        for (int row = first; row <= last; ++row) {
            RuleCard* card = makeCard(m_model.at(row));
            m_cards.insert(row, card);
            m_cardColumn->insertWidget(row, card);
        }
    });
    connect(&m_model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) {
                // The widgets are dropped first and their pointers removed after, so the indexes
                // hold during the loop. Rows 1 to 2 remove 2 - 1 + 1 = 2 entries.
                for (int row = first; row <= last; ++row)
                    dropWidgetLater(m_cards[row]);
                m_cards.remove(first, last - first + 1);
            });
    connect(&m_model, &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex&, int first, int last, const QModelIndex&, int destination) {
                const int count = last - first + 1;
                const QList<RuleCard*> moving = m_cards.mid(first, count);
                m_cards.remove(first, count);
                // The destination is counted as if the moved rows were still in place. Moving row
                // 0 of A, B, C, D to 3 gives 3 - 1 = 2 and so B, C, A, D; moving row 3 up to 1
                // needs no correction and gives A, D, B, C.
                const int at = destination > first ? destination - count : destination;
                for (int i = 0; i < count; ++i)
                    m_cards.insert(at + i, moving[i]);
                placeCards();
            });
    // A reset says nothing about single rows, so all cards go before it and are built again from
    // the new rows after it.
    connect(&m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        for (RuleCard* card : std::as_const(m_cards))
            dropWidgetLater(card);
        m_cards.clear();
    });
    connect(&m_model, &QAbstractItemModel::modelReset, this, [this] {
        for (int row = 0; row < m_model.rowCount(); ++row) {
            RuleCard* card = makeCard(m_model.at(row));
            m_cards.append(card);
            m_cardColumn->addWidget(card);
        }
    });
    // A changed rule's card is made anew in its place; the others stay.
    connect(&m_model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& first, const QModelIndex& last) {
        for (int row = first.row(); row <= last.row(); ++row) {
            RuleCard* fresh = makeCard(m_model.at(row));
            // Asked before the old card is dropped, since dropping takes it out of the layout.
            // Asked later, the answer would be -1 and the new card would land at the end.
            const int place = m_cardColumn->indexOf(m_cards[row]);
            dropWidgetLater(m_cards[row]);
            m_cards[row] = fresh;
            m_cardColumn->insertWidget(place, fresh);
        }
    });
}

// The callbacks hold a copy of the rule as it was drawn, so they don't depend on the model's
// entry, which may be replaced while the card lives.
RuleCard* PoliciesPanelView::makeCard(const PolicyRuleEntry& entry)
{
    const PolicyRule& rule = entry.rule;
    RuleCard::Setup setup{
        .rule = rule,
        .order = entry.order,
        .source = entry.source,
        .canMoveUp = entry.canMoveUp,
        .canMoveDown = entry.canMoveDown,
        .onSetVerdict = [this, rule](PolicyVerdict verdict) { setVerdict(rule, verdict); },
        .onEdit = [this, rule] { openEditor(rule); },
        .onMoveUp = [this, rule] { moveUp(rule); },
        .onMoveDown = [this, rule] { moveDown(rule); },
        .onDelete = [this, rule] { deleteRule(rule); },
    };
    // Has no parent yet; adding it to the card column gives it one.
    auto* card = new RuleCard(m_environment, std::move(setup));
    // The rule's id serves as the object name, so the card of a given rule can be found among the
    // widgets.
    card->setObjectName(rule.id.toString(QUuid::WithoutBraces));
    return card;
}

void PoliciesPanelView::placeCards()
{
    // The cards stay; only their places change.
    while (QLayoutItem* item = m_cardColumn->takeAt(0))
        delete item;
    for (RuleCard* card : std::as_const(m_cards))
        m_cardColumn->addWidget(card);
}

// The pixmap has its colour fixed when it is drawn, unlike the symbols that pick theirs while
// painting, so it must be made again when the palette changes. The device pixel ratio keeps it
// sharp on dense screens.
void PoliciesPanelView::paintAddIcon()
{
    m_add->setIcon(ui::QMSymbols::pixmap(QStringLiteral("plus"), ui::QMColor::accent.resolve(), 12, devicePixelRatioF()));
}

void PoliciesPanelView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The appearance was switched: the icon drawn once is drawn again in its colours.
    if (event->type() == QEvent::PaletteChange && m_add)
        paintAddIcon();
}

} // namespace quillmar::policyviews

#include "moc_PoliciesPanelView.cpp"
