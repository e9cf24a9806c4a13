// The stand-in server's "basecaller": a cheap, documented, deterministic function
// of a read's id and raw signal, so that a test can recompute the call it
// expects for a read and notice results attached to the wrong read.
//
//   seed      = 64-bit FNV-1a over the read id's bytes (offset basis
//               0xcbf29ce484222325, prime 0x100000001b3), continued with the
//               four bytes (low first) of the bit pattern of daq_offset, then of
//               daq_scaling, then one step per four samples (a shorter last
//               group is padded with zero bits): hash = (hash ^ word) * prime, where
//               word holds the samples' 16-bit patterns, the first in the low bits.
//   draw(i)   = splitmix64(seed + i), the usual finaliser:
//               z = x + 0x9e3779b97f4a7c15; z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
//               z = (z ^ (z >> 27)) * 0x94d049bb133111eb; z ^ (z >> 31).
//   steps     = samples / model_stride (0 when the stride is 0).
//   step i    : d = draw(i); move = 1 for i == 0, else ((d & 3) != 0);
//               trace row k (0..7) = byte k of d (low byte first);
//               state value k = byte (k % 8) of d / 256.
//   each move : one base "ACGT"[(d >> 2) & 3] with quality character
//               '"' + ((d >> 8) & 0xff) % 40, in step order.
//   base j    : e = draw(steps + j); modification probability a = byte (a % 8) of e;
//               run-length entry: base letter, scale 1 + byte0(e)/256,
//               shape 1 + byte1(e)/256, weight byte2(e)/256, index = step of the base,
//               runlength 1 + (byte3(e) & 3).
//   mean_qscore = mean of (quality character - 33) over the bases (0 without bases).
//   median / med_abs_dev = median of the read's first 1024 samples (or fewer) and
//               median of their absolute deviations from it (lower middle element
//               for an even count; 0 without samples), in calibrated units:
//               (raw median + daq_offset) * daq_scaling and raw deviation * daq_scaling.
//               Kept short: it runs per read.
//   named(f)  = a fraction in [0, 1) for the field named f: the top 24 bits of
//               splitmix64(seed ^ FNV-1a(f)) / 2^24. Every field below takes its own,
//               so that no two fields of a result are equal by construction:
//   call_score = mean_qscore + 1 + 4 named("call_score")
//   skip_prob  = 0.01 + 0.04 named("skip_prob"); stay_prob and step_prob are the
//               shares of steps without and with a move, times (1 - skip_prob)
//   scaling_median = median + 1 + 8 named("scaling_median");
//   scaling_med_abs_dev = med_abs_dev + 0.5 + 2 named("scaling_med_abs_dev");
//   pt_median = median + 20 + 10 named("pt_median"); ptsd = med_abs_dev + 2 + 3 named("ptsd");
//   adapter_max = 0.5 + 0.5 named("adapter_max")   (a read's scaling override
//               replaces scaling_median and scaling_med_abs_dev, see result_maker.h)
//   trimmed_samples = min(samples, model_stride * ((seed >> 32) % 4)).
//
// Thread-safe: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace standin_server {

struct CallSettings {
    uint32_t model_stride = 5;
    uint32_t state_size = 0;         // values per step; 0 gives no state data
    std::size_t mod_alphabet_size = 0;  // probability columns per base; 0 gives none
    bool run_length = true;          // false leaves the rle_* vectors empty
};

// The digitiser values a read travels with; they shape its call, so that a
// client that drops or swaps them gets another result.
struct Calibration {
    float daq_offset = 0.0f;
    float daq_scaling = 0.0f;
};

struct CalledRead {
    uint64_t seed = 0;
    uint32_t steps = 0;
    std::string sequence;
    std::string qstring;
    std::vector<uint8_t> moves;          // one per step
    std::vector<uint32_t> base_steps;    // step of each base
    std::vector<uint8_t> trace;          // 8 per step
    std::vector<float> state;            // state_size per step
    std::vector<uint8_t> mod_probs;      // mod_alphabet_size per base
    std::vector<float> rle_scale, rle_shape, rle_weight;  // one per base
    std::vector<uint32_t> rle_runlength;                  // one per base
    float mean_qscore = 0.0f;
    float call_score = 0.0f;
    float stay_prob = 0.0f, step_prob = 0.0f, skip_prob = 0.0f;
    float median = 0.0f;
    float med_abs_dev = 0.0f;
    float scaling_median = 0.0f, scaling_med_abs_dev = 0.0f, pt_median = 0.0f, ptsd = 0.0f, adapter_max = 0.0f;
    uint32_t trimmed_samples = 0;
};

uint64_t splitmix64(uint64_t x);
uint64_t call_seed(const std::string& read_id, const Calibration& calibration, const int16_t* samples,
                   std::size_t count);
// The fraction named(name) of the header comment.
float named_fraction(uint64_t seed, const std::string& name);
CalledRead call_read(const std::string& read_id, const Calibration& calibration, const std::vector<int16_t>& signal,
                     const CallSettings& settings);

}  // namespace standin_server
