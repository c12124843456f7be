// The documents module: Tesseract, Poppler, Qt Pdf and libheif behind `DocumentsModule`, loaded
// by the program at the first document that needs them.

#include "QuillmarCore/Documents/DocumentsModule.h"
#include "QuillmarCore/Images/HeldPicture.h"
#include "models/Foundation/LoadedModule.h"

#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QPdfDocument>

#include <libheif/heif.h>
#include <poppler-qt6.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace quillmar::documents {

namespace {

// Keeps one Tesseract instance, model included, across images. `start()` must have returned true
// before `observe()` is called; `makeRecognizer` hands out no engine for which it did not.
class TesseractEngine final : public RecognitionEngine {
public:
    TesseractEngine() = default;
    ~TesseractEngine() override { m_api.End(); }
    TesseractEngine(const TesseractEngine&) = delete;
    TesseractEngine& operator=(const TesseractEngine&) = delete;

    bool start()
    {
        // The engine's own debug lines would reach standard error.
        m_api.SetVariable("debug_file", "/dev/null");
        // A null data path lets Tesseract look for the "eng" model in its default place; Init
        // returns 0 on success.
        return m_api.Init(nullptr, "eng") == 0;
    }

    // Flattens the image to opaque RGB, runs Tesseract over it and collects one observation per
    // text line. An empty image or one without text gives an empty list; no value is returned only
    // when Recognize itself fails.
    std::optional<QList<TextObservation>> observe(const QImage& source) override
    {
        QList<TextObservation> observations;
        // Alpha over white, as a page on paper: a transparent pixel reads as background.
        QImage image(source.size(), QImage::Format_RGB888);
        image.fill(Qt::white);
        {
            // Premultiplied, so each colour is already scaled by its alpha and blending over white
            // needs just an addition.
            QImage flattened = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            for (int y = 0; y < image.height(); ++y) {
                const auto* in = reinterpret_cast<const QRgb*>(flattened.constScanLine(y));
                uchar* out = image.scanLine(y);
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb pixel = in[x];
                    const int alpha = qAlpha(pixel);
                    // White's share is 255 - alpha. Black at alpha 128 gives 0 + 127 = 127, and a
                    // fully transparent pixel gives 255. The sum stays within a byte because a
                    // premultiplied channel never exceeds its alpha.
                    out[3 * x] = static_cast<uchar>(qRed(pixel) + 255 - alpha);
                    out[3 * x + 1] = static_cast<uchar>(qGreen(pixel) + 255 - alpha);
                    out[3 * x + 2] = static_cast<uchar>(qBlue(pixel) + 255 - alpha);
                }
            }
        }
        const int width = image.width();
        const int height = image.height();
        if (width < 1 || height < 1)
            return observations;
        // The row length is passed separately because QImage pads rows to four bytes: 5 pixels
        // take 15 bytes of colour but 16 in memory. The 3 is the bytes per pixel of RGB888.
        m_api.SetImage(image.constBits(), width, height, 3, static_cast<int>(image.bytesPerLine()));
        // Read from `source`, since the RGB copy was made from a size alone and does not carry the
        // original's resolution.
        const int dotsPerMetre = source.dotsPerMeterX();
        // Dots per metre to dots per inch: 7874 × 0.0254 rounds to 200. A low value such as 1000
        // would give 25 and is raised to 70; an image without a resolution counts as 200.
        m_api.SetSourceResolution(dotsPerMetre > 0 ? std::max(70, static_cast<int>(std::lround(dotsPerMetre * 0.0254)))
                                                   : 200);
        if (m_api.Recognize(nullptr) != 0)
            return std::nullopt;
        // The iterator is the caller's to delete, but it reads results held by `m_api`, so it must
        // not be used once Clear() has run.
        const std::unique_ptr<tesseract::ResultIterator> lines(m_api.GetIterator());
        if (!lines)
            return observations;
        constexpr tesseract::PageIteratorLevel level = tesseract::RIL_TEXTLINE;
        // The iterator already stands on the first line, hence the test at the end. A `continue`
        // in the body jumps to that test, so a skipped line still advances the iterator.
        do {
            // Tesseract allocates this text with new[], which the array form of unique_ptr
            // matches; it can be null.
            const std::unique_ptr<char[]> utf8(lines->GetUTF8Text(level));
            const QString text = utf8 ? QString::fromUtf8(utf8.get()).trimmed() : QString();
            // Pixel edges counted from the top-left corner. In a 1000 × 500 image, left 100, top
            // 50, right 300, bottom 100 become a box at x 0.1, y 0.8 (1 - 100/500), 0.2 wide and
            // 0.1 high.
            int left = 0;
            int top = 0;
            int right = 0;
            int bottom = 0;
            if (text.isEmpty() || !lines->BoundingBox(level, &left, &top, &right, &bottom))
                continue;
            // Normalised with the origin at the bottom-left, as the item arithmetic expects.
            const QRectF box(double(left) / width, 1.0 - double(bottom) / height, double(right - left) / width,
                             double(bottom - top) / height);
            // Tesseract reports confidence in percent, so 87 becomes 0.87.
            observations.append(TextObservation{.text = text, .box = box, .confidence = lines->Confidence(level) / 100.0f});
        } while (lines->Next(level));
        // Drops the image and its results but keeps the model loaded, so the next image needs no
        // new Init.
        m_api.Clear();
        return observations;
    }

private:
    tesseract::TessBaseAPI m_api;
};

// Owns an unlocked Poppler document and fetches the page anew on each call. Indexes start at 0;
// where Poppler yields no page, the result is empty text, an empty size or a null picture instead
// of an error.
class PopplerPages final : public PdfPages {
public:
    explicit PopplerPages(std::unique_ptr<Poppler::Document> document) : m_document(std::move(document))
    {
        m_document->setRenderHint(Poppler::Document::Antialiasing);
        m_document->setRenderHint(Poppler::Document::TextAntialiasing);
    }

    int pageCount() const override { return m_document->numPages(); }

    QString pageText(int index) const override
    {
        // A null rectangle asks Poppler for the text of the whole page.
        const std::unique_ptr<Poppler::Page> page = m_document->page(index);
        return page ? page->text(QRectF()) : QString();
    }

    QSizeF pagePointSize(int index) const override
    {
        // Sizes are in points, 72 to the inch.
        const std::unique_ptr<Poppler::Page> page = m_document->page(index);
        return page ? page->pageSizeF() : QSizeF();
    }

    std::unique_ptr<images::Picture> render(int index, double dpi) const override
    {
        // The picture's size follows from the resolution: a page 612 points wide is 8.5 inches, so
        // 1700 pixels at 200 dpi.
        const std::unique_ptr<Poppler::Page> page = m_document->page(index);
        return page ? images::HeldPicture::of(page->renderToImage(dpi, dpi)) : nullptr;
    }

private:
    std::unique_ptr<Poppler::Document> m_document;
};

// Draws pages to a requested pixel size through Qt Pdf, where `PopplerPages` works from a
// resolution. `load()` must succeed before the other methods are of use.
class QtPdfDrawing final : public PdfDrawing {
public:
    QtPdfDrawing() = default;
    ~QtPdfDrawing() override { m_document.close(); }
    QtPdfDrawing(const QtPdfDrawing&) = delete;
    QtPdfDrawing& operator=(const QtPdfDrawing&) = delete;

    bool load(QIODevice& device)
    {
        // Qt Pdf reads from the device as pages are needed, so the caller must keep it open and
        // alive for as long as this object is used.
        m_document.load(&device);
        // Anything but Ready counts as failure, which includes a document that wants a password.
        return m_document.status() == QPdfDocument::Status::Ready;
    }

    int pageCount() const override { return m_document.pageCount(); }
    QSizeF pagePointSize(int index) const override { return m_document.pagePointSize(index); }
    std::unique_ptr<images::Picture> draw(int index, const QSize& pixels) override
    {
        // The page is stretched to fill `pixels`, so keeping its proportions is up to the caller.
        return images::HeldPicture::of(m_document.render(index, pixels));
    }

private:
    QPdfDocument m_document;
};

// Deleter for libheif's C objects. The release function is a template argument, so the deleter
// holds no state, and unique_ptr does not call it for a null pointer.
template <auto release>
struct Releaser {
    template <typename T>
    void operator()(T* pointer) const
    {
        release(pointer);
    }
};

// Builds a whole sentence from libheif's message, adding the full stop: "Bad data" ends as "could
// not be decoded: Bad data." A missing or blank message gives the general sentence.
QString heifFailure(const heif_error& error)
{
    const QString reason = error.message ? QString::fromUtf8(error.message).trimmed() : QString();
    return reason.isEmpty() ? QStringLiteral("The HEIF image could not be decoded.")
                            : QStringLiteral("The HEIF image could not be decoded: %1.").arg(reason);
}

// Goes from context to primary image handle to decoded pixels, and copies those into a QImage.
// Each failure returns a null image with `error` set. The owners are declared in order of
// dependence, so they are released in reverse: pixels, handle, context.
QImage decodeHeifImage(const QByteArray& bytes, QString& error)
{
    // Counted by libheif; the module stays loaded until the process ends, so it is never undone.
    static const bool started = heif_init(nullptr).code == heif_error_Ok;
    // The start is tried once per process and its outcome kept, so after a failure every later
    // call ends here.
    if (!started) {
        error = QStringLiteral("The HEIF reader could not be started.");
        return {};
    }
    const std::unique_ptr<heif_context, Releaser<&heif_context_free>> context(heif_context_alloc());
    if (!context) {
        error = QStringLiteral("The HEIF reader could not be started.");
        return {};
    }
    // The context refers to `bytes` instead of copying them, so the array must stay alive and
    // unchanged until the context is freed.
    heif_error result = heif_context_read_from_memory_without_copy(context.get(), bytes.constData(),
                                                                   static_cast<size_t>(bytes.size()), nullptr);
    if (result.code != heif_error_Ok) {
        error = heifFailure(result);
        return {};
    }
    heif_image_handle* primary = nullptr;
    result = heif_context_get_primary_image_handle(context.get(), &primary);
    // Takes ownership before the result is checked, so every return below releases the handle.
    const std::unique_ptr<heif_image_handle, Releaser<&heif_image_handle_release>> handle(primary);
    if (result.code != heif_error_Ok || !handle) {
        error = heifFailure(result);
        return {};
    }
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    // The bound Qt's own image readers keep to, before any pixel is decoded: a few bytes can
    // announce an image of gigabytes.
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    // Takes the larger of the size after the file's transformations and the stored size, so a
    // small crop of a huge image is still measured by the huge one. The products are formed in 64
    // bits, as two int factors could overflow.
    const qint64 pixels = std::max(qint64(width) * height, qint64(heif_image_handle_get_ispe_width(handle.get()))
                                                               * heif_image_handle_get_ispe_height(handle.get()));
    const int limitMiB = QImageReader::allocationLimit();
    // Counts four bytes per pixel, with or without alpha. At a limit of 256 MiB (268,435,456
    // bytes), 12000 × 9000 pixels need 432,000,000 and are refused. A limit of 0 means none.
    if (limitMiB > 0 && pixels * 4 > qint64(limitMiB) * 1024 * 1024) {
        error = QStringLiteral("The HEIF image is too large to read (%1 × %2 pixels).").arg(width).arg(height);
        return {};
    }
    heif_image* decodedImage = nullptr;
    // The null options leave libheif's defaults, under which it applies the file's rotation and
    // mirroring. The interleaved layout chosen here must agree with the QImage format picked
    // below.
    result = heif_decode_image(handle.get(), &decodedImage, heif_colorspace_RGB,
                               alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
    const std::unique_ptr<heif_image, Releaser<&heif_image_release>> decoded(decodedImage);
    if (result.code != heif_error_Ok || !decoded) {
        error = heifFailure(result);
        return {};
    }
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    // Measured on the decoded image, not the handle, because these numbers describe the buffer
    // that QImage is about to read.
    const int decodedWidth = heif_image_get_width(decoded.get(), heif_channel_interleaved);
    const int decodedHeight = heif_image_get_height(decoded.get(), heif_channel_interleaved);
    if (!plane || decodedWidth < 1 || decodedHeight < 1 || stride < 1) {
        error = QStringLiteral("The HEIF image holds no pixels.");
        return {};
    }
    // Premultiplied and straight alpha have the same byte layout, so only this flag tells them
    // apart; the wrong choice would give translucent pixels wrong colours.
    const QImage::Format format = !alpha ? QImage::Format_RGB888
                                  : heif_image_is_premultiplied_alpha(decoded.get()) != 0
                                      ? QImage::Format_RGBA8888_Premultiplied
                                      : QImage::Format_RGBA8888;
    // A deep copy: the pixels are libheif's and go with `decoded`.
    QImage image = QImage(plane, decodedWidth, decodedHeight, stride, format).copy();
    // QImage's copy is null when its memory cannot be allocated.
    if (image.isNull())
        error = QStringLiteral("The HEIF image is too large to hold.");
    return image;
}

// The module's side of the interface. Failures leave as null pointers, with a sentence where the
// method has an `error`, and the callers in the program decide what to make of them.
class Module final : public DocumentsModule {
public:
    std::unique_ptr<RecognitionEngine> makeRecognizer(QString& error) const override
    {
        auto engine = std::make_unique<TesseractEngine>();
        if (engine->start())
            return engine;
        error = QStringLiteral("The English text recognition model could not be loaded.");
        return nullptr;
    }

    std::unique_ptr<PdfPages> openPdf(const QByteArray& bytes) const override
    {
        std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(bytes);
        // A locked document cannot be drawn either, so it is as unreadable as a broken one.
        if (!document || document->isLocked())
            return nullptr;
        return std::make_unique<PopplerPages>(std::move(document));
    }

    std::unique_ptr<PdfDrawing> openForDrawing(QIODevice& device) const override
    {
        // The drawing keeps using `device` after this returns, so the device has to outlive it.
        auto drawing = std::make_unique<QtPdfDrawing>();
        if (!drawing->load(device))
            return nullptr;
        return drawing;
    }

    std::unique_ptr<images::Picture> decodeHeif(const QByteArray& bytes, QString& error) const override
    {
        return images::HeldPicture::of(decodeHeifImage(bytes, error));
    }
};

} // namespace

} // namespace quillmar::documents

// The symbol name must match the string `documentsModule()` passes to the loader; a change to one
// needs the same change to the other.
QUILLMAR_MODULE_ENTRY(quillmar_documents_module, quillmar::documents::DocumentsModule, quillmar::documents::Module)
