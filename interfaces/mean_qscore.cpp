/*
 * Computes a read's mean quality by averaging error probabilities rather than qualities, so a few
 * poor bases lower the result more than an arithmetic mean of qualities would.
 */
#include "interfaces/mean_qscore.h"

#include <cmath>

namespace interfaces {

namespace {
constexpr float MIN_QSCORE = 1.0F;
constexpr float MAX_QSCORE = 90.0F;
}  // namespace

float mean_qscore(const std::string& qstring, float shift, float scale) {
    if (qstring.empty()) {
        return MIN_QSCORE;
    }
    float sum = 0.0F;
    for (const char c : qstring) {
        const auto quality = static_cast<float>(static_cast<int>(static_cast<unsigned char>(c)) - 33);
        // For "++" with shift 0 and scale 1, each quality is 10, giving 0.1; the mean is 0.1 and
        // the result is 10.
        sum += std::pow(10.0F, (-((quality - shift) / scale)) / 10.0F);
    }
    const float mean = sum / static_cast<float>(qstring.size());
    const auto phred = static_cast<float>(-10.0 * std::log10(static_cast<double>(mean)));
    const float q = std::fma(phred, scale, shift);
    if (q > MIN_QSCORE && q < MAX_QSCORE) {
        return q;
    }
    return q >= MAX_QSCORE ? MAX_QSCORE : MIN_QSCORE;
}

}  // namespace interfaces
