// The basecalling configuration as the client knows it: what the server reported about the
// configuration the client asked for. A default record is what the client assumes before any
// configuration has been read.
//
// A plain value, copied freely; it belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>

namespace interfaces {

struct ConfigDetails {
    float qscore_offset = 0.0f;
    float qscore_scale = 1.0f;  // a server that leaves the field out sends 0.0, not this
    float temp_weight = 0.0f;
    float temp_bias = 0.0f;
    uint64_t model_stride = 1;
    uint64_t label_length = 1;
    std::string config_name;  // the name the client asked for
    std::string model_type;
    std::string model_version_id;
    float beam_cut = 100.0f;   // never reported by the server
    uint64_t beam_width = 40;  // never reported by the server
    bool int8_mode = false;
    bool duplex = false;
};

}  // namespace interfaces
