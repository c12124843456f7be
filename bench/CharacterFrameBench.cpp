// What one character's frame costs: the engine's animated frame in its heaviest case (orbit,
// the six-ring state, 0.55 s into its 0.6 s morph from burst: both poses built, burst's swirl
// faded out by then, five of orbit's rings in) and the still frame of idle, each against
// painting the heavy frame into a 208 × 208 image in the same run. `frameToPaint` reports animated/paint (target: at most 0.5) and
// still/paint (target: at most 0.1), so a fleet of faces is bound by painting, which only
// visible characters do. Offscreen platform; run from a Release build.

#include "QuillmarUI/Character/BotEngine.h"
#include "QuillmarUI/Character/BotFramePainter.h"

#include "BenchTiming.h"
#include "QuietBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

namespace {

using namespace quillmar::ui::character;

constexpr int kSide = 208;
// 0.55 s into the orbit's morph, burst 1.05 s in: the most rings a morph from burst shows.
constexpr double kHeavyTime = 1.55;

BotEngine heavyEngine()
{
    BotEngine engine(100, StateId::idle, PindleSkins::ShapeId::squircle, BotExpression::Id::curieux);
    engine.setState(StateId::burst, 0.5);
    engine.setState(StateId::orbit, 1.0);
    return engine;
}

BotEngine stillEngine()
{
    return BotEngine(100, StateId::idle, PindleSkins::ShapeId::galet, BotExpression::Id::heureux);
}

void paintFrame(QImage& image, const BotFrame& frame)
{
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.translate(kSide / 2.0, kSide / 2.0);
    BotFramePainter::paint(painter, frame, QColor(59, 147, 240), QColor(250, 248, 243));
    painter.end();
}

void animatedFrame(benchmark::State& state)
{
    const BotEngine engine = heavyEngine();
    for (auto _ : state) {
        BotFrame frame = engine.frame(true, kHeavyTime, 1, 0.5);
        benchmark::DoNotOptimize(frame);
    }
}

void stillFrame(benchmark::State& state)
{
    const BotEngine engine = stillEngine();
    for (auto _ : state) {
        BotFrame frame = engine.frame(false, 1.0, 1, 0);
        benchmark::DoNotOptimize(frame);
    }
}

void paint(benchmark::State& state)
{
    const BotFrame frame = heavyEngine().frame(true, kHeavyTime, 1, 0.5);
    QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        paintFrame(image, frame);
        benchmark::DoNotOptimize(image.constBits());
    }
}

template<typename Step>
double timed(int frames, Step step)
{
    const auto start = quillmar::bench::SteadyClock::now();
    for (int i = 0; i < frames; ++i)
        step();
    return quillmar::bench::millisecondsSince(start);
}

void frameToPaint(benchmark::State& state)
{
    constexpr int kFrames = 2000;
    const BotEngine heavy = heavyEngine();
    const BotEngine still = stillEngine();
    const BotFrame painted = heavy.frame(true, kHeavyTime, 1, 0.5);
    QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    double animatedRatio = 0;
    double stillRatio = 0;
    for (auto _ : state) {
        const double animatedTime = timed(kFrames, [&] {
            BotFrame frame = heavy.frame(true, kHeavyTime, 1, 0.5);
            benchmark::DoNotOptimize(frame);
        });
        const double stillTime = timed(kFrames, [&] {
            BotFrame frame = still.frame(false, 1.0, 1, 0);
            benchmark::DoNotOptimize(frame);
        });
        const double paintTime = timed(kFrames, [&] {
            paintFrame(image, painted);
            benchmark::DoNotOptimize(image.constBits());
        });
        animatedRatio = animatedTime / paintTime;
        stillRatio = stillTime / paintTime;
    }
    state.counters["rings"] = double(painted.arcs.size());
    state.counters["dots"] = double(painted.dots.size());
    state.counters["animated_ratio"] = animatedRatio;
    state.counters["still_ratio"] = stillRatio;
}

BENCHMARK(animatedFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(stillFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(paint)->Unit(benchmark::kMicrosecond);
BENCHMARK(frameToPaint)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runQuietBenchmarks<QApplication>(argc, argv);
}
