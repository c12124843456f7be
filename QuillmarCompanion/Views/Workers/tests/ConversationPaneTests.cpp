// The conversation pane over a real runtime hub: the thread it derives, the picker, sending,
// scrolling and its Markdown bodies.

#include "QuillmarCompanion/Views/Workers/Conversation/ChatBubble.h"
#include "QuillmarCompanion/Runtime/Support/WorkerFiles.h"
#include "QuillmarUI/Artifacts/ArtifactCard.h"
#include "QuillmarUI/Artifacts/ArtifactView.h"
#include "QuillmarUI/Components/PaintedButton.h"
#include "QuillmarCompanion/Views/Workers/Conversation/ChatThreadView.h"
#include "QuillmarCompanion/Views/Workers/Conversation/ConversationPane.h"
#include "QuillmarCompanion/Views/Workers/Detail/WorkerViewParts.h"
#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"

#include "WorkersPanelFixture.h"

#include "QuillmarUI/Components/MarkdownText.h"
#include "QuillmarUI/Components/SymbolMark.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include "models/Workers/ModelCallTrouble.h"

#include "PaletteGuard.h"
#include "ViewHarness.h"
#include "WorkerTestEnv.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include <algorithm>

namespace quillmar::workerviews::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::waitUntil;

// The embedder's side: the target and the draft it keeps, and a pane over them.
struct ConversationFixture : WorkersPanelFixture {
    // The pane reaches this field only through the two lambdas that build() hands it. A plain
    // assignment from a test tells nobody, so after build() it has to be followed by refresh() or
    // setWorkers() before the pane takes the new value into account.
    std::optional<WorkerID> target;
    QString draft;
    // Counts the writes that come from the pane through the binding. Assignments a test makes to
    // target itself are not counted.
    int targetWrites = 0;
    // Declared last, so it is destroyed first, while target, draft and the runtime of the base,
    // all of which it refers to, are still alive.
    std::unique_ptr<ConversationPane> pane;

    // Set target and draft before calling this if the pane should open with them. It may be called
    // again: the new pane is constructed before the old one is destroyed, and pointers taken from
    // the old pane (its composer, picker or link) dangle afterwards. An empty openAgentKeys leaves
    // the pane without its Agent keys link.
    void build(QList<Worker> workers, QString emptyMessage = ConversationPane::kSessionsEmptyMessage,
               std::function<void(const Worker&)> openAgentKeys = {})
    {
        pane = std::make_unique<ConversationPane>(ConversationPane::Setup{
            .runtime = *runtime,
            .environment = environment,
            .workers = std::move(workers),
            .target = {[this] { return target; },
                       [this](std::optional<WorkerID> value) {
                           target = value;
                           ++targetWrites;
                       }},
            .draft = {[this] { return draft; }, [this](QString value) { draft = std::move(value); }},
            .emptyMessage = std::move(emptyMessage),
            .openAgentKeys = std::move(openAgentKeys),
        });
        // A fixed size keeps the wrapping of text and the number of rows that fit the same from
        // run to run. The scrolling tests depend on it: they need a thread far longer than the
        // view.
        pane->resize(640, 480);
    }
    // Motion reduced, and one worker listed: Ada.
    [[nodiscard]] Worker listOneStill()
    {
        // With motion reduced a scroll to the bottom is a jump, so callers can look at the
        // position right after a change to the chat without waiting for an animation.
        environment.setReduceMotion(true);
        const Worker ada = WorkersPanelFixture::worker(QStringLiteral("Ada"), 1);
        list({ada});
        return ada;
    }
    void show()
    {
        pane->show();
        // Widgets of a window that is not shown report isVisible() as false, so tests that ask
        // isVisible(), grab the screen or check the focus call this first.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    }
    void setChat(const Worker& worker, QList<ChatMessage> messages)
    {
        // Replaces the worker's whole list of messages; it does not append. The edit reaches a
        // pane that is already built without a refresh(). The list is moved out of a reference
        // capture, so this relies on the edit running once, before setChat() returns.
        runtime->messaging().editChatByWorker(
            [&](runtime::MessagingService::ChatByWorker& chat) { chat.insert(worker.id, std::move(messages)); });
    }
    [[nodiscard]] QStringList threadTexts() const
    {
        // Goes through the pane's derived thread and not the hub's chat, so lines made from events
        // and the lines the pane adds itself are included, in the order shown.
        QStringList out;
        for (const ChatMessage& message : pane->thread())
            out.append(ChatBubble::bodyText(message.body));
        return out;
    }
};

// A tool call refused by the user, by nobody answering or by the policy is said in the
// conversation, in words of its own; other notices stay in the inspector.
TEST(ConversationPane, ARefusedToolCallIsSaid)
{
    // Each pair is a notice and the line expected for it, with nullopt where the notice is not a
    // refusal and must stay out of the conversation. The notice about a stopped request is already
    // a full sentence and comes back unchanged. The last entry has nothing after the policy's
    // version, so its line ends at "Refused by policy".
    const QList<std::pair<QString, std::optional<QString>>> cases = {
        {u"Approval reject: Run rm -rf build"_s, u"You refused: Run rm -rf build"_s},
        {u"Approval rejected (expired): Edit main.cpp"_s, u"Refused, as no answer came in time: Edit main.cpp"_s},
        {u"auto-rejected: policy.md: never: /sudo/"_s, u"Refused by the policy rule \u201Cpolicy.md: never: /sudo/\u201D"_s},
        {u"\u201CRun the tests\u201D was waiting for you when Quillmar stopped. It was not approved and nothing was "
         u"done \u2014 ask again if you still want it."_s,
         u"\u201CRun the tests\u201D was waiting for you when Quillmar stopped. It was not approved and nothing was "
         u"done \u2014 ask again if you still want it."_s},
        {u"auto-rejected (destructive) by policy v3: rm -rf important \u2014 Never rm -rf"_s,
         u"Refused by policy: rm -rf important \u2014 Never rm -rf"_s},
        {u"Approval approve: Run ls"_s, std::nullopt},
        {u"auto-approved: test"_s, std::nullopt},
        {u"auto-approved (read) by policy v3"_s, std::nullopt},
        {u"auto-rejected (destructive) by policy v3"_s, u"Refused by policy"_s},
    };
    const WorkerID worker = WorkerID::random();
    for (const auto& [notice, line] : cases) {
        // The optionals are compared as a whole, so a notice wrongly given a line fails here just
        // as one given the wrong words does. The notice is streamed because all the cases share
        // this one assertion.
        EXPECT_EQ(ConversationPane::refusalLine(notice), line) << notice.toStdString();
        WorkerEvent event;
        event.id = QUuid::createUuid();
        event.workerID = worker;
        event.kind = WorkerEventKind::runtimeNotice(notice);
        // eventLine() wraps the line that refusalLine() finds in a message from the worker; a
        // notice without a line gives no message at all.
        const std::optional<ChatMessage> shown = ConversationPane::eventLine(event);
        EXPECT_EQ(shown.has_value(), line.has_value()) << notice.toStdString();
        if (shown) {
            EXPECT_TRUE(shown->author.isWorker());
            EXPECT_EQ(ChatBubble::bodyText(shown->body), *line);
        }
        // The same words from the worker itself (a box's client, an agent's stream) are its own
        // text: shown as they came, never as the user's or the policy's refusal.
        event.kind = WorkerEventKind::unknown(notice);
        // Only the kind of the event differs from the one above, so the kind decides whether the
        // words are translated. "Approval reject: Run rm -rf build" must stay exactly that here
        // and not turn into "You refused: Run rm -rf build". The notices that give no line as a
        // runtime notice give none here either.
        const std::optional<ChatMessage> forged = ConversationPane::eventLine(event);
        EXPECT_EQ(forged.has_value(), line.has_value()) << notice.toStdString();
        if (forged) {
            EXPECT_EQ(ChatBubble::bodyText(forged->body), notice);
        }
    }
}

// A key the model server refused is said in the conversation with the way to Agent keys
// under it, for as long as it is the worker's trouble; other trouble comes without it.
TEST(ConversationPane, ARefusedKeyLeadsToAgentKeys)
{
    ConversationFixture f;
    Worker ada = WorkersPanelFixture::worker(QStringLiteral("Ada"), 1);
    // The link depends on the worker's status as well as on its trouble, so Ada has to be listed
    // in error before the trouble is reported.
    ada.status = WorkerStatus::error;
    f.list({ada});
    f.target = ada.id;
    QList<WorkerID> opened;
    f.build({ada}, ConversationPane::kFleetEmptyMessage, [&opened](const Worker& worker) { opened.append(worker.id); });
    const auto troubled = [&](const QString& message) { f.troubled(ada, message); };
    QPushButton* link = f.pane->agentKeysLink();
    ASSERT_NE(link, nullptr);
    // This pane is never shown, so isVisible() would be false whatever the pane decided.
    // isVisibleTo() asks whether the link would show if the pane did.
    EXPECT_FALSE(link->isVisibleTo(f.pane.get()));

    // 401 is the HTTP status for a request that was not authorised, which is the reason that
    // brings up the link. The full text is kept because the thread must show it word for word.
    const QString refused = ModelCallTrouble::retrying(ModelCallTrouble::reason(401), 1, 10);
    troubled(refused);
    EXPECT_EQ(f.threadTexts(), QStringList{refused});
    EXPECT_TRUE(link->isVisibleTo(f.pane.get()));
    link->click();
    EXPECT_EQ(opened, QList<WorkerID>{ada.id});

    // Ada is still in error here, but the reason carries no status code. Being in error is
    // therefore not enough to show the link.
    troubled(ModelCallTrouble::retrying(ModelCallTrouble::reason(std::nullopt), 3, 10));
    EXPECT_FALSE(link->isVisibleTo(f.pane.get()));
    // Brings the refused key back, so that the link going away in the next step can only be due to
    // the change of status.
    troubled(refused);
    // The worker at work again: its old line is no trouble any more.
    ada.status = WorkerStatus::working;
    f.list({ada});
    EXPECT_FALSE(link->isVisibleTo(f.pane.get()));

    // An embedder without the way to Settings gets no link.
    f.build({ada});
    // build() was called without a callback, so the new pane makes no link. The pointer held in
    // link belonged to the pane just replaced and must not be used from here on.
    EXPECT_EQ(f.pane->agentKeysLink(), nullptr);
}

// buildThread() is called as a static function on plain values, so the merging rules are checked
// without a pane or a hub. Each case gives a chat, a list of events and the texts expected from
// them, in order.
TEST(ConversationPane, ThreadTable)
{
    const Worker ada = WorkersPanelFixture::worker(QStringLiteral("Ada"), 1);
    const Worker bob = WorkersPanelFixture::worker(QStringLiteral("Bob"), 2);
    // This id is given to a chat message and to an event, while the next one is given to two
    // events, so both ways of meeting an id a second time are covered.
    const QUuid shared = QUuid::createUuid();
    const QUuid twice = QUuid::createUuid();
    // An event of Ada's with a text of its own but of a kind that makes no line. It shows that the
    // kind matters and not merely the presence of a text.
    WorkerEvent progress;
    progress.id = QUuid::createUuid();
    progress.workerID = ada.id;
    progress.kind = WorkerEventKind::progress(0.5, QStringLiteral("halfway"));
    progress.timestamp = Date::fromUnixSeconds(50);

    // The helper makes messages with a text body, so the image and the diff are made by replacing
    // the body afterwards. Their times, 30 and 31, fix the order in which they are expected.
    ChatMessage image = WorkersPanelFixture::chat(ada, QString(), 30, true);
    image.body = ChatMessage::Body::imageReference(QStringLiteral("img-1"));
    // Takes the id, worker and time from the finished() helper and replaces only the kind, with
    // the success flag false. A failure and a success then differ in that flag alone.
    const auto failedWith = [&](const QString& reason, double at) {
        WorkerEvent event = WorkersPanelFixture::finished(ada, reason, at);
        event.kind = WorkerEventKind::finishedTask(false, reason);
        return event;
    };
    ChatMessage diff = WorkersPanelFixture::chat(ada, QString(), 31, true);
    diff.body = ChatMessage::Body::diff(QStringLiteral("2 files changed"));

    struct Case {
        const char* name;
        QList<ChatMessage> chat;
        QList<WorkerEvent> events;
        QStringList expected;
    };
    // Take the failed turn's case. The chat has "Not logged in" at 10 and "Done" at 20. The
    // failure at 11 repeats words the worker has already said and is dropped, while "No key" at 12
    // was not said and stays. The success at 21 stays although "Done" is in the chat too, so only
    // failures are held back this way. Four lines remain of the five that came in.
    const QList<Case> cases = {
        {"chat only",
         {WorkersPanelFixture::chat(ada, QStringLiteral("hi"), 10, false),
          WorkersPanelFixture::chat(ada, QStringLiteral("hello"), 11, true)},
         {},
         {QStringLiteral("hi"), QStringLiteral("hello")}},
        {"a one-word summary joins at its time",
         {WorkersPanelFixture::chat(ada, QStringLiteral("first"), 10, false),
          WorkersPanelFixture::chat(ada, QStringLiteral("last"), 30, false)},
         {WorkersPanelFixture::finished(ada, QStringLiteral("Done"), 20)},
         {QStringLiteral("first"), QStringLiteral("Done"), QStringLiteral("last")}},
        {"the chat wins over an event of the same id; an id seen twice counts once",
         {WorkersPanelFixture::chat(ada, QStringLiteral("kept"), 10, true, shared)},
         {WorkersPanelFixture::finished(ada, QStringLiteral("dropped"), 12, shared),
          WorkersPanelFixture::finished(ada, QStringLiteral("once"), 13, twice),
          WorkersPanelFixture::finished(ada, QStringLiteral("again"), 14, twice)},
         {QStringLiteral("kept"), QStringLiteral("once")}},
        {"empty and absent summaries, other kinds and other workers add nothing",
         {},
         {WorkersPanelFixture::finished(ada, QString(), 10), WorkersPanelFixture::finished(ada, std::nullopt, 11),
          WorkersPanelFixture::finished(bob, QStringLiteral("Bob's"), 12), progress},
         {}},
        {"a summary of blanks is kept as it is",
         {},
         {WorkersPanelFixture::finished(ada, QStringLiteral("  "), 10)},
         {QStringLiteral("  ")}},
        {"equal times: chat first",
         {WorkersPanelFixture::chat(ada, QStringLiteral("chat"), 10, false)},
         {WorkersPanelFixture::finished(ada, QStringLiteral("event"), 10)},
         {QStringLiteral("chat"), QStringLiteral("event")}},
        {"image and diff bodies", {image, diff}, {}, {QStringLiteral("[image]"), QStringLiteral("2 files changed")}},
        {"a failed turn's reason the worker said in its chat shows once; a success repeats it",
         {WorkersPanelFixture::chat(ada, QStringLiteral("Not logged in"), 10, true),
          WorkersPanelFixture::chat(ada, QStringLiteral("Done"), 20, true)},
         {failedWith(QStringLiteral("Not logged in"), 11), failedWith(QStringLiteral("No key"), 12),
          WorkersPanelFixture::finished(ada, QStringLiteral("Done"), 21)},
         {QStringLiteral("Not logged in"), QStringLiteral("No key"), QStringLiteral("Done"), QStringLiteral("Done")}},
        {"a request that names a time is said to run now; the worker's words and a plain request are not",
         {WorkersPanelFixture::chat(ada, QStringLiteral("Every morning at 9 summarise the news"), 10, false),
          WorkersPanelFixture::chat(ada, QStringLiteral("I will look again tomorrow"), 11, true),
          WorkersPanelFixture::chat(ada, QStringLiteral("Make the file"), 12, false),
          WorkersPanelFixture::chat(ada, QStringLiteral("Remind me in 20 minutes"), 13, false)},
         {WorkersPanelFixture::finished(ada, QStringLiteral("Done"), 10)},
         {QStringLiteral("Every morning at 9 summarise the news"), ConversationPane::kRunsNow.toString(),
          QStringLiteral("Done"), QStringLiteral("I will look again tomorrow"), QStringLiteral("Make the file"),
          QStringLiteral("Remind me in 20 minutes"), ConversationPane::kRunsNow.toString()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QHash<WorkerID, QList<ChatMessage>> chat;
        chat.insert(ada.id, c.chat);
        QStringList texts;
        // The order shows in the case with named times. The morning request and the finished event
        // both have the time 10: the request comes first as chat, kRunsNow follows it directly,
        // and the event's "Done" comes after both. The added line thus stays with its request, and
        // no event of the same time gets between them.
        const QList<ChatMessage> thread = ConversationPane::buildThread(ada.id, chat, c.events);
        for (const ChatMessage& message : thread)
            texts.append(ChatBubble::bodyText(message.body));
        // Whole lists are compared, so an extra line, a missing one and a wrong order all fail.
        EXPECT_EQ(texts, c.expected);
    }

    // A message made from an event: the worker's, at the event's time, in its conversation.
    const WorkerEvent done = WorkersPanelFixture::finished(ada, QStringLiteral("Done"), 20);
    const QList<ChatMessage> thread = ConversationPane::buildThread(ada.id, {}, {done});
    // Stops the test if the thread is empty, since the checks below index into it.
    ASSERT_EQ(thread.size(), 1);
    // The message keeps the event's own id. That is what lets an event be matched with a chat
    // message of the same id, as in the table, and it gives the line the same identity each time
    // the thread is rebuilt.
    EXPECT_EQ(thread[0].id, done.id);
    EXPECT_EQ(thread[0].conversationID, ada.id.rawValue());
    EXPECT_TRUE(thread[0].author.isWorker());
    EXPECT_EQ(thread[0].sentAt, done.timestamp);
    EXPECT_FALSE(thread[0].portability.has_value());
}

// What is on screen, as the window shows it: the composer's part of its window's backing store.
QImage composerOnScreen(const ConversationPane& pane)
{
    // Reads back what has been painted instead of rendering the composer. Rendering would draw it
    // afresh with its current text and could never show a region that was left stale.
    QWidget* window = pane.window();
    // grabWindow() takes its rectangle relative to the window it is given, so the composer's
    // origin is mapped from its own coordinates to those of the window.
    const QRect area(pane.composer()->mapTo(window, QPoint(0, 0)), pane.composer()->size());
    return window->screen()->grabWindow(window->winId(), area.x(), area.y(), area.width(), area.height()).toImage();
}

// The composer on screen names the worker shown, after another was shown in the same pane (a
// case's chat that goes from one case's worker to the next).
TEST(ConversationPane, TheComposerOnScreenNamesTheWorkerShownNow)
{
    ConversationFixture f;
    const Worker nova = WorkersPanelFixture::worker(QStringLiteral("Nova"), 1);
    const Worker nova2 = WorkersPanelFixture::worker(QStringLiteral("Nova 2"), 2);
    f.list({nova, nova2});
    f.target = nova.id;
    f.build({nova});
    f.show();
    // Lets the first paint happen, so that the image taken next shows Nova's name and not a window
    // still to be drawn.
    QCoreApplication::processEvents();
    const QImage before = composerOnScreen(*f.pane);

    f.target = nova2.id;
    // The target is changed first: the new list no longer holds Nova, and a target that is not in
    // the list counts as none, which would leave no conversation to name.
    f.pane->setWorkers({nova2});
    EXPECT_EQ(f.pane->composer()->placeholderText(), u"Message Nova 2\u2026");
    EXPECT_EQ(f.pane->composer()->accessibleName(), u"Message Nova 2\u2026");
    // Only delivers the events already pending. Asking for a repaint here would hide the very case
    // the test is after, a composer whose text changed without its region being painted again.
    QCoreApplication::processEvents();
    const QImage after = composerOnScreen(*f.pane);
    // The whole window drawn afresh shows what the screen already showed, not the old name.
    f.pane->window()->repaint();
    EXPECT_EQ(after, composerOnScreen(*f.pane));
    // Guards the comparison above, which two blank or two equally old images would also pass. The
    // screen must really have changed from the first name to the second.
    EXPECT_NE(after, before);
}

TEST(ConversationPane, PickerOnlyForTwoOrMoreAndChoosingWritesTheBinding)
{
    ConversationFixture f;
    const Worker ada = WorkersPanelFixture::worker(QStringLiteral("Ada"), 1);
    // The name contains markup on purpose: the picker must list it letter by letter and not as
    // bold text.
    const Worker bob = WorkersPanelFixture::worker(QStringLiteral("<b>Bob</b>"), 2);
    f.list({ada, bob});

    f.target = ada.id;
    f.build({ada}, ConversationPane::kFleetEmptyMessage);
    f.show();
    // One worker leaves nothing to choose, so the picker's row is hidden even though a target is
    // set.
    EXPECT_FALSE(f.pane->pickerRow()->isVisible());
    EXPECT_TRUE(f.pane->conversation()->isVisible());
    EXPECT_TRUE(f.pane->emptyThread()->isVisible());
    EXPECT_EQ(f.pane->emptyThreadHint()->text(), u"Type below to talk to Ada.");
    EXPECT_EQ(f.pane->composer()->placeholderText(), u"Message Ada\u2026");

    // Cleared before the pane is rebuilt, so the new pane starts with two workers and no choice
    // made.
    f.target.reset();
    f.build({ada, bob});
    f.show();
    EXPECT_TRUE(f.pane->pickerRow()->isVisible());
    // A combo box selects its first item by itself when it is filled, so -1 has to be set on
    // purpose. Otherwise the picker would name Ada while no conversation is open.
    EXPECT_EQ(f.pane->picker()->currentIndex(), -1);
    EXPECT_EQ(f.pane->picker()->itemText(1), u"<b>Bob</b>");
    EXPECT_FALSE(f.pane->conversation()->isVisible());
    EXPECT_TRUE(f.pane->emptyMessageLabel()->isVisible());
    EXPECT_EQ(f.pane->emptyMessageLabel()->text(), ConversationPane::kSessionsEmptyMessage);

    // A target naming no listed worker is no target.
    f.target = WorkerID::random();
    // The target was assigned behind the pane's back, so the pane has to be told to read it again.
    f.pane->refresh();
    EXPECT_FALSE(f.pane->targetWorker().has_value());
    EXPECT_TRUE(f.pane->emptyMessageLabel()->isVisible());

    // Emits the signal a user's choice gives, without moving the box's index. The index of 1
    // checked at the end is therefore set by the pane, from the target it has just written.
    f.pane->picker()->activated(1);
    // The count covers the whole test so far. Neither building two panes nor meeting a target that
    // is not listed wrote to the binding; only the choice did.
    EXPECT_EQ(f.targetWrites, 1);
    EXPECT_EQ(f.target, bob.id);
    EXPECT_EQ(f.pane->targetWorker()->id, bob.id);
    EXPECT_TRUE(f.pane->conversation()->isVisible());
    EXPECT_FALSE(f.pane->emptyMessageLabel()->isVisible());
    EXPECT_EQ(f.pane->picker()->currentIndex(), 1);
}

TEST(ConversationPane, SendingClearsFocusesAndHandsTheWholeTextToTheHub)
{
    ConversationFixture f;
    const Worker ada = WorkersPanelFixture::worker(QStringLiteral("Ada"), 1);
    f.list({ada});
    f.target = ada.id;
    f.build({ada});
    f.show();
    ComposerField* field = f.pane->composer();
    ui::SymbolButton* send = f.pane->sendButton();
    EXPECT_EQ(send->toolTip(), u"Send (Ctrl+Return)");

    // Blanks and line breaks: disabled, in the tertiary ink, and no key sends.
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("  "));
    // Shift+Return breaks the line instead of sending, which leaves a draft of two blanks and a
    // line break.
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(f.draft, u"  \n");
    EXPECT_FALSE(send->isEnabled());
    EXPECT_EQ(send->resolvedColour(), ui::QMColor::inkTertiary().resolve());
    // Both keys that send are tried on the blank draft. Plain Return must not fall back to adding
    // a line break either, so the draft has to be exactly what it was.
    QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Return);
    // A sent message reaches the hub only later, so pending events are run before its chat is
    // checked to be empty.
    QCoreApplication::processEvents();
    EXPECT_EQ(f.draft, u"  \n");
    EXPECT_TRUE(f.runtime->messaging().chatByWorker().value(ada.id).isEmpty());

    // Typing a word enables it in the accent.
    f.draft.clear();
    // Clearing the draft changes the embedder's copy only. Without the refresh the field would
    // keep its old blanks and the word would be typed after them.
    f.pane->refresh();
    QTest::keyClicks(field, QStringLiteral("  word "));
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(f.draft, u"  word \n");
    EXPECT_TRUE(send->isEnabled());
    EXPECT_EQ(send->resolvedColour(), ui::QMColor::accent.resolve());

    // Return sends: the draft is empty at once and the field has the focus; the hub trims.
    send->setFocus();
    // The focus was moved to the button just before, while the key goes straight to the field. The
    // focus check below therefore shows that sending brings it back, not that it never left.
    QTest::keyClick(field, Qt::Key_Return);
    // Checked without waiting: the draft and the field are cleared within the key press, although
    // the message turns up in the hub's chat later.
    EXPECT_EQ(f.draft, QString());
    EXPECT_EQ(field->toPlainText(), QString());
    EXPECT_TRUE(f.pane->composerFocused());
    EXPECT_FALSE(send->isEnabled());
    // Ada runs no agent: the hub says so after each message, in Ada's words.
    const auto userSaid = [&] {
        // Works on a copy of the hub's list, so removing the replies leaves the chat itself as it
        // was.
        QList<ChatMessage> said = f.runtime->messaging().chatByWorker().value(ada.id);
        said.removeIf([](const ChatMessage& message) { return !message.author.isUser(); });
        return said;
    };
    ASSERT_TRUE(waitUntil([&] { return userSaid().size() == 1; }));
    const ChatMessage sent = userSaid().first();
    EXPECT_EQ(ChatBubble::bodyText(sent.body), u"word");
    EXPECT_TRUE(sent.author.isUser());
    // The message and the hub's reply to it arrive separately. Waiting for both before typing
    // again puts the first reply ahead of the second message.
    ASSERT_TRUE(waitUntil([&] { return f.pane->thread().size() == 2; }));

    // The button and its shortcut send as well.
    QTest::keyClicks(field, QStringLiteral("again"));
    send->click();
    EXPECT_EQ(f.draft, QString());
    ASSERT_TRUE(waitUntil([&] { return userSaid().size() == 2; }));
    QTest::keyClicks(field, QStringLiteral("third"));
    QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
    // Three messages, each with the reply that Ada is not running, make six entries.
    ASSERT_TRUE(waitUntil([&] { return f.runtime->messaging().chatByWorker().value(ada.id).size() == 6; }));
    const QString refusal = runtime::MessagingService::kNotRunning;
    EXPECT_EQ(f.threadTexts(), (QStringList{QStringLiteral("word"), refusal, QStringLiteral("again"), refusal,
                                            QStringLiteral("third"), refusal}));
}

TEST(ConversationPane, ANewMessageScrollsToTheBottomAndASwitchOfTheSameCountDoesNot)
{
    ConversationFixture f;
    // An animation scale of 1 leaves the durations unscaled, which the check for 180 further down
    // needs.
    f.environment.setAnimationScale(1);
    const Worker ada = WorkersPanelFixture::worker(QStringLiteral("Ada"), 1);
    const Worker bob = WorkersPanelFixture::worker(QStringLiteral("Bob"), 2);
    f.list({ada, bob});
    QList<ChatMessage> adaChat;
    QList<ChatMessage> bobChat;
    // Both workers get 60 messages with the same times. The equal count is the point: the view
    // scrolls when a message is added, and a switch between equal counts must not look like that.
    for (int i = 0; i < 60; ++i) {
        adaChat.append(WorkersPanelFixture::chat(ada, QStringLiteral("Ada line %1").arg(i), 100 + i, i % 2 == 0));
        bobChat.append(WorkersPanelFixture::chat(bob, QStringLiteral("Bob line %1").arg(i), 100 + i, i % 2 == 0));
    }
    f.setChat(ada, adaChat);
    f.setChat(bob, bobChat);
    f.target = ada.id;
    f.build({ada, bob});
    f.show();
    ChatThreadView* view = f.pane->threadView();
    // On screen: at the bottom without animation; only rows near the visible part exist.
    EXPECT_TRUE(view->isAtBottom());
    EXPECT_FALSE(view->scrollAnimation()->state() == QAbstractAnimation::Running);
    // With 60 messages in the thread, fewer than 40 bubbles shows that rows far from the visible
    // part have none.
    EXPECT_LT(view->builtBubbles().size(), 40);
    EXPECT_GT(view->builtBubbles().size(), 0);
    EXPECT_EQ(view->builtBubbles().last()->message().id, adaChat.last().id);
    EXPECT_EQ(view->bottomAnchor()->objectName(), u"thread.bottom");

    // Scrolled up, a switch to a worker with as many messages stays where it is.
    view->verticalScrollBar()->setValue(0);
    // Ada's thread is replaced by Bob's while the view stands at the top. The first bubble must
    // then be Bob's first message, so the rows change although the position does not.
    f.pane->picker()->activated(1);
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
    EXPECT_FALSE(view->scrollAnimation()->state() == QAbstractAnimation::Running);
    EXPECT_EQ(view->builtBubbles().first()->message().id, bobChat.first().id);

    // A text edited in place does not scroll either.
    bobChat[3].body = ChatMessage::Body::text(QStringLiteral("edited"));
    f.setChat(bob, bobChat);
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
    // Its bubble shows the new text.
    const QList<ChatBubble*> shown = view->builtBubbles();
    // The built bubbles are only a part of the rows, so the edited one is looked up by the id of
    // its message and not by its index.
    const auto edited = std::find_if(shown.cbegin(), shown.cend(),
                                     [&](const ChatBubble* bubble) { return bubble->message().id == bobChat[3].id; });
    ASSERT_NE(edited, shown.cend());
    EXPECT_EQ((*edited)->body()->markdown(), u"edited");

    // A new message scrolls to the bottom in 0.18 s.
    bobChat.append(WorkersPanelFixture::chat(bob, QStringLiteral("new"), 500, true));
    f.setChat(bob, bobChat);
    EXPECT_EQ(view->scrollAnimation()->state(), QAbstractAnimation::Running);
    EXPECT_EQ(view->scrollAnimation()->duration(), 180);
    // Waits for the animation's state to change instead of sleeping for its duration, with a long
    // limit so that a slow machine does not fail the test.
    ASSERT_TRUE(waitUntil([&] { return view->scrollAnimation()->state() != QAbstractAnimation::Running; }, 60000));
    EXPECT_TRUE(view->isAtBottom());
    EXPECT_EQ(view->builtBubbles().last()->message().id, bobChat.last().id);

    // Under Reduce Motion the same jump is at once.
    f.environment.setReduceMotion(true);
    // Leaves the bottom first. Otherwise the view would still be there after the append whether it
    // had jumped or not.
    view->verticalScrollBar()->setValue(0);
    bobChat.append(WorkersPanelFixture::chat(bob, QStringLiteral("newer"), 501, true));
    f.setChat(bob, bobChat);
    EXPECT_FALSE(view->scrollAnimation()->state() == QAbstractAnimation::Running);
    EXPECT_TRUE(view->isAtBottom());
}

// Bubbles of rows that scroll away are given to rows that come: each built bubble shows its own
// row's message and author, laid out as one built for it is.
TEST(ConversationPane, BubblesKeptFromRowsThatLeftShowTheRowsTheyAreGiven)
{
    ConversationFixture f;
    const Worker ada = f.listOneStill();
    QList<ChatMessage> chat;
    // The true or false given to chat() says whether the worker is the author. For i = 7, 7 / 3 is
    // 2, which is even, so the worker speaks, and 7 % 3 is 1, so one paragraph is added and the
    // body has two. The mix of authors and heights makes anything a bubble keeps from its former
    // row show up below.
    const auto said = [&](int i) {
        // Authors in runs of three, bodies of one to three paragraphs.
        QString text = QStringLiteral("Line %1 with *some* words").arg(i);
        for (int extra = 0; extra < i % 3; ++extra)
            text += QStringLiteral("\n\nand a paragraph more, long enough to wrap at this width %1").arg(extra);
        return WorkersPanelFixture::chat(ada, text, 100 + i, (i / 3) % 2 == 0);
    };
    for (int i = 0; i < 40; ++i)
        chat.append(said(i));
    f.setChat(ada, chat);
    f.target = ada.id;
    f.build({ada});
    f.show();
    ChatThreadView* view = f.pane->threadView();
    // Twelve messages are added one at a time, with the view following the bottom, so rows leave
    // at the top and bubbles change hands again and again.
    for (int i = 40; i < 52; ++i) {
        chat.append(said(i));
        f.setChat(ada, chat);
        QCoreApplication::processEvents();
        ASSERT_TRUE(view->isAtBottom());
        const QList<ChatBubble*> built = view->builtBubbles();
        ASSERT_FALSE(built.isEmpty());
        // Bubbles kept for rows to come show nothing meanwhile.
        for (ChatBubble* bubble : view->viewport()->findChildren<ChatBubble*>(Qt::FindDirectChildrenOnly))
            EXPECT_EQ(bubble->isVisible(), built.contains(bubble));
        // The view is at the bottom, so the built bubbles stand for the last rows of the chat.
        // With 41 messages and 8 bubbles, say, the first bubble belongs to row 33.
        const qsizetype first = chat.size() - built.size();
        for (qsizetype b = 0; b < built.size(); ++b) {
            SCOPED_TRACE(::testing::Message() << "message " << i << ", bubble " << b);
            const ChatMessage& row = chat.at(first + b);
            ChatBubble* bubble = built.at(b);
            EXPECT_EQ(bubble->message(), row);
            EXPECT_EQ(bubble->body()->markdown(), ChatBubble::bodyText(row.body));
            EXPECT_EQ(bubble->author()->text(), ChatBubble::authorLabel(row.author));
            EXPECT_TRUE(bubble->isVisible());
            // Laid out for where it stands, as one built for it is.
            const ChatBubble fresh(f.environment, row);
            // Compared with the bubble's present width, as a body that kept the layout of an
            // earlier row could hold the right text and still wrap at the wrong place.
            EXPECT_EQ(bubble->body()->document()->textWidth(), ChatBubble::bodyWidth(bubble->width()));
            // The new bubble is never shown or resized, so asking for its height is what lays out
            // its text for this width. The height itself is not needed here, only the size of the
            // document after that.
            EXPECT_EQ(bubble->body()->document()->size(), [&] {
                (void)fresh.heightForWidth(bubble->width());
                return fresh.body()->document()->size();
            }());
        }
    }
}

// However the rows change (some trimmed off the front, one shown grown to several paragraphs,
// more at the end, scrolled up and back), the built bubbles stand one under the other 16 apart
// and the anchor 16 under the last, at the bottom when followed.
TEST(ConversationPane, BubblesStayStackedAsRowsComeGoAndGrow)
{
    ConversationFixture f;
    const Worker ada = f.listOneStill();
    QList<ChatMessage> chat;
    for (int i = 0; i < 40; ++i)
        chat.append(WorkersPanelFixture::chat(ada, QStringLiteral("Line %1").arg(i), 100 + i, i % 2 == 0));
    f.setChat(ada, chat);
    f.target = ada.id;
    f.build({ada});
    f.show();
    ChatThreadView* view = f.pane->threadView();
    // Captures the chat by reference, so each step is checked against the list as it stands then.
    // The assertion on an empty list leaves only this lambda, and the later steps still run.
    const auto expectStacked = [&](const char* step) {
        SCOPED_TRACE(step);
        // Lets pending layout work finish before positions are read.
        QCoreApplication::processEvents();
        const QList<ChatBubble*> built = view->builtBubbles();
        ASSERT_FALSE(built.isEmpty());
        for (qsizetype b = 1; b < built.size(); ++b)
            EXPECT_EQ(built[b]->y(), built[b - 1]->geometry().bottom() + 1 + ChatThreadView::kSpacing) << "bubble " << b;
        // The anchor is checked only when the last message has a bubble. Scrolled to the top, the
        // last built bubble may be one from the middle of the thread. Elsewhere too,
        // QRect::bottom() is the last row of pixels inside, hence the + 1: a bubble at 0 and 40
        // high has its bottom at 39, so what follows it starts at 39 + 1 + 16 = 56.
        if (built.last()->message().id == chat.last().id) {
            EXPECT_EQ(view->bottomAnchor()->y(), built.last()->geometry().bottom() + 1 + ChatThreadView::kSpacing);
        }
    };
    expectStacked("shown");
    chat.remove(0, 5);
    f.setChat(ada, chat);
    expectStacked("trimmed at the front");
    // After the trim 35 messages are left, so this is row 32, the third from the end. It is near
    // the bottom where bubbles are built, and the two bubbles below it have to move down as it
    // grows.
    const qsizetype grown = chat.size() - 3;
    chat[grown].body = ChatMessage::Body::text(
        QStringLiteral("A longer answer.\n\nWith a second paragraph.\n\n- and\n- a\n- list\n\nAnd a last paragraph."));
    f.setChat(ada, chat);
    expectStacked("a row grown");
    for (int i = 0; i < 4; ++i)
        chat.append(WorkersPanelFixture::chat(ada, QStringLiteral("More %1").arg(i), 200 + i, i % 2 == 0));
    f.setChat(ada, chat);
    expectStacked("more at the end");
    EXPECT_TRUE(view->isAtBottom());
    view->verticalScrollBar()->setValue(0);
    expectStacked("scrolled to the top");
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    expectStacked("back at the bottom");
    EXPECT_EQ(view->builtBubbles().last()->message().id, chat.last().id);
}

TEST(ConversationPane, BubblesShowAuthorsAndMarkdownBodiesThatLoadAndOpenNothingUnsafe)
{
    ConversationFixture f;
    // Has to be in place before the links are clicked, as it collects the addresses that would
    // otherwise be handed to the desktop.
    const RecordingUrlHandler urls;
    const Worker ada = WorkersPanelFixture::worker(QStringLiteral("Ada"), 1);
    f.list({ada});
    f.setChat(ada, {WorkersPanelFixture::chat(ada, QStringLiteral("Use **bold** and\n\n- a\n- b"), 10, true),
                    WorkersPanelFixture::chat(ada,
                                              QStringLiteral("<img src=\"file:///etc/hostname\"> ![x](file:///etc/hostname) "
                                                             "[js](javascript:alert(1)) [site](http://example.com/)"),
                                              11, false)});
    f.target = ada.id;
    f.build({ada});
    f.show();
    const QList<ChatBubble*> bubbles = f.pane->threadView()->builtBubbles();
    ASSERT_EQ(bubbles.size(), 2);
    EXPECT_EQ(bubbles[0]->author()->text(), u"Worker");
    EXPECT_EQ(bubbles[0]->symbol()->symbol(), u"sparkle");
    EXPECT_EQ(bubbles[0]->symbol()->resolvedColour(), ui::QMColor::inkSecondary.resolve());
    EXPECT_EQ(bubbles[1]->author()->text(), u"You");
    EXPECT_EQ(bubbles[1]->symbol()->symbol(), u"person.crop.circle");
    EXPECT_EQ(bubbles[1]->symbol()->resolvedColour(), ui::QMColor::accent.resolve());
    EXPECT_EQ(bubbles[0]->body()->toPlainText(), u"Use bold and\na\nb");

    ui::MarkdownText* unsafe = bubbles[1]->body();
    // Walks every fragment of the laid out document and clicks each one that is an anchor. The
    // test thus follows whatever links the Markdown produced and does not assume which of those
    // written survived.
    for (QTextBlock block = unsafe->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (!it.fragment().charFormat().isAnchor())
                continue;
            QTextCursor cursor(unsafe->document());
            // One character into the fragment, so that the cursor's rectangle lies on the link and
            // not at its edge, where a click could land on the text before it.
            cursor.setPosition(it.fragment().position() + 1);
            QTest::mouseClick(unsafe->viewport(), Qt::LeftButton, {}, unsafe->cursorRect(cursor).center());
        }
    }
    // The second message names a local file twice, once in an HTML tag and once as a Markdown
    // image. Neither may lead to an attempt to load it.
    EXPECT_EQ(unsafe->inertDocument()->resourceRequests(), 0);
    // The list is compared whole: the web address is opened once, and the javascript link adds
    // nothing to it.
    EXPECT_EQ(urls.opened, (QList<QUrl>{QUrl(QStringLiteral("http://example.com/"))}));
}

// A bubble nobody uses is drawn from a kept picture, which shows what the bubble holds now: a
// text given in place, another width and the other appearance each draw it as a bubble built
// for them draws, and the parts shown live (the mouse over it, a selection) look the same.
TEST(ConversationPane, ABubblesPictureShowsItsTextWidthAndAppearanceNow)
{
    const Worker ada = WorkersPanelFixture::worker(QStringLiteral("Ada"), 1);
    // A connection name that nobody has opened gives an unconnected QDBusConnection, so settings
    // of the desktop cannot reach the environment and change the pictures compared here.
    ui::QMEnvironment environment{QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none"))};
    // Shown in a window, as in the thread.
    QWidget window;
    // The window is declared before the bubbles on the stack that have it as their parent. They
    // are destroyed first and take themselves off its list of children; in the other order the
    // window would delete objects it does not own.
    window.resize(480, 320);
    window.show();
    // Gives the bubble the height its text needs at this width before drawing. Images of two
    // bubbles can then be equal only if their layouts agree in height as well.
    const auto drawn = [](ChatBubble& bubble, int width) {
        bubble.resize(width, bubble.heightForWidth(width));
        bubble.show();
        return quillmar::tests::renderAt(&bubble);
    };
    // The reference is a new bubble for the same message and width, which has no earlier picture
    // or text to show by mistake. It lives for one drawing only.
    const auto fresh = [&](const ChatMessage& message, int width) {
        ChatBubble built(environment, message, width, &window);
        return drawn(built, width);
    };
    const ChatMessage first = WorkersPanelFixture::chat(ada, QStringLiteral("First *text*"), 10, true);
    const ChatMessage second = WorkersPanelFixture::chat(
        ada, QStringLiteral("A second text, with `code` and long enough to wrap at the narrower width"), 11, true);
    const ChatMessage mine = WorkersPanelFixture::chat(ada, QStringLiteral("Mine"), 12, false);

    ChatBubble bubble(environment, first, 400, &window);
    const QImage before = drawn(bubble, 400);
    EXPECT_FALSE(bubble.showsLiveParts());
    EXPECT_TRUE(bubble.paintedFromPicture());
    EXPECT_EQ(drawn(bubble, 400), before);
    // Drawn twice with nothing changed in between, yet one picture was made: the second drawing
    // reused it.
    EXPECT_EQ(bubble.picturesDrawn(), 1);

    bubble.take(second, 400);
    const QImage taken = drawn(bubble, 400);
    EXPECT_NE(taken, before);
    EXPECT_EQ(taken, fresh(second, 400));
    const QImage light = drawn(bubble, 260);
    EXPECT_EQ(light, fresh(second, 260));
    {
        // The dark palette holds for this block alone. When the guard goes, the light one is back,
        // and the check after the block shows that the bubble does not keep its dark picture.
        const ui::tests::PaletteGuard theme(ui::QMPalette::standard, true);
        const QImage dark = drawn(bubble, 260);
        EXPECT_TRUE(bubble.paintedFromPicture());
        EXPECT_NE(dark, light);
        EXPECT_EQ(dark, fresh(second, 260));
    }
    EXPECT_EQ(drawn(bubble, 260), light);

    // Another author's message takes that author's symbol and label, and back.
    bubble.take(mine, 400);
    EXPECT_EQ(bubble.symbol()->symbol(), QStringLiteral("person.crop.circle"));
    EXPECT_EQ(drawn(bubble, 400), fresh(mine, 400));
    bubble.take(first, 400);
    EXPECT_EQ(bubble.author()->text(), QStringLiteral("Worker"));
    EXPECT_EQ(drawn(bubble, 400), before);

    // Live parts while the mouse is over it, and while its text has a selection.
    ChatBubble other(environment, mine, 400, &window);
    const QImage picture = drawn(other, 400);
    // The enter and leave events are sent by hand, so the result does not depend on where the real
    // pointer is.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(&other, &enter);
    EXPECT_TRUE(other.showsLiveParts());
    EXPECT_TRUE(other.body()->isVisibleTo(&other));
    EXPECT_EQ(drawn(other, 400), picture);
    EXPECT_FALSE(other.paintedFromPicture());
    // Selected while the mouse is still over the bubble. When the leave event comes, the selection
    // is then the only reason left to keep the live parts.
    other.body()->selectAll();
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&other, &leave);
    EXPECT_TRUE(other.showsLiveParts());
    QTextCursor cursor = other.body()->textCursor();
    cursor.clearSelection();
    // textCursor() returns a copy, so clearing its selection changes nothing on screen until it is
    // set again. With that the last reason for live parts is gone and the picture takes over.
    other.body()->setTextCursor(cursor);
    EXPECT_FALSE(other.showsLiveParts());
    EXPECT_FALSE(other.body()->isVisibleTo(&other));
    EXPECT_EQ(drawn(other, 400), picture);
    EXPECT_TRUE(other.paintedFromPicture());
}

// A worker's message shows its prose, its code and its artifact each in its own way, in text
// order; the result block written for the runtime is not shown, and the card opens the document.
TEST(ConversationPane, AWorkersMessageShowsItsParsedContent)
{
    ConversationFixture f;
    const Worker ada = WorkersPanelFixture::worker(QStringLiteral("Ada"), 1);
    f.list({ada});
    // The parser's name for the block it leaves out and the runtime's id for the block are two
    // separate constants. They have to stay equal, or the parser would no longer recognise the
    // result block.
    EXPECT_EQ(ui::ChatContentParser::kResultBlock, runtime::kResultSkillID);
    const QString text = QStringLiteral(
        "Here is the report.\n```sh\nmake check\n```\n"
        "<artifact type=\"markdown\" title=\"Findings\">\n## Summary\nAll good.\n</artifact>\n"
        "```quillmar-result\n{\"status\":\"done\"}\n```");
    f.setChat(ada, {WorkersPanelFixture::chat(ada, text, 10, true),
                    WorkersPanelFixture::chat(ada, QStringLiteral("<artifact>mine</artifact>"), 11, false)});
    f.target = ada.id;
    f.build({ada});
    f.show();
    const QList<ChatBubble*> bubbles = f.pane->threadView()->builtBubbles();
    ASSERT_EQ(bubbles.size(), 2);

    const QList<ui::ChatSegment> segments = ChatBubble::segmentsOf(bubbles[0]->message());
    // The text has four parts and gives three segments, as the result block yields none.
    ASSERT_EQ(segments.size(), 3);
    EXPECT_EQ(segments[0], ui::ChatSegment::prose(QStringLiteral("Here is the report.")));
    EXPECT_EQ(segments[1], ui::ChatSegment::code(QStringLiteral("make check")));
    EXPECT_EQ(segments[2].kind, ui::ChatSegment::Kind::artifact);
    // Neighbouring prose and code are joined into one Markdown body. The fence is written anew
    // there without the language "sh" of the original.
    EXPECT_EQ(bubbles[0]->body()->markdown(), QStringLiteral("Here is the report.\n\n```\nmake check\n```"));
    EXPECT_EQ(bubbles[0]->body()->toPlainText(), QStringLiteral("Here is the report.\nmake check\n"));
    // The code in a monospaced font.
    const QTextBlock codeBlock = bubbles[0]->body()->document()->findBlockByNumber(1);
    // The code must be the second block of the document. Checked first, since the next line takes
    // a fragment from this block.
    ASSERT_EQ(codeBlock.text(), u"make check");
    EXPECT_TRUE(QFontInfo(codeBlock.begin().fragment().charFormat().font()).fixedPitch());
    const QList<ui::ArtifactCard*> cards = bubbles[0]->artifactCards();
    ASSERT_EQ(cards.size(), 1);
    // The body holds the prose and the code, which leaves the card as the only piece after it.
    EXPECT_EQ(bubbles[0]->laterPieces().size(), 1);
    EXPECT_EQ(cards[0]->title(), u"Findings");
    // The card's line is the first heading of the document, "## Summary", without its Markdown
    // marks.
    EXPECT_EQ(cards[0]->summaryLine(), u"Summary");
    EXPECT_TRUE(cards[0]->isVisible());
    EXPECT_FALSE(bubbles[0]->body()->toPlainText().contains(u"done"));
    // At least the sum of both, as the bubble also has its author line. A smaller height would
    // mean that the card overlaps the text or is cut off.
    EXPECT_GE(bubbles[0]->height(), bubbles[0]->body()->height() + cards[0]->height());

    // The user's own text is shown as written.
    EXPECT_EQ(bubbles[1]->body()->markdown(), u"<artifact>mine</artifact>");
    EXPECT_TRUE(bubbles[1]->artifactCards().isEmpty());

    // Opening the card shows the document in a dialog of the window.
    cards[0]->openButton()->activated();
    auto* view = f.pane->window()->findChild<ui::ArtifactView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->titleLabel()->text(), u"Findings");
    view->doneButton()->click();
    // The closed view is removed by a deferred delete. The test runs no event loop that would
    // carry it out, so it is flushed by hand before the view is looked for again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(f.pane->window()->findChild<ui::ArtifactView*>(), nullptr);
}

// A message that begins with an artifact shows the card first, and a bubble given such a
// message in place of plain text shows it as one built for it does.
TEST(ConversationPane, ABubbleTakesAMessageOfOtherPieces)
{
    ConversationFixture f;
    const Worker ada = WorkersPanelFixture::worker(QStringLiteral("Ada"), 1);
    QWidget window;
    window.resize(480, 320);
    window.show();
    const ChatMessage plain = WorkersPanelFixture::chat(ada, QStringLiteral("Plain words"), 10, true);
    const ChatMessage rich = WorkersPanelFixture::chat(
        ada, QStringLiteral("<artifact type=\"csv\" title=\"Data\">a,b</artifact>\nAfter the table."), 11, true);
    ChatBubble bubble(f.environment, plain, 400, &window);
    bubble.resize(400, bubble.heightForWidth(400));
    bubble.show();
    bubble.take(rich, 400);
    // The message begins with its artifact, so nothing goes into the body, which is hidden. The
    // card and the prose after it are both later pieces, which makes two.
    ASSERT_EQ(bubble.artifactCards().size(), 1);
    ASSERT_EQ(bubble.laterPieces().size(), 2);
    EXPECT_FALSE(bubble.body()->isVisibleTo(&bubble));
    for (QWidget* piece : bubble.laterPieces())
        EXPECT_TRUE(piece->isVisible());
    const ChatBubble fresh(f.environment, rich, 400, &window);
    // Equal heights show that the hidden body and the plain text held before leave no gap in the
    // bubble that was reused.
    EXPECT_EQ(bubble.heightForWidth(400), fresh.heightForWidth(400));
    bubble.take(plain, 400);
    // Taking plain text again must drop the card and the prose piece, and the words return to the
    // body.
    EXPECT_TRUE(bubble.laterPieces().isEmpty());
    EXPECT_EQ(bubble.body()->markdown(), u"Plain words");
}

void expectThreadGolden(bool dark, const QString& name)
{
    // Set before the pane is built, so that all of it is made and drawn in this appearance. It
    // ends with the function, which lets the light and the dark picture be taken one after the
    // other.
    const ui::tests::PaletteGuard theme(ui::QMPalette::standard, dark);
    ConversationFixture f;
    const Worker ada = WorkersPanelFixture::worker(QStringLiteral("Ada"), 1);
    f.list({ada});
    f.setChat(ada, {WorkersPanelFixture::chat(ada, QStringLiteral("Please tidy the *release notes*."), 10, false),
                    WorkersPanelFixture::chat(ada, QStringLiteral("On it:\n\n- merge the drafts\n- fix the links"), 11,
                                              true),
                    WorkersPanelFixture::chat(ada, QStringLiteral("Done — see `NOTES.md`."), 12, true)});
    f.target = ada.id;
    // Set before build(), so that the pane opens with a text in its composer and the picture shows
    // that state.
    f.draft = QStringLiteral("Thanks!");
    f.build({ada});
    // Replaces the size build() gave the pane; the stored pictures go with this one.
    f.pane->resize(560, 420);
    ui::tests::fillWithCanvas(*f.pane);
    f.show();
    quillmar::tests::expectMatchesGolden(quillmar::tests::renderAt(f.pane.get()), name);
}

TEST(ConversationPane, Golden)
{
    expectThreadGolden(false, QStringLiteral("conversation-thread-light"));
    expectThreadGolden(true, QStringLiteral("conversation-thread-dark"));
}

TEST(ConversationPane, ComposerIsReachableAndNamed)
{
    ConversationFixture f;
    const Worker ada = WorkersPanelFixture::worker(QStringLiteral("Ada"), 1);
    const Worker bob = WorkersPanelFixture::worker(QStringLiteral("Bob"), 2);
    f.list({ada, bob});
    f.target = ada.id;
    // A disabled button takes no keyboard focus. The draft keeps Send enabled so that it has a
    // place in the tab order, and the two workers do the same for the picker.
    f.draft = QStringLiteral("hello");
    f.build({ada, bob});
    f.show();
    const QList<QWidget*> order = quillmar::tests::tabOrder(f.pane.get());
    ASSERT_GE(order.size(), 3);
    EXPECT_EQ(order[0], f.pane->picker());
    EXPECT_TRUE(order.contains(f.pane->composer()));
    // indexOf() gives -1 for a widget that is not in the list, which would pass here as smaller.
    // The check above, that the composer is in the list, is what gives this comparison its
    // meaning.
    EXPECT_LT(order.indexOf(f.pane->composer()), order.indexOf(f.pane->sendButton()));
    quillmar::tests::expectAccessibleControls(f.pane.get());
}

} // namespace
} // namespace quillmar::workerviews::tests


