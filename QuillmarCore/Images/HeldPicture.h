#pragma once
// A `Picture` holding its QImage: for the modules that decode images (they link Qt Gui) and
// for tests, never for the program's own code.

#include "QuillmarCore/Images/ImagesModule.h"

#include <QImage>

#include <memory>
#include <utility>

namespace quillmar::images {

class HeldPicture final : public Picture {
public:
    explicit HeldPicture(QImage image) : m_image(std::move(image)) {}
    [[nodiscard]] QSize size() const override { return m_image.size(); }
    [[nodiscard]] const QImage& image() const override { return m_image; }

    // None for a null or empty image.
    [[nodiscard]] static std::unique_ptr<Picture> of(QImage image)
    {
        if (image.isNull() || image.width() < 1 || image.height() < 1)
            return nullptr;
        return std::make_unique<HeldPicture>(std::move(image));
    }

private:
    QImage m_image;
};

} // namespace quillmar::images
