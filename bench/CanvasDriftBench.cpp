// What the canvas drift costs: one drift tick repaints the whole window, the canvas and every
// widget over it. Measured on the offscreen platform, window 1280 × 800 with a column of
// cards over the canvas, static (one repaint when something changes) against drifting
// (a repaint every 0.2 s, so five times the time of one repaint in every second).
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Surfaces/QMCanvas.h"
#include "QuillmarUI/Surfaces/QMCard.h"

#include "QuietBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>

namespace {

using namespace quillmar::ui;

struct Window {
    explicit Window(QMEnvironment& environment) : canvas(environment)
    {
        canvas.resize(1280, 800);
        auto* grid = new QGridLayout(&canvas);
        for (int i = 0; i < 12; ++i) {
            auto* card = new QMCard(environment, i % 3 == 0 ? QMCardLevel::raisedPaper : QMCardLevel::paper);
            card->setContent(new QLabel(QStringLiteral("Worker %1 is reviewing the change").arg(i)));
            grid->addWidget(card, i / 4, i % 4);
        }
        canvas.show();
        image = QImage(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    }
    QMCanvas canvas;
    QImage image;
};

void repaint(benchmark::State& state, bool drift)
{
    QMEnvironment environment(QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none")));
    environment.setCanvasDrift(drift);
    Window window(environment);
    for (auto _ : state) {
        window.canvas.render(&window.image);
        benchmark::DoNotOptimize(window.image.constBits());
    }
}

void BM_WindowRepaintStatic(benchmark::State& state)
{
    repaint(state, false);
}
void BM_WindowRepaintDrifting(benchmark::State& state)
{
    repaint(state, true);
}
BENCHMARK(BM_WindowRepaintStatic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowRepaintDrifting)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runQuietBenchmarks<QApplication>(argc, argv);
}
