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

    // Sized up front and filled through raw pointers: this runs once per read on
    // the server thread, and a push_back per step would dominate it. A base is
    // written at every step and kept only when the step moves, so that the loop
    // has no branch; the buffers are then cut to the bases kept.
    const std::size_t steps = call.steps;
    const std::size_t state_size = settings.state_size;
    call.moves.resize(steps);
    call.trace.resize(steps * 8);
    call.state.resize(steps * state_size);
    call.sequence.resize(steps);
    call.qstring.resize(steps);
    call.base_steps.resize(steps);
    uint8_t* const moves = call.moves.data();
    uint8_t* const trace = call.trace.data();
    float* const state = call.state.data();
    char* const sequence = &call.sequence[0];
    char* const qstring = &call.qstring[0];
    uint32_t* const base_steps = call.base_steps.data();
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

    const std::size_t columns = settings.mod_alphabet_size;
    call.mod_probs.resize(bases * columns);
    const std::size_t rle_bases = settings.run_length ? bases : 0;
    call.rle_scale.resize(rle_bases);
    call.rle_shape.resize(rle_bases);
    call.rle_weight.resize(rle_bases);
    call.rle_runlength.resize(rle_bases);
    uint8_t* const mod_probs = call.mod_probs.data();
    float* const scale = call.rle_scale.data();
    float* const shape = call.rle_shape.data();
    float* const weight = call.rle_weight.data();
    uint32_t* const runlength = call.rle_runlength.data();
    const std::size_t per_base_draws = (columns > 0 || rle_bases > 0) ? bases : 0;
    for (std::size_t j = 0; j < per_base_draws; ++j) {
        const uint64_t e = splitmix64(call.seed + steps + j);
        for (std::size_t a = 0; a < columns; ++a) {
            mod_probs[j * columns + a] = byte_of(e, static_cast<unsigned>(a));
        }
        if (rle_bases == 0) {
            continue;
        }
        scale[j] = 1.0f + static_cast<float>(byte_of(e, 0)) / 256.0f;
        shape[j] = 1.0f + static_cast<float>(byte_of(e, 1)) / 256.0f;
        weight[j] = static_cast<float>(byte_of(e, 2)) / 256.0f;
        runlength[j] = 1U + (byte_of(e, 3) & 3U);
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
