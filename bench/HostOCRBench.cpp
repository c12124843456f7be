// Text recognition of a 20-page scanned PDF (every page a picture of printed lines, no text
// layer) with Tesseract: the seconds one page takes, against the 10 s an automation's
// dispatch gives the whole batch.

#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Documents/HostOCR.h"
#include "TextPdfFixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace quillmar;
using namespace quillmar::documents;

namespace {

// Makes its own scan first: one line of text per page is drawn, turned into a picture and written
// out with the others as a PDF. HostOCR then reads that file back through a Tesseract recognizer,
// and only this step lies in the timed loop. The number of pages it returns feeds both counters.
constexpr int kPages = 20;

void BM_HostOCRScannedPdf(benchmark::State& state)
{
    QTemporaryDir dir;
    QList<QImage> sheets;
    for (int i = 0; i < kPages; ++i) {
        const QByteArray line = "INVOICE " + QByteArray::number(1000 + i) + " HARBOUR LEDGER";
        sheets.append(tests::rasterised(
            tests::textPdf({{.text = line, .fontSize = 28, .points = {612, 792}}}), 0, 150));
    }
    const QString pdf = dir.filePath(QStringLiteral("scan.pdf"));
    {
        // The file closes at the end of this block, so its buffered bytes are written before
        // ocrPDF opens the path.
        QFile file(pdf);
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the PDF");
            return;
        }
        file.write(tests::scannedPdf(sheets));
    }
    const std::unique_ptr<TextRecognizer> tesseract = makeTesseractRecognizer();
    qsizetype pages = 0;
    for (auto _ : state) {
        const QList<HostOCR::Page> recognised = HostOCR::ocrPDF(pdf, *tesseract, {});
        pages += recognised.size();
        benchmark::DoNotOptimize(recognised);
    }
    // Both counters divide by the elapsed time: 20 pages in 50 s are 0.4 a second, inverted to 2.5
    // s per page, and 20 * 10 / 50 gives 4 pages in 10 s.
    state.counters["s_per_page"] =
        benchmark::Counter(double(pages), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["pages_in_10s"] =
        benchmark::Counter(double(pages) * 10.0, benchmark::Counter::kIsRate);
}
// Real time makes the rates above use the wall clock instead of this thread's CPU time.
BENCHMARK(BM_HostOCRScannedPdf)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
