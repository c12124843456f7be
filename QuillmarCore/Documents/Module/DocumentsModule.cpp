// The documents module: Tesseract, Poppler and Qt Pdf behind `DocumentsModule`, loaded by the
// program at the first document that needs them.

#include "QuillmarCore/Documents/DocumentsModule.h"
#include "models/Foundation/LoadedModule.h"

#include <QByteArray>
#include <QImage>
#include <QPdfDocument>

#include <poppler-qt6.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>

namespace quillmar::documents {

namespace {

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
        return m_api.Init(nullptr, "eng") == 0;
    }

    std::optional<QList<TextObservation>> observe(const QImage& source) override
    {
        QList<TextObservation> observations;
        // Alpha over white, as a page on paper: a transparent pixel reads as background.
        QImage image(source.size(), QImage::Format_RGB888);
        image.fill(Qt::white);
        {
            QImage flattened = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            for (int y = 0; y < image.height(); ++y) {
                const auto* in = reinterpret_cast<const QRgb*>(flattened.constScanLine(y));
                uchar* out = image.scanLine(y);
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb pixel = in[x];
                    const int alpha = qAlpha(pixel);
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
        m_api.SetImage(image.constBits(), width, height, 3, static_cast<int>(image.bytesPerLine()));
        const int dotsPerMetre = source.dotsPerMeterX();
        m_api.SetSourceResolution(dotsPerMetre > 0 ? std::max(70, static_cast<int>(std::lround(dotsPerMetre * 0.0254)))
                                                   : 200);
        if (m_api.Recognize(nullptr) != 0)
            return std::nullopt;
        const std::unique_ptr<tesseract::ResultIterator> lines(m_api.GetIterator());
        if (!lines)
            return observations;
        constexpr tesseract::PageIteratorLevel level = tesseract::RIL_TEXTLINE;
        do {
            const std::unique_ptr<char[]> utf8(lines->GetUTF8Text(level));
            const QString text = utf8 ? QString::fromUtf8(utf8.get()).trimmed() : QString();
            int left = 0;
            int top = 0;
            int right = 0;
            int bottom = 0;
            if (text.isEmpty() || !lines->BoundingBox(level, &left, &top, &right, &bottom))
                continue;
            // Normalised with the origin at the bottom-left, as the item arithmetic expects.
            const QRectF box(double(left) / width, 1.0 - double(bottom) / height, double(right - left) / width,
                             double(bottom - top) / height);
            observations.append(TextObservation{.text = text, .box = box, .confidence = lines->Confidence(level) / 100.0f});
        } while (lines->Next(level));
        m_api.Clear();
        return observations;
    }

private:
    tesseract::TessBaseAPI m_api;
};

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
        const std::unique_ptr<Poppler::Page> page = m_document->page(index);
        return page ? page->text(QRectF()) : QString();
    }

    QSizeF pagePointSize(int index) const override
    {
        const std::unique_ptr<Poppler::Page> page = m_document->page(index);
        return page ? page->pageSizeF() : QSizeF();
    }

    QImage render(int index, double dpi) const override
    {
        const std::unique_ptr<Poppler::Page> page = m_document->page(index);
        return page ? page->renderToImage(dpi, dpi) : QImage();
    }

private:
    std::unique_ptr<Poppler::Document> m_document;
};

class QtPdfDrawing final : public PdfDrawing {
public:
    QtPdfDrawing() = default;
    ~QtPdfDrawing() override { m_document.close(); }
    QtPdfDrawing(const QtPdfDrawing&) = delete;
    QtPdfDrawing& operator=(const QtPdfDrawing&) = delete;

    bool load(QIODevice& device)
    {
        m_document.load(&device);
        return m_document.status() == QPdfDocument::Status::Ready;
    }

    int pageCount() const override { return m_document.pageCount(); }
    QSizeF pagePointSize(int index) const override { return m_document.pagePointSize(index); }
    QImage draw(int index, const QSize& pixels) override { return m_document.render(index, pixels); }

private:
    QPdfDocument m_document;
};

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
        auto drawing = std::make_unique<QtPdfDrawing>();
        if (!drawing->load(device))
            return nullptr;
        return drawing;
    }
};

} // namespace

} // namespace quillmar::documents

QUILLMAR_MODULE_ENTRY(quillmar_documents_module, quillmar::documents::DocumentsModule, quillmar::documents::Module)
