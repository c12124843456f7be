/*
 * Builds the home surface: a scrolling column of greeting, waiting approvals, field sessions,
 * running cases and start-work tiles, with the prompt fixed below it. State lives in the model;
 * the list, prompt and surface signals connected here call a show method that redraws its part,
 * and presses go back to the model or its callbacks. The approvals and running sections are thrown
 * away and rebuilt on a list change, inside holder widgets that stay. Rebuilding approvals would
 * lose the keyboard focus, so the focus is noted before the old section goes and placed again
 * after the new one is shown.
 */
#include "QuillmarCompanion/Views/Shell/Home/HomePanelView.h"

#include "QuillmarCompanion/Views/Shell/Home/HomeCards.h"
#include "QuillmarCompanion/Views/Shell/HomeGreeting.h"
#include "QuillmarCompanion/Views/Shell/TabStops.h"
#include "QuillmarCompanion/Views/Workers/Detail/WorkerViewParts.h"
#include "QuillmarCompanion/Views/Workers/Fleet/FieldSessionCard.h"

#include "QuillmarUI/Approvals/ApprovalCard.h"
#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Launch/AdaptiveGrid.h"
#include "QuillmarUI/Panels/PanelSectionCap.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Panels/VerbCard.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Surfaces/AppearStagger.h"
#include "QuillmarUI/Surfaces/QMGlassCard.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include <QApplication>
#include <QDialog>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillmar::shell {

namespace {

constexpr double kEntranceDelay = 0.04;
// Places in the entrance order, top to bottom; the greeting takes 0 and the prompt comes last.
constexpr int kApprovalsEntrance = 1;
constexpr int kRunningEntrance = 2;
constexpr int kStartWorkEntrance = 3;
constexpr int kPromptEntrance = 4;

// A section: its cap over its content, 8 apart.
QVBoxLayout* sectionLayout(QWidget* section)
{
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    return layout;
}

// Takes the section's content away; later, since a press inside it may be what led here.
void dropSection(QPointer<QWidget>& section)
{
    // Null when the section was not there, so a caller may drop without checking.
    if (!section)
        return;
    // The deletion waits for the event loop, so hiding is what removes the section from view and
    // from its layout's arithmetic now.
    section->hide();
    section->deleteLater();
    // Cleared at once rather than when the deletion runs: approvalCards(), focusSpot() and the
    // entrance checks must not find the section that is going.
    section = nullptr;
}

// Hands focus changes of the prompt's field to the model.
class FocusRelay final : public QObject {
public:
    // A child of the field it watches, so it needs no owner elsewhere and ends with the field.
    FocusRelay(QWidget* field, HomePanelModel& model) : QObject(field), m_model(model) { field->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn)
            m_model.setComposerFocused(true);
        else if (event->type() == QEvent::FocusOut)
            m_model.setComposerFocused(false);
        // The event is only observed; the base filter lets it through, so the field still handles
        // its own focus.
        return QObject::eventFilter(watched, event);
    }

private:
    HomePanelModel& m_model;
};

} // namespace

// The model is made before any widget, because the build steps below connect to it and read its
// lists.
HomePanelView::HomePanelView(Setup setup, QWidget* parent)
    : QWidget(parent), m_environment(setup.environment), m_makeRecipeSheet(std::move(setup.makeRecipeSheet)),
      m_model(new HomePanelModel(setup.surface, setup.environment.clock(), std::move(setup.callbacks), this))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    // Made without a parent; setWidget below hands it to the scroll area, which then owns it.
    auto* page = new QWidget;
    auto* pageRow = new QHBoxLayout(page);
    pageRow->setContentsMargins(24, 24, 24, 24);
    pageRow->setSpacing(0);
    auto* columnWidget = new QWidget(page);
    columnWidget->setMaximumWidth(kColumnWidth);
    columnWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_column = new QVBoxLayout(columnWidget);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(32);
    // The column takes the width up to kColumnWidth and the stretch after it takes what is left,
    // so on a wide window the column stays at the leading edge.
    pageRow->addWidget(columnWidget, 1, Qt::AlignTop);
    pageRow->addStretch(0);
    m_scroll->setWidget(page);
    // Must follow setWidget, which turns the page's background fill on; before it, this line would
    // have no effect and the page would cover what lies behind the panel.
    page->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(m_scroll, 1);

    m_greeting = new HomeGreeting(setup.environment.clock(), &HomeGreeting::currentAccount, columnWidget);
    ui::AppearStagger::apply(m_greeting, 0, kEntranceDelay, m_environment);
    m_column->addWidget(m_greeting);

    // The holder lives as long as the view and keeps the section's place in the column while
    // sections come and go inside it. Its filter feeds eventFilter, which tracks the pointer.
    m_approvalsHolder = new QWidget(columnWidget);
    sectionLayout(m_approvalsHolder);
    m_approvalsHolder->setObjectName(QStringLiteral("approvalsHolder"));
    m_approvalsHolder->installEventFilter(this);
    m_column->addWidget(m_approvalsHolder);

    m_fieldCard = new workerviews::FieldSessionCard(setup.surface, m_environment, columnWidget);
    m_column->addWidget(m_fieldCard);

    m_runningHolder = new QWidget(columnWidget);
    sectionLayout(m_runningHolder);
    m_column->addWidget(m_runningHolder);

    buildStartWork();
    m_column->addStretch(1);
    // Goes into the outer layout, not the column, so the prompt stays in place while the column
    // scrolls.
    buildPrompt(outer);

    HomeApprovalList& approvals = m_model->approvals();
    // Inserted and removed rows share one signal type and so one loop; moves and data changes have
    // other signatures and are connected apart. An update that changes several rows can rebuild
    // the section several times, so showApprovals must stand being run in a row.
    for (const auto& signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(&approvals, signal, this, [this] { showApprovals(); });
    connect(&approvals, &QAbstractItemModel::rowsMoved, this, [this] { showApprovals(); });
    connect(&approvals, &QAbstractItemModel::dataChanged, this, [this] { showApprovals(); });
    // A card's subtitle is made from the worker list, so a change there can alter the text though
    // no approval changed.
    connect(&setup.surface, &runtime::HomeSurface::workersChanged, this, [this] { showApprovals(); });
    // Pairing changes nothing but a flag on each card, so the cards stand and no focus is
    // disturbed.
    connect(&setup.surface, &runtime::HomeSurface::pairedDeviceCountChanged, this, [this] {
        const bool paired = m_model->surface().pairedDeviceCount() > 0;
        for (HomeApprovalCard* card : approvalCards())
            card->setPhonePaired(paired);
    });
    connect(m_model, &HomePanelModel::decidingChanged, this, [this] {
        // The pressed button turns off while its decision runs: the focus moves to its card's
        // title first, so it does not leave for the next section.
        QWidget* focus = QApplication::focusWidget();
        const bool focusHere = focus && m_approvalsSection && m_approvalsSection->isAncestorOf(focus);
        for (HomeApprovalCard* card : approvalCards()) {
            // Set in both directions: a card whose decision has ended without its request leaving
            // gets its buttons back here.
            const bool deciding = m_model->isDeciding(card->requestID());
            if (deciding && focusHere && card->requestID() == m_decisionFocus.request)
                card->textButton()->setFocus(Qt::OtherFocusReason);
            card->setDeciding(deciding);
        }
    });
    HomeCaseList& running = m_model->running();
    for (const auto& signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(&running, signal, this, [this] { showCases(); });
    connect(&running, &QAbstractItemModel::rowsMoved, this, [this] { showCases(); });
    connect(&running, &QAbstractItemModel::dataChanged, this, [this] { showCases(); });
    connect(&setup.surface, &runtime::HomeSurface::liveFieldSessionsChanged, this, [this] { showFieldSessions(); });
    connect(m_model, &HomePanelModel::showingRecipesChanged, this, [this] { showRecipeSheet(); });

    // The signals above tell of changes, so what the model already holds is drawn once here, after
    // all the widgets exist.
    showApprovals();
    showFieldSessions();
    showCases();
    showPrompt();
}

HomePanelView::~HomePanelView()
{
    // The sheet reads the window's sources; it goes before them.
    delete m_recipeSheet;
}

// Null unless more approvals wait than kMostApprovalCards, when one card stands for them all.
GlassButton* HomePanelView::summaryCard() const
{
    return m_summary;
}

QList<QWidget*> HomePanelView::tabStops() const
{
    // Sections made after the surface (cards that came) stand at the window's chain's end: the
    // order is taken part by part, each part's stops in the chain's order.
    QList<QWidget*> order = shell::tabStops(m_prompt);
    for (const QWidget* part : {m_approvalsHolder, static_cast<QWidget*>(m_fieldCard), m_runningHolder, m_startSection})
        order += shell::tabStops(part);
    // Whatever no part above claimed, such as a stop in the greeting, still gets a place at the
    // end; the check keeps a stop from being listed twice.
    for (QWidget* rest : shell::tabStops(this)) {
        if (!order.contains(rest))
            order.append(rest);
    }
    return order;
}

void HomePanelView::buildStartWork()
{
    // Parented to the column's widget, so m_column must be set before this runs.
    m_startSection = new QWidget(m_column->parentWidget());
    QVBoxLayout* layout = sectionLayout(m_startSection);
    auto* cap = new ui::PanelSectionCap(QStringLiteral("Start work"), std::nullopt, ui::QMColor::inkSecondary,
                                        m_startSection);
    layout->addWidget(cap);
    // The section's entrance goes on its cap: the tiles enter of their own, and an entrance
    // drawn inside another cannot paint.
    // No glass container merges the tiles here: each tile is glass of its own.
    auto* grid = new ui::AdaptiveGrid(240, 16, m_startSection);
    // The tiles count from 0 on their own, apart from the page's entrance places, so the first
    // tile does not wait for the sections above.
    int index = 0;
    for (const HomePanelModel::Verb& verb : HomePanelModel::verbs()) {
        auto* tile = new ui::VerbCard(m_environment, verb.symbol, verb.title, verb.caption,
                                      [this, id = verb.id] { m_model->perform(id); }, grid);
        grid->addCell(tile);
        ui::AppearStagger::apply(tile, index++, kEntranceDelay, m_environment);
        m_verbs.append(tile);
    }
    layout->addWidget(grid);
    ui::AppearStagger::apply(cap, kStartWorkEntrance, kEntranceDelay, m_environment);
    m_column->addWidget(m_startSection);
}

void HomePanelView::buildPrompt(QVBoxLayout* outer)
{
    auto* row = new QHBoxLayout;
    // The same side margins as the page, and the same maximum width below, keep the prompt's edges
    // in line with the column's.
    row->setContentsMargins(24, 0, 24, 16);
    row->setSpacing(0);
    m_prompt = new ui::QMGlassCard(m_environment, std::nullopt, std::nullopt, this);
    m_prompt->setMaximumWidth(kColumnWidth);
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(8);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    m_field = new PromptField(content);
    line->addWidget(m_field, 1, Qt::AlignBottom);
    m_send = new ui::SymbolButton(QStringLiteral("arrow.up.circle.fill"), 20, ui::QMColor::inkTertiary(), 1, content,
                                  &m_environment);
    m_send->setToolTip(QStringLiteral("Start an agent with this task (\u23CE)"));
    m_send->setAccessibleName(QStringLiteral("Start an agent with this task"));
    line->addWidget(m_send, 0, Qt::AlignBottom);
    // Shares the send button's place: showPrompt shows one of the two, never both.
    m_spinner = new PromptSpinner(content);
    m_spinner->hide();
    line->addWidget(m_spinner, 0, Qt::AlignBottom);
    stack->addLayout(line);
    m_error = new QLabel(content);
    // The message can carry text from outside, so it is shown as written and not read as rich
    // text.
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setFont(workerviews::WorkerFonts::caption());
    QPalette palette = m_error->palette();
    palette.setColor(QPalette::WindowText, ui::QMColor::attention.resolve());
    m_error->setPalette(palette);
    // The width hint is ignored, so a long message wraps inside the card instead of widening it.
    m_error->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_error->hide();
    stack->addWidget(m_error);
    m_prompt->setContent(content);
    ui::AppearStagger::apply(m_prompt, kPromptEntrance, kEntranceDelay, m_environment);
    row->addWidget(m_prompt, 1);
    row->addStretch(0);
    outer->addLayout(row);

    // Not kept in a member: the relay parents itself to the field.
    new FocusRelay(m_field, *m_model);
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] { m_model->setDraft(m_field->toPlainText()); });
    connect(m_field, &PromptField::submitted, m_model, &HomePanelModel::submit);
    connect(m_send, &QAbstractButton::clicked, m_model, &HomePanelModel::submit);
    // The other half of the tie between field and draft. After typing the two texts are equal and
    // nothing is set; without the comparison each keystroke would set the whole text again, moving
    // the cursor to the start and clearing the undo history. A draft changed elsewhere differs and
    // is written in.
    connect(m_model, &HomePanelModel::draftChanged, this, [this] {
        if (m_field->toPlainText() != m_model->draft())
            m_field->setPlainText(m_model->draft());
    });
    for (const auto& signal : {&HomePanelModel::spawningChanged, &HomePanelModel::canSubmitChanged,
                               &HomePanelModel::composerErrorChanged})
        connect(m_model, signal, this, [this] { showPrompt(); });
    // Lets the model ask for focus. The relay reports the field's own focus back to the model, and
    // the hasFocus check ends that circle. A change to false takes no focus away here.
    connect(m_model, &HomePanelModel::composerFocusedChanged, this, [this] {
        if (m_model->composerFocused() && !m_field->hasFocus())
            m_field->setFocus(Qt::OtherFocusReason);
    });
}

void HomePanelView::showPrompt()
{
    const bool spawning = m_model->spawning();
    m_field->setEnabled(!spawning);
    m_send->setVisible(!spawning);
    m_spinner->setVisible(spawning);
    const bool can = m_model->canSubmit();
    m_send->setEnabled(can);
    m_send->setSymbolColour(can ? ui::QMColor::accent : ui::QMColor::inkTertiary());
    const std::optional<QString>& error = m_model->composerError();
    // peerLine flattens the message to one line of text and cuts its length before the label wraps
    // it.
    m_error->setText(error ? HomePanelModel::peerLine(*error) : QString());
    // Shown whenever an error is set, even one with empty text; it is the optional that decides.
    m_error->setVisible(error.has_value());
}

// Rebuilds the whole section from the model's rows. The order matters: hold the height, note the
// focus, drop the old section, build and show the new one, then place the focus. Once the old
// section is dropped, focusSpot() can no longer tell where the focus was.
void HomePanelView::showApprovals()
{
    const QList<ApprovalRequest>& pending = m_model->approvals().rows();
    // Under the pointer the section does not shrink: the card decided leaves its room until
    // the pointer leaves, so the next press lands where it was aimed.
    if (m_pointerOverApprovals && m_approvalsHolder->isVisible())
        m_approvalsHolder->setMinimumHeight(std::max(m_approvalsHolder->minimumHeight(), m_approvalsHolder->height()));
    // The focus, when it was in the section, goes back to the same request's card, or to the
    // one now in its place; after a decision, to that card's same button.
    // A user who moved the focus elsewhere meanwhile keeps it there.
    if (QWidget* focus = QApplication::focusWidget();
        focus && !(m_approvalsSection && m_approvalsSection->isAncestorOf(focus)))
        m_decisionFocus = {};
    // A spot noted at a press outranks the present focus, since the focus has moved to the card's
    // title by then. It is kept while its request still waits, through however many rebuilds, and
    // used a last time on the rebuild that finds the request gone. Example: Deny pressed on the
    // second of A, B, C notes card 1, deny, B; when B leaves, the rows are A and C, and C, now
    // card 1, gets the focus on its Deny button.
    FocusSpot spot = m_decisionFocus;
    if (!spot.request.isNull()) {
        const bool stillWaiting = std::any_of(pending.cbegin(), pending.cend(),
                                              [&](const ApprovalRequest& request) { return request.id == spot.request; });
        if (!stillWaiting)
            m_decisionFocus = {};
    } else {
        spot = focusSpot();
    }
    const auto restoreFocus = [this, spot] { placeFocus(spot); };
    if (pending.isEmpty()) {
        dropSection(m_approvalsSection);
        // Cleared before the focus is placed: with no card and no summary, placeFocus falls
        // through to the prompt's field.
        m_summary = nullptr;
        // A height above zero is room held under the pointer; the empty holder then stays, and
        // eventFilter hides it when the pointer leaves.
        if (m_approvalsHolder->minimumHeight() == 0)
            m_approvalsHolder->hide();
        restoreFocus();
        return;
    }
    // Read before the drop sets the pointer to null. The entrance plays when the section comes
    // from nothing, not on each rebuild.
    const bool entering = !m_approvalsSection;
    dropSection(m_approvalsSection);
    m_summary = nullptr;
    auto* section = new QWidget(m_approvalsHolder);
    QVBoxLayout* layout = sectionLayout(section);
    layout->addWidget(new ui::PanelSectionCap(QStringLiteral("Waiting on you"), pending.size(), ui::QMColor::attention,
                                              section));
    // Three requests get three cards; a fourth turns them all into the one summary, which leads to
    // Fleet.
    if (pending.size() <= HomePanelModel::kMostApprovalCards) {
        const QList<Worker> workers = m_model->surface().workers();
        const bool phonePaired = m_model->surface().pairedDeviceCount() > 0;
        for (const ApprovalRequest& request : pending) {
            // The request and its id are captured by value: the list may have changed by the time
            // a card is pressed, and a reference into its rows would not outlast that.
            HomeApprovalCard::Actions actions{
                .openWorker = [this, request] { m_model->openApprovalWorker(request); },
                .decide =
                    [this, id = request.id](bool allow) {
                        // The pressed button turns off while the decision runs: the focus
                        // stays on this card, then goes to the one in its place.
                        if (const FocusSpot spot = focusSpot(); spot.request == id)
                            m_decisionFocus = {.card = spot.card,
                                               .control = allow ? FocusSpot::Control::approve : FocusSpot::Control::deny,
                                               .request = id};
                        // Called after the spot is stored, because the decidingChanged handler
                        // reads it to find the card whose title takes the focus. When the focus is
                        // not on this card, nothing is stored and no focus is claimed.
                        m_model->decide(id, allow);
                    },
            };
            // A rebuild may fall in the middle of a decision, so the new card is told of it and
            // starts with its buttons off.
            layout->addWidget(new HomeApprovalCard(m_environment, request,
                                                   HomePanelModel::approvalSubtitle(request, workers),
                                                   m_model->isDeciding(request.id), phonePaired, std::move(actions),
                                                   section));
        }
    } else {
        auto* summary = new GlassButton(m_environment, approvalWash(), section);
        auto* row = new QHBoxLayout;
        row->setSpacing(16);
        auto* hand = new workerviews::WorkerSymbol(QStringLiteral("hand.raised.fill"), 20, ui::QMColor::attention, 24,
                                                   summary);
        row->addWidget(hand);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        QFont first = workerviews::WorkerFonts::body();
        first.setWeight(QFont::Medium);
        texts->addWidget(new ui::ElidedLabel(HomePanelModel::summaryLine(pending.size()), first,
                                             [] { return ui::QMColor::ink; }, summary));
        texts->addWidget(new ui::ElidedLabel(
            QStringLiteral("Answer them in Fleet \u2014 it queues them by how long they've waited."),
            workerviews::WorkerFonts::caption(), [] { return ui::QMColor::inkSecondary; }, summary));
        row->addLayout(texts, 1);
        row->addSpacing(16);
        row->addWidget(new workerviews::WorkerSymbol(QStringLiteral("chevron.right"), 13, ui::QMColor::inkTertiary(),
                                                     16, summary));
        summary->column()->addLayout(row);
        summary->setAccessibleName(HomePanelModel::summaryAccessibleName(pending.size()));
        connect(summary, &QAbstractButton::clicked, m_model, &HomePanelModel::openWaitingInFleet);
        layout->addWidget(summary);
        m_summary = summary;
    }
    // The dropped section may still be in this layout until its deletion runs; being hidden, it
    // takes no room beside the new one.
    m_approvalsHolder->layout()->addWidget(section);
    m_approvalsSection = section;
    if (entering)
        ui::AppearStagger::apply(section, kApprovalsEntrance, kEntranceDelay, m_environment);
    m_approvalsHolder->show();
    // A widget added to a visible parent's layout is otherwise shown later, from the event loop;
    // it must be visible now for the focus placed next to land.
    section->show();
    restoreFocus();
}

// Tells where the focus is in terms that outlast the widgets: the card's position, which of its
// controls, and the request's id. The default spot comes back when the focus is outside the
// section.
HomePanelView::FocusSpot HomePanelView::focusSpot() const
{
    QWidget* focus = QApplication::focusWidget();
    if (!focus || !m_approvalsSection || !m_approvalsSection->isAncestorOf(focus))
        return {};
    const QList<HomeApprovalCard*> cards = approvalCards();
    for (qsizetype i = 0; i < cards.size(); ++i) {
        if (cards[i] != focus && !cards[i]->isAncestorOf(focus))
            continue;
        // Anything in the card other than its two buttons counts as the text, the one stop that is
        // not turned off by a decision.
        const FocusSpot::Control control = focus == cards[i]->approveButton() ? FocusSpot::Control::approve
                                           : focus == cards[i]->denyButton()  ? FocusSpot::Control::deny
                                                                              : FocusSpot::Control::text;
        return {.card = i, .control = control, .request = cards[i]->requestID()};
    }
    // In the section but on no card, as on the summary. With the null id no request matches, so if
    // four requests drop to three, the first card's title gets the focus.
    return {.card = 0, .control = FocusSpot::Control::text, .request = {}};
}

// Tries in turn the same request's card, the card now at that position, the summary, and last the
// prompt's field.
void HomePanelView::placeFocus(const FocusSpot& spot)
{
    // A negative position means there was no focus to give back, so the user's focus is left
    // alone.
    if (spot.card < 0)
        return;
    const QList<HomeApprovalCard*> cards = approvalCards();
    HomeApprovalCard* card = nullptr;
    for (HomeApprovalCard* candidate : cards)
        if (candidate->requestID() == spot.request)
            card = candidate;
    // Clamped to the last card: when the third of three leaves, position 2 becomes min(2, 1) and
    // the second card takes the focus.
    if (!card && !cards.isEmpty())
        card = cards[std::min(spot.card, cards.size() - 1)];
    QWidget* target = m_field;
    if (card) {
        target = card->textButton();
        // A button turned off cannot take the focus, so the card's title stays the target then.
        if (spot.control == FocusSpot::Control::deny && card->denyButton()->isEnabled())
            target = card->denyButton();
        else if (spot.control == FocusSpot::Control::approve && card->approveButton()->isEnabled())
            target = card->approveButton();
    } else if (m_summary) {
        target = m_summary;
    }
    target->setFocus(Qt::OtherFocusReason);
}

bool HomePanelView::eventFilter(QObject* watched, QEvent* event)
{
    // Moving from the holder onto a card inside it sends the holder no Leave, so the flag covers
    // the whole section. Events are watched, not consumed.
    if (watched == m_approvalsHolder) {
        if (event->type() == QEvent::Enter) {
            m_pointerOverApprovals = true;
        } else if (event->type() == QEvent::Leave) {
            m_pointerOverApprovals = false;
            // The room a decided card kept closes now that nothing is aimed at it.
            if (m_approvalsHolder->minimumHeight() > 0) {
                m_approvalsHolder->setMinimumHeight(0);
                if (!m_approvalsSection)
                    m_approvalsHolder->hide();
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Rebuilt whole like the approvals, but with no held height and no focus note.
void HomePanelView::showCases()
{
    const QList<SessionGroup>& running = m_model->running().rows();
    if (running.isEmpty()) {
        dropSection(m_runningSection);
        // The holder is hidden too: an empty but visible one would still cost the column a 32 gap.
        m_runningHolder->hide();
        return;
    }
    const bool entering = !m_runningSection;
    dropSection(m_runningSection);
    auto* section = new QWidget(m_runningHolder);
    QVBoxLayout* layout = sectionLayout(section);
    // The cap counts every running case while the grid stops at kShownCases: nine cases give a
    // count of 9 over six cards.
    layout->addWidget(
        new ui::PanelSectionCap(QStringLiteral("Running now"), running.size(), ui::QMColor::inkSecondary, section));
    auto* grid = new ui::AdaptiveGrid(250, 16, section);
    for (qsizetype i = 0; i < std::min<qsizetype>(running.size(), HomePanelModel::kShownCases); ++i) {
        auto* card = new HomeCaseCard(m_environment, running[i], grid);
        // Captures the id, not the row, which may have moved or gone by the time of the press.
        connect(card, &QAbstractButton::clicked, m_model, [this, id = running[i].id] { m_model->openCase(id); });
        grid->addCell(card);
    }
    layout->addWidget(grid);
    m_runningHolder->layout()->addWidget(section);
    m_runningSection = section;
    if (entering)
        ui::AppearStagger::apply(section, kRunningEntrance, kEntranceDelay, m_environment);
    m_runningHolder->show();
    section->show();
}

void HomePanelView::showFieldSessions()
{
    // Hidden while empty, so the column keeps no gap for it.
    m_fieldCard->setVisible(!m_fieldCard->shownSessions().isEmpty());
}

// The model's flag drives the sheet, and the sheet's end writes the flag back, so either side can
// close it.
void HomePanelView::showRecipeSheet()
{
    if (!m_model->showingRecipes()) {
        // When the sheet ended by itself it is already hidden as its finished signal sets the
        // flag, so this check keeps that path from rejecting it a second time.
        if (m_recipeSheet && m_recipeSheet->isVisible())
            m_recipeSheet->reject();
        return;
    }
    if (m_recipeSheet) {
        m_recipeSheet->raise();
        return;
    }
    QDialog* sheet = m_makeRecipeSheet ? m_makeRecipeSheet(window()) : nullptr;
    if (!sheet) {
        // With no factory, or none made, the flag goes back to false; left true, it would claim a
        // sheet that is not there.
        m_model->setShowingRecipes(false);
        return;
    }
    // One handler for every way the sheet can end, accepted or rejected. The deletion is deferred
    // because the sheet is still sending this signal.
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        sheet->deleteLater();
        m_model->setShowingRecipes(false);
    });
    m_recipeSheet = sheet;
    // Returns at once; the result arrives through the finished handler.
    sheet->open();
}

// The cards are direct children made in the order of the waiting rows, so an index here is the
// card position that FocusSpot keeps.
QList<HomeApprovalCard*> HomePanelView::approvalCards() const
{
    if (!m_approvalsSection)
        return {};
    return m_approvalsSection->findChildren<HomeApprovalCard*>(Qt::FindDirectChildrenOnly);
}

QList<HomeCaseCard*> HomePanelView::caseCards() const
{
    if (!m_runningSection)
        return {};
    // Searches at depth, unlike approvalCards(), because the case cards sit inside the grid and
    // not directly in the section.
    return m_runningSection->findChildren<HomeCaseCard*>();
}

// The caps now on the page, top to bottom; a section that is not there is skipped. A cap with a
// count gives its title, a space and the count's text; "Start work" has none and gives its title
// alone.
QStringList HomePanelView::sectionCaps() const
{
    QStringList caps;
    for (QWidget* section : {m_approvalsSection.data(), m_runningSection.data(), m_startSection}) {
        if (!section)
            continue;
        for (const ui::PanelSectionCap* cap : section->findChildren<ui::PanelSectionCap*>(Qt::FindDirectChildrenOnly))
            caps.append(cap->countLabel() ? cap->titleLabel()->text() + u' ' + cap->countLabel()->text()
                                          : cap->titleLabel()->text());
    }
    return caps;
}

QWidget* HomePanelView::promptCard() const
{
    return m_prompt;
}

} // namespace quillmar::shell

#include "moc_HomePanelView.cpp"
