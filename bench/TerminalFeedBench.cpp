// The terminal surface's cost: 16 MiB of mixed output (text, SGR colours, cursor moves,
// scrolling) fed through a surface into its 200 × 60 view, one event-loop turn per 64 KiB
// read as a pseudo-terminal gives it, against libvterm interpreting the same bytes alone
// (target: at least half its speed); and one full repaint of a 200 × 60 grid against
// QPainter::drawText of its 60 lines in one colour into an image (target: at most 3×).
// Run from a Release build; the platform is offscreen.

#include "QuillmarCompanion/Views/Terminal/TerminalSurface.h"
#include "QuillmarUI/Terminal/VTermView.h"

#include "QuietBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>
#include <QRandomGenerator>

#include <vterm.h>

namespace {

using quillmar::TerminalChunk;
using quillmar::WorkerID;
using quillmar::terminalviews::TerminalSurface;

constexpr int kColumns = 200;
constexpr int kRows = 60;
// The generated text stops at the first piece that reaches this size, so it may run a few bytes
// over; both throughput figures count exactly this many.
constexpr qsizetype kTotal = 16 * 1024 * 1024;
constexpr qsizetype kRead = 64 * 1024;

// Built on the first call and kept. The fixed seed gives the same bytes in each run, and both
// feeding benchmarks read this one list, so their speeds compare.
const QList<QByteArray>& reads()
{
    static const QList<QByteArray> chunks = [] {
        QRandomGenerator random(1217);
        QByteArray all;
        // The loop ends only after the size is reached, so the last piece can pass it; the spare
        // room avoids a reallocation.
        all.reserve(kTotal + 512);
        int line = 0;
        while (all.size() < kTotal) {
            // Of eight equally likely values, three give an escape sequence and five fall to the
            // default, a line of text.
            switch (random.bounded(8)) {
            case 0:
                // The upper bound is exclusive: rows run 1 to 59 and columns 1 to 199, counted
                // from 1 as the sequence expects, so a move stays inside the grid.
                all += "\x1b[" + QByteArray::number(random.bounded(1, kRows)) + ';' +
                       QByteArray::number(random.bounded(1, kColumns)) + 'H';
                break;
            case 1:
                // 31 + 0..6 covers the foreground colours 31 to 37; a draw of 2 gives 33, sent as
                // "33;1" when bold is drawn too.
                all += "\x1b[" + QByteArray::number(31 + random.bounded(7)) + (random.bounded(2) ? ";1m" : "m");
                break;
            case 2:
                all += "\x1b[0m";
                break;
            default:
                all += "build step " + QByteArray::number(++line) + ": compiling src/module_" +
                       QByteArray::number(random.bounded(1000)) + ".cpp with warnings disabled\r\n";
            }
        }
        QList<QByteArray> result;
        // The cut ignores content, so an escape sequence may be split between two chunks and the
        // parser has to carry its state across them.
        for (qsizetype at = 0; at < all.size(); at += kRead)
            result.append(all.mid(at, kRead));
        return result;
    }();
    return chunks;
}

// A fresh terminal for each iteration keeps one run's cursor, colours and screen out of the next;
// making and freeing it is timed too.
void LibvtermAlone(benchmark::State& state)
{
    for (auto _ : state) {
        VTerm* vt = vterm_new(kRows, kColumns);
        vterm_set_utf8(vt, 1);
        VTermScreen* screen = vterm_obtain_screen(vt);
        vterm_screen_enable_altscreen(screen, 1);
        vterm_screen_reset(screen, 1);
        for (const QByteArray& chunk : reads())
            vterm_input_write(vt, chunk.constData(), static_cast<size_t>(chunk.size()));
        vterm_screen_flush_damage(screen);
        vterm_free(vt);
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}
BENCHMARK(LibvtermAlone)->Unit(benchmark::kMillisecond);

// Q_OBJECT in a .cpp needs the .moc include at the end of the file, or the signal has no
// definition to link.
class Source : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void terminalOutput(const quillmar::TerminalChunk& chunk);
};

void ThroughTheSurface(benchmark::State& state)
{
    const WorkerID worker(QUuid::createUuid());
    for (auto _ : state) {
        // Declared before the surface and the view, so it is destroyed after both.
        Source source;
        TerminalSurface surface;
        surface.workerID = worker;
        surface.sessionID = QStringLiteral("main");
        surface.output = TerminalSurface::outputOf(&source);
        std::unique_ptr<quillmar::ui::VTermView> view(surface.makeView());
        view->resize(view->sizeForGrid(kColumns, kRows));
        view->show();
        // Handles the show and resize events before the first chunk arrives.
        QCoreApplication::processEvents();
        quint64 seq = 0;
        for (const QByteArray& chunk : reads()) {
            // Carries the worker and session the surface was given; the sequence starts at 1 again
            // with each new surface.
            Q_EMIT source.terminalOutput(TerminalChunk{worker, QStringLiteral("main"), chunk, ++seq});
            QCoreApplication::processEvents();
        }
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}
BENCHMARK(ThroughTheSurface)->Unit(benchmark::kMillisecond);

void FullRepaint(benchmark::State& state)
{
    quillmar::ui::VTermView view;
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(13);
    view.setTerminalFont(font);
    view.resize(view.sizeForGrid(kColumns, kRows));
    QByteArray screen;
    // Rows stop one column short of the edge, and the last has no line break, which would scroll
    // the first row away.
    for (int row = 0; row < kRows; ++row)
        screen += QByteArray(kColumns - 1, static_cast<char>('a' + row % 26)) + (row + 1 < kRows ? "\r\n" : "");
    view.feed(screen);
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        view.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(FullRepaint)->Unit(benchmark::kMicrosecond);

void DrawTextLines(benchmark::State& state)
{
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(13);
    const QFontMetricsF metrics(font);
    // The cast drops the fraction and the 1 makes up for it: an advance of 7.826 gives 1565.2,
    // then 1565, then 1566 pixels.
    QImage image(static_cast<int>(metrics.horizontalAdvance(QLatin1Char('M')) * kColumns) + 1,
                 static_cast<int>(std::ceil(metrics.height()) * kRows), QImage::Format_ARGB32_Premultiplied);
    QStringList lines;
    for (int row = 0; row < kRows; ++row)
        lines.append(QString(kColumns - 1, QLatin1Char(static_cast<char>('a' + row % 26))));
    for (auto _ : state) {
        QPainter painter(&image);
        painter.fillRect(image.rect(), Qt::black);
        painter.setFont(font);
        painter.setPen(Qt::white);
        // drawText places the baseline, hence the added ascent: with height 15.2 and ascent 12,
        // row 2 is drawn at 2 × 16 + 12 = 44.
        for (int row = 0; row < kRows; ++row)
            painter.drawText(QPointF(0, row * std::ceil(metrics.height()) + metrics.ascent()), lines[row]);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(DrawTextLines)->Unit(benchmark::kMicrosecond);

} // namespace

// The view is a widget, which needs a QApplication to exist first.
int main(int argc, char** argv) { return runQuietBenchmarks<QApplication>(argc, argv); }

#include "TerminalFeedBench.moc"
