/*
 * Maps a percentage to a threshold byte: 50 gives 128, 99.8 gives 255, and negatives and NaN give
 * 0.
 */
#include "client_api/base_mod_threshold.h"

#include <cmath>

namespace tavik {

std::uint8_t base_mod_threshold(float percent) {
    const float scaled = percent / 100.0f * 256.0f;
    if (std::isnan(scaled) || scaled <= 0.0f) {
        return 0;
    }
    if (scaled >= 255.0f) {
        return 255;
    }
    return static_cast<std::uint8_t>(scaled);
}

}  // namespace tavik
