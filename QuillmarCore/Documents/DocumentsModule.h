#pragma once
// What the documents module offers the program: Tesseract's text recognition, Poppler's PDF
// pages, Qt Pdf's drawn pages and libheif's HEIF images, in a shared library
// (libquillmar-documents.so) loaded at the first document that needs them, so that a start
// without one loads none of them. Qt types only: the module links Qt and the libraries it
// wraps, nothing of the program's, and throws nothing across. The images it makes are
// `images::Picture`s, which the program passes on without touching their pixels (it links no
// Qt Gui).

#include "QuillmarCore/Images/ImagesModule.h"

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>

class QByteArray;
class QImage;
class QIODevice;
class QSize;

namespace quillmar::documents {

// One line a recognizer found: its best candidate, its box normalised to 0…1 with the origin
// at the bottom-left corner (y growing upwards), and the candidate's confidence 0…1.
struct TextObservation {
    QString text;
    QRectF box;
    float confidence = 0;
};

// Tesseract with the English model; one instance is used by one thread.
class RecognitionEngine {
public:
    virtual ~RecognitionEngine() = default;
    // The lines of `image`; none when recognition failed.
    [[nodiscard]] virtual std::optional<QList<TextObservation>> observe(const QImage& image) = 0;
};

// A PDF read by Poppler, pages counted from 0.
class PdfPages {
public:
    virtual ~PdfPages() = default;
    [[nodiscard]] virtual int pageCount() const = 0;
    // The page's text layer (empty for a page that cannot be read).
    [[nodiscard]] virtual QString pageText(int index) const = 0;
    // The page's size in points; empty for a page that cannot be read.
    [[nodiscard]] virtual QSizeF pagePointSize(int index) const = 0;
    // The page drawn antialiased at `dpi` on white; none when it cannot be drawn.
    [[nodiscard]] virtual std::unique_ptr<images::Picture> render(int index, double dpi) const = 0;
};

// A PDF read by Qt Pdf, the page renderer's reader; pages counted from 0.
class PdfDrawing {
public:
    virtual ~PdfDrawing() = default;
    [[nodiscard]] virtual int pageCount() const = 0;
    [[nodiscard]] virtual QSizeF pagePointSize(int index) const = 0;
    // The page drawn at `pixels` with its paper left transparent; none when it cannot be drawn.
    [[nodiscard]] virtual std::unique_ptr<images::Picture> draw(int index, const QSize& pixels) = 0;
};

class DocumentsModule {
public:
    static constexpr int interfaceVersion = 3;
    virtual ~DocumentsModule() = default;
    // Tesseract with the English model; none, with `error` set, when it cannot be loaded.
    [[nodiscard]] virtual std::unique_ptr<RecognitionEngine> makeRecognizer(QString& error) const = 0;
    // The PDF of `bytes`; none when it is broken or locked.
    [[nodiscard]] virtual std::unique_ptr<PdfPages> openPdf(const QByteArray& bytes) const = 0;
    // The PDF of `device` (which outlives the drawing) read by Qt Pdf; none when it cannot be read.
    [[nodiscard]] virtual std::unique_ptr<PdfDrawing> openForDrawing(QIODevice& device) const = 0;
    // The primary image of a HEIF file (HEIC, HEIF) read by libheif, with the rotation,
    // mirroring and cropping the file records applied (in HEIF they belong to the image); none,
    // with `error` set to a sentence, when it cannot be decoded.
    [[nodiscard]] virtual std::unique_ptr<images::Picture> decodeHeif(const QByteArray& bytes,
                                                                      QString& error) const = 0;
};

// The module, loaded at the first call; none with `error` set when it is missing or broken.
[[nodiscard]] const DocumentsModule* documentsModule(QString* error = nullptr);

} // namespace quillmar::documents
