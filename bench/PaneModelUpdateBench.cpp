// The Fleet panel's panes on their list models, against rebuilding the page, on the offscreen
// platform over a runtime hub composed on empty stores:
//   BM_ConversationOneMore: a worker's conversation of 2,000 messages receives one more through
//   the hub; the conversation model inserts its row, the thread builds its bubble and follows
//   its bottom, and the window repaints what the change touched (the event loop's own repaint,
//   checked to have painted the thread). The hub's new list (the chat with the message at its end) is
//   made outside the measurement; the hub's change and everything after it is inside.
//   BM_ConversationRebuild, the bound: the same pane's page built anew over the same thread,
//   shown at its bottom and painted.
//   BM_ConversationRepaint, for reference: the unchanged pane repainted whole, which is what
//   any change that scrolls the thread costs at least.
//   BM_RosterOneStateChange: the panel's roster of 50 workers, one of them picked; the status of
//   a worker in the rows on screen (never the picked one) changes in the directory and the roster
//   model changes (and moves) that worker's row alone, then the window repaints what the change
//   touched.
//   BM_RosterRebuild, the bound: the panel built anew over the same 50 workers and painted.
//   BM_RosterRepaint, for reference: the unchanged panel repainted whole.
// Median of 30 each, in one run. The target: each update at most 1/20 of its rebuild (the ratios
// are printed after the runs).
// Motion is reduced, so every scroll lands at once. Under callgrind, started with
// --collect-atstart=no, only the measured parts are counted, so the instructions of a run of one
// benchmark divided by its 30 iterations compare the same work as the timings.
#include "QuillmarCompanion/Runtime/tests/support/HubHarness.h"
#include "QuillmarCompanion/Views/Workers/Conversation/ChatThreadView.h"
#include "QuillmarCompanion/Views/Workers/Conversation/ConversationPane.h"
#include "QuillmarCompanion/Views/Workers/Fleet/FleetPanelView.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"
#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"

#include "QuillmarUI/Platform/QMEnvironment.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "MedianRatios.h"
#include "QuietBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QEvent>
#include <QTemporaryDir>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define QUILLMAR_BENCH_CALLGRIND 1
#endif

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

using namespace quillmar;
using workerviews::Binding;
using workerviews::ConversationPane;
using workerviews::FleetPanelView;

constexpr int kMessages = 2000;
constexpr int kWorkers = 50;
constexpr std::array kStatuses = {WorkerStatus::working, WorkerStatus::idle, WorkerStatus::error,
                                  WorkerStatus::paused, WorkerStatus::reviewing};

Worker benchWorker(int index)
{
    Worker out;
    out.id = WorkerID(QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-%1").arg(index + 1, 12, 10, QChar(u'0'))));
    out.name = QStringLiteral("Worker %1").arg(index, 2, 10, QChar(u'0'));
    out.status = kStatuses[std::size_t(index) % kStatuses.size()];
    out.runtime = QStringLiteral("local");
    return out;
}

ChatMessage message(const Worker& worker, int index)
{
    ChatMessage out;
    out.id = QUuid::createUuid();
    out.conversationID = worker.id.rawValue();
    out.author = index % 2 == 0 ? ChatMessage::Author::worker(worker.id) : ChatMessage::Author::user(DeviceID{});
    out.body = ChatMessage::Body::text(
        QStringLiteral("**Step %1** ran `make test` and it *passed*.\n\n- 12 suites, 340 cases\n").arg(index));
    out.sentAt = Date::fromUnixSeconds(1'773'230'400 + index);
    return out;
}

// Counts the instructions of its scope when the run is under callgrind; nothing otherwise.
class Counted {
public:
    Counted() { toggle(); }
    ~Counted() { toggle(); }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

private:
    static void toggle()
    {
#ifdef QUILLMAR_BENCH_CALLGRIND
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
        CALLGRIND_TOGGLE_COLLECT;
#pragma GCC diagnostic pop
#endif
    }
};

// Counts the paint events delivered to `watched` (all the application delivers by default).
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(QObject* watched = QApplication::instance()) { watched->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

void settle(QWidget& window)
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    window.repaint();
    QApplication::processEvents();
}

struct Hub {
    Hub()
    {
        environment.setAnimationScale(0);
        QList<Worker> workers;
        for (int i = 0; i < kWorkers; ++i)
            workers.append(benchWorker(i));
        runtime->directory().setWorkers(workers);
        QList<ChatMessage> chat;
        for (int i = 0; i < kMessages; ++i)
            chat.append(message(workers.first(), i));
        runtime->messaging().editChatByWorker(
            [&](runtime::MessagingService::ChatByWorker& all) { all.insert(workers.first().id, std::move(chat)); });
    }

    [[nodiscard]] std::unique_ptr<ConversationPane> pane()
    {
        const Worker worker = runtime->directory().workers().first();
        auto out = std::make_unique<ConversationPane>(ConversationPane::Setup{
            .runtime = *runtime,
            .environment = environment,
            .workers = {worker},
            .target = Binding<std::optional<WorkerID>>::constant(worker.id),
            .draft = {[this] { return draft; }, [this](QString text) { draft = std::move(text); }},
            .emptyMessage = ConversationPane::kFleetEmptyMessage,
        });
        out->resize(640, 720);
        out->show();
        settle(*out);
        return out;
    }

    [[nodiscard]] std::unique_ptr<FleetPanelView> panel()
    {
        auto out = std::make_unique<FleetPanelView>(FleetPanelView::Setup{
            .runtime = *runtime,
            .environment = environment,
            .defaults = defaults,
            .selection = {[this] { return picked; }, [this](std::optional<WorkerID> id) { picked = id; }},
        });
        out->resize(1280, 820);
        out->show();
        settle(*out);
        return out;
    }

    QTemporaryDir folder;
    ManualClock clock{Date::fromUnixSeconds(1'773'230'400)};
    runtime::tests::HubHarness harness{folder.path(), clock};
    UserDefaults& defaults = *harness.defaults;
    std::unique_ptr<runtime::CompanionRuntime> runtime = [this] {
        harness.catalogEndpoint = QString();
        return harness.compose();
    }();
    ui::QMEnvironment environment{QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none")),
                                  clock};
    std::optional<WorkerID> picked;
    QString draft;
    int next = 1'000'000;
    int turn = 0;
};

// Never destroyed: its widgets must not outlive the application object, which goes first. Its
// folder is removed when the program ends.
Hub& hub()
{
    static Hub* const shared = new Hub;
    static const int removal = std::atexit([] { QDir(shared->folder.path()).removeRecursively(); });
    (void)removal;
    return *shared;
}

void BM_ConversationOneMore(benchmark::State& state)
{
    Hub& h = hub();
    static ConversationPane* const pane = h.pane().release();
    const Worker worker = h.runtime->directory().workers().first();
    // The thread's viewport alone: a filter on the whole application would weigh on every event
    // of the change, which the rebuild it is compared with does not carry.
    PaintCounter counter(pane->threadView()->viewport());
    for (auto _ : state) {
        // The hub's own work, as its append does it: the worker's chat as a new list with the
        // message at its end (the pane holds the list it read, so an append in place copies it
        // just the same). What the window does from the hub's change on is measured.
        state.PauseTiming();
        QList<ChatMessage> chat = h.runtime->messaging().chatByWorker().value(worker.id);
        chat.append(message(worker, h.next++));
        state.ResumeTiming();
        const Counted counted;
        h.runtime->messaging().editChatByWorker(
            [&](runtime::MessagingService::ChatByWorker& all) { all.insert(worker.id, std::move(chat)); });
        QApplication::processEvents();
    }
    if (!pane->threadView()->isAtBottom())
        state.SkipWithError("the thread did not follow its bottom");
    if (counter.paints == 0)
        state.SkipWithError("the change painted nothing");
}
BENCHMARK(BM_ConversationOneMore)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1)
    ->Repetitions(30)
    ->ReportAggregatesOnly(true);

void BM_ConversationRebuild(benchmark::State& state)
{
    Hub& h = hub();
    for (auto _ : state) {
        std::unique_ptr<ConversationPane> pane;
        {
            const Counted counted;
            pane = h.pane();
        }
        state.PauseTiming();
        pane.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ConversationRebuild)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1)
    ->Repetitions(30)
    ->ReportAggregatesOnly(true);

void BM_ConversationRepaint(benchmark::State& state)
{
    Hub& h = hub();
    static ConversationPane* const pane = h.pane().release();
    for (auto _ : state) {
        const Counted counted;
        pane->repaint();
    }
}
BENCHMARK(BM_ConversationRepaint)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1)
    ->Repetitions(30)
    ->ReportAggregatesOnly(true);

void BM_RosterOneStateChange(benchmark::State& state)
{
    Hub& h = hub();
    h.picked = h.runtime->directory().workers().last().id;
    static FleetPanelView* const panel = h.panel().release();
    PaintCounter counter;
    for (auto _ : state) {
        const Counted counted;
        QList<Worker> workers = h.runtime->directory().workers();
        // One of the first rows on screen.
        WorkerID changed = panel->shownRoster().at(1 + h.turn % 4).id;
        if (changed == *h.picked)
            changed = panel->shownRoster().at(0).id;
        Worker& moved = *std::find_if(workers.begin(), workers.end(), [&](const Worker& w) { return w.id == changed; });
        // Always another status: the same one would change nothing.
        const WorkerStatus before = moved.status;
        do
            moved.status = kStatuses[std::size_t(++h.turn) % kStatuses.size()];
        while (moved.status == before);
        h.runtime->directory().setWorkers(std::move(workers));
        QApplication::processEvents();
    }
    if (counter.paints == 0)
        state.SkipWithError("the change painted nothing");
}
BENCHMARK(BM_RosterOneStateChange)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1)
    ->Repetitions(30)
    ->ReportAggregatesOnly(true);

void BM_RosterRebuild(benchmark::State& state)
{
    Hub& h = hub();
    for (auto _ : state) {
        std::unique_ptr<FleetPanelView> panel;
        {
            const Counted counted;
            panel = h.panel();
        }
        state.PauseTiming();
        panel.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RosterRebuild)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1)
    ->Repetitions(30)
    ->ReportAggregatesOnly(true);

void BM_RosterRepaint(benchmark::State& state)
{
    Hub& h = hub();
    static FleetPanelView* const panel = h.panel().release();
    for (auto _ : state) {
        const Counted counted;
        panel->repaint();
    }
}
BENCHMARK(BM_RosterRepaint)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1)
    ->Repetitions(30)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    quillmar::bench::MedianRatios ratios({
        {"BM_ConversationOneMore", "BM_ConversationRebuild", 1.0 / 20, "at most 1/20"},
        {"BM_RosterOneStateChange", "BM_RosterRebuild", 1.0 / 20, "at most 1/20"},
    });
    return runQuietBenchmarks<QApplication>(argc, argv, &ratios);
}
