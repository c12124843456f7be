#pragma once
// The tolerances of the character tests: exact formulas to rounding, and figures the rig's
// definition gives rounded (to five or six decimals).

#include <numbers>

namespace quillmar::ui::character::tests {

inline constexpr double kExact = 1e-9;
inline constexpr double kRounded = 5e-6;
inline constexpr double kPi = std::numbers::pi;

} // namespace quillmar::ui::character::tests
