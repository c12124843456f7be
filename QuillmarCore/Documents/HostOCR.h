#pragma once
// Text recognition on this computer for documents that arrive as scans: each PDF or image
// gets a JSON sidecar "<name without its last extension>.ocr.json" beside it, which a worker
// in a container finds next to the document. Stateless; the only lasting effect is the
// sidecar files. Every call blocks: it runs on a thread its owner holds (`HostOCRRunner`),
// never the main thread, and watches a cancellation token between files and pages.

#include "QuillmarCore/Documents/DocumentsModule.h"
#include "models/Foundation/Error.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QImage;

namespace quillmar::async {
class CancellationToken;
}

namespace quillmar::documents {

// The platform's text recognizer. Throws on failure; one instance is used by one thread.
class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;
    [[nodiscard]] virtual QList<TextObservation> observe(const QImage& image) = 0;
};

// Tesseract with the English model, line by line, from the documents module. Throws
// `HostOCRError`: `unavailable` when the module is missing or broken, `recognizerFailed` when
// the model cannot be loaded.
[[nodiscard]] std::unique_ptr<TextRecognizer> makeTesseractRecognizer();

enum class HostOCRErrorCode { unreadable, recognizerFailed, unavailable };

class HostOCRError : public ErrorWithCode<HostOCRErrorCode> {
public:
    using ErrorWithCode::ErrorWithCode;
};

class HostOCR {
public:
    // A PDF page with fewer non-white-space text-layer characters than this is recognised.
    static constexpr int minimumTextLayerCharacters = 24;
    // At most this many pages of one PDF are recognised (the first that need it).
    static constexpr int maximumPdfPages = 20;
    // The sidecar's "engine".
    static constexpr const char* engine = "tesseract";

    struct Item {
        QString text;
        // left, top, right, bottom in pixels of the page image, origin at the top-left corner.
        int left = 0;
        int top = 0;
        int right = 0;
        int bottom = 0;
        float confidence = 0;
        friend bool operator==(const Item&, const Item&) = default;
    };

    struct Page {
        int page = 1;
        int width = 0;
        int height = 0;
        QList<Item> items;
        friend bool operator==(const Page&, const Page&) = default;
    };

    struct Sidecar {
        QString source;
        QList<Page> pages;
        // Compact JSON, "/" unescaped.
        [[nodiscard]] QByteArray encoded() const;
    };

    // Each name of `folder` in order whose lower-cased extension is "pdf" or an image's,
    // until `stop` is cancelled; other names are skipped.
    static void run(const QString& folder, const QStringList& names, TextRecognizer& recognizer,
                    const async::CancellationToken& stop);
    // The sidecar of one file; true when it was written. Throws nothing.
    static bool process(const QString& path, TextRecognizer& recognizer, const async::CancellationToken& stop);

    // The recognised pages of a PDF: the pages short of a text layer, at most 20, each drawn
    // at 200 pixels an inch; the pages made so far once `stop` is cancelled. Throws
    // `unreadable` when it cannot be opened (or is locked), `unavailable` without the documents
    // module, and the recognizer's error.
    [[nodiscard]] static QList<Page> ocrPDF(const QString& path, TextRecognizer& recognizer,
                                            const async::CancellationToken& stop);
    // The one page of an image file. Throws `unreadable`, for a HEIF file with libheif's reason
    // (or the missing documents module's), and `unavailable` without the images module.
    [[nodiscard]] static QList<Page> ocrImage(const QString& path, TextRecognizer& recognizer);
    // The lines of `image` in pixels of a `width` × `height` grid.
    [[nodiscard]] static QList<Item> recognize(const QImage& image, int width, int height,
                                               TextRecognizer& recognizer);
    // Whether the lower-cased extension of `name` is "pdf" or an image's.
    [[nodiscard]] static bool isCandidate(const QString& name);
    // "invoice.pdf" → "invoice.ocr.json", "scan.final.png" → "scan.final.ocr.json".
    [[nodiscard]] static QString sidecarPath(const QString& path);
};

} // namespace quillmar::documents
