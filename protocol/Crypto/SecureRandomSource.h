#pragma once
// The generator behind SecureRandom, replaceable by a test to show how a failing generator
// is reported. A source fills `count` bytes at `buffer` and returns false when it failed.

#include <functional>

namespace quillmar::crypto {

using RandomSource = std::function<bool(unsigned char* buffer, int count)>;

// Replaces the generator until the returned guard is destroyed; not for concurrent use.
class RandomSourceOverride {
public:
    explicit RandomSourceOverride(RandomSource source);
    ~RandomSourceOverride();
    RandomSourceOverride(const RandomSourceOverride&) = delete;
    RandomSourceOverride& operator=(const RandomSourceOverride&) = delete;
};

} // namespace quillmar::crypto
