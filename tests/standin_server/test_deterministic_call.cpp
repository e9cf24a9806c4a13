#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "standin_server/deterministic_call.h"
#include "standin_server/result_maker.h"

namespace standin_server {
namespace {

// Sawtooth signal that starts at start, rises by one per sample and wraps every 300 samples, so
// start 100 gives 100 to 399 and then 100 again.
std::vector<int16_t> ramp(std::size_t n, int start) {
    std::vector<int16_t> signal(n);
    for (std::size_t i = 0; i < n; ++i) {
        signal[i] = static_cast<int16_t>(start + static_cast<int>(i % 300));
    }
    return signal;
}

// Continues an FNV-1a hash from a given state, xoring each byte in before the multiply. Tests use
// it to extend a known hash by exactly the bytes call_seed should feed.
uint64_t fnv_bytes(uint64_t hash, std::initializer_list<uint8_t> bytes) {
    for (const uint8_t byte : bytes) {
        hash = (hash ^ byte) * 0x100000001b3ULL;
    }
    return hash;
}

// Raw units: the median is the samples' own.
const Calibration CALIBRATION{0.0f, 1.0f};

// Expected seeds are built by hand in this order: the read id's bytes, then eight calibration
// bytes (offset first, then scaling), then the samples packed four to a 64-bit word. The last
// check pins splitmix64 to a fixed output for zero.
TEST(DeterministicCall, SeedAndMixerFollowTheirDocumentedDefinitions) {
    constexpr uint64_t FNV_OF_A = 0xaf63dc4c8601ec8cULL;  // the published FNV-1a of "a"
    const Calibration none{0.0f, 0.0f};
    // The none calibration adds eight zero bytes after the id.
    EXPECT_EQ(call_seed("a", none, nullptr, 0), fnv_bytes(FNV_OF_A, {0, 0, 0, 0, 0, 0, 0, 0}));
    // A read id byte above 0x7f hashes as that byte, whether plain char is signed (x86_64) or not (ARM).
    EXPECT_EQ(call_seed("\xE9", none, nullptr, 0),
              fnv_bytes(fnv_bytes(0xcbf29ce484222325ULL, {0xe9}), {0, 0, 0, 0, 0, 0, 0, 0}));
    // The digitiser values follow as the bytes of their bit patterns, low byte first: 1.0f is 0x3f800000.
    const Calibration offset_one{1.0f, 0.0f};
    EXPECT_EQ(call_seed("a", offset_one, nullptr, 0), fnv_bytes(FNV_OF_A, {0, 0, 0x80, 0x3f, 0, 0, 0, 0}));
    const Calibration scaling_one{0.0f, 1.0f};
    // The scaling's bit pattern fills the last four of the eight calibration bytes, which shows
    // that the offset comes first.
    EXPECT_EQ(call_seed("a", scaling_one, nullptr, 0), fnv_bytes(FNV_OF_A, {0, 0, 0, 0, 0, 0, 0x80, 0x3f}));
    // Four samples make one step, the first in the low 16 bits, a negative one as its 16-bit pattern;
    // a short last group is padded with zeros: 0x0061 alone hashes like the byte 'a'.
    const int16_t samples[] = {0x61, -1, 2, 3, 0x61};
    // Hash state after an empty read id and a zero calibration; all the sample cases start from
    // it.
    const uint64_t empty = fnv_bytes(0xcbf29ce484222325ULL, {0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(call_seed("", none, samples + 4, 1), fnv_bytes(empty, {0x61}));
    const uint64_t word = 0x0003'0002'ffff'0061ULL;
    // A full group of four samples is one step on the whole word, a single xor and a single
    // multiply rather than eight byte steps.
    EXPECT_EQ(call_seed("", none, samples, 4), (empty ^ word) * 0x100000001b3ULL);
    // Five samples give one full word step, then the fifth sample as a zero-padded group.
    EXPECT_EQ(call_seed("", none, samples, 5), fnv_bytes((empty ^ word) * 0x100000001b3ULL, {0x61}));
    EXPECT_EQ(splitmix64(0), 0xe220a8397b1dcdafULL);
}

TEST(DeterministicCall, SameReadGivesSameCallAndAnyChangeGivesAnother) {
    // The fields are stride, state size and alphabet, in the order the shape test fills them.
    const CallSettings settings{5, 4, 1};
    const auto signal = ramp(2000, 100);
    const CalledRead a = call_read("read_a", CALIBRATION, signal, settings);
    const CalledRead again = call_read("read_a", CALIBRATION, signal, settings);
    EXPECT_EQ(a.sequence, again.sequence);
    EXPECT_EQ(a.qstring, again.qstring);
    EXPECT_EQ(a.trace, again.trace);
    EXPECT_EQ(a.state, again.state);

    auto changed = signal;
    // A single sample deep in the read changes by one, and that alone must change the call, as
    // must renaming the read.
    changed[1234] = static_cast<int16_t>(changed[1234] + 1);
    EXPECT_NE(call_read("read_a", CALIBRATION, changed, settings).sequence, a.sequence);
    EXPECT_NE(call_read("read_b", CALIBRATION, signal, settings).sequence, a.sequence);
}

// Sample count plus the three CallSettings values, in the order CallShape passes them.
struct ShapeCase {
    std::size_t samples;
    uint32_t stride;
    uint32_t state_size;
    std::size_t alphabet;
};
void PrintTo(const ShapeCase& c, std::ostream* os) {
    *os << c.samples << " samples, stride " << c.stride << ", state size " << c.state_size << ", alphabet " << c.alphabet;
}

class CallShape : public ::testing::TestWithParam<ShapeCase> {};

// steps is samples divided by stride and rounded down, with zero steps when the stride is 0. For
// example, 1001 samples at stride 5 give 200 steps, 1600 trace values and, at state size 4, 800
// state values. Each per-base array holds one entry per move of 1, and mod_probs holds alphabet
// entries per base. base_steps must ascend and point only at steps that moved, and the first step
// always moves.
TEST_P(CallShape, ArraysAgreeWithStepsAndBases) {
    const ShapeCase c = GetParam();
    const CalledRead call = call_read("shape", CALIBRATION, ramp(c.samples, 7), CallSettings{c.stride, c.state_size, c.alphabet});
    const std::size_t steps = c.stride == 0 ? 0 : c.samples / c.stride;
    ASSERT_EQ(call.steps, steps);
    EXPECT_EQ(call.moves.size(), steps);
    EXPECT_EQ(call.trace.size(), steps * 8);
    EXPECT_EQ(call.state.size(), steps * c.state_size);
    const auto moved = static_cast<std::size_t>(std::accumulate(call.moves.begin(), call.moves.end(), 0));
    EXPECT_EQ(call.sequence.size(), moved);
    EXPECT_EQ(call.qstring.size(), moved);
    EXPECT_EQ(call.base_steps.size(), moved);
    EXPECT_EQ(call.mod_probs.size(), moved * c.alphabet);
    EXPECT_EQ(call.rle_runlength.size(), moved);
    EXPECT_TRUE(std::is_sorted(call.base_steps.begin(), call.base_steps.end()));
    for (const uint32_t step : call.base_steps) {
        ASSERT_LT(step, steps);
        EXPECT_EQ(call.moves[step], 1);
    }
    if (steps > 0) {
        EXPECT_EQ(call.moves.front(), 1);
    }
    EXPECT_LE(call.trimmed_samples, c.samples);
    // Quality characters span 40 levels starting at '"', and bases are limited to ACGT.
    EXPECT_TRUE(std::all_of(call.qstring.begin(), call.qstring.end(), [](char q) { return q >= '"' && q < '"' + 40; }));
    EXPECT_TRUE(std::all_of(call.sequence.begin(), call.sequence.end(),
                            [](char b) { return b == 'A' || b == 'C' || b == 'G' || b == 'T'; }));
}

// The cases are: no samples; fewer samples than one stride (4 under stride 5, so no steps);
// exactly one step with an empty state and alphabet; a one-sample remainder; a zero alphabet with
// a larger state; and a zero stride.
INSTANTIATE_TEST_SUITE_P(Shapes, CallShape,
                         ::testing::Values(ShapeCase{0, 5, 4, 1}, ShapeCase{4, 5, 4, 1}, ShapeCase{5, 5, 0, 0},
                                           ShapeCase{1001, 5, 4, 2}, ShapeCase{4000, 10, 8, 0},
                                           ShapeCase{100, 0, 4, 1}));

// Median and dispersion are reported in calibrated units: offset 2 shifts the median by 2, and
// scale 0.5 halves both. Both digitiser values also enter the seed, so each changes the sequence.
TEST(DeterministicCall, DigitiserValuesShapeTheCallAndCalibrateTheMedian) {
    const std::vector<int16_t> signal = ramp(2000, 100);
    const CalledRead raw = call_read("r", CALIBRATION, signal, CallSettings{});
    const CalledRead offset = call_read("r", Calibration{2.0f, 1.0f}, signal, CallSettings{});
    const CalledRead scaled = call_read("r", Calibration{0.0f, 0.5f}, signal, CallSettings{});
    EXPECT_NE(offset.sequence, raw.sequence);
    EXPECT_NE(scaled.sequence, raw.sequence);
    EXPECT_NE(offset.sequence, scaled.sequence);
    EXPECT_FLOAT_EQ(offset.median, raw.median + 2.0f);
    EXPECT_FLOAT_EQ(scaled.median, raw.median * 0.5f);
    EXPECT_FLOAT_EQ(scaled.med_abs_dev, raw.med_abs_dev * 0.5f);
}

TEST(DeterministicCall, NoTwoWholeReadValuesAreEqual) {
    // Equal values would hide a client that decodes one field into another's place.
    for (int read = 0; read < 20; ++read) {
        // A calibration of 1.5 and 0.25 keeps the calibrated values away from the raw ones.
        const CalledRead call =
            call_read("read_" + std::to_string(read), Calibration{1.5f, 0.25f}, ramp(3000, read * 7), CallSettings{});
        const std::vector<float> values = {call.mean_qscore,     call.call_score, call.stay_prob,
                                           call.step_prob,       call.skip_prob,  call.median,
                                           call.med_abs_dev,     call.scaling_median,
                                           call.scaling_med_abs_dev, call.pt_median, call.ptsd, call.adapter_max};
        for (std::size_t i = 0; i < values.size(); ++i) {
            EXPECT_NE(values[i], 0.0f) << "value " << i << " of read " << read;
            for (std::size_t j = i + 1; j < values.size(); ++j) {
                EXPECT_NE(values[i], values[j]) << "values " << i << " and " << j << " of read " << read;
            }
        }
    }
}

TEST(DeterministicCall, MedianIsTheLowerMiddleSample) {
    // Sorted, the samples are 1, 3, 5, 9. The median is the lower middle value 3, not the mean 4
    // of the two middle values, and the sorted deviations 0, 2, 2, 6 give 2 the same way.
    const CalledRead call = call_read("m", CALIBRATION, {5, 1, 9, 3}, CallSettings{});
    EXPECT_FLOAT_EQ(call.median, 3.0f);
    EXPECT_FLOAT_EQ(call.med_abs_dev, 2.0f);  // deviations 2, 2, 6, 0
}

// Kit name pattern, barcode index, whether the kit uses barcode 12a, and the name expected.
struct NameCase {
    std::string pattern;
    int index;
    bool uses_12a;
    std::string expected;
};
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << '"' << c.pattern << "\" with " << c.index << (c.uses_12a ? " (12a)" : "");
}

class BarcodeName : public ::testing::TestWithParam<NameCase> {};

TEST_P(BarcodeName, FormatsLikeTheClientNamesBarcodes) {
    const NameCase c = GetParam();
    EXPECT_EQ(format_barcode_name(c.pattern, c.index, c.uses_12a), c.expected);
}

// A single %i conversion, with optional flags and width, is filled with the index. For index 12 in
// a 12a kit, "a" is appended after the whole name, even after trailing text as in "12_xa". A
// pattern with no conversion, a %d, or two conversions comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Patterns, BarcodeName,
    ::testing::Values(NameCase{"barcode%02i", 5, false, "barcode05"}, NameCase{"barcode%02i", 12, true, "barcode12a"},
                      NameCase{"barcode%02i", 12, false, "barcode12"}, NameCase{"BC%i", 7, false, "BC7"},
                      NameCase{"%02i_x", 12, true, "12_xa"}, NameCase{"x%3i", 4, false, "x  4"},
                      NameCase{"fixed_barcode", 3, true, "fixed_barcode"}, NameCase{"bad%2d", 3, false, "bad%2d"},
                      NameCase{"%i%i", 3, false, "%i%i"}));

}  // namespace
}  // namespace standin_server
