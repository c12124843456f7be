/*
 * Lets a user choose what one case's workers remember and look through the stored notes. The
 * preference isn't kept here: refreshPreference reads it from the sessions surface, so a click
 * shows only once it is stored. Notes arrive through load(), a coroutine started by showing the
 * pane, by a new case id and after a forget; rebuildNotes then draws a spinner, the empty text or
 * the rows. m_loadGeneration decides which of several overlapping loads may write m_sections. Each
 * coroutine holds a QPointer, because the pane can be destroyed while it waits.
 */
#include "QuillmarCompanion/Views/Sessions/SessionMemoryPane.h"

#include "QuillmarCore/Async/LaunchedTasks.h"

#include "QuillmarCompanion/Views/Sessions/SessionPaneParts.h"

#include "QuillmarCompanion/Runtime/Hub/SessionsSurface.h"

#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include "models/Foundation/Error.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include <array>

namespace quillmar::sessionviews {

namespace {

// How a failed read of the notes is named on the status line.
const QString kLoadingMemory = QStringLiteral("Reading the case's notes");

// Top-to-bottom order of the radio buttons. Their ids are the enum values and not these positions,
// so the order can change freely, but a value left out here gets no button, and refreshPreference
// then leaves the previous one checked.
constexpr std::array<MemoryPreference, 4> kChoiceOrder = {MemoryPreference::off, MemoryPreference::session,
                                                          MemoryPreference::solution, MemoryPreference::both};

// Empties a layout whose items are plain widgets. takeAt(0) hands over the first item and moves
// the rest up, so the loop ends when it returns null. Widgets inside a nested layout would stay
// behind, since only direct ones are removed.
void dropWidgets(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // A widget whose own click is being handled goes once the click is over.
            widget->hide();
            // Detached at once, so a lookup by object name among the pane's children finds the new
            // rows and not old ones of the same name that still wait for deletion.
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // Frees only the layout's wrapper; the widget has its own deferred deletion.
        delete item;
    }
}

} // namespace

// Builds the fixed widgets once. No notes are requested here: m_loading starts out true, so the
// spinner stands until the first load ends.
SessionMemoryPane::SessionMemoryPane(runtime::SessionsPort sessions, ui::QMEnvironment& environment,
                                     SessionGroup group, QWidget* parent)
    : QWidget(parent), m_sessions(sessions.open(this)), m_environment(environment), m_group(std::move(group))
{
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(24);
    column->setAlignment(Qt::AlignTop);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    auto* block = new QVBoxLayout;
    block->setSpacing(8);
    block->addWidget(sectionLabel(QStringLiteral("Remember")));
    m_choices = new QButtonGroup(this);
    m_choices->setExclusive(true);
    for (const MemoryPreference choice : kChoiceOrder) {
        auto* radio = new QRadioButton(title(choice));
        radio->setFont(PaneFonts::caption());
        // The enum value serves as the button's id: the click handler casts it back, and
        // refreshPreference finds the button by it.
        m_choices->addButton(radio, int(choice));
        block->addWidget(radio);
    }
    // idClicked reports user clicks only. The setChecked in refreshPreference doesn't raise it, so
    // showing the stored choice can't start another store.
    connect(m_choices, &QButtonGroup::idClicked, this, [this](int id) {
        m_sessions.tasks().launchAction(QStringLiteral("Storing the memory choice"),
                                       choose(static_cast<MemoryPreference>(id)));
    });
    m_explanation = wrappingLabel(QString(), PaneFonts::caption(), ui::QMColor::inkTertiary());
    block->addWidget(m_explanation);
    m_warning = new QWidget;
    m_warning->setObjectName(QStringLiteral("noSolution"));
    auto* warningLine = new QHBoxLayout(m_warning);
    warningLine->setContentsMargins(0, 0, 0, 0);
    warningLine->setSpacing(4);
    warningLine->addWidget(SymbolMark::inColumn(QStringLiteral("info.circle"), 11, ui::QMColor::attention, 12), 0,
                           Qt::AlignTop);
    warningLine->addWidget(wrappingLabel(kNoSolutionWarning, PaneFonts::caption(), ui::QMColor::attention), 1);
    block->addWidget(m_warning);
    column->addLayout(block);

    // rebuildNotes empties only this inner layout, so the choices above it keep their widgets and
    // focus.
    m_notes = new QVBoxLayout;
    m_notes->setContentsMargins(0, 0, 0, 0);
    m_notes->setSpacing(24);
    column->addLayout(m_notes);

    connect(&m_sessions, &runtime::SessionsSurface::workSessionsChanged, this, &SessionMemoryPane::refreshPreference);
    // Has to follow addLayout, which gives the widgets their parent: making a parentless m_warning
    // visible would open it as a window of its own.
    refreshPreference();
    rebuildNotes();
}

void SessionMemoryPane::setGroup(SessionGroup group)
{
    // Compared before the move below overwrites the old id.
    const bool another = group.id != m_group.id;
    m_group = std::move(group);
    // Needed for the same id too, since the warning depends on the record's solution id.
    refreshPreference();
    if (another)
        m_sessions.tasks().launchAction(kLoadingMemory, load());
}

// Searches the surface's list on each call and caches nothing, so a choice stored from elsewhere
// shows as well.
MemoryPreference SessionMemoryPane::preference() const
{
    for (const WorkSession& session : m_sessions.workSessions())
        if (session.id == m_group.id)
            return memoryPreferenceFrom(session.metadata);
    return kDefaultMemoryPreference;
}

QMessageBox* SessionMemoryPane::dialog() const
{
    return m_dialog;
}

QString SessionMemoryPane::forgetMessage(const QString& fact)
{
    return u'"' + fact + u"\" will be removed. Workers started after this won't be told it.";
}

void SessionMemoryPane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored; they don't reload.
    if (!event->spontaneous())
        m_sessions.tasks().launchAction(kLoadingMemory, load());
}

QCoro::Task<void> SessionMemoryPane::load()
{
    const QPointer<SessionMemoryPane> self(this);
    // Overlapping loads are settled by number: if load 3 starts while load 2 waits, the member is
    // 3, so load 2 returns without touching the pane and load 3 ends the loading state.
    const quint64 generation = ++m_loadGeneration;
    m_loading = true;
    // Puts the spinner in place of the old rows before the wait, so a previous case's notes can't
    // be clicked under the new one.
    rebuildNotes();
    // Both notebooks are offered whatever the preference: what is stored can still be forgotten.
    const QList<MemoryScope> scopes =
        MemoryScope::readScopes(m_group.solutionID, m_group.id.description(), MemoryPreference::both);
    QList<Section> sections = co_await m_sessions.notebookEntries(scopes);
    // self is tested first: the generation is a member and can't be read once the pane is gone.
    if (!self || generation != m_loadGeneration)
        co_return;
    m_sections = std::move(sections);
    m_loading = false;
    rebuildNotes();
}

QCoro::Task<void> SessionMemoryPane::choose(MemoryPreference preference)
{
    const QPointer<SessionMemoryPane> self(this);
    // The group shows the stored choice, never the click, until the runtime has stored it.
    refreshPreference();
    co_await m_sessions.setMemoryPreference(preference, m_group.id);
    if (self)
        refreshPreference();
}

void SessionMemoryPane::askToForget(const MemoryScope& scope, const QString& fact)
{
    // Replaces a note that is still pending, so at most one waits for an answer.
    m_forgetting = Forgetting{scope, fact};
    if (!m_dialog) {
        // Made at the first question and then reused; as a child of the pane it goes with it.
        m_dialog = new QMessageBox(this);
        m_dialog->setWindowModality(Qt::WindowModal);
        m_dialog->setWindowTitle(kDialogTitle);
        m_dialog->setText(kDialogTitle);
        m_dialog->setTextFormat(Qt::PlainText);
        QPushButton* forgetButton = m_dialog->addButton(QStringLiteral("Forget"), QMessageBox::DestructiveRole);
        m_dialog->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        connect(forgetButton, &QPushButton::clicked, this, &SessionMemoryPane::confirmForget);
        // Any other way the dialog goes (Cancel, Escape, closing it) forgets nothing.
        connect(m_dialog, &QMessageBox::finished, this, [this] {
            if (m_forgetting)
                cancelForget();
        });
    }
    // Set for each question, since the reused dialog still holds the previous fact.
    m_dialog->setInformativeText(forgetMessage(fact));
    // open() returns at once, so the answer comes through signals and not as a return value.
    m_dialog->open();
    Q_EMIT changed();
}

void SessionMemoryPane::confirmForget()
{
    if (!m_forgetting)
        return;
    // Copied out first, because the reset destroys the stored value.
    const Forgetting note = *m_forgetting;
    m_forgetting.reset();
    if (m_dialog && m_dialog->isVisible())
        m_dialog->close();
    Q_EMIT changed();
    m_sessions.tasks().launchAction(QStringLiteral("Forgetting the note"), forget(note));
}

void SessionMemoryPane::cancelForget()
{
    // Cleared before closing: close() emits finished, whose handler would call this method again
    // if a note were still pending.
    m_forgetting.reset();
    if (m_dialog && m_dialog->isVisible())
        m_dialog->close();
    Q_EMIT changed();
}

// Takes the note by value, so the coroutine frame owns it across the wait. The notes are read
// again afterwards instead of removing the one row, so the list shows what is stored.
QCoro::Task<void> SessionMemoryPane::forget(Forgetting note)
{
    const QPointer<SessionMemoryPane> self(this);
    co_await m_sessions.forgetNote(note.fact, note.scope);
    if (self)
        co_await load();
}

void SessionMemoryPane::refreshPreference()
{
    const MemoryPreference current = preference();
    // Null for a value without a button.
    if (QAbstractButton* button = m_choices->button(int(current)))
        button->setChecked(true);
    m_explanation->setText(detail(current));
    m_warning->setVisible(!m_group.solutionID && includesSolution(current));
    Q_EMIT changed();
}

// Redraws from m_loading and m_sections. Loading is tested first, because m_sections still holds
// the previous result until load() replaces it.
void SessionMemoryPane::rebuildNotes()
{
    dropWidgets(m_notes);
    bool anyFacts = false;
    // A notebook without notes counts as nothing: two empty sections give the empty text, while an
    // empty one beside one with three facts gives a single box with the count 3.
    for (const Section& section : m_sections)
        anyFacts = anyFacts || !section.second.isEmpty();
    if (m_loading) {
        auto* spinning = new QWidget;
        spinning->setObjectName(QStringLiteral("loading"));
        auto* line = new QHBoxLayout(spinning);
        line->setContentsMargins(0, 0, 0, 0);
        line->addStretch(1);
        line->addWidget(new PaneSpinner(m_environment));
        line->addStretch(1);
        m_notes->addWidget(spinning);
    } else if (!anyFacts) {
        auto* empty = new QWidget;
        empty->setObjectName(QStringLiteral("empty"));
        auto* stack = new QVBoxLayout(empty);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(2);
        stack->addWidget(new ui::TokenLabel(kEmptyTitle, PaneFonts::caption(), ui::QMColor::inkSecondary));
        stack->addWidget(wrappingLabel(kEmptyDetail, PaneFonts::caption(), ui::QMColor::inkTertiary()));
        m_notes->addWidget(empty);
    } else {
        for (const Section& section : m_sections) {
            if (section.second.isEmpty())
                continue;
            auto* box = new QWidget;
            // The box is named after its notebook, while the names inside it, such as "heading"
            // and "fact", repeat from box to box; look them up within the box.
            box->setObjectName(section.first.storageKey());
            auto* stack = new QVBoxLayout(box);
            stack->setContentsMargins(0, 0, 0, 0);
            stack->setSpacing(4);
            auto* header = new QHBoxLayout;
            header->setSpacing(4);
            ui::TokenLabel* heading = sectionLabel(section.first.label());
            heading->setObjectName(QStringLiteral("heading"));
            header->addWidget(heading);
            auto* count = new ui::TokenLabel(QString::number(section.second.size()), PaneFonts::captionDigits(),
                                             ui::QMColor::inkTertiary());
            count->setObjectName(QStringLiteral("count"));
            header->addWidget(count);
            header->addStretch(1);
            stack->addLayout(header);
            for (const QString& fact : section.second) {
                auto* row = new QHBoxLayout;
                row->setContentsMargins(0, 2, 0, 2);
                row->setSpacing(8);
                ui::TokenLabel* text = wrappingLabel(fact, PaneFonts::caption(), ui::QMColor::ink);
                text->setObjectName(QStringLiteral("fact"));
                text->setTextInteractionFlags(Qt::TextSelectableByMouse);
                row->addWidget(text, 1);
                auto* forgetButton = new ui::SymbolButton(QStringLiteral("xmark.circle"), 12, ui::QMColor::inkTertiary(),
                                                          0, nullptr, &m_environment);
                forgetButton->setObjectName(QStringLiteral("forget"));
                forgetButton->setToolTip(QStringLiteral("Forget this"));
                // Carries the fact, so that assistive technology can tell the otherwise identical
                // buttons apart.
                forgetButton->setAccessibleName(u"Forget: " + fact);
                // Copied for the lambda, because section refers into m_sections, which a later
                // load replaces.
                const MemoryScope scope = section.first;
                connect(forgetButton, &QAbstractButton::clicked, this, [this, scope, fact] { askToForget(scope, fact); });
                row->addWidget(forgetButton, 0, Qt::AlignTop);
                stack->addLayout(row);
            }
            m_notes->addWidget(box);
        }
    }
    Q_EMIT changed();
}

} // namespace quillmar::sessionviews

#include "moc_SessionMemoryPane.cpp"
