// libFuzzer over the decoding of a worker's frame. It must give a frame or its own error and
// nothing else, never crash, and what it reads must be written and read back the same.

#include "protocol/IngestFrames/IngestClientFrame.h"

#include <QByteArrayView>

#include <cstdint>
#include <cstdlib>

using namespace quillmar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const IngestClientFrame frame = IngestClientFrame::decode(bytes);
        const QByteArray written = encodeJson(frame);
        if (!(IngestClientFrame::decode(written) == frame))
            std::abort();
    } catch (const IngestDecodeError&) {
    } catch (...) {
        std::abort();
    }
    return 0;
}
