/*
 * Writes a JSON sidecar of recognised text beside each PDF or image named in a folder's list.
 * Control goes from run to process, which picks ocrPDF or ocrImage by extension; both pass their
 * pictures to recognize, and the resulting pages are encoded and saved by writeSidecar. The two
 * readers throw on a file they cannot use, and process turns that into a debug line and false, so
 * the next file still gets its turn. Nothing is kept between files: the recognizer and the stop
 * token belong to the caller and are handed down.
 */
#include "QuillmarCore/Documents/HostOCR.h"

#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Documents/DocumentPageRenderer.h"
#include "QuillmarCore/Documents/ImageFiles.h"
#include "QuillmarCore/Policy/HostOCRPlan.h"
#include "models/Foundation/FileKinds.h"
#include "models/Foundation/Logging.h"
#include "models/Foundation/RegularFile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cmath>

QUILLMAR_LOGGING_CATEGORY(lcHostOCR, QUILLMAR_LOG_CORE, "host-ocr")

namespace quillmar::documents {

namespace {

// Returns the error instead of throwing it, so that the throw stays visible at each place that
// gives up on a file.
HostOCRError unreadable()
{
    return HostOCRError(HostOCRErrorCode::unreadable, QStringLiteral("The file could not be read as a PDF or an image."));
}

int roundedAway(double value)
{
    return static_cast<int>(std::round(value));
}

int nonWhiteSpaceCount(const QString& text)
{
    int count = 0;
    // Counted by code point: a character outside the 16-bit range is two QChars but adds one here.
    for (const char32_t scalar : text.toUcs4())
        if (!QChar::isSpace(scalar))
            ++count;
    return count;
}

// The text-layer counts, page by page; none once `stop` is cancelled.
std::optional<QList<int>> pageTextCounts(const PdfPages& document, const async::CancellationToken& stop)
{
    QList<int> counts;
    for (int index = 0; index < document.pageCount(); ++index) {
        // Counts gathered before a stop are dropped, since a shorter list would not cover the
        // document's pages.
        if (stop.isCancelled())
            return std::nullopt;
        counts.append(nonWhiteSpaceCount(document.pageText(index)));
    }
    return counts;
}

// The page numbers (from 1) to recognise, in page order, at most the cap; empty when every
// page carries its own text.
QList<int> chosenPages(const PdfPages& document, const QString& name, const async::CancellationToken& stop)
{
    const int pageCount = document.pageCount();
    QList<int> chosen;
    const std::optional<QList<int>> counts = pageTextCounts(document, stop);
    // A stop during the counting falls back to the plan for all pages. That costs nothing, as
    // ocrPDF checks the token again before it draws a page.
    const policy::HostOCRPlan plan = counts ? policy::HostOCRPlan::plan(*counts, HostOCR::minimumTextLayerCharacters)
                                            : policy::HostOCRPlan::ocrAll();
    switch (plan.kind()) {
    case policy::HostOCRPlan::Kind::skipAll:
        qCDebug(lcHostOCR) << "host OCR skipped (full text layer) for" << name;
        return {};
    case policy::HostOCRPlan::Kind::ocrAll:
        for (int page = 1; page <= pageCount && chosen.size() < HostOCR::maximumPdfPages; ++page)
            chosen.append(page);
        break;
    case policy::HostOCRPlan::Kind::ocrPages:
        for (const qsizetype index : plan.pages()) {
            // The cap counts pages chosen, not page numbers, so late pages still get in when
            // earlier ones carry their own text. The plan counts from 0: its index 4 is page 5.
            if (chosen.size() == HostOCR::maximumPdfPages)
                break;
            chosen.append(static_cast<int>(index) + 1);
        }
        break;
    }
    return chosen;
}

// A link at the sidecar's name is replaced, never written through (QSaveFile would write to
// its target).
bool writeSidecar(const QString& path, const QByteArray& bytes, QString& error)
{
    const QFileInfo existing(path);
    if (existing.isSymLink() && !QFile::remove(path)) {
        error = QStringLiteral("a link stands at the sidecar's name and could not be removed");
        return false;
    }
    // QSaveFile writes to a temporary file and puts it in place at commit, so a failed or short
    // write leaves an earlier sidecar as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

} // namespace

QByteArray HostOCR::Sidecar::encoded() const
{
    // Boxes are written as left, top, right, bottom in pixels of the page's width and height, with
    // the origin at the top-left corner. A page without any text keeps its entry, with an empty
    // item list.
    QJsonArray pageArray;
    for (const Page& page : pages) {
        QJsonArray items;
        for (const Item& item : page.items)
            items.append(QJsonObject{{QStringLiteral("text"), item.text},
                                     {QStringLiteral("bbox"), QJsonArray{item.left, item.top, item.right, item.bottom}},
                                     {QStringLiteral("confidence"), static_cast<double>(item.confidence)}});
        pageArray.append(QJsonObject{{QStringLiteral("page"), page.page},
                                     {QStringLiteral("width"), page.width},
                                     {QStringLiteral("height"), page.height},
                                     {QStringLiteral("items"), items}});
    }
    const QJsonObject root{{QStringLiteral("source"), source},
                           {QStringLiteral("engine"), QString::fromLatin1(engine)},
                           {QStringLiteral("pages"), pageArray}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

bool HostOCR::isCandidate(const QString& name)
{
    return QFileInfo(name).suffix().toLower() == u"pdf" || files::isImageFile(name);
}

QString HostOCR::sidecarPath(const QString& path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    // Only the last suffix goes: "scan.v2.pdf" becomes "scan.v2.ocr.json", and a name without a
    // dot keeps its whole length.
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot < 0 ? name : name.left(dot);
    return info.dir().filePath(stem + QStringLiteral(".ocr.json"));
}

void HostOCR::run(const QString& folder, const QStringList& names, TextRecognizer& recognizer,
                  const async::CancellationToken& stop)
{
    const QDir dir(folder);
    for (const QString& name : names) {
        if (stop.isCancelled())
            return;
        // Only a plain name of the folder: a staged name never reaches outside it.
        if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') || name.contains(QChar(0)))
            continue;
        // The result is not looked at: a file that yields no sidecar does not end the run.
        if (isCandidate(name))
            process(dir.filePath(name), recognizer, stop);
    }
}

// True only when a sidecar was written. The suffix decides between the two readers, whatever the
// file's content, and any standard exception from reading or recognising ends here.
bool HostOCR::process(const QString& path, TextRecognizer& recognizer, const async::CancellationToken& stop)
{
    const QString name = QFileInfo(path).fileName();
    const QString extension = QFileInfo(path).suffix().toLower();
    QList<Page> pages;
    try {
        if (extension == u"pdf")
            pages = ocrPDF(path, recognizer, stop);
        else if (files::imageExtensions().contains(extension))
            pages = ocrImage(path, recognizer);
        else
            return false;
    } catch (const std::exception& error) {
        qCDebug(lcHostOCR) << "host OCR skipped for" << name << ":" << messageOf(error);
        return false;
    }
    // No pages means there is nothing to record: a PDF with a full text layer or no pages, one
    // with no page that could be drawn, or a stop before the first page. An image without text
    // does not end here, as it still yields its one page.
    if (pages.isEmpty())
        return false;
    QString error;
    if (!writeSidecar(sidecarPath(path), Sidecar{.source = name, .pages = std::move(pages)}.encoded(), error)) {
        qCDebug(lcHostOCR) << "host OCR sidecar write failed for" << name << ":" << error;
        return false;
    }
    return true;
}

QList<HostOCR::Page> HostOCR::ocrPDF(const QString& path, TextRecognizer& recognizer,
                                     const async::CancellationToken& stop)
{
    QString error;
    const DocumentsModule* module = documentsModule(&error);
    if (!module)
        throw HostOCRError(HostOCRErrorCode::unavailable, error);
    // Read as a regular file without following a link; Poppler parses the bytes.
    const std::optional<QByteArray> bytes = paths::readRegularFile(path);
    if (!bytes)
        throw unreadable();
    const std::unique_ptr<PdfPages> document = module->openPdf(*bytes);
    if (!document)
        throw unreadable();
    if (document->pageCount() < 1)
        return {};
    QList<Page> pages;
    for (const int number : chosenPages(*document, QFileInfo(path).fileName(), stop)) {
        // A stop ends the loop but keeps the pages already recognised, and process writes those to
        // the sidecar like a complete result.
        if (stop.isCancelled())
            break;
        // The same size and the same 40 000 000-pixel bound as the page renderer's.
        if (!DocumentPageRenderer::pdfPixelSize(document->pagePointSize(number - 1)))
            continue;
        // 200 / 72 × 72 = 200 dots an inch. Deriving it from pdfScale keeps the drawing in step
        // with the size checked above.
        const double dpi = DocumentPageRenderer::pdfScale * 72.0;
        const std::unique_ptr<images::Picture> image = document->render(number - 1, dpi);
        if (!image)
            continue;
        // The size is taken from the picture actually drawn, because the boxes are scaled by it
        // and the sidecar states it.
        const QSize size = image->size();
        pages.append(Page{.page = number,
                          .width = size.width(),
                          .height = size.height(),
                          .items = recognize(image->image(), size.width(), size.height(), recognizer)});
    }
    return pages;
}

QList<HostOCR::Page> HostOCR::ocrImage(const QString& path, TextRecognizer& recognizer)
{
    std::optional<QByteArray> bytes = paths::readRegularFile(path);
    if (!bytes)
        throw unreadable();
    // The buffer reads from `bytes` without copying them, so `bytes` has to stay alive and
    // unchanged while the image is read.
    QBuffer buffer(&*bytes);
    buffer.open(QIODevice::ReadOnly);
    const QString extension = QFileInfo(path).suffix();
    QString error;
    const std::unique_ptr<images::Picture> image = readImageFile(buffer, extension, false, &error);
    // libheif's reason says what is wrong with a HEIF file (cut short, no image in it).
    if (!image && isHeifExtension(extension))
        throw HostOCRError(HostOCRErrorCode::unreadable, error);
    // Without the images module no image is read at all: its reason says so.
    if (!image && !images::imagesModule(&error))
        throw HostOCRError(HostOCRErrorCode::unavailable, error);
    if (!image)
        throw unreadable();
    const QSize size = image->size();
    return {Page{.page = 1,
                 .width = size.width(),
                 .height = size.height(),
                 .items = recognize(image->image(), size.width(), size.height(), recognizer)}};
}

// Turns normalised boxes with a bottom-left origin into pixel boxes with a top-left origin.
// QRectF's top() is the smaller y, which is the lower edge of the line here, so the upper edge is
// top() + height(). With y 0.2, height 0.1 and an image 1000 pixels high, the line runs from (1 −
// 0.3) × 1000 = 700 down to (1 − 0.2) × 1000 = 800. Items keep the recognizer's order.
QList<HostOCR::Item> HostOCR::recognize(const QImage& image, int width, int height, TextRecognizer& recognizer)
{
    QList<Item> items;
    for (const TextObservation& observation : recognizer.observe(image)) {
        const QRectF& box = observation.box;
        items.append(Item{.text = observation.text,
                          .left = roundedAway(box.left() * width),
                          .top = roundedAway((1.0 - (box.top() + box.height())) * height),
                          .right = roundedAway((box.left() + box.width()) * width),
                          .bottom = roundedAway((1.0 - box.top()) * height),
                          .confidence = observation.confidence});
    }
    return items;
}

} // namespace quillmar::documents
