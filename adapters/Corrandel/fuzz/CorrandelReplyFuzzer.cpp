// libFuzzer over the Corrandel reply readers (the seeded program in bench/ runs the same).

#include "adapters/Corrandel/fuzz/CorrandelReplyReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    quillmar::corrandel::fuzz::readReply(
        QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    return 0;
}
