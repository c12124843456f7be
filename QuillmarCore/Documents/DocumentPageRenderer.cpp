#include "QuillmarCore/Documents/DocumentPageRenderer.h"

#include "QuillmarCore/Documents/DocumentsModule.h"
#include "QuillmarCore/Documents/ImageFiles.h"

#include "models/Foundation/FileKinds.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

#include <cmath>

namespace quillmar::documents {

namespace {

std::optional<RenderedPage> encodePng(const QImage& image)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return std::nullopt;
    RenderedPage page{.png = {}, .pixelWidth = image.width(), .pixelHeight = image.height()};
    QBuffer buffer(&page.png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG") || page.png.isEmpty())
        return std::nullopt;
    return page;
}

std::optional<RenderedPage> renderPdf(QIODevice& device, int page)
{
    const DocumentsModule* module = documentsModule();
    if (!module)
        return std::nullopt;
    QImage drawn;
    {
        const std::unique_ptr<PdfDrawing> document = module->openForDrawing(device);
        if (!document || page < 1 || page > document->pageCount())
            return std::nullopt;
        const std::optional<QSize> size = DocumentPageRenderer::pdfPixelSize(document->pagePointSize(page - 1));
        if (!size)
            return std::nullopt;
        drawn = document->draw(page - 1, *size);
    }
    if (drawn.isNull())
        return std::nullopt;
    // The renderer leaves the paper transparent; a page is shown on white.
    QImage image(drawn.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter(&image).drawImage(0, 0, drawn);
    return encodePng(image);
}

} // namespace

std::optional<QSize> DocumentPageRenderer::pdfPixelSize(const QSizeF& points)
{
    // std::round rounds halves away from zero; a side beyond int cannot pass the area check.
    const double width = std::round(points.width() * pdfScale);
    const double height = std::round(points.height() * pdfScale);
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
    return encodePng(readImageFile(device, lower, true));
}

} // namespace quillmar::documents
