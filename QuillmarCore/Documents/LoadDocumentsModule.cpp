#include "QuillmarCore/Documents/DocumentsModule.h"
#include "QuillmarCore/Documents/HostOCR.h"
#include "models/Foundation/LoadedModule.h"
#include "models/Foundation/Logging.h"

QUILLMAR_LOGGING_CATEGORY(lcDocumentsModule, QUILLMAR_LOG_CORE, "documents-module")

namespace quillmar::documents {

namespace {

class TesseractRecognizer final : public TextRecognizer {
public:
    explicit TesseractRecognizer(std::unique_ptr<RecognitionEngine> engine) : m_engine(std::move(engine)) {}

    QList<TextObservation> observe(const QImage& image) override
    {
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
    const modules::LoadedModule<DocumentsModule> loaded =
        modules::loadModule<DocumentsModule>(QStringLiteral("libquillmar-documents.so"), "quillmar_documents_module");
    if (!loaded.module) {
        // Said once a process: the failure is remembered.
        static const bool said = [&] {
            qCWarning(lcDocumentsModule) << "text recognition and PDF reading are unavailable:" << loaded.error;
            return true;
        }();
        Q_UNUSED(said);
        if (error)
            *error = loaded.error;
    }
    return loaded.module;
}

std::unique_ptr<TextRecognizer> makeTesseractRecognizer()
{
    QString error;
    const DocumentsModule* module = documentsModule(&error);
    if (!module)
        throw HostOCRError(HostOCRErrorCode::unavailable, error);
    std::unique_ptr<RecognitionEngine> engine = module->makeRecognizer(error);
    if (!engine)
        throw HostOCRError(HostOCRErrorCode::recognizerFailed, error);
    return std::make_unique<TesseractRecognizer>(std::move(engine));
}

} // namespace quillmar::documents
