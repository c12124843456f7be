/*
 * Turns one page of a PDF, or the first image of an image file, into PNG bytes with their pixel
 * size. The path overload opens the file and hands it to the device overload, which picks the
 * branch by the lower-cased extension. Both branches end in encodePng, and a failure anywhere on
 * the way gives nullopt without a reason. A missing images or documents module ends the same way.
 */
#include "QuillmarCore/Documents/DocumentPageRenderer.h"

#include "QuillmarCore/Documents/DocumentsModule.h"
#include "QuillmarCore/Documents/ImageFiles.h"

#include "models/Foundation/FileKinds.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace quillmar::documents {

namespace {

std::optional<RenderedPage> encodePng(const images::Picture* picture, bool onWhite)
{
    if (!picture || picture->size().isEmpty())
        return std::nullopt;
    const images::ImagesModule* module = images::imagesModule();
    if (!module)
        return std::nullopt;
    std::optional<QByteArray> png = module->png(*picture, onWhite);
    if (!png)
        return std::nullopt;
    return RenderedPage{.png = std::move(*png), .pixelWidth = picture->size().width(),
                        .pixelHeight = picture->size().height()};
}

std::optional<RenderedPage> renderPdf(QIODevice& device, int page)
{
    const DocumentsModule* module = documentsModule();
    if (!module)
        return std::nullopt;
    std::unique_ptr<images::Picture> drawn;
    {
        // The block closes the PDF before the encoding starts, so the parsed document and the PNG
        // buffer are not held in memory together.
        const std::unique_ptr<PdfDrawing> document = module->openForDrawing(device);
        if (!document || page < 1 || page > document->pageCount())
            return std::nullopt;
        const std::optional<QSize> size = DocumentPageRenderer::pdfPixelSize(document->pagePointSize(page - 1));
        if (!size)
            return std::nullopt;
        drawn = document->draw(page - 1, *size);
    }
    // The renderer leaves the paper transparent; a page is shown on white.
    return encodePng(drawn.get(), true);
}

} // namespace

std::optional<QSize> DocumentPageRenderer::pdfPixelSize(const QSizeF& points)
{
    // std::round rounds halves away from zero; a side beyond int cannot pass the area check.
    const double width = std::round(points.width() * pdfScale);
    const double height = std::round(points.height() * pdfScale);
    // Written as a negation so that a NaN side, which fails every comparison, is refused too. A
    // page of 612 × 792 points gives 1700 × 2200 = 3.74 million pixels and passes; one of 3000 ×
    // 3000 points gives 8333 × 8333, about 69 million, and gets no size.
    if (!(width >= 1 && height >= 1) || width * height > double(maxPdfPixels))
        return std::nullopt;
    return QSize(int(width), int(height));
}

bool DocumentPageRenderer::isPageFormat(const QString& extension)
{
    return extension == u"pdf" || files::imageExtensions().contains(extension);
}

std::optional<RenderedPage> DocumentPageRenderer::render(const QString& path, int page)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return render(file, QFileInfo(path).suffix(), page);
}

std::optional<RenderedPage> DocumentPageRenderer::render(QIODevice& device, const QString& extension, int page)
{
    const QString lower = extension.toLower();
    if (lower == u"pdf")
        return renderPdf(device, page);
    if (!isPageFormat(lower))
        return std::nullopt;
    return encodePng(readImageFile(device, lower, true).get(), false);
}

} // namespace quillmar::documents
