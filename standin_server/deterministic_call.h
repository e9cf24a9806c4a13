// The stand-in server's "basecaller": a cheap, documented, deterministic function
// of a read's id and raw signal, so that a test can recompute the call it
// expects for a read and notice results attached to the wrong read.
//
//   seed      = 64-bit FNV-1a over the read id's bytes (offset basis
//               0xcbf29ce484222325, prime 0x100000001b3), continued with one
//               step per sample: hash = (hash ^ (uint16_t)sample) * prime.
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
//               for an even count; 0 without samples). Kept short: it runs per read.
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
    float median = 0.0f;
    float med_abs_dev = 0.0f;
    uint32_t trimmed_samples = 0;
};

uint64_t splitmix64(uint64_t x);
uint64_t call_seed(const std::string& read_id, const int16_t* samples, std::size_t count);
CalledRead call_read(const std::string& read_id, const std::vector<int16_t>& signal, const CallSettings& settings);

}  // namespace standin_server
