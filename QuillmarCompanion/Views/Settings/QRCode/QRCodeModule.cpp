// The QR code module: libqrencode behind `QRCodeModule`, loaded by the program at the first
// pairing code it shows.

#include "QuillmarCompanion/Views/Settings/QRCode/QRCodeModule.h"
#include "models/Foundation/LoadedModule.h"

#include <qrencode.h>

#include <memory>

namespace quillmar::settingsviews {

namespace {

struct QRcodeFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

class Module final : public QRCodeModule {
public:
    std::optional<QRModules> encode(const QByteArray& bytes) const override
    {
        const std::unique_ptr<QRcode, QRcodeFree> code(QRcode_encodeData(
            int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_M));
        if (!code || code->width <= 0)
            return std::nullopt;
        QRModules modules{.width = code->width, .dark = QByteArray(qsizetype(code->width) * code->width, '\0')};
        // The lowest bit of each module's byte says whether it is dark.
        for (qsizetype index = 0; index < modules.dark.size(); ++index)
            modules.dark[index] = char(code->data[index] & 1);
        return modules;
    }
};

} // namespace

} // namespace quillmar::settingsviews

QUILLMAR_MODULE_ENTRY(quillmar_qrcode_module, quillmar::settingsviews::QRCodeModule, quillmar::settingsviews::Module)
