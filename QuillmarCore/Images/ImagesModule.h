#pragma once
// What the images module offers the program: Qt Gui's image readers, writers and painting
// (decoding, scaling, re-encoding) in a shared library (libquillmar-images.so) loaded at the
// first image the program decodes, so that a start that decodes none loads neither Qt Gui nor
// what it loads (OpenGL, X11, FreeType, HarfBuzz). Qt Core types only: the module links Qt Gui,
// nothing of the program's, and throws nothing across. The program holds a decoded image as a
// `Picture` and never touches its pixels itself.
//
// Stateless; any thread.

#include <QByteArray>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

class QImage;
class QIODevice;

namespace quillmar::images {

// A decoded image, made and released by a module's code (the images module's or the documents
// module's): the program passes it on (`image()` by reference) and reads its size.
class Picture {
public:
    virtual ~Picture() = default;
    [[nodiscard]] virtual QSize size() const = 0;
    [[nodiscard]] virtual const QImage& image() const = 0;
};

class ImagesModule {
public:
    static constexpr int interfaceVersion = 1;
    virtual ~ImagesModule() = default;
    // The first image of `device` through Qt's image readers, its format told by its content,
    // its recorded orientation applied when `applyOrientation`; none, with `error` set to a
    // sentence, when it cannot be read or is empty.
    [[nodiscard]] virtual std::unique_ptr<Picture> read(QIODevice& device, bool applyOrientation,
                                                        QString& error) const = 0;
    // `picture` as PNG, laid over white first when `onWhite`; none when it cannot be written.
    [[nodiscard]] virtual std::optional<QByteArray> png(const Picture& picture, bool onWhite) const = 0;
    // The PNG of the first frame of `bytes` in any format a reader here knows; none when it is
    // none, would take more than `allocationLimitMiB` decoded, or cannot be written.
    [[nodiscard]] virtual std::optional<QByteArray> firstFrameAsPNG(const QByteArray& bytes,
                                                                    int allocationLimitMiB) const = 0;
    // The JPEG `jpeg` (only JPEG is read) at most `longestSide` on its longer side, written as
    // JPEG of `quality` (0…100); none when it does not decode within `allocationLimitMiB`.
    [[nodiscard]] virtual std::optional<QByteArray> sampledJPEG(const QByteArray& jpeg, int longestSide, int quality,
                                                                int allocationLimitMiB) const = 0;
    // The JPEG `jpeg` as a PNG of the same pixel size; none as for `sampledJPEG`.
    [[nodiscard]] virtual std::optional<QByteArray> pngFromJPEG(const QByteArray& jpeg,
                                                                int allocationLimitMiB) const = 0;
    // `data` in any format re-encoded as one JPEG of `quality` (0…100), its orientation applied,
    // shrunk to at most `maxPixelSize` on its longer side, its transparent parts white; none
    // when it does not decode or cannot be written.
    [[nodiscard]] virtual std::optional<QByteArray> jpegThumbnail(const QByteArray& data, int maxPixelSize,
                                                                  int quality) const = 0;
};

// The module file's name.
inline constexpr const char* kImagesModuleFile = "libquillmar-images.so";

// The module, loaded at the first call; none with `error` set when it is missing or broken.
[[nodiscard]] const ImagesModule* imagesModule(QString* error = nullptr);

} // namespace quillmar::images
