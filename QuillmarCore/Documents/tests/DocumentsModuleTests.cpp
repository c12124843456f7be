// The documents module as the program finds it (modules/ of the build tree), and the program
// without it: a missing or broken module leaves text recognition, PDF reading and drawing and
// HEIF images unavailable with a clear error, and nothing else. Without the images module no
// image is read, drawn or shrunk, and the reading says why.

#include "QuillmarCore/Documents/DocumentPageRenderer.h"
#include "QuillmarCore/Documents/DocumentsModule.h"
#include "QuillmarCore/Documents/HostOCR.h"
#include "QuillmarCore/Documents/HostOCRRunner.h"
#include "QuillmarCore/Documents/ImageFiles.h"
#include "QuillmarCore/Documents/JpegThumbnail.h"
#include "models/Foundation/LoadedModule.h"

#include "TextPdfFixture.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace quillmar;
using namespace quillmar::documents;
using namespace Qt::StringLiterals;

namespace {

class NoRecognizer final : public TextRecognizer {
public:
    QList<TextObservation> observe(const QImage&) override { return {{.text = u"seen"_s, .box = {0, 0, 1, 1}}}; }
};

// The modules are looked for in `folder` only while it lives; it holds the build tree's images
// module, so that only the documents module is missing or broken.
struct ModuleFolder {
    QTemporaryDir dir;
    ModuleFolder()
    {
        const QString images = QString::fromLatin1(images::kImagesModuleFile);
        for (const QString& folder : modules::moduleFolders())
            if (QFile::copy(folder + u'/' + images, dir.filePath(images)))
                break;
        modules::setModuleFoldersForTesting({dir.path()});
    }
    ~ModuleFolder() { modules::setModuleFoldersForTesting({}); }
    ModuleFolder(const ModuleFolder&) = delete;
    ModuleFolder& operator=(const ModuleFolder&) = delete;
    void place(const QByteArray& bytes, const QString& name = u"libquillmar-documents.so"_s) const
    {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
};

QByteArray qtCoreLibrary()
{
    Dl_info info{};
    EXPECT_NE(::dladdr(reinterpret_cast<void*>(&qVersion), &info), 0);
    QFile file(QString::fromLocal8Bit(info.dli_fname));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// What a module folder holds in place of a module (nothing, when `bytes` is empty), and the
// words the loader's refusal says of it.
struct BrokenModule {
    const char* name;
    QByteArray bytes;
    QString error;
};

} // namespace

TEST(DocumentsModule, TheBuildTreesModuleReadsPdfsAndRefusesBrokenOnes)
{
    QString error;
    const DocumentsModule* module = documentsModule(&error);
    ASSERT_NE(module, nullptr) << error.toStdString();
    EXPECT_EQ(module->openPdf("%PDF-1.4 nothing else"), nullptr);
    const std::unique_ptr<PdfPages> pages =
        module->openPdf(tests::textPdf({{.text = "Hello module", .fontSize = 12, .points = {200, 100}}}));
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(pages->pageCount(), 1);
    EXPECT_EQ(pages->pageText(0).trimmed(), u"Hello module"_s);
    EXPECT_EQ(pages->pagePointSize(0), QSizeF(200, 100));
    EXPECT_TRUE(pages->pagePointSize(1).isEmpty());
    const std::unique_ptr<images::Picture> drawnPage = pages->render(0, 144);
    ASSERT_NE(drawnPage, nullptr);
    EXPECT_EQ(drawnPage->size(), QSize(400, 200));
    EXPECT_EQ(pages->render(3, 144), nullptr);

    QByteArray bytes = tests::textPdf({{.text = "Drawn", .fontSize = 12, .points = {200, 100}}});
    QBuffer device(&bytes);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    const std::unique_ptr<PdfDrawing> drawing = module->openForDrawing(device);
    ASSERT_NE(drawing, nullptr);
    EXPECT_EQ(drawing->pageCount(), 1);
    EXPECT_EQ(drawing->pagePointSize(0), QSizeF(200, 100));
    const std::unique_ptr<images::Picture> drawn = drawing->draw(0, {400, 200});
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->size(), QSize(400, 200));
    QByteArray broken("%PDF-1.4 nothing else");
    QBuffer brokenDevice(&broken);
    ASSERT_TRUE(brokenDevice.open(QIODevice::ReadOnly));
    EXPECT_EQ(module->openForDrawing(brokenDevice), nullptr);
}

TEST(DocumentsModule, AMissingOrBrokenModuleLeavesOnlyRecognitionAndPdfPagesUnavailable)
{
    const BrokenModule cases[] = {
        {"missing", {}, u"was not found in"_s},
        {"not a library", "not an ELF file", u"could not be loaded"_s},
        {"another library", qtCoreLibrary(), u"lacks its entry quillmar_documents_module"_s},
    };
    for (const auto& c : cases) {
        const ModuleFolder folder;
        if (!c.bytes.isEmpty())
            folder.place(c.bytes);
        QString error;
        EXPECT_EQ(documentsModule(&error), nullptr) << c.name;
        EXPECT_TRUE(error.contains(u"libquillmar-documents.so"_s)) << error.toStdString();
        EXPECT_TRUE(error.contains(c.error)) << c.name << ": " << error.toStdString();
        try {
            (void)makeTesseractRecognizer();
            ADD_FAILURE() << c.name << ": a recognizer without its module";
        } catch (const HostOCRError& thrown) {
            EXPECT_EQ(thrown.code(), HostOCRErrorCode::unavailable) << c.name;
            EXPECT_EQ(messageOf(thrown), error) << c.name;
        }

        // A PDF gets no sidecar and no drawn page; images work as before.
        const QTemporaryDir files;
        const QString pdf = files.filePath(u"scan.pdf"_s);
        const QByteArray bytes = tests::textPdf({{.text = "Hi", .fontSize = 12, .points = {200, 100}}});
        QFile out(pdf);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        out.close();
        QImage grey(20, 20, QImage::Format_RGB32);
        grey.fill(Qt::gray);
        ASSERT_TRUE(grey.save(files.filePath(u"photo.png"_s)));
        NoRecognizer recognizer;
        EXPECT_FALSE(HostOCR::process(pdf, recognizer, {})) << c.name;
        EXPECT_TRUE(HostOCR::process(files.filePath(u"photo.png"_s), recognizer, {})) << c.name;
        EXPECT_FALSE(DocumentPageRenderer::render(pdf, 1)) << c.name;
        EXPECT_TRUE(DocumentPageRenderer::render(files.filePath(u"photo.png"_s), 1)) << c.name;
        // A HEIF photo is read by the module too, and says so.
        QByteArray heif("\0\0\0\x18" "ftypheic", 12);
        QBuffer heifDevice(&heif);
        ASSERT_TRUE(heifDevice.open(QIODevice::ReadOnly));
        QString heifError;
        EXPECT_EQ(readImageFile(heifDevice, u"heic"_s, true, &heifError), nullptr) << c.name;
        EXPECT_EQ(heifError, error) << c.name;

        // The runner with Tesseract finishes its job without a sidecar, and takes the next.
        HostOCRRunner runner;
        QCoro::waitFor(runner.recognizeFiles(files.path(), {u"scan.pdf"_s}, {}));
        QCoro::waitFor(runner.recognizeFiles(files.path(), {u"photo.png"_s}, {}));
        EXPECT_FALSE(QFile::exists(files.filePath(u"scan.ocr.json"_s))) << c.name;
    }
    // With its folder back, the module loads again.
    EXPECT_NE(documentsModule(), nullptr);
}

TEST(DocumentsModule, WithoutTheImagesModuleNoImageIsReadAndTheReadingSaysWhy)
{
    QImage grey(20, 10, QImage::Format_RGB32);
    grey.fill(Qt::gray);
    const QTemporaryDir files;
    const QString photo = files.filePath(u"photo.png"_s);
    ASSERT_TRUE(grey.save(photo));
    QFile source(photo);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    const BrokenModule cases[] = {
        {"missing", {}, u"was not found in"_s},
        {"another library", qtCoreLibrary(), u"lacks its entry quillmar_images_module"_s},
    };
    for (const auto& c : cases) {
        const ModuleFolder folder;
        const QString images = QString::fromLatin1(images::kImagesModuleFile);
        ASSERT_TRUE(QFile::remove(folder.dir.filePath(images))) << "the folder held the build tree's";
        if (!c.bytes.isEmpty())
            folder.place(c.bytes, images);
        QBuffer device;
        device.setData(bytes);
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        QString error;
        EXPECT_EQ(readImageFile(device, u"png"_s, true, &error), nullptr) << c.name;
        EXPECT_TRUE(error.contains(images) && error.contains(c.error)) << c.name << ": " << error.toStdString();
        EXPECT_FALSE(DocumentPageRenderer::render(photo, 1)) << c.name;
        EXPECT_EQ(jpegThumbnail(bytes, 100, 0.7), std::nullopt) << c.name;
        NoRecognizer recognizer;
        EXPECT_FALSE(HostOCR::process(photo, recognizer, {})) << c.name;
        try {
            (void)HostOCR::ocrImage(photo, recognizer);
            ADD_FAILURE() << c.name << ": an image recognised without the images module";
        } catch (const HostOCRError& thrown) {
            EXPECT_EQ(thrown.code(), HostOCRErrorCode::unavailable) << c.name;
            EXPECT_EQ(messageOf(thrown), error) << c.name;
        }
    }
    // With its folder back, images are read again.
    EXPECT_TRUE(DocumentPageRenderer::render(photo, 1));
    EXPECT_TRUE(jpegThumbnail(bytes, 100, 0.7));
}
