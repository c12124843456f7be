/*
 * Shows one worker's conversation above a growing text field, and decides which chat messages and
 * worker events become rows of the thread. The target and the draft live in bindings the embedder
 * hands over; `refresh` reads them back into the widgets, while user edits are written to the
 * binding first. Hub signals take a narrower path: `updateThread` has the feed bring the model up
 * to date, and the thread view follows the model. A sent draft returns by that same path, as a
 * chat change, rather than being added to the thread here. The thread-building functions keep no
 * state of the pane.
 */
#include "QuillmarCompanion/Views/Workers/Conversation/ConversationPane.h"


#include "QuillmarCompanion/Views/Workers/Conversation/ChatThreadView.h"
#include "QuillmarCompanion/Views/Workers/Models/ConversationModel.h"
#include "QuillmarCompanion/Views/Workers/Detail/WorkerViewParts.h"

#include "QuillmarCompanion/Runtime/Hub/FleetSurface.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include "models/Listening/ScheduleSpeech.h"

#include <QAbstractTextDocumentLayout>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quillmar::workerviews {

// The field grows with its text: the layout reports a new size on typing and on rewrapping at
// another width, and `fitHeight` turns that into a fixed height. The call at the end sets the
// first height, before any such signal. Frame, base colour and viewport fill are off so that the
// rounded surface `ComposerBox` paints shows through.
ComposerField::ComposerField(QWidget* parent) : QPlainTextEdit(parent)
{
    setFont(WorkerFonts::body());
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The margin must stay 0: `sizeHint` counts lines times line spacing and leaves no room for a
    // document margin.
    document()->setDocumentMargin(0);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitHeight(); });
    fitHeight();
}

// A plain text document layout gives its height in lines, not pixels, so the rounded value is a
// line count, wrapped lines included. The clamp keeps an empty field at its least height and lets
// a long text scroll.
int ComposerField::shownLines() const
{
    const int lines = int(std::lround(document()->documentLayout()->documentSize().height()));
    return std::clamp(lines, kMinLines, kMaxLines);
}

QColor ComposerBox::borderColour() const
{
    if (m_field->hasFocus()) {
        QColor accent = ui::QMColor::accent.resolve();
        accent.setAlphaF(accent.alphaF() * 0.5f);
        return accent;
    }
    return ui::QMColor::hairline.resolve();
}

// Three shown lines at a line spacing of 16 give 3 * 16 + 2 = 50 pixels. The height depends on
// `shownLines`, so it stops growing at the most lines allowed.
QSize ComposerField::sizeHint() const
{
    return {200, shownLines() * fontMetrics().lineSpacing() + 2};
}

// Setting the height only when it differs keeps a size signal that leaves the line count alone
// from starting another layout pass.
void ComposerField::fitHeight()
{
    const int height = sizeHint().height();
    if (height != this->height())
        setFixedHeight(height);
}

// Return sends and Shift+Return breaks the line. Other combinations, such as Alt+Return or
// Ctrl+Shift+Return, fall through to the base class.
void ComposerField::keyPressEvent(QKeyEvent* event)
{
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (isReturn) {
        // Enter on the number pad carries the keypad modifier; without masking it out, the exact
        // comparisons below would fail for that key.
        const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
        if (modifiers == Qt::ShiftModifier) {
            // Inserted by hand because the base class answers Shift+Return with a line separator
            // character instead of a new paragraph.
            textCursor().insertText(QStringLiteral("\n"));
            event->accept();
            return;
        }
        if (modifiers == Qt::NoModifier || modifiers == Qt::ControlModifier) {
            event->accept();
            Q_EMIT submitted();
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

ComposerBox::ComposerBox(QWidget* parent) : QWidget(parent), m_field(new ComposerField(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(ComposerField::kHorizontalPadding, ComposerField::kVerticalPadding,
                               ComposerField::kHorizontalPadding, ComposerField::kVerticalPadding);
    layout->addWidget(m_field);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ComposerBox::paintEvent(QPaintEvent*)
{
    {
        constexpr double kCornerRadius = ComposerField::kCornerRadius;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF outer = QRectF(rect());
        QPainterPath shape;
        shape.addRoundedRect(outer, kCornerRadius, kCornerRadius);
        painter.fillPath(shape, ui::QMColor::surface.resolve());
        // A pen one pixel wide straddles its path, so the outline runs half a pixel inside the
        // edge, where its full width fits in the widget. The radius shrinks by the same half to
        // stay concentric with the fill.
        const QRectF inner = outer.adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(borderColour(), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(inner, kCornerRadius - 0.5, kCornerRadius - 0.5);
    }
}

// The focus border is painted by the parent box from this field's focus, and the box gets no focus
// event of its own, so it has to be told to repaint, here and on focus out.
void ComposerField::focusInEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusInEvent(event);
    if (parentWidget())
        parentWidget()->update();
}

void ComposerField::focusOutEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusOutEvent(event);
    if (parentWidget())
        parentWidget()->update();
}

// Returns a copy, so the pane's target stays valid when its list of workers is replaced. An id
// that is not in the list gives the same result as no target.
std::optional<Worker> ConversationPane::resolveTarget(const QList<Worker>& workers,
                                                      const std::optional<WorkerID>& target)
{
    if (!target)
        return std::nullopt;
    for (const Worker& worker : workers) {
        if (worker.id == *target)
            return worker;
    }
    return std::nullopt;
}

// Merges the worker's chat with the lines its events make, in time order, then adds a note after
// requests that name a time. A worker without chat starts from an empty list and may still get
// event rows. `ConversationFeed` applies the same hiding and ordering rules row by row, in
// `hidden` and `placeOf`, so a change to them here has to be made there too.
QList<ChatMessage> ConversationPane::buildThread(const WorkerID& worker,
                                                 const QHash<WorkerID, QList<ChatMessage>>& chatByWorker,
                                                 const QList<WorkerEvent>& recentEvents)
{
    QList<ChatMessage> thread = chatByWorker.value(worker);
    QSet<QUuid> present;
    present.reserve(thread.size());
    // What the worker said in its chat: a failed turn's end repeats its reason, said once.
    QSet<QString> said;
    for (const ChatMessage& message : std::as_const(thread)) {
        present.insert(message.id);
        if (const auto* text = std::get_if<ChatMessage::Body::Text>(&message.body.value); text && message.author.isWorker())
            said.insert(text->text.trimmed());
    }
    for (const WorkerEvent& event : recentEvents) {
        // A chat message with the event's id wins over the event, and an event listed twice gives
        // one row, since its id joins `present` once its row is added.
        if (event.workerID != worker || present.contains(event.id))
            continue;
        std::optional<ChatMessage> line = eventLine(event);
        if (!line)
            continue;
        const auto* finished = std::get_if<WorkerEventKind::FinishedTask>(&event.kind.value);
        // Reading the summary is sound here because `eventLine` has already turned away a finished
        // task without one. A failed turn ending in "Disk full " is dropped when the worker's chat
        // holds "Disk full", as both sides are trimmed; a successful turn with the same words
        // keeps its row.
        if (finished && !finished->success && said.contains(finished->summary->trimmed()))
            continue;
        present.insert(event.id);
        thread.append(std::move(*line));
    }
    // The sort has to be stable: events were appended after the chat, so at equal times chat
    // messages stay ahead of event lines, and events keep the order of `recentEvents`. `placeOf`
    // in the feed counts on this.
    std::stable_sort(thread.begin(), thread.end(),
                     [](const ChatMessage& a, const ChatMessage& b) { return a.sentAt < b.sentAt; });
    // A typed request goes to the worker as it stands: one that names a time is said to run now.
    for (qsizetype at = 0; at < thread.size(); ++at) {
        const ChatMessage& asked = thread[at];
        const auto* text = std::get_if<ChatMessage::Body::Text>(&asked.body.value);
        if (!asked.author.isUser() || !text || !ScheduleSpeech::looksLikeSchedule(text->text))
            continue;
        ChatMessage note;
        // Derived from the request's id rather than random, so building the thread again gives the
        // note the same id, and what is kept by id, such as a measured height, still matches.
        note.id = QUuid::createUuidV5(asked.id, QStringLiteral("runs-now"));
        note.conversationID = asked.conversationID;
        note.author = ChatMessage::Author::worker(worker);
        note.body = ChatMessage::Body::text(kRunsNow.toString());
        note.sentAt = asked.sentAt;
        // With a request at index 2 the note goes to 3 and the loop goes on at 4, so the note
        // itself is not examined. `asked` and `text` point into the list and may dangle after the
        // insertion; they must not be used past this line.
        thread.insert(++at, std::move(note));
    }
    return thread;
}

// Makes the row for an event that has something to say, and nothing for other kinds or for blank
// text. It looks at the event alone; whether the chat hides the row is up to the caller.
std::optional<ChatMessage> ConversationPane::eventLine(const WorkerEvent& event)
{
    ChatMessage message;
    if (const auto* finished = std::get_if<WorkerEventKind::FinishedTask>(&event.kind.value)) {
        if (!finished->summary || finished->summary->isEmpty())
            return std::nullopt;
        message.body = ChatMessage::Body::text(*finished->summary);
        message.citations = finished->citations;
        message.affordances = finished->affordances;
    } else if (const auto* error = std::get_if<WorkerEventKind::Error>(&event.kind.value)) {
        if (error->message.trimmed().isEmpty())
            return std::nullopt;
        message.body = ChatMessage::Body::text(error->message);
    } else if (const auto* notice = std::get_if<WorkerEventKind::Unknown>(&event.kind.value)) {
        std::optional<QString> refused = refusalLine(notice->label);
        if (!refused)
            return std::nullopt;
        // Only the runtime's own notice speaks for the user or the policy; the same words from
        // an agent or a box are its own text and are shown as they came.
        message.body = ChatMessage::Body::text(notice->byRuntime ? std::move(*refused) : notice->label);
    } else {
        return std::nullopt;
    }
    // The row takes the event's own id. That is how a chat message with the same id can stand in
    // for it, and how the feed tells which summaries are already shown.
    message.id = event.id;
    message.conversationID = event.workerID.rawValue();
    message.author = ChatMessage::Author::worker(event.workerID);
    message.sentAt = event.timestamp;
    return message;
}

// Turns a notice of a refusal into a sentence for the reader, or returns nothing if it is not one,
// in which case `eventLine` makes no row. "Approval reject: delete build" becomes "You refused:
// delete build". The prefixes must match the notice's wording exactly, trailing space included,
// since `mid` cuts at their length.
std::optional<QString> ConversationPane::refusalLine(const QString& notice)
{
    static constexpr QStringView kUser = u"Approval reject: ";
    static constexpr QStringView kExpired = u"Approval rejected (expired): ";
    static constexpr QStringView kPolicy = u"auto-rejected: ";
    if (notice.startsWith(kUser))
        return u"You refused: " + notice.mid(kUser.size());
    if (notice.startsWith(kExpired))
        return u"Refused, as no answer came in time: " + notice.mid(kExpired.size());
    if (notice.startsWith(kPolicy))
        return u"Refused by the policy rule \u201C" + notice.mid(kPolicy.size()) + u"\u201D";
    // A hooked session's refusal: "auto-rejected (destructive) by policy v1: <title> — <rule>"
    // (an older log's has neither the title nor the rule).
    static const QRegularExpression kHookPolicy(
        QStringLiteral("^auto-rejected \\([a-z]+\\) by policy v[0-9]+(?:: (.+))?$"),
        QRegularExpression::DotMatchesEverythingOption);
    // The optional group tells the two forms apart: "auto-rejected (destructive) by policy v1:
    // Clean up" gives "Refused by policy: Clean up", and without the colon and tail just "Refused
    // by policy". The dot matches line breaks too, so a title of several lines is kept whole.
    if (const QRegularExpressionMatch hooked = kHookPolicy.match(notice); hooked.hasMatch())
        return hooked.hasCaptured(1) ? u"Refused by policy: " + hooked.captured(1) : QStringLiteral("Refused by policy");
    // A request the last run left waiting, settled as not approved at this start: said as the
    // audit says it.
    static constexpr QStringView kInterrupted = u" was waiting for you when Quillmar stopped. It was not approved";
    // Searched for anywhere, since the name of the request comes before these words; the notice is
    // already a sentence and is returned unaltered.
    if (notice.contains(kInterrupted))
        return notice;
    return std::nullopt;
}

// Trimming serves this test alone; `send` passes the draft on with its spaces and line breaks.
bool ConversationPane::canSend(const QString& draft)
{
    return !draft.trimmed().isEmpty();
}

ConversationPane::ConversationPane(Setup setup, QWidget* parent)
    : QWidget(parent), m_fleet(&setup.runtime.open(this)), m_environment(setup.environment), m_workers(std::move(setup.workers)),
      m_targetBinding(std::move(setup.target)), m_draft(std::move(setup.draft)),
      m_emptyText(std::move(setup.emptyMessage)), m_openAgentKeys(std::move(setup.openAgentKeys))
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    m_pickerRow = new QWidget(this);
    auto* pickerLayout = new QHBoxLayout(m_pickerRow);
    pickerLayout->setContentsMargins(16, 8, 16, 0);
    pickerLayout->setSpacing(8);
    auto* talkingTo = new ui::TokenLabel(QStringLiteral("Talking to"), WorkerFonts::caption(), ui::QMColor::inkTertiary(),
                                         m_pickerRow);
    pickerLayout->addWidget(talkingTo);
    m_picker = new QComboBox(m_pickerRow);
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_picker->setAccessibleName(QStringLiteral("Talking to"));
    talkingTo->setBuddy(m_picker);
    pickerLayout->addWidget(m_picker);
    pickerLayout->addStretch(1);
    stack->addWidget(m_pickerRow);
    // `activated` comes from the user's choice and not from changes made in code, so `refresh` can
    // clear and refill the picker without writing a target back.
    connect(m_picker, &QComboBox::activated, this, &ConversationPane::choose);

    m_conversation = new QWidget(this);
    auto* conversation = new QVBoxLayout(m_conversation);
    conversation->setContentsMargins(0, 0, 0, 0);
    conversation->setSpacing(0);
    m_threadStack = new QStackedWidget(m_conversation);
    m_emptyThread = new QWidget(m_threadStack);
    auto* emptyThread = new QVBoxLayout(m_emptyThread);
    emptyThread->setSpacing(4);
    emptyThread->addStretch(1);
    auto* nothing = new ui::TokenLabel(kNothingSaid, WorkerFonts::caption(), ui::QMColor::inkSecondary, m_emptyThread);
    nothing->setAlignment(Qt::AlignCenter);
    emptyThread->addWidget(nothing);
    m_emptyHint = new ui::TokenLabel(QString(), WorkerFonts::caption(), ui::QMColor::inkTertiary(), m_emptyThread);
    m_emptyHint->setAlignment(Qt::AlignCenter);
    m_emptyHint->setWordWrap(true);
    emptyThread->addWidget(m_emptyHint);
    emptyThread->addStretch(1);
    // The first page added becomes the current one, so the stack starts on the empty page, which
    // `updateThread` relies on to notice the first rows.
    m_threadStack->addWidget(m_emptyThread);
    m_threadView = new ChatThreadView(m_environment, setup.threadBottom, m_threadStack);
    m_model = new ConversationModel(this);
    m_feed = std::make_unique<ConversationFeed>(*m_model);
    m_threadView->setModel(m_model);
    m_threadStack->addWidget(m_threadView);
    conversation->addWidget(m_threadStack, 1);
    // The button exists only if the embedder gave a way to open the keys; `updateAgentKeysLink`
    // checks the pointer for that reason. It starts hidden until the worker's trouble calls for
    // it.
    if (m_openAgentKeys) {
        m_toAgentKeys = new QPushButton(QStringLiteral("Open Agent keys"), m_conversation);
        m_toAgentKeys->setObjectName(QStringLiteral("openAgentKeys"));
        m_toAgentKeys->setFlat(true);
        m_toAgentKeys->setFont(WorkerFonts::caption());
        m_toAgentKeys->setCursor(Qt::PointingHandCursor);
        m_toAgentKeys->hide();
        connect(m_toAgentKeys, &QAbstractButton::clicked, this, [this] {
            if (m_openAgentKeys && m_target)
                m_openAgentKeys(*m_target);
        });
        conversation->addWidget(m_toAgentKeys, 0, Qt::AlignLeft);
    }
    conversation->addWidget(new ui::HairlineRule(Qt::Horizontal, m_conversation));

    auto* composerRow = new QWidget(m_conversation);
    auto* composer = new QHBoxLayout(composerRow);
    composer->setContentsMargins(24, 8, 24, 8);
    composer->setSpacing(8);
    auto* box = new ComposerBox(composerRow);
    m_composer = box->field();
    composer->addWidget(box, 1, Qt::AlignBottom);
    m_send = new ui::SymbolButton(QStringLiteral("arrow.up.circle.fill"), 22, ui::QMColor::inkTertiary(), 0, composerRow,
                                  &m_environment);
    m_send->setToolTip(kSendTooltip);
    m_send->setAccessibleName(QStringLiteral("Send"));
    m_send->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    composer->addWidget(m_send, 0, Qt::AlignBottom);
    conversation->addWidget(composerRow);
    stack->addWidget(m_conversation, 1);

    m_emptyMessage = new ui::TokenLabel(m_emptyText, WorkerFonts::caption(), ui::QMColor::inkSecondary, this);
    m_emptyMessage->setAlignment(Qt::AlignCenter);
    m_emptyMessage->setWordWrap(true);
    m_emptyMessage->setContentsMargins(32, 32, 32, 32);
    stack->addWidget(m_emptyMessage, 1);

    // The button and the field's Return key end in the same slot, which checks target and draft
    // itself, so Return on a blank draft does nothing even though it does not pass through the
    // disabled button.
    connect(m_send, &QAbstractButton::clicked, this, &ConversationPane::send);
    connect(m_composer, &ComposerField::submitted, this, &ConversationPane::send);
    connect(m_composer, &QPlainTextEdit::textChanged, this, &ConversationPane::draftEdited);
    // A message or an event changes the thread's rows alone, never the rest of the pane.
    connect(m_fleet, &runtime::FleetSurface::chatChanged, this, &ConversationPane::updateThread);
    connect(m_fleet, &runtime::FleetSurface::recentEventsChanged, this, &ConversationPane::updateThread);
    connect(m_fleet, &runtime::FleetSurface::workersChanged, this, &ConversationPane::updateAgentKeysLink);
    refresh();
}

void ConversationPane::setWorkers(QList<Worker> workers)
{
    // An equal list returns early, which spares the picker from being emptied and refilled.
    if (workers == m_workers)
        return;
    m_workers = std::move(workers);
    refresh();
}

bool ConversationPane::composerFocused() const
{
    return m_composer->hasFocus();
}

// Brings every part of the pane in line with the workers and the two bindings. The target is
// resolved first because the thread, the link and the send button all read `m_target`.
void ConversationPane::refresh()
{
    // Setting the field's text below emits `textChanged`; while this flag is up, `draftEdited`
    // does not write that text back into the binding it came from.
    m_refreshing = true;
    const std::optional<WorkerID> target = m_targetBinding.get();
    m_target = resolveTarget(m_workers, target);

    m_pickerRow->setVisible(m_workers.size() >= 2);
    m_picker->clear();
    int chosen = -1;
    for (qsizetype i = 0; i < m_workers.size(); ++i) {
        m_picker->addItem(ui::oneLineForLayout(m_workers[i].name));
        if (m_target && m_workers[i].id == m_target->id && chosen < 0)
            chosen = int(i);
    }
    // Needed even for -1: adding the first item to an empty picker selects it, so without this
    // line the first worker would look chosen when there is no target.
    m_picker->setCurrentIndex(chosen);

    m_conversation->setVisible(m_target.has_value());
    m_emptyMessage->setVisible(!m_target);
    if (m_target) {
        const QString name = ui::oneLineForLayout(m_target->name);
        m_emptyHint->setText(u"Type below to talk to " + name + u".");
        const QString placeholder = u"Message " + name + u"\u2026";
        if (m_composer->placeholderText() != placeholder) {
            m_composer->setPlaceholderText(placeholder);
            // The field repaints itself only when its placeholder comes or goes, not when its
            // words change: another worker's name would stay on screen.
            m_composer->viewport()->update();
        }
        m_composer->setAccessibleName(placeholder);
        updateThread();
        const QString draft = m_draft.get();
        // Replacing the text moves the cursor to the start and drops the undo history, so a draft
        // that already matches is left alone.
        if (m_composer->toPlainText() != draft)
            m_composer->setPlainText(draft);
    } else {
        // With no target the feed forgets its worker, so choosing one later derives the thread
        // anew.
        m_feed->clear();
    }
    updateSendState();
    m_refreshing = false;
}

const QList<ChatMessage>& ConversationPane::thread() const
{
    // The result is a reference, so the empty case needs a list that outlives the call.
    static const QList<ChatMessage> none;
    return m_target ? m_model->rows() : none;
}

void ConversationPane::updateThread()
{
    if (!m_target)
        return;
    // Cheap to call on each signal: for the same worker the feed returns at once when both lists
    // are still the ones it last read.
    m_feed->follow(m_target->id, m_fleet->chatByWorker(), m_fleet->recentEvents());
    updateAgentKeysLink();
    // Noted before the page may change, so the jump to the bottom happens only as the thread
    // replaces the empty page. Later messages leave scrolling to the view.
    const bool wasEmpty = m_threadStack->currentWidget() == m_emptyThread;
    if (m_model->rowCount() == 0) {
        m_threadStack->setCurrentWidget(m_emptyThread);
    } else if (wasEmpty) {
        m_threadStack->setCurrentWidget(m_threadView);
        // The scroll view coming on screen starts at its bottom.
        m_threadView->scrollToBottom();
    }
}

void ConversationPane::updateAgentKeysLink()
{
    if (!m_toAgentKeys || !m_target)
        return;
    // The worker as the hub lists it now: its status moves on while the embedder's copy waits.
    const QList<Worker>& listed = m_fleet->workers();
    const auto current = std::find_if(listed.cbegin(), listed.cend(),
                                      [&](const Worker& worker) { return worker.id == m_target->id; });
    const std::optional<QString> trouble =
        workerTrouble(current != listed.cend() ? *current : *m_target, m_fleet->recentEvents());
    // The choice rests on the words "Agent keys" in the text `workerTrouble` returns; rewording
    // that text would stop the button from showing.
    m_toAgentKeys->setVisible(trouble && trouble->contains(u"Agent keys"));
}

void ConversationPane::choose(int index)
{
    if (index < 0 || index >= m_workers.size())
        return;
    // Only the binding is written; `refresh` reads it back, so the pane follows what the binding
    // holds rather than the index picked.
    m_targetBinding.set(m_workers[index].id);
    refresh();
}

void ConversationPane::draftEdited()
{
    if (!m_refreshing)
        m_draft.set(m_composer->toPlainText());
    // Runs after the binding is written, because the send state is judged from the stored draft
    // and not from the field.
    updateSendState();
}

void ConversationPane::updateSendState()
{
    const bool possible = m_target && canSend(m_draft.get());
    m_send->setEnabled(possible);
    m_send->setSymbolColour(possible ? ui::QMColor::accent : ui::QMColor::inkTertiary());
}

// Takes copies of the text and the worker, empties the draft, then hands the copies to the hub
// from the event loop. The pane itself is not captured, so the call does not depend on it still
// being there.
void ConversationPane::send()
{
    const QString text = m_draft.get();
    if (!m_target || !canSend(text))
        return;
    const WorkerID worker = m_target->id;
    m_draft.set(QString());
    {
        // The binding is already empty, so the field's own signal would only write it again. Since
        // that also silences `draftEdited`, the send state is updated by hand below.
        const QSignalBlocker quiet(m_composer);
        m_composer->clear();
    }
    updateSendState();
    m_composer->setFocus(Qt::OtherFocusReason);
    // Started on the main thread and not awaited: the message shows once the hub has put it
    // into the chat.
    QTimer::singleShot(0, m_fleet, [fleet = QPointer<runtime::FleetSurface>(m_fleet), text, worker] {
        if (fleet)
            fleet->sendChat(text, worker);
    });
}

} // namespace quillmar::workerviews

#include "moc_ConversationPane.cpp"
