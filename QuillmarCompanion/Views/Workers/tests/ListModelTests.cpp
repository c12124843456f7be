// The list models the Fleet panel and its panes show, alone: what each change of the derived
// list announces, and that a selection survives the changes that keep its row.

#include "QuillmarCompanion/Views/Workers/Conversation/ConversationFeed.h"
#include "QuillmarCompanion/Views/Workers/Conversation/ConversationPane.h"
#include "QuillmarCompanion/Views/Workers/Models/ConversationModel.h"
#include "QuillmarCompanion/Views/Workers/Models/FleetRosterModel.h"
#include "QuillmarCompanion/Views/Workers/Models/WorkerEventsModel.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QStringList>

#include <algorithm>
#include <functional>

namespace quillmar::workerviews::tests {
namespace {

using namespace Qt::StringLiterals;

// Every announcement of a model, in order, as "insert 2..3", "change 1..1", "remove 0..0",
// "move 2->0" or "reset".
class Announcements {
public:
    // The signals are connected with m_context as context object, so the recording ends with this
    // object. Construct it after any fill that a test doesn't want in the list.
    explicit Announcements(QAbstractItemModel& model)
    {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &m_context, [this](const QModelIndex&, int a, int b) {
            lines.append(QStringLiteral("insert %1..%2").arg(a).arg(b));
        });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &m_context, [this](const QModelIndex&, int a, int b) {
            lines.append(QStringLiteral("remove %1..%2").arg(a).arg(b));
        });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &m_context,
                         [this](const QModelIndex& a, const QModelIndex& b) {
                             lines.append(QStringLiteral("change %1..%2").arg(a.row()).arg(b.row()));
                         });
        // Qt gives the target of a move as the row it goes before, counted while the moved row is
        // still in place. Row 0 of five going to the end is therefore 0->5, not 0->4.
        QObject::connect(&model, &QAbstractItemModel::rowsMoved, &m_context,
                         [this](const QModelIndex&, int from, int, const QModelIndex&, int to) {
                             lines.append(QStringLiteral("move %1->%2").arg(from).arg(to));
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &m_context,
                         [this] { lines.append(QStringLiteral("reset")); });
    }
    QStringList lines;

private:
    // Declared after lines, so it is destroyed first and its connections are gone before the list
    // is.
    QObject m_context;
};

// A message per letter, the same id for the same letter; a trailing "'" changes its text.
ChatMessage message(QChar letter, const QString& text)
{
    ChatMessage out;
    // The letter's code in two hex digits ends the id: a is 61, b is 62. The text plays no part in
    // it, so b and b' are the same message with different text.
    out.id = QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-0000000000%1").arg(letter.unicode(), 2, 16, QChar(u'0')));
    out.body = ChatMessage::Body::text(text);
    return out;
}

// Without SkipEmptyParts an empty spec would split into one empty item, and item.at(0) would read
// past its end. With it, an empty spec is an empty thread.
QList<ChatMessage> thread(const QString& spec)
{
    QList<ChatMessage> out;
    for (const QString& item : spec.split(u' ', Qt::SkipEmptyParts))
        out.append(message(item.at(0), item));
    return out;
}

QString shown(const ConversationModel& model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out.append(model.data(model.index(row)).toString());
    return out.join(u' ');
}

TEST(ListModels, EachChangeOfTheThreadAnnouncesOnlyTheRowsItTouches)
{
    // Rows are numbered as they stand when each announcement is made. For b d a c e, 0->4 first
    // gives b c d a e, then 1->4 puts c before e. Removals are announced from the bottom up, so
    // 3..3 leaves row 0 where it was. When an id occurs twice, rows can't be matched one to one
    // and a reset is expected.
    const struct {
        const char* name;
        QString before;
        QString after;
        QStringList announced;
    } cases[] = {
        {"first fill", u""_s, u"a b c"_s, {u"insert 0..2"_s}},
        {"one more at the end", u"a b"_s, u"a b c"_s, {u"insert 2..2"_s}},
        {"changed in place", u"a b c"_s, u"a b' c"_s, {u"change 1..1"_s}},
        {"two changed side by side", u"a b c d"_s, u"a b' c' d"_s, {u"change 1..2"_s}},
        {"removed in the middle", u"a b c"_s, u"a c"_s, {u"remove 1..1"_s}},
        {"removed at both ends", u"a b c d"_s, u"b c"_s, {u"remove 3..3"_s, u"remove 0..0"_s}},
        {"inserted before a changed one", u"a c"_s, u"a b c'"_s, {u"insert 1..1"_s, u"change 2..2"_s}},
        {"nothing new", u"a b"_s, u"a b"_s, {}},
        {"reordered", u"a b c"_s, u"c a b"_s, {u"move 2->0"_s}},
        // One row going far is one move, not one for each row it passes.
        {"the first row to the end", u"a b c d e"_s, u"b c d e a"_s, {u"move 0->5"_s}},
        {"two rows out of place", u"a b c d e"_s, u"b d a c e"_s, {u"move 0->4"_s, u"move 1->4"_s}},
        {"emptied", u"a b"_s, u""_s, {u"remove 0..1"_s}},
        {"a key twice", u"a b"_s, u"a a'"_s, {u"reset"_s}},
    };
    for (const auto& c : cases) {
        ConversationModel model;
        // In place before the first fill, it checks the model's signals against its rows at each
        // change and aborts on a mismatch.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setThread(thread(c.before));
        Announcements announcements(model);
        model.setThread(thread(c.after));
        EXPECT_EQ(announcements.lines, c.announced) << c.name;
        EXPECT_EQ(shown(model), c.after) << c.name;
    }
}

TEST(ListModels, ASelectedRowStaysSelectedThroughChangesAroundIt)
{
    ConversationModel model;
    model.setThread(thread(u"a b c"_s));
    QItemSelectionModel selection(&model);
    selection.setCurrentIndex(model.index(1), QItemSelectionModel::ClearAndSelect);
    // The row of b goes 1, 1, 0, 1 through these threads: a row added below, its own text changed,
    // the row above removed, a new one put above.
    for (const QString& next : {QStringLiteral("a b c d"), QStringLiteral("a b' c d"), QStringLiteral("b' c d"),
                                QStringLiteral("z b' c d")}) {
        // No step may reset the model, since QItemSelectionModel drops its selection on a reset.
        model.setThread(thread(next));
        ASSERT_TRUE(selection.currentIndex().isValid()) << next.toStdString();
        EXPECT_EQ(model.at(selection.currentIndex().row()).id, message(u'b', {}).id) << next.toStdString();
        EXPECT_TRUE(selection.isSelected(selection.currentIndex())) << next.toStdString();
    }
}

WorkerEvent event(const WorkerID& worker, int seed)
{
    WorkerEvent out;
    out.id = QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-%1").arg(seed, 12, 10, QChar(u'0')));
    out.workerID = worker;
    out.ordinal = seed;
    return out;
}

TEST(ListModels, TheDetailListsTheWorkersNewestEventsAndANewOneIsOneRowAtTheTop)
{
    const WorkerID ada(QUuid::createUuid());
    const WorkerID bob(QUuid::createUuid());
    QList<WorkerEvent> recent;
    // Newest first; every third event is another worker's.
    for (int seed = 100; seed > 0; --seed)
        recent.append(event(seed % 3 == 0 ? bob : ada, seed));
    // Of the 100 events 67 are ada's, more than are listed, so the cut is tested too. With 30
    // listed they run from 100 down to 56.
    const QList<WorkerEvent> listed = WorkerEventsModel::listed(ada, recent);
    ASSERT_EQ(listed.size(), WorkerEventsModel::kListed);
    EXPECT_EQ(listed.first().ordinal, 100);
    EXPECT_TRUE(std::all_of(listed.begin(), listed.end(), [&](const WorkerEvent& e) { return e.workerID == ada; }));

    WorkerEventsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setEvents(ada, recent);
    Announcements announcements(model);
    recent.prepend(event(ada, 101));
    // Event 56 has to go to make room for 101. The removal is expected first, so the list doesn't
    // grow past its limit in between.
    model.setEvents(ada, recent);
    // The oldest listed leaves at the bottom, the new one enters at the top.
    EXPECT_EQ(announcements.lines, (QStringList{u"remove 29..29"_s, u"insert 0..0"_s}));
    EXPECT_EQ(model.at(0).ordinal, 101);
    announcements.lines.clear();
    recent.prepend(event(bob, 102));
    model.setEvents(ada, recent);
    EXPECT_TRUE(announcements.lines.isEmpty());
}

TEST(ListModels, ARosterStateChangeMovesAndChangesOnlyThatWorkersRow)
{
    const auto worker = [](const QString& name, int seed, WorkerStatus status) {
        Worker out;
        out.id = WorkerID(QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-%1").arg(seed, 12, 10, QChar(u'0'))));
        out.name = name;
        out.status = status;
        return out;
    };
    QList<RosterEntry> roster;
    // w1 starts as the selected entry; all are idle, so the later failure is the one difference in
    // status.
    for (int seed = 1; seed <= 50; ++seed)
        roster.append({worker(QStringLiteral("w%1").arg(seed), seed, WorkerStatus::idle), false, seed == 1, std::nullopt, {}});
    FleetRosterModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setRoster(roster);
    QItemSelectionModel selection(&model);
    selection.setCurrentIndex(model.index(0), QItemSelectionModel::ClearAndSelect);
    Announcements announcements(model);

    // w40 fails: the roster puts it first.
    QList<RosterEntry> next = roster;
    RosterEntry failed = next.takeAt(39);
    failed.worker.status = WorkerStatus::error;
    next.prepend(failed);
    model.setRoster(next);
    // The move comes before the change, so the changed row is named by its new place, 0.
    EXPECT_EQ(announcements.lines, (QStringList{u"move 39->0"_s, u"change 0..0"_s}));
    EXPECT_EQ(model.rowOf(failed.worker.id), 0);
    EXPECT_EQ(model.data(selection.currentIndex()).toString(), QStringLiteral("w1"));

    // The pick moves to w2: its row and w1's.
    announcements.lines.clear();
    // With w40 on top, w1 is entry 1 and w2 entry 2. The two changed rows are neighbours, so they
    // are announced as one range.
    next[1].selected = false;
    next[2].selected = true;
    model.setRoster(next);
    EXPECT_EQ(announcements.lines, (QStringList{u"change 1..2"_s}));
}

// The feed's thread after each change is the one derived whole from the same chat and events;
// the changes the hub makes (a message more, the chat trimmed at its front, a task finished, an
// event aged out) are read row by row, and only a replaced chat derives the whole thread.
TEST(ListModels, TheConversationFeedTouchesOnlyTheRowsAChangeBringsOrTakes)
{
    const WorkerID ada(QUuid::fromString(u"00000000-0000-4000-8000-00000000a0a0"_s));
    const WorkerID bob(QUuid::fromString(u"00000000-0000-4000-8000-00000000b0b0"_s));
    // A null to means ada. fromWorker decides between the worker and a user as author.
    const auto said = [&](QChar letter, int at, bool fromWorker = true, const WorkerID* to = nullptr) {
        ChatMessage out = message(letter, QString(letter));
        out.conversationID = (to ? *to : ada).rawValue();
        out.author = fromWorker ? ChatMessage::Author::worker(to ? *to : ada) : ChatMessage::Author::user(DeviceID{});
        out.sentAt = Date::fromUnixSeconds(at);
        return out;
    };
    const auto finished = [&](int seed, int at, bool success, const QString& summary) {
        WorkerEvent out = event(ada, seed);
        out.timestamp = Date::fromUnixSeconds(at);
        out.kind = WorkerEventKind::finishedTask(success, summary);
        return out;
    };

    // Sorted by time this starts as a at 10, the summary at 20 and b at 30: rows 0 to 2.
    ConversationFeed::ChatByWorker chat{{ada, {said(u'a', 10, false), said(u'b', 30)}}};
    QList<WorkerEvent> recent{finished(1, 20, true, u"one done"_s)};
    ConversationModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The feed writes into model, which has to be declared first to outlive it.
    ConversationFeed feed(model);
    feed.follow(ada, chat, recent);

    // The steps share chat and recent and build on one another, so their order is part of the
    // expectations.
    const struct {
        const char* name;
        std::function<void()> change;
        QStringList announced;
        // Whether the feed has to count a new derivation of the whole thread. The in-place edit
        // needs one though only a single row is announced.
        bool wholeThread;
    } steps[] = {
        {"a message more", [&] { chat[ada].append(said(u'c', 40)); }, {u"insert 3..3"_s}, false},
        {"another worker's message", [&] { chat[bob].append(said(u'z', 50, true, &bob)); }, {}, false},
        {"trimmed at the front, one more",
         [&] {
             // The thread afterwards is the summary of event 1, then b, c and d: a leaves row 0
             // and d enters at row 3, as numbered after the removal.
             chat[ada].removeFirst();
             chat[ada].append(said(u'd', 45, false));
         },
         {u"remove 0..0"_s, u"insert 3..3"_s},
         false},
        {"a task finished at a message's time stands after it",
         [&] { recent.prepend(finished(2, 30, true, u"two done"_s)); },
         {u"insert 2..2"_s},
         false},
        {"an event aged out takes its summary", [&] { recent.removeLast(); }, {u"remove 0..0"_s}, false},
        {"a failed turn whose reason the worker said shows once",
         [&] {
             // The failure at 60 carries the reason that the message at 55 already gives, apart
             // from a line break at its end. Only the message gets a row, so one insertion is
             // expected, not two.
             recent.prepend(finished(3, 60, false, u"no disk"_s));
             chat[ada].append(said(u'n', 55));
             chat[ada].last().body = ChatMessage::Body::text(u"no disk\n"_s);
         },
         {u"insert 4..4"_s},
         false},
        {"a kept message's text edited in place", [&] { chat[ada][1].body = ChatMessage::Body::text(u"c, edited"_s); },
         {u"change 2..2"_s},
         true},
        {"a kept message's text the same in a copy of its own",
         [&] { chat[ada][0].body = ChatMessage::Body::text(QString::fromUtf16(u"b")); },
         {},
         false},
        {"the chat replaced", [&] { chat[ada] = {said(u'x', 5), said(u'y', 70, false)}; },
         {u"remove 2..4"_s, u"remove 0..0"_s, u"insert 0..0"_s, u"insert 2..3"_s},
         true},
    };
    // In the last step x and y replace b, c, d and n. Rows 2 to 4 and row 0 go, x enters on top,
    // and the summary of event 3 appears with y below it, since the message that gave the same
    // reason is gone.
    for (const auto& step : steps) {
        const int derivations = feed.derivations();
        // A fresh recorder for each step; the one before was destroyed with its loop pass and no
        // longer listens.
        Announcements announcements(model);
        step.change();
        feed.follow(ada, chat, recent);
        EXPECT_EQ(announcements.lines, step.announced) << step.name;
        // buildThread() derives the thread from nothing and is the yardstick: whichever way the
        // feed took, its rows have to match it.
        EXPECT_EQ(model.rows(), ConversationPane::buildThread(ada, chat, recent)) << step.name;
        EXPECT_EQ(feed.derivations() > derivations, step.wholeThread) << step.name;
    }
}

} // namespace
} // namespace quillmar::workerviews::tests
