#include "standin_server/deterministic_call.h"

#include <algorithm>
#include <cstdlib>

namespace standin_server {

namespace {

constexpr uint64_t FNV_OFFSET_BASIS = 0xcbf29ce484222325ULL;
constexpr uint64_t FNV_PRIME = 0x100000001b3ULL;
constexpr char BASES[] = "ACGT";

uint64_t fnv_byte(uint64_t hash, uint8_t byte) { return (hash ^ byte) * FNV_PRIME; }

uint8_t byte_of(uint64_t value, unsigned index) { return static_cast<uint8_t>((value >> (8 * (index % 8))) & 0xffU); }

// Lower middle element, so that the value is always one of the inputs.
float lower_median(std::vector<float> values) {
    if (values.empty()) {
        return 0.0f;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>((values.size() - 1) / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

}  // namespace

uint64_t splitmix64(uint64_t x) {
    uint64_t z = x + 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

uint64_t call_seed(const std::string& read_id, const int16_t* samples, std::size_t count) {
    uint64_t hash = FNV_OFFSET_BASIS;
    for (const char c : read_id) {
        hash = fnv_byte(hash, static_cast<uint8_t>(c));
    }
    for (std::size_t i = 0; i < count; ++i) {
        const auto sample = static_cast<uint16_t>(samples[i]);
        hash = fnv_byte(hash, static_cast<uint8_t>(sample & 0xffU));
        hash = fnv_byte(hash, static_cast<uint8_t>(sample >> 8));
    }
    return hash;
}

CalledRead call_read(const std::string& read_id, const std::vector<int16_t>& signal, const CallSettings& settings) {
    CalledRead call;
    call.seed = call_seed(read_id, signal.data(), signal.size());
    call.steps = settings.model_stride == 0 ? 0 : static_cast<uint32_t>(signal.size() / settings.model_stride);
    call.trimmed_samples = static_cast<uint32_t>(
        std::min<uint64_t>(signal.size(), uint64_t{settings.model_stride} * ((call.seed >> 32) % 4)));

    call.moves.reserve(call.steps);
    call.trace.reserve(std::size_t{call.steps} * 8);
    call.state.reserve(std::size_t{call.steps} * settings.state_size);
    uint64_t quality_sum = 0;
    for (uint32_t i = 0; i < call.steps; ++i) {
        const uint64_t d = splitmix64(call.seed + i);
        const uint8_t move = (i == 0 || (d & 3U) != 0) ? 1 : 0;
        call.moves.push_back(move);
        for (unsigned k = 0; k < 8; ++k) {
            call.trace.push_back(byte_of(d, k));
        }
        for (unsigned k = 0; k < settings.state_size; ++k) {
            call.state.push_back(static_cast<float>(byte_of(d, k)) / 256.0f);
        }
        if (move != 0) {
            const char quality = static_cast<char>('"' + ((d >> 8) & 0xffU) % 40);
            call.sequence.push_back(BASES[(d >> 2) & 3U]);
            call.qstring.push_back(quality);
            call.base_steps.push_back(i);
            quality_sum += static_cast<uint64_t>(quality - 33);
        }
    }
    if (!call.sequence.empty()) {
        call.mean_qscore = static_cast<float>(static_cast<double>(quality_sum) / static_cast<double>(call.sequence.size()));
    }

    const std::size_t bases = call.sequence.size();
    call.mod_probs.reserve(bases * settings.mod_alphabet_size);
    for (std::size_t j = 0; j < bases; ++j) {
        const uint64_t e = splitmix64(call.seed + call.steps + j);
        for (std::size_t a = 0; a < settings.mod_alphabet_size; ++a) {
            call.mod_probs.push_back(byte_of(e, static_cast<unsigned>(a)));
        }
        call.rle_scale.push_back(1.0f + static_cast<float>(byte_of(e, 0)) / 256.0f);
        call.rle_shape.push_back(1.0f + static_cast<float>(byte_of(e, 1)) / 256.0f);
        call.rle_weight.push_back(static_cast<float>(byte_of(e, 2)) / 256.0f);
        call.rle_runlength.push_back(1U + (byte_of(e, 3) & 3U));
    }

    std::vector<float> samples(signal.begin(), signal.end());
    call.median = lower_median(samples);
    for (float& sample : samples) {
        sample = std::abs(sample - call.median);
    }
    call.med_abs_dev = lower_median(std::move(samples));
    return call;
}

}  // namespace standin_server
