#include "QuillmarCore/Documents/DocumentPageRenderer.h"

#include "models/Foundation/FileKinds.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPdfDocument>

#include <algorithm>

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
    QPdfDocument document;
    document.load(&device);
    if (document.status() != QPdfDocument::Status::Ready || page < 1 || page > document.pageCount())
        return std::nullopt;
    const QSizeF points = document.pagePointSize(page - 1);
    if (points.width() <= 0 || points.height() <= 0)
        return std::nullopt;
    const double longest = std::max(points.width(), points.height()) * DocumentPageRenderer::pdfScale;
    const double scale = longest > DocumentPageRenderer::maxPixelSide
                             ? DocumentPageRenderer::pdfScale * DocumentPageRenderer::maxPixelSide / longest
                             : DocumentPageRenderer::pdfScale;
    const QSize size(std::max(1, qRound(points.width() * scale)), std::max(1, qRound(points.height() * scale)));
    QImage image = document.render(page - 1, size);
    document.close();
    return encodePng(image);
}

} // namespace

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
    QImageReader reader(&device);
    reader.setAutoTransform(true);
    return encodePng(reader.read());
}

} // namespace quillmar::documents
