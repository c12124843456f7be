// libFuzzer over the proxy's reading of a request head: cut, judged, parsed, credentials
// taken, rewritten. Nothing may crash, and the properties of HeadProperties.h must hold.

#include "adapters/Egress/fuzz/HeadProperties.h"

#include <cstdint>
#include <cstdlib>

using namespace quillmar::egressproxy;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray buffer(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const HeadCut cut = wire::cutHead(buffer);
    const QByteArray head = cut.status == HeadStatus::complete ? cut.head : buffer;
    if (!fuzz::readHead(head).broken.isEmpty())
        std::abort();
    return 0;
}
