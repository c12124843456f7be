#pragma once
// What the QR code module offers the program: libqrencode in a shared library
// (libquillmar-qrcode.so) loaded at the first pairing code shown, so that a start without one
// never loads it. Qt types only; it throws nothing across.

#include <QByteArray>

#include <optional>

namespace quillmar::settingsviews {

// A QR code's modules, row by row from the top-left, one byte each: non-zero is dark.
struct QRModules {
    int width = 0;
    QByteArray dark;
};

class QRCodeModule {
public:
    static constexpr int interfaceVersion = 1;
    virtual ~QRCodeModule() = default;
    // `bytes` in byte mode at error correction M; none when they do not fit a version 40 code.
    [[nodiscard]] virtual std::optional<QRModules> encode(const QByteArray& bytes) const = 0;
};

} // namespace quillmar::settingsviews
