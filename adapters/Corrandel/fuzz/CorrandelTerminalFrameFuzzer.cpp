// libFuzzer over the terminal frame decoder (the seeded program in bench/ runs the same).

#include "adapters/Corrandel/fuzz/CorrandelTerminalFrameReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)quillmar::corrandel::fuzz::readFrameLine(
        QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    return 0;
}
