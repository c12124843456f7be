#pragma once
// One page of a document drawn as a PNG: a page of a PDF, or the first image of an image
// file. Blocking work for a thread of its caller's; callable from any thread.

#include <QByteArray>
#include <QSize>
#include <QString>

#include <optional>

class QIODevice;

namespace quillmar::documents {

struct RenderedPage {
    QByteArray png;
    int pixelWidth = 0;
    int pixelHeight = 0;
};

class DocumentPageRenderer {
public:
    // A PDF page is drawn at 200 pixels an inch; a page whose bitmap would hold more than
    // `maxPdfPixels` pixels is not drawn (about 160 MB at four bytes a pixel).
    static constexpr double pdfScale = 200.0 / 72.0;
    static constexpr qint64 maxPdfPixels = 40'000'000;

    // The pixel size of a page of `points` at `pdfScale`, each side rounded half away from
    // zero; none when a side is below one pixel or the area is above `maxPdfPixels`.
    [[nodiscard]] static std::optional<QSize> pdfPixelSize(const QSizeF& points);

    // Whether the lower-cased extension names a format pages are drawn from: "pdf" or one of
    // the image extensions (`files::imageExtensions`).
    [[nodiscard]] static bool isPageFormat(const QString& extension);

    // Page `page` (from 1, at most the page count) of a PDF, or the first image of an image
    // file; none for other extensions, unreadable files, pages out of range, empty images,
    // PDF pages too large to draw, a failed encoding, and PDFs and HEIF images without the
    // documents module (Qt Pdf draws the one, libheif reads the other there). The extension is
    // the file's, in any case.
    [[nodiscard]] static std::optional<RenderedPage> render(const QString& path, int page);
    [[nodiscard]] static std::optional<RenderedPage> render(QIODevice& device, const QString& extension, int page);
};

} // namespace quillmar::documents
