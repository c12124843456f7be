// The conversation pane's thread at 50 and at 5,000 Markdown messages, on the offscreen
// platform, over a runtime hub composed on empty stores (the pane reads its chat from the hub):
//   BM_AppendAndRepaint: one message appended to the worker's chat through the hub (the pane
//   redraws on the hub's signal and follows the bottom), then the window repainted, which paints
//   the rows in view. The target: the 5,000-message case at most 1.5 times the 50-message case
//   (the cost must not grow with the thread).
//   BM_OpenAtBottom: the pane built over the thread, shown, scrolled to its bottom and painted
//   once. The target: 5,000 messages at most 2 times 50.
// Median of 50 each, in one run. Motion is reduced, so every scroll lands at once.
#include "QuillmarCompanion/Runtime/tests/support/HubHarness.h"
#include "QuillmarCompanion/Views/Workers/Conversation/ChatThreadView.h"
#include "QuillmarCompanion/Views/Workers/Conversation/ConversationPane.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"

#include "QuillmarUI/Platform/QMEnvironment.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "QuietBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDBusConnection>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <optional>

namespace {

using namespace quillmar;
using workerviews::Binding;
using workerviews::ConversationPane;

constexpr int kWidth = 640;
constexpr int kHeight = 720;

Worker benchWorker()
{
    Worker out;
    out.id = WorkerID(QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-000000000001")));
    out.name = QStringLiteral("Ada");
    out.status = WorkerStatus::working;
    out.runtime = QStringLiteral("local");
    return out;
}

// A message of a few Markdown blocks (emphasis, code, a list, a link), the worker's and the
// user's turns alternating.
ChatMessage markdownMessage(const Worker& worker, int index)
{
    ChatMessage message;
    message.id = QUuid::createUuid();
    message.conversationID = worker.id.rawValue();
    message.author =
        index % 2 == 0 ? ChatMessage::Author::worker(worker.id) : ChatMessage::Author::user(DeviceID{});
    message.body = ChatMessage::Body::text(
        QStringLiteral("**Step %1** ran `make test` and it *passed*.\n\n"
                       "- 12 suites, 340 cases\n- see [the log](https://example.com/runs/%1)\n")
            .arg(index));
    message.sentAt = Date::fromUnixSeconds(1'773'230'400 + index);
    return message;
}

// A hub with one worker's chat of `count` messages.
struct Hub {
    explicit Hub(int count)
    {
        environment.setAnimationScale(0);
        QList<ChatMessage> chat;
        chat.reserve(count);
        for (int i = 0; i < count; ++i)
            chat.append(markdownMessage(worker, i));
        runtime->messaging().editChatByWorker(
            [&](runtime::MessagingService::ChatByWorker& all) { all.insert(worker.id, std::move(chat)); });
    }

    [[nodiscard]] std::unique_ptr<ConversationPane> pane()
    {
        auto out = std::make_unique<ConversationPane>(ConversationPane::Setup{
            .runtime = *runtime,
            .environment = environment,
            .workers = {worker},
            .target = Binding<std::optional<WorkerID>>::constant(worker.id),
            .draft = {[this] { return draft; }, [this](QString text) { draft = std::move(text); }},
            .emptyMessage = ConversationPane::kFleetEmptyMessage,
        });
        out->resize(kWidth, kHeight);
        return out;
    }

    void append()
    {
        const ChatMessage message = markdownMessage(worker, next++);
        runtime->messaging().editChatByWorker(
            [&](runtime::MessagingService::ChatByWorker& all) { all[worker.id].append(message); });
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
    Worker worker = benchWorker();
    QString draft;
    int next = 1'000'000;
};

// Lets the shown pane settle: its layout passes, the rows near the bottom built and painted.
void settle(QWidget& window)
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    window.repaint();
    QApplication::processEvents();
}

// One shown pane per thread length, kept across the repetitions (building 5,000 messages for
// each of them would take the run's time, not the measured one's).
struct Scene {
    explicit Scene(int count) : hub(count), pane(hub.pane())
    {
        pane->show();
        settle(*pane);
    }
    Hub hub;
    std::unique_ptr<ConversationPane> pane;
};

// The scenes are never destroyed: their widgets must not outlive the application object, which
// goes first.
Scene& sceneOf(int count)
{
    static auto* const scenes = new std::map<int, Scene*>;
    Scene*& scene = (*scenes)[count];
    if (!scene)
        scene = new Scene(count);
    return *scene;
}

void BM_AppendAndRepaint(benchmark::State& state)
{
    Scene& scene = sceneOf(int(state.range(0)));
    for (auto _ : state) {
        scene.hub.append();
        // The hub's signal has redrawn the thread; the deferred layout runs, then the rows in
        // view paint.
        QApplication::processEvents();
        scene.pane->repaint();
    }
    if (!scene.pane->threadView()->isAtBottom())
        state.SkipWithError("the thread did not follow its bottom");
}
BENCHMARK(BM_AppendAndRepaint)
    ->Arg(50)
    ->Arg(5000)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1)
    ->Repetitions(50)
    ->ReportAggregatesOnly(true);

void BM_OpenAtBottom(benchmark::State& state)
{
    Hub hub(int(state.range(0)));
    bool atBottom = true;
    for (auto _ : state) {
        auto pane = hub.pane();
        pane->show();
        settle(*pane);
        state.PauseTiming();
        atBottom = atBottom && pane->threadView()->isAtBottom();
        pane.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    if (!atBottom)
        state.SkipWithError("the pane did not open at its bottom");
}
BENCHMARK(BM_OpenAtBottom)
    ->Arg(50)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(50)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    return runQuietBenchmarks<QApplication>(argc, argv);
}
