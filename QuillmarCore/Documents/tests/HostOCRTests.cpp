/*
 * Checks how images and PDFs gain a JSON sidecar of recognised text beside them. Most cases write
 * fixtures into a temporary folder, hand them to HostOCR::process or HostOCR::run with a
 * FakeRecognizer that returns preset lines, then read the sidecar back to compare pages, pixel
 * sizes and boxes. One case runs Tesseract on rendered words, and the last goes through
 * HostOCRRunner to show that the work leaves the calling thread. Skipped files are told apart by
 * their debug log lines, so those cases switch the category on just before the call and reset the
 * filter rules right after it.
 */
#include "QuillmarCore/Documents/HostOCR.h"
#include "QuillmarCore/Documents/HostOCRRunner.h"

#include "HeifFixture.h"
#include "LogCapture.h"
#include "TextPdfFixture.h"

#include "QuillmarCore/Async/CancellationToken.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <functional>

using namespace quillmar;
using namespace quillmar::documents;
using namespace Qt::StringLiterals;

namespace {

// Answers every image with the same lines and notes what it was shown.
class FakeRecognizer final : public TextRecognizer {
public:
    // Empty unless a test sets it, which stands for a page where nothing was found.
    QList<TextObservation> lines;
    // Sizes in the order of the calls, so its length is also the number of images recognised.
    QList<QSize> shown;
    // The thread of the latest call, null before the first.
    QThread* thread = nullptr;
    // Runs inside observe, after shown and thread are set and before the lines are returned, so a
    // test can act while a page is still being recognised.
    std::function<void()> onCall;

    QList<TextObservation> observe(const QImage& image) override
    {
        shown.append(image.size());
        thread = QThread::currentThread();
        // Calling an empty std::function throws, so the hook is tested first.
        if (onCall)
            onCall();
        return lines;
    }
};

void writeFixture(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Empty means that no sidecar can be opened. A sidecar that isn't valid JSON comes back as an
// empty object instead, and then fails the checks on its content.
std::optional<QJsonObject> sidecarOf(const QString& path)
{
    QFile file(HostOCR::sidecarPath(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The page numbers in the order they stand in the sidecar; one without pages gives an empty list.
QList<int> pageNumbers(const QJsonObject& sidecar)
{
    QList<int> numbers;
    for (const QJsonValue& page : sidecar[u"pages"_s].toArray())
        numbers.append(page[u"page"_s].toInt());
    return numbers;
}

// Both ends are included: range(1, 20) holds 20 numbers. A first above last gives an empty list.
QList<int> range(int first, int last)
{
    QList<int> numbers;
    for (int n = first; n <= last; ++n)
        numbers.append(n);
    return numbers;
}

// A small page whose text layer holds `count` letters.
tests::TextPdfPage lettersPage(int count)
{
    QByteArray text;
    // The alphabet repeats after 26 letters, so a count of 28 ends in AB. There are no spaces, and
    // each character counts as a letter.
    for (int i = 0; i < count; ++i)
        text += char('A' + i % 26);
    return {.text = text, .fontSize = 4, .points = {120, 40}};
}

// An A4-ish sheet with large printed words, drawn at 150 pixels an inch.
QImage printedWords(const QByteArray& words)
{
    // At 150 pixels an inch the sheet is about 1240 × 625 pixels. The words are turned into pixels
    // so that a recognizer has to read them; no text layer remains.
    return tests::rasterised(tests::textPdf({{.text = words, .fontSize = 40, .points = {595, 300}}}), 0, 150);
}

} // namespace

TEST(HostOCR, ChoosesThePagesShortOfATextLayer)
{
    // A page with fewer than 24 letters is recognised. In the second case pages 2 and 5 hold 3 and
    // 0 letters and are chosen, while page 4 with exactly 24 is left out. The last case has thirty
    // pages of 0 letters, of which 20 at most are taken.
    const struct {
        const char* name;
        QList<int> counts; // the letters of each page
        // No value means that no sidecar is written at all, which differs from a sidecar with an
        // empty page list.
        std::optional<QList<int>> recognised;
    } cases[] = {
        {"23 letters are recognised, 24 are not", {23, 24}, QList<int>{1}},
        {"pages 2 and 5 lack text", {40, 3, 30, 24, 0, 50}, QList<int>{2, 5}},
        {"every page has its text", {24, 30}, std::nullopt},
        {"30 pages without text: the first 20", QList<int>(30, 0), range(1, 20)},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        QList<tests::TextPdfPage> pages;
        for (const int count : c.counts)
            pages.append(lettersPage(count));
        const QString pdf = dir.filePath(u"doc.pdf"_s);
        writeFixture(pdf, tests::textPdf(pages));
        FakeRecognizer recognizer;
        tests::LogCapture log("com.quillmar.core.host-ocr");
        // Debug lines are let through only for the call under test; the rules are global and would
        // otherwise carry over into later tests.
        QLoggingCategory::setFilterRules(u"com.quillmar.core.host-ocr.debug=true"_s);
        EXPECT_EQ(HostOCR::process(pdf, recognizer, {}), c.recognised.has_value()) << c.name;
        QLoggingCategory::setFilterRules({});
        const std::optional<QJsonObject> sidecar = sidecarOf(pdf);
        // Stops on a mismatch, so that c.recognised can be dereferenced below whenever there is a
        // sidecar.
        ASSERT_EQ(sidecar.has_value(), c.recognised.has_value()) << c.name;
        if (sidecar) {
            // The sidecar keeps the page numbers of the PDF, not a count of the recognised pages:
            // 2 and 5, not 1 and 2.
            EXPECT_EQ(pageNumbers(*sidecar), *c.recognised) << c.name;
            // 120 × 40 points at 200 pixels an inch.
            EXPECT_EQ(recognizer.shown.value(0), QSize(333, 111)) << c.name;
            EXPECT_EQ((*sidecar)[u"pages"_s][0][u"width"_s].toInt(), 333) << c.name;
        } else {
            // A PDF with its full text is no failure, yet it leaves this one line to explain the
            // absent sidecar.
            EXPECT_EQ(log.lines, QStringList{uR"(debug host OCR skipped (full text layer) for "doc.pdf")"_s}) << c.name;
        }
    }
    // A page whose text is all spaces counts none.
    QTemporaryDir dir;
    const QString spaces = dir.filePath(u"spaces.pdf"_s);
    // Thirty characters would pass the bound of 24 if spaces were counted.
    writeFixture(spaces, tests::textPdf({{.text = QByteArray(30, ' '), .fontSize = 4, .points = {120, 40}}}));
    FakeRecognizer recognizer;
    EXPECT_TRUE(HostOCR::process(spaces, recognizer, {}));
}

TEST(HostOCR, TurnsNormalisedBoxesIntoPixelsFromTheTopLeft)
{
    FakeRecognizer recognizer;
    // Boxes come in as fractions measured from the bottom left and go out as left, top, right,
    // bottom in pixels. For Total on 1000 × 2000, left is 0.1 × 1000 = 100 and right 0.5 × 1000 =
    // 500; top is (1 - 0.8 - 0.1) × 2000 = 200 and bottom (1 - 0.8) × 2000 = 400.
    recognizer.lines = {{u"Total"_s, QRectF(0.1, 0.8, 0.4, 0.1), 0.75f},
                        // Halves round away from zero: 0.0005 × 1000 = 0.5 → 1, 0.99975 × 2000 = 1999.5 → 2000.
                        {u"edge"_s, QRectF(0.0005, 0.0, 0.9995, 0.00025), 0.5f}};
    // The image is only 10 × 10, so the expected boxes hold only if they are scaled by the width
    // and height passed in.
    const QList<HostOCR::Item> items = HostOCR::recognize(QImage(10, 10, QImage::Format_RGB32), 1000, 2000, recognizer);
    EXPECT_EQ(items, (QList<HostOCR::Item>{{u"Total"_s, 100, 200, 500, 400, 0.75f}, {u"edge"_s, 1, 2000, 1000, 2000, 0.5f}}));

    const QByteArray encoded =
        HostOCR::Sidecar{.source = u"a/b.png"_s, .pages = {{.page = 1, .width = 1000, .height = 2000, .items = items}}}
            .encoded();
    // The sidecar is one line of compact JSON, and the slash in the source name is not escaped.
    EXPECT_TRUE(encoded.startsWith('{') && !encoded.contains('\n') && encoded.contains("\"a/b.png\""))
        << encoded.toStdString();
    const QJsonObject read = QJsonDocument::fromJson(encoded).object();
    EXPECT_EQ(read[u"engine"_s].toString(), u"tesseract"_s);
    EXPECT_EQ(read[u"pages"_s][0][u"items"_s][0][u"bbox"_s].toArray(), (QJsonArray{100, 200, 500, 400}));
    // 0.75 has an exact binary form, so it survives the way from float to JSON and back.
    EXPECT_DOUBLE_EQ(read[u"pages"_s][0][u"items"_s][0][u"confidence"_s].toDouble(), 0.75);
}

TEST(HostOCR, TesseractReadsPrintedWordsFromImagesAndScannedPdfs)
{
    QTemporaryDir dir;
    // Two dots in the name: only the last extension gives way, so the sidecar is
    // scan.final.ocr.json.
    ASSERT_TRUE(printedWords("QUILLMAR INVOICE").save(dir.filePath(u"scan.final.png"_s)));
    QImage blank(400, 300, QImage::Format_RGB32);
    blank.fill(Qt::white);
    ASSERT_TRUE(blank.save(dir.filePath(u"blank.png"_s)));
    writeFixture(dir.filePath(u"report.PDF"_s),
               tests::scannedPdf({printedWords("HARBOUR LEDGER"), printedWords("SECOND SHEET")}, {612, 792}));
    writeFixture(dir.filePath(u"notes.txt"_s), "QUILLMAR");

    const std::unique_ptr<TextRecognizer> tesseract = makeTesseractRecognizer();
    HostOCR::run(dir.path(), {u"scan.final.png"_s, u"blank.png"_s, u"report.PDF"_s, u"notes.txt"_s}, *tesseract, {});

    // Gathers the words of a page with a space after each, and on the way checks each item's box
    // and confidence.
    const auto wordsOf = [](const QJsonObject& page) {
        QString text;
        for (const QJsonValue& item : page[u"items"_s].toArray()) {
            text += item[u"text"_s].toString() + u' ';
            const QJsonArray box = item[u"bbox"_s].toArray();
            // The box is left, top, right, bottom. Left must be strictly below right, so it has
            // some width, while right may equal the page's width because it marks the outer edge.
            EXPECT_TRUE(box[0].toInt() >= 0 && box[0].toInt() < box[2].toInt() && box[2].toInt() <= page[u"width"_s].toInt());
            EXPECT_TRUE(box[1].toInt() >= 0 && box[1].toInt() < box[3].toInt() && box[3].toInt() <= page[u"height"_s].toInt());
            const double confidence = item[u"confidence"_s].toDouble();
            EXPECT_TRUE(confidence > 0 && confidence <= 1) << confidence;
        }
        return text;
    };
    const std::optional<QJsonObject> image = sidecarOf(dir.filePath(u"scan.final.png"_s));
    ASSERT_TRUE(image);
    EXPECT_TRUE(QFile::exists(dir.filePath(u"scan.final.ocr.json"_s)));
    EXPECT_EQ((*image)[u"source"_s].toString(), u"scan.final.png"_s);
    EXPECT_EQ((*image)[u"engine"_s].toString(), u"tesseract"_s);
    // Looks for one word only, since the way Tesseract splits and orders the rest may vary.
    EXPECT_TRUE(wordsOf((*image)[u"pages"_s][0].toObject()).contains(u"QUILLMAR"_s));

    const std::optional<QJsonObject> empty = sidecarOf(dir.filePath(u"blank.png"_s));
    // An image without words still gets a sidecar, with one page and no items. That tells a file
    // where nothing was found from one that was never read.
    ASSERT_TRUE(empty);
    EXPECT_EQ(pageNumbers(*empty), QList<int>{1});
    EXPECT_EQ((*empty)[u"pages"_s][0][u"width"_s].toInt(), 400);
    EXPECT_TRUE((*empty)[u"pages"_s][0][u"items"_s].toArray().isEmpty());

    const std::optional<QJsonObject> scanned = sidecarOf(dir.filePath(u"report.PDF"_s));
    ASSERT_TRUE(scanned);
    // The scanned pages carry pictures and no text layer, so both fall below the letter bound and
    // are recognised.
    EXPECT_EQ(pageNumbers(*scanned), (QList<int>{1, 2}));
    const QJsonObject first = (*scanned)[u"pages"_s][0].toObject();
    // 612 × 792 points at 200 pixels an inch, the same scale that page rendering uses.
    EXPECT_EQ(QSize(first[u"width"_s].toInt(), first[u"height"_s].toInt()), QSize(1700, 2200));
    EXPECT_TRUE(wordsOf(first).contains(u"LEDGER"_s)) << wordsOf(first).toStdString();
    EXPECT_TRUE(wordsOf((*scanned)[u"pages"_s][1].toObject()).contains(u"SHEET"_s));

    // A file that is neither an image nor a PDF may stand in the list; it is passed over.
    EXPECT_FALSE(QFile::exists(dir.filePath(u"notes.ocr.json"_s)));
}

TEST(HostOCR, UnreadableFilesGetNoSidecarAndOneLogLine)
{
    QTemporaryDir dir;
    // An encryption dictionary whose empty user password does not open it: locked.
    const QByteArray encrypted = tests::assemblePdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>",
         "<< /Filter /Standard /V 1 /R 2 /Length 40 /P -4 /O <" + QByteArray(64, 'a') + "> /U <" + QByteArray(64, 'b')
             + "> >>"},
        " /Encrypt 4 0 R /ID [<0123456789abcdef0123456789abcdef> <0123456789abcdef0123456789abcdef>]");
    // A well-formed PDF with an empty page tree: it opens, but there is nothing to recognise.
    const QByteArray noPages = tests::assemblePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"});
    writeFixture(dir.filePath(u"real.png"_s), QByteArray());
    ASSERT_TRUE(QFile::link(dir.filePath(u"real.png"_s), dir.filePath(u"linked.png"_s)));
    const struct {
        const char* name;
        QByteArray bytes;
        // False where the file is passed over silently: a PDF without pages and a file of another
        // kind are not read failures.
        bool logged;
    } cases[] = {
        {"corrupt.png", "\x89PNG\r\n\x1a\n not really", true},
        {"locked.pdf", encrypted, true},
        {"broken.pdf", "%PDF-1.4 nothing else", true},
        {"nopages.pdf", noPages, false},
        {"missing.png", {}, true},
        {"linked.png", {}, true},
        {"notes.txt", "plain", false},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath(QString::fromUtf8(c.name));
        // missing.png must stay absent, and writing to linked.png would go through the link into
        // real.png, so entries without bytes are not written.
        if (!c.bytes.isEmpty())
            writeFixture(path, c.bytes);
        FakeRecognizer recognizer;
        tests::LogCapture log("com.quillmar.core.host-ocr");
        QLoggingCategory::setFilterRules(u"com.quillmar.core.host-ocr.debug=true"_s);
        EXPECT_FALSE(HostOCR::process(path, recognizer, {})) << c.name;
        QLoggingCategory::setFilterRules({});
        EXPECT_FALSE(sidecarOf(path)) << c.name;
        // The refusal must come before recognition, so the recognizer is shown no image.
        EXPECT_TRUE(recognizer.shown.isEmpty()) << c.name;
        if (c.logged) {
            // Must stop here on a wrong count, because the next line reads the first entry.
            ASSERT_EQ(log.lines.size(), 1) << c.name;
            // Only the opening with the file's name is fixed; the reason after it depends on the
            // fault.
            EXPECT_TRUE(log.lines[0].startsWith(u"debug host OCR skipped for \""_s + QString::fromUtf8(c.name) + u'"'))
                << log.lines[0].toStdString();
        } else {
            EXPECT_EQ(log.lines, QStringList()) << c.name;
        }
    }
}

// A HEIC photo is recognised at its own pixel size; one cut short gets no sidecar and a log line
// saying what libheif found wrong.
TEST(HostOCR, RecognisesHeicPhotosAndSkipsOnesCutShort)
{
    if (tests::heifEncoder().isEmpty())
        GTEST_SKIP() << tests::kNoHeifEncoder;
    QTemporaryDir dir;
    QImage photo(80, 60, QImage::Format_RGB32);
    photo.fill(Qt::gray);
    QString why;
    const std::optional<QByteArray> heic = tests::heicOf(photo, dir.path(), why);
    ASSERT_TRUE(heic) << why.toStdString();
    writeFixture(dir.filePath(u"receipt.HEIC"_s), *heic);
    writeFixture(dir.filePath(u"cut.heif"_s), heic->first(heic->size() / 2));

    FakeRecognizer recognizer;
    recognizer.lines = {{u"Total"_s, QRectF(0.1, 0.8, 0.4, 0.1), 0.75f}};
    tests::LogCapture log("com.quillmar.core.host-ocr");
    QLoggingCategory::setFilterRules(u"com.quillmar.core.host-ocr.debug=true"_s);
    HostOCR::run(dir.path(), {u"receipt.HEIC"_s, u"cut.heif"_s}, recognizer, {});
    QLoggingCategory::setFilterRules({});

    // A single size proves that the cut file never reached the recognizer.
    EXPECT_EQ(recognizer.shown, QList<QSize>{QSize(80, 60)});
    const std::optional<QJsonObject> sidecar = sidecarOf(dir.filePath(u"receipt.HEIC"_s));
    ASSERT_TRUE(sidecar);
    const QJsonObject page = (*sidecar)[u"pages"_s][0].toObject();
    EXPECT_EQ(QSize(page[u"width"_s].toInt(), page[u"height"_s].toInt()), QSize(80, 60));
    // The same turn from bottom left to top left on 80 × 60: left 0.1 × 80 = 8, top 0.1 × 60 = 6,
    // right 0.5 × 80 = 40, bottom 0.2 × 60 = 12.
    EXPECT_EQ(page[u"items"_s][0][u"bbox"_s].toArray(), (QJsonArray{8, 6, 40, 12}));
    EXPECT_FALSE(sidecarOf(dir.filePath(u"cut.heif"_s)));
    // The photo that was recognised logs nothing, so the one line belongs to the cut file.
    ASSERT_EQ(log.lines.size(), 1) << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(log.lines[0].startsWith(u"debug host OCR skipped for \"cut.heif\" : \"The HEIF image could not be decoded"_s))
        << log.lines[0].toStdString();
}

TEST(HostOCR, CancellationStopsBeforeTheNextFileAndPage)
{
    QImage grey(200, 100, QImage::Format_RGB32);
    grey.fill(Qt::gray);
    // Three scanned pages and then an image, so that a stop between pages and a stop between files
    // can both be seen.
    const auto folder = [&](QTemporaryDir& dir) {
        writeFixture(dir.filePath(u"three.pdf"_s), tests::scannedPdf({grey, grey, grey}, {100, 50}));
        EXPECT_TRUE(grey.save(dir.filePath(u"after.png"_s)));
    };
    {
        QTemporaryDir dir;
        folder(dir);
        const async::CancellationSource source;
        // Cancelled before the run begins: nothing is recognised, and the folder keeps just its
        // two input files.
        source.cancel();
        FakeRecognizer recognizer;
        HostOCR::run(dir.path(), {u"three.pdf"_s, u"after.png"_s}, recognizer, source.token());
        EXPECT_TRUE(recognizer.shown.isEmpty());
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
    }
    {
        // Cancelled while the first page is recognised: that page is still written, the
        // file's other pages and the next file are not started.
        QTemporaryDir dir;
        folder(dir);
        const async::CancellationSource source;
        FakeRecognizer recognizer;
        // The lambda holds a copy of the source; cancelling through it must reach the token passed
        // to run, which comes from the original.
        recognizer.onCall = [source] { source.cancel(); };
        HostOCR::run(dir.path(), {u"three.pdf"_s, u"after.png"_s}, recognizer, source.token());
        // One image out of a possible four: pages 2 and 3 and after.png are never shown.
        EXPECT_EQ(recognizer.shown.size(), 1);
        const std::optional<QJsonObject> sidecar = sidecarOf(dir.filePath(u"three.pdf"_s));
        ASSERT_TRUE(sidecar);
        EXPECT_EQ(pageNumbers(*sidecar), QList<int>{1});
        EXPECT_FALSE(sidecarOf(dir.filePath(u"after.png"_s)));
    }
}

TEST(HostOCR, SidecarReplacesWhatStandsAtItsNameWithoutFollowingALink)
{
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    QImage grey(20, 20, QImage::Format_RGB32);
    grey.fill(Qt::gray);
    ASSERT_TRUE(grey.save(dir.filePath(u"a.png"_s)));
    ASSERT_TRUE(grey.save(dir.filePath(u"b.png"_s)));
    const QString outside = elsewhere.filePath(u"kept.json"_s);
    writeFixture(outside, "kept");
    // The link stands where the sidecar of a.png belongs. Writing through it would overwrite a
    // file in another folder.
    ASSERT_TRUE(QFile::link(outside, dir.filePath(u"a.ocr.json"_s)));
    writeFixture(dir.filePath(u"b.ocr.json"_s), "old");

    FakeRecognizer recognizer;
    EXPECT_TRUE(HostOCR::process(dir.filePath(u"a.png"_s), recognizer, {}));
    EXPECT_TRUE(HostOCR::process(dir.filePath(u"b.png"_s), recognizer, {}));
    // The link itself must have been replaced by a regular file, and the file it pointed to must
    // still read as before.
    EXPECT_FALSE(QFileInfo(dir.filePath(u"a.ocr.json"_s)).isSymLink());
    // value() throws when there is no sidecar, which fails the test.
    EXPECT_EQ(sidecarOf(dir.filePath(u"a.png"_s)).value()[u"source"_s].toString(), u"a.png"_s);
    EXPECT_EQ(sidecarOf(dir.filePath(u"b.png"_s)).value()[u"source"_s].toString(), u"b.png"_s);
    QFile kept(outside);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "kept");
}

TEST(HostOCRRunner, RecognisesOnItsOwnThreadAndSkipsNamesOutsideTheFolder)
{
    QTemporaryDir dir;
    QImage grey(20, 20, QImage::Format_RGB32);
    grey.fill(Qt::gray);
    ASSERT_TRUE(grey.save(dir.filePath(u"a.png"_s)));
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"inner"_s));
    ASSERT_TRUE(grey.save(dir.filePath(u"inner/b.png"_s)));
    // Kept as a raw pointer so that onCall can be set; the factory below hands ownership over in a
    // unique_ptr. The factory must therefore run only once, or two owners would delete the same
    // object.
    auto* recognizer = new FakeRecognizer;
    QThread* used = nullptr;
    // Copied into a local, since the recognizer is owned elsewhere and may be gone once the
    // runner's block ends.
    recognizer->onCall = [&used, recognizer] { used = recognizer->thread; };
    {
        HostOCRRunner runner([recognizer] { return std::unique_ptr<TextRecognizer>(recognizer); });
        // waitFor returns only when the job is done, so the sidecars can be checked at once.
        QCoro::waitFor(runner.recognizeFiles(dir.path(), {u"a.png"_s, u"inner/b.png"_s, u".."_s}, {}));
        EXPECT_TRUE(sidecarOf(dir.filePath(u"a.png"_s)));
        // The image in the inner folder exists and is readable, so the absent sidecar is due to
        // its name, which reaches below the given folder.
        EXPECT_FALSE(sidecarOf(dir.filePath(u"inner/b.png"_s)));
    }
    // Null would mean that the recognizer was never called, and the comparison of threads below
    // would then pass without proving anything.
    ASSERT_NE(used, nullptr);
    EXPECT_NE(used, QThread::currentThread());
}
