#include "models/Foundation/Allocator.h"

#include <malloc.h>

namespace quillmar::memory {

bool tuneAllocator()
{
    // A fixed threshold also keeps the heap's trim threshold at its default, so freed memory
    // at the heap's top goes back too.
    return ::mallopt(M_MMAP_THRESHOLD, kMappedBlockBytes) == 1;
}

} // namespace quillmar::memory
