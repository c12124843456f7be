// What a reveal frame costs: one frame of each style over a 600 × 400 point card at ratio 2,
// and one crawl frame of a 320 × 200 backdrop, each beside the plain draw of the same pixmap.
// Offscreen platform, on the CPU (the per-pixel passes run over the card's device pixels). As in
// the effect and the backdrop, each frame is developed from the source into the buffer of the
// frame before it.
#include "QuillmarUI/Surfaces/ArtReveal.h"
#include "QuillmarUI/Surfaces/QMTexture.h"

#include "QuietBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>

namespace {

using namespace quillmar::ui;

QImage card(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor(30, 60, 200));
    gradient.setColorAt(1, QColor(240, 200, 40));
    painter.fillRect(image.rect(), gradient);
    return image;
}

// The plain draw: the rendering copied to the screen's image, at the card's or the backdrop's
// size (width and height are the benchmark's arguments).
void BM_PlainFrame(benchmark::State& state)
{
    const QImage source = card(QSize(int(state.range(0)), int(state.range(1))));
    QImage target(source.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&target);
        painter.drawImage(0, 0, source);
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}

void BM_RevealFrame(benchmark::State& state)
{
    const QImage source = card(QSize(1200, 800));
    QImage target(source.size(), QImage::Format_ARGB32_Premultiplied);
    const auto style = static_cast<QMArtReveal>(state.range(0));
    QImage frame;
    for (auto _ : state) {
        QMTexture::revealImage(source, frame, style, 0.5, 2);
        QPainter painter(&target);
        painter.drawImage(0, 0, frame);
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
    }
    state.SetLabel(quillmar::rawValue(style).toStdString());
}

void BM_CrawlBackdropFrame(benchmark::State& state)
{
    const QImage source = card(QSize(640, 400));
    QImage target(source.size(), QImage::Format_ARGB32_Premultiplied);
    double time = 8.1e8;
    QMTexture::DitherCrawl crawl;
    QImage frame;
    for (auto _ : state) {
        crawl.draw(source, frame, time, 0.5);
        time += 1.0 / 30;
        QPainter painter(&target);
        painter.drawImage(0, 0, frame);
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}

BENCHMARK(BM_PlainFrame)->Args({1200, 800})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RevealFrame)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFrame)->Args({640, 400})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrawlBackdropFrame)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runQuietBenchmarks<QApplication>(argc, argv);
}
