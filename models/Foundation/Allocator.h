#pragma once

namespace quillmar::memory {

// Sets the C allocator up for this program, before anything allocates much: blocks of
// `kMappedBlockBytes` and more are mapped on their own and given back to the system when
// freed. Without it the allocator raises that size to the largest block freed so far, so the
// buffers of a file sent in chunks (the chunk read, its rendering, its sealed copy) come from
// the heap and stay resident after they are freed. Returns whether the allocator took it.
bool tuneAllocator();

// The size from which a block is mapped on its own.
inline constexpr int kMappedBlockBytes = 256 * 1024;

} // namespace quillmar::memory
