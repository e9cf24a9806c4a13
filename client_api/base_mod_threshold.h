#pragma once
// The base-modification threshold of SAM rendering from a caller's percentage.
// Internal to the library; a pure function.

#include <cstdint>

namespace tavik {

/// percent / 100 x 256, truncated toward zero and saturated to 0..255: negative values and NaN
/// give 0, 100 and above give 255 (the full scale, where a wrap to 0 would keep everything).
std::uint8_t base_mod_threshold(float percent);

}  // namespace tavik
