// What one character's body costs per frame: the outline points, the smooth closed path and
// three radius readings of one 64-entry silhouette, against filling that path into a 208 × 208
// image, the painting it feeds. `geometryToFill` reports the geometry's time over the fill's
// (target: at most 0.1, so a ribbon of many faces at 30 frames a second is bound by painting)
// and the heap allocations of one geometry frame, counted by wrapping glibc's allocator (the
// result only: the points' list and the path's storage). Offscreen platform; run from a
// Release build.

#include "QuillmarUI/Character/PindleSkins.h"
#include "QuillmarUI/Character/Silhouette.h"

#include "BenchTiming.h"
#include "QuietBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <atomic>
#include <cstddef>

// Every allocation counted (the sanitizers bring their own allocator).
#if !defined(__SANITIZE_ADDRESS__)
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
}

namespace {
std::atomic<long long> allocations{0};
} // namespace

extern "C" {
void* malloc(size_t size) noexcept
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) noexcept
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(pointer, size);
}
}
constexpr bool kCountsHeap = true;
#else
namespace {
std::atomic<long long> allocations{0};
} // namespace
constexpr bool kCountsHeap = false;
#endif

namespace {

using namespace quillmar::ui::character;

constexpr int kSide = 208;
// Unit space to frame space, as the renderer draws.
constexpr double kScale = 100;

// A resting squircle slightly turned, moved and squashed, as in the middle of a blend.
Silhouette body()
{
    Silhouette silhouette;
    silhouette.radii = PindleSkins::radii(PindleSkins::ShapeId::squircle);
    silhouette.rot = 0.2;
    silhouette.cx = 0.02;
    silhouette.cy = -0.01;
    silhouette.sx = 1.03;
    silhouette.sy = 0.97;
    return silhouette;
}

// One frame of a character's body geometry.
QPainterPath geometryFrame(const Silhouette& silhouette, double& radiusSum)
{
    const QList<QPointF> points = Silhouette::outlinePoints(silhouette, kScale);
    QPainterPath path = Silhouette::smoothPath(points, 1.0 / 6);
    radiusSum += Silhouette::radiusAt(0.3 - silhouette.rot, silhouette.radii) +
                 Silhouette::radiusAt(1.9 - silhouette.rot, silhouette.radii) +
                 Silhouette::radiusAt(-2.4 - silhouette.rot, silhouette.radii);
    return path;
}

void fillFrame(QImage& image, const QPainterPath& path)
{
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(kSide / 2.0, kSide / 2.0);
    painter.fillPath(path, QColor(59, 147, 240));
    painter.end();
}

void geometry(benchmark::State& state)
{
    const Silhouette silhouette = body();
    double radiusSum = 0;
    for (auto _ : state) {
        QPainterPath path = geometryFrame(silhouette, radiusSum);
        benchmark::DoNotOptimize(path);
    }
    benchmark::DoNotOptimize(radiusSum);
}

void fill(benchmark::State& state)
{
    double radiusSum = 0;
    const QPainterPath path = geometryFrame(body(), radiusSum);
    QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        fillFrame(image, path);
        benchmark::DoNotOptimize(image.constBits());
    }
}

void geometryToFill(benchmark::State& state)
{
    constexpr int kFrames = 2000;
    const Silhouette silhouette = body();
    double radiusSum = 0;
    const QPainterPath filled = geometryFrame(silhouette, radiusSum);
    QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    double ratio = 0;
    long long perFrame = 0;
    for (auto _ : state) {
        const auto geometryStart = quillmar::bench::SteadyClock::now();
        for (int i = 0; i < kFrames; ++i) {
            QPainterPath path = geometryFrame(silhouette, radiusSum);
            benchmark::DoNotOptimize(path);
        }
        const double geometryTime = quillmar::bench::millisecondsSince(geometryStart);
        const auto fillStart = quillmar::bench::SteadyClock::now();
        for (int i = 0; i < kFrames; ++i) {
            fillFrame(image, filled);
            benchmark::DoNotOptimize(image.constBits());
        }
        const double fillTime = quillmar::bench::millisecondsSince(fillStart);
        ratio = geometryTime / fillTime;

        const long long before = allocations.load();
        {
            QPainterPath path = geometryFrame(silhouette, radiusSum);
            benchmark::DoNotOptimize(path);
        }
        perFrame = allocations.load() - before;
    }
    benchmark::DoNotOptimize(radiusSum);
    state.counters["ratio"] = ratio;
    if (kCountsHeap)
        state.counters["allocations_per_frame"] = double(perFrame);
}

BENCHMARK(geometry)->Unit(benchmark::kMicrosecond);
BENCHMARK(fill)->Unit(benchmark::kMicrosecond);
BENCHMARK(geometryToFill)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runQuietBenchmarks<QApplication>(argc, argv);
}
