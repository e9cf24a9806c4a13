#include "standin_server/deterministic_call.h"

#include <algorithm>
#include <cstdlib>

namespace standin_server {

namespace {

constexpr uint64_t FNV_OFFSET_BASIS = 0xcbf29ce484222325ULL;
constexpr uint64_t FNV_PRIME = 0x100000001b3ULL;
constexpr char BASES[] = "ACGT";
constexpr std::size_t MEDIAN_SAMPLES = 1024;

uint64_t fnv_byte(uint64_t hash, uint8_t byte) { return (hash ^ byte) * FNV_PRIME; }

uint8_t byte_of(uint64_t value, unsigned index) { return static_cast<uint8_t>((value >> (8 * (index % 8))) & 0xffU); }

// Lower middle element, so that the value is always one of the inputs.
template <typename T>
T lower_median(std::vector<T>& values) {
    if (values.empty()) {
        return T{};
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
        hash = (hash ^ static_cast<uint16_t>(samples[i])) * FNV_PRIME;
    }
    return hash;
}

CalledRead call_read(const std::string& read_id, const std::vector<int16_t>& signal, const CallSettings& settings) {
    CalledRead call;
    call.seed = call_seed(read_id, signal.data(), signal.size());
    call.steps = settings.model_stride == 0 ? 0 : static_cast<uint32_t>(signal.size() / settings.model_stride);
    call.trimmed_samples = static_cast<uint32_t>(
        std::min<uint64_t>(signal.size(), uint64_t{settings.model_stride} * ((call.seed >> 32) % 4)));

    // Sized up front and filled by index: this runs once per read on the server thread.
    call.moves.resize(call.steps);
    call.trace.resize(std::size_t{call.steps} * 8);
    call.state.resize(std::size_t{call.steps} * settings.state_size);
    call.sequence.reserve(call.steps);
    call.qstring.reserve(call.steps);
    call.base_steps.reserve(call.steps);
    uint64_t quality_sum = 0;
    for (uint32_t i = 0; i < call.steps; ++i) {
        const uint64_t d = splitmix64(call.seed + i);
        const uint8_t move = (i == 0 || (d & 3U) != 0) ? 1 : 0;
        call.moves[i] = move;
        uint8_t* row = call.trace.data() + std::size_t{i} * 8;
        for (unsigned k = 0; k < 8; ++k) {
            row[k] = byte_of(d, k);
        }
        float* state = call.state.data() + std::size_t{i} * settings.state_size;
        for (unsigned k = 0; k < settings.state_size; ++k) {
            state[k] = static_cast<float>(byte_of(d, k)) / 256.0f;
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
    call.rle_scale.reserve(bases);
    call.rle_shape.reserve(bases);
    call.rle_weight.reserve(bases);
    call.rle_runlength.reserve(bases);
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

    std::vector<int32_t> samples(signal.begin(), signal.begin() + static_cast<std::ptrdiff_t>(
                                                                       std::min(signal.size(), MEDIAN_SAMPLES)));
    const int32_t median = lower_median(samples);
    for (int32_t& sample : samples) {
        sample = std::abs(sample - median);
    }
    call.median = static_cast<float>(median);
    call.med_abs_dev = static_cast<float>(lower_median(samples));
    return call;
}

}  // namespace standin_server
