#pragma once
// Client frames written by hand for the tests of WebSocket servers, hostile ones included.

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

namespace quillmar::testing {

// A client frame with `firstByte` (FIN, RSV bits, opcode) as it stands: masked with a fixed
// key unless told otherwise; `longForm` writes the length in its 64-bit form.
inline QByteArray clientFrame(quint8 firstByte, QByteArrayView payload, bool masked = true, bool longForm = false)
{
    QByteArray out;
    out += char(firstByte);
    const auto size = quint64(payload.size());
    const char maskBit = masked ? char(0x80) : char(0);
    if (size < 126 && !longForm) {
        out += char(maskBit | char(size));
    } else if (size <= 0xFFFF && !longForm) {
        out += char(maskBit | 126);
        out += char(size >> 8);
        out += char(size & 0xFF);
    } else {
        out += char(maskBit | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out += char((size >> shift) & 0xFF);
    }
    if (!masked)
        return out + payload.toByteArray();
    const char key[4] = {char(0x37), char(0xfa), char(0x21), char(0x3d)};
    out.append(key, 4);
    for (qsizetype i = 0; i < payload.size(); ++i)
        out += char(payload[i] ^ key[i % 4]);
    return out;
}

} // namespace quillmar::testing
