/*
 * Recognises text with Tesseract directly, as a `TextRecognizer` that reports failure by throwing.
 * The constructor loads the English model once, and each `observe` flattens an image to opaque
 * RGB, recognises it and returns its lines with normalised boxes. The Tesseract instance is
 * changed by every call, so calls on one object must not overlap.
 */
#include "QuillmarCore/Documents/HostOCR.h"

#include <QImage>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace quillmar::documents {

namespace {

class TesseractRecognizer final : public TextRecognizer {
public:
    TesseractRecognizer()
    {
        // The engine's own debug lines would reach standard error.
        m_api.SetVariable("debug_file", "/dev/null");
        // Throwing here means that an object which exists has its model loaded, so `observe` need
        // not check.
        if (m_api.Init(nullptr, "eng") != 0)
            throw HostOCRError(HostOCRErrorCode::recognizerFailed,
                               QStringLiteral("The English text recognition model could not be loaded."));
    }
    ~TesseractRecognizer() override { m_api.End(); }
    TesseractRecognizer(const TesseractRecognizer&) = delete;
    TesseractRecognizer& operator=(const TesseractRecognizer&) = delete;

    QList<TextObservation> observe(const QImage& source) override
    {
        QList<TextObservation> observations;
        // Alpha over white, as a page on paper: a transparent pixel reads as background.
        QImage image(source.size(), QImage::Format_RGB888);
        image.fill(Qt::white);
        {
            // In premultiplied form, laying a pixel over white means adding 255 - alpha to each
            // channel. Pure red at alpha 100 is stored as (100, 0, 0) and becomes (255, 155, 155).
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
        // An empty image has no text, which is a result and not a failure.
        if (width < 1 || height < 1)
            return observations;
        m_api.SetImage(image.constBits(), width, height, 3, static_cast<int>(image.bytesPerLine()));
        const int dotsPerMetre = source.dotsPerMeterX();
        // An image at 11811 dots per metre is taken as 300 dpi; values under 70 are raised to 70,
        // and an unknown resolution becomes 200.
        m_api.SetSourceResolution(dotsPerMetre > 0 ? std::max(70, static_cast<int>(std::lround(dotsPerMetre * 0.0254)))
                                                   : 200);
        if (m_api.Recognize(nullptr) != 0)
            throw HostOCRError(HostOCRErrorCode::recognizerFailed, QStringLiteral("Text recognition failed."));
        const std::unique_ptr<tesseract::ResultIterator> lines(m_api.GetIterator());
        if (!lines)
            return observations;
        constexpr tesseract::PageIteratorLevel level = tesseract::RIL_TEXTLINE;
        // Starts on the first line, and `continue` still passes through Next(), so blank lines or
        // lines without a box are left out without stalling the loop.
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
            // From percent to a fraction between 0 and 1.
            observations.append(TextObservation{.text = text, .box = box, .confidence = lines->Confidence(level) / 100.0f});
        } while (lines->Next(level));
        // Comes after the loop because the iterator reads the results this frees; the model stays
        // loaded for the next image.
        m_api.Clear();
        return observations;
    }

private:
    tesseract::TessBaseAPI m_api;
};

} // namespace

std::unique_ptr<TextRecognizer> makeTesseractRecognizer()
{
    return std::make_unique<TesseractRecognizer>();
}

} // namespace quillmar::documents
