// How long the main window takes to show: from constructing it over a runtime hub with empty
// stores to the end of its first paint (the window and every visible widget in it), on the
// offscreen platform. Median of 20 windows; the target is under 150 ms in a Release build.
#include "QuillmarCompanion/Runtime/tests/support/HubHarness.h"
#include "QuillmarCompanion/Views/Shell/MainWindow.h"

#include "QuillmarUI/Platform/QMAppearance.h"
#include "QuillmarUI/Platform/QMEnvironment.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "QuietBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

namespace {

using namespace quillmar;

// Notes the end of a window's first paint: the paint events of its widgets are delivered in
// one pass after the window's update request.
class FirstPaint final : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

void BM_MainWindowFirstPaint(benchmark::State& state)
{
    QTemporaryDir folder;
    ManualClock clock;
    runtime::tests::HubHarness harness(folder.path(), clock);
    UserDefaults& defaults = *harness.defaults;
    harness.catalogEndpoint = QString();
    auto hub = harness.compose();
    ui::QMEnvironment environment(QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none")),
                                  clock);
    ui::QMAppearance appearance(defaults, QDBusConnection(QStringLiteral("none")), QColor(Qt::white));
    for (auto _ : state) {
        FirstPaint paint;
        auto window = std::make_unique<shell::MainWindow>(*hub, environment, defaults, appearance);
        window->installEventFilter(&paint);
        window->show();
        while (!paint.painted)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        // The children paint in the same pass; let it finish.
        QApplication::processEvents();
        state.PauseTiming();
        window.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MainWindowFirstPaint)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    return runQuietBenchmarks<QApplication>(argc, argv);
}
