#pragma once
// One page of a document drawn as a PNG: a page of a PDF, or the first image of an image
// file. Blocking work for a thread of its caller's; callable from any thread.

#include <QByteArray>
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
    // A PDF page is drawn at this many pixels per point, its longest side at most
    // `maxPixelSide`.
    static constexpr double pdfScale = 2.0;
    static constexpr int maxPixelSide = 4096;

    // Whether the lower-cased extension names a format pages are drawn from: "pdf" or one of
    // the image extensions (`files::imageExtensions`).
    [[nodiscard]] static bool isPageFormat(const QString& extension);

    // Page `page` (from 1, at most the page count) of a PDF, or the first image of an image
    // file; none for other extensions, unreadable files, pages out of range, empty images and
    // a failed encoding. The extension is the file's, in any case.
    [[nodiscard]] static std::optional<RenderedPage> render(const QString& path, int page);
    [[nodiscard]] static std::optional<RenderedPage> render(QIODevice& device, const QString& extension, int page);
};

} // namespace quillmar::documents
