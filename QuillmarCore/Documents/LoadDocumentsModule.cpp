/*
 * Joins the core program to the documents module, which is loaded by file name and entry symbol.
 * `makeTesseractRecognizer` loads the module, asks it for an engine and wraps that in a
 * `TextRecognizer`; the null or empty results the module reports failure with become
 * `HostOCRError` exceptions on this side.
 */
#include "QuillmarCore/Documents/DocumentsModule.h"
#include "QuillmarCore/Documents/HostOCR.h"
#include "models/Foundation/LoadedModule.h"

namespace quillmar::documents {

namespace {

class TesseractRecognizer final : public TextRecognizer {
public:
    explicit TesseractRecognizer(std::unique_ptr<RecognitionEngine> engine) : m_engine(std::move(engine)) {}

    QList<TextObservation> observe(const QImage& image) override
    {
        // No value means that recognition failed; an empty list is a success on an image without
        // text, and is returned as such.
        std::optional<QList<TextObservation>> lines = m_engine->observe(image);
        if (!lines)
            throw HostOCRError(HostOCRErrorCode::recognizerFailed, QStringLiteral("Text recognition failed."));
        return std::move(*lines);
    }

private:
    std::unique_ptr<RecognitionEngine> m_engine;
};

} // namespace

const DocumentsModule* documentsModule(QString* error)
{
    return modules::loadModule<DocumentsModule>(QStringLiteral("libquillmar-documents.so"), "quillmar_documents_module",
                                                "the documents module (text recognition, PDF pages, HEIF images)", error);
}

std::unique_ptr<TextRecognizer> makeTesseractRecognizer()
{
    QString error;
    const DocumentsModule* module = documentsModule(&error);
    if (!module)
        throw HostOCRError(HostOCRErrorCode::unavailable, error);
    // `error` is reused: it is empty after a successful load, and the module fills it when the
    // engine cannot start.
    std::unique_ptr<RecognitionEngine> engine = module->makeRecognizer(error);
    if (!engine)
        throw HostOCRError(HostOCRErrorCode::recognizerFailed, error);
    return std::make_unique<TesseractRecognizer>(std::move(engine));
}

} // namespace quillmar::documents
