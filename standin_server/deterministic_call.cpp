#include "standin_server/deterministic_call.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace standin_server {

namespace {

constexpr uint64_t FNV_OFFSET_BASIS = 0xcbf29ce484222325ULL;
constexpr uint64_t FNV_PRIME = 0x100000001b3ULL;
constexpr char BASES[] = "ACGT";
constexpr std::size_t MEDIAN_SAMPLES = 1024;

uint64_t fnv_byte(uint64_t hash, uint8_t byte) { return (hash ^ byte) * FNV_PRIME; }

uint8_t byte_of(uint64_t value, unsigned index) { return static_cast<uint8_t>((value >> (8 * (index % 8))) & 0xffU); }

// The eight bytes of `value`, low byte first.
void store_bytes(uint64_t value, uint8_t* out) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(out, &value, sizeof value);  // one store instead of eight
#else
    for (unsigned k = 0; k < 8; ++k) {
        out[k] = byte_of(value, k);
    }
#endif
}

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

namespace {

uint64_t fnv_text(uint64_t hash, const std::string& text) {
    for (const char c : text) {
        hash = fnv_byte(hash, static_cast<uint8_t>(c));
    }
    return hash;
}

uint64_t fnv_float(uint64_t hash, float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (unsigned k = 0; k < 4; ++k) {
        hash = fnv_byte(hash, static_cast<uint8_t>((bits >> (8 * k)) & 0xffU));
    }
    return hash;
}

}  // namespace

namespace {

constexpr std::size_t SAMPLES_PER_WORD = 4;

// Up to four samples as one word, the first in the low 16 bits.
uint64_t sample_word(const int16_t* samples, std::size_t count) {
    uint64_t word = 0;
    for (std::size_t k = 0; k < count; ++k) {
        word |= uint64_t{static_cast<uint16_t>(samples[k])} << (16 * k);
    }
    return word;
}

}  // namespace

float named_fraction(uint64_t seed, const std::string& name) {
    const uint64_t bits = splitmix64(seed ^ fnv_text(FNV_OFFSET_BASIS, name));
    return static_cast<float>(bits >> 40) / static_cast<float>(1U << 24);
}

uint64_t call_seed(const std::string& read_id, const Calibration& calibration, const int16_t* samples,
                   std::size_t count) {
    uint64_t hash = fnv_text(FNV_OFFSET_BASIS, read_id);
    hash = fnv_float(hash, calibration.daq_offset);
    hash = fnv_float(hash, calibration.daq_scaling);
    // Four samples a step: the multiply chain is the cost of a long read's call.
    std::size_t i = 0;
    for (; i + SAMPLES_PER_WORD <= count; i += SAMPLES_PER_WORD) {
        hash = (hash ^ sample_word(samples + i, SAMPLES_PER_WORD)) * FNV_PRIME;
    }
    if (i < count) {
        hash = (hash ^ sample_word(samples + i, count - i)) * FNV_PRIME;
    }
    return hash;
}

namespace {

// Sizes `buffer` to `count` elements and returns where they start, so that a
// loop can fill it through a raw pointer instead of growing it element by element.
template <typename Buffer>
auto sized(Buffer& buffer, std::size_t count) {
    buffer.resize(count);
    return buffer.data();
}

// One draw per model step: move, trace row and state values, and the base the
// step calls. A base is written at every step and kept only when the step
// moves, so that the loop has no branch; the buffers are then cut to the bases kept.
void call_steps(CalledRead& call, std::size_t state_size) {
    const std::size_t steps = call.steps;
    uint8_t* const moves = sized(call.moves, steps);
    uint8_t* const trace = sized(call.trace, steps * 8);
    float* const state = sized(call.state, steps * state_size);
    char* const sequence = sized(call.sequence, steps);
    char* const qstring = sized(call.qstring, steps);
    uint32_t* const base_steps = sized(call.base_steps, steps);
    std::size_t bases = 0;
    uint64_t quality_sum = 0;
    for (std::size_t i = 0; i < steps; ++i) {
        const uint64_t d = splitmix64(call.seed + i);
        const unsigned move = (i == 0 || (d & 3U) != 0) ? 1U : 0U;
        moves[i] = static_cast<uint8_t>(move);
        store_bytes(d, trace + i * 8);
        for (std::size_t k = 0; k < state_size; ++k) {
            state[i * state_size + k] = static_cast<float>(byte_of(d, static_cast<unsigned>(k))) / 256.0f;
        }
        const unsigned quality = '"' + static_cast<unsigned>((d >> 8) & 0xffU) % 40;
        sequence[bases] = BASES[(d >> 2) & 3U];
        qstring[bases] = static_cast<char>(quality);
        base_steps[bases] = static_cast<uint32_t>(i);
        quality_sum += move * (quality - 33);
        bases += move;
    }
    call.sequence.resize(bases);
    call.qstring.resize(bases);
    call.base_steps.resize(bases);
    if (bases > 0) {
        call.mean_qscore = static_cast<float>(static_cast<double>(quality_sum) / static_cast<double>(bases));
    }
}

// One draw per base: its modification probabilities and run-length entry.
void draw_bases(CalledRead& call, std::size_t columns, bool run_length) {
    const std::size_t bases = call.sequence.size();
    const std::size_t rle_bases = run_length ? bases : 0;
    uint8_t* const mod_probs = sized(call.mod_probs, bases * columns);
    float* const scale = sized(call.rle_scale, rle_bases);
    float* const shape = sized(call.rle_shape, rle_bases);
    float* const weight = sized(call.rle_weight, rle_bases);
    uint32_t* const runlength = sized(call.rle_runlength, rle_bases);
    const std::size_t draws = (columns > 0 || run_length) ? bases : 0;
    for (std::size_t j = 0; j < draws; ++j) {
        const uint64_t e = splitmix64(call.seed + call.steps + j);
        for (std::size_t a = 0; a < columns; ++a) {
            mod_probs[j * columns + a] = byte_of(e, static_cast<unsigned>(a));
        }
        if (run_length) {
            scale[j] = 1.0f + static_cast<float>(byte_of(e, 0)) / 256.0f;
            shape[j] = 1.0f + static_cast<float>(byte_of(e, 1)) / 256.0f;
            weight[j] = static_cast<float>(byte_of(e, 2)) / 256.0f;
            runlength[j] = 1U + (byte_of(e, 3) & 3U);
        }
    }
}

// Median and median absolute deviation of the first samples.
void signal_medians(CalledRead& call, const std::vector<int16_t>& signal, const Calibration& calibration) {
    std::vector<int32_t> samples(signal.begin(), signal.begin() + static_cast<std::ptrdiff_t>(
                                                                       std::min(signal.size(), MEDIAN_SAMPLES)));
    const int32_t median = lower_median(samples);
    for (int32_t& sample : samples) {
        sample = std::abs(sample - median);
    }
    call.median = (static_cast<float>(median) + calibration.daq_offset) * calibration.daq_scaling;
    call.med_abs_dev = static_cast<float>(lower_median(samples)) * calibration.daq_scaling;
}

// The whole-read values that each take a fraction named after their field.
void named_values(CalledRead& call) {
    const uint64_t seed = call.seed;
    call.call_score = call.mean_qscore + 1.0f + 4.0f * named_fraction(seed, "call_score");
    call.skip_prob = 0.01f + 0.04f * named_fraction(seed, "skip_prob");
    if (call.steps > 0) {
        const auto moved = static_cast<float>(call.sequence.size());
        const auto steps = static_cast<float>(call.steps);
        call.stay_prob = (steps - moved) / steps * (1.0f - call.skip_prob);
        call.step_prob = moved / steps * (1.0f - call.skip_prob);
    }
    call.scaling_median = call.median + 1.0f + 8.0f * named_fraction(seed, "scaling_median");
    call.scaling_med_abs_dev = call.med_abs_dev + 0.5f + 2.0f * named_fraction(seed, "scaling_med_abs_dev");
    call.pt_median = call.median + 20.0f + 10.0f * named_fraction(seed, "pt_median");
    call.ptsd = call.med_abs_dev + 2.0f + 3.0f * named_fraction(seed, "ptsd");
    call.adapter_max = 0.5f + 0.5f * named_fraction(seed, "adapter_max");
}

}  // namespace

CalledRead call_read(const std::string& read_id, const Calibration& calibration, const std::vector<int16_t>& signal,
                     const CallSettings& settings) {
    // This runs once per read on the server thread: every buffer is sized once
    // and filled in a tight loop.
    CalledRead call;
    call.seed = call_seed(read_id, calibration, signal.data(), signal.size());
    call.steps = settings.model_stride == 0 ? 0 : static_cast<uint32_t>(signal.size() / settings.model_stride);
    call.trimmed_samples = static_cast<uint32_t>(
        std::min<uint64_t>(signal.size(), uint64_t{settings.model_stride} * ((call.seed >> 32) % 4)));
    call_steps(call, settings.state_size);
    draw_bases(call, settings.mod_alphabet_size, settings.run_length);
    signal_medians(call, signal, calibration);
    named_values(call);
    return call;
}

}  // namespace standin_server
