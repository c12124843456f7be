#pragma once
// The character rig's fixed randomness: the k-th output (k = 1, 2, …) of a mulberry32
// generator whose state starts at `seed`, computed without keeping any state, in [0, 1).

#include <cstdint>

namespace quillmar::ui::character {

[[nodiscard]] constexpr double seededDraw(std::uint32_t seed, std::uint32_t k)
{
    std::uint32_t t = seed + k * 0x6D2B79F5u;
    t = (t ^ (t >> 15)) * (t | 1u);
    t ^= t + (t ^ (t >> 7)) * (t | 61u);
    return double(t ^ (t >> 14)) / 4294967296.0;
}

} // namespace quillmar::ui::character
