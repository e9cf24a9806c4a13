// A read as the stand-in server received it and the result it computed for it.
// Plain value types, owned by one client session on the server thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "standin_server/deterministic_call.h"
#include "standin_server/scenario.h"

namespace standin_server {

// Identity and acquisition values of a read, echoed in its called blocks.
struct ReadIdentity {
    uint32_t read_tag = 0;
    uint32_t sub_tag = 0;
    std::string read_id;
    std::string strand_id;
    uint32_t duration = 0;
    uint64_t start_time = 0;
    uint64_t num_events = 0;
    std::string duplex_strand_1;  // both set for a read the server paired; empty: not sent
    std::string duplex_strand_2;
};

// What a duplex configuration pairs reads by.
struct DuplexPairing {
    float sampling_rate = 0.0f;
    int32_t channel = 0;
    uint32_t mux = 0;
    std::string run_id;
    bool operator==(const DuplexPairing& other) const {
        return sampling_rate == other.sampling_rate && channel == other.channel && mux == other.mux &&
               run_id == other.run_id;
    }
};

struct ReceivedRead {
    ReadIdentity identity;
    Calibration calibration;
    std::optional<float> override_median;       // set when the read carried a scaling override
    std::optional<float> override_med_abs_dev;
    std::optional<DuplexPairing> pairing;       // set when the read carried pairing data
    uint32_t num_blocks = 1;                    // raw blocks the client split the read into
    uint32_t next_block = 1;                    // index of the next raw block expected
    std::vector<int16_t> signal;
};

struct EndMatch {  // a barcode, adapter or primer found at one end
    std::string id, refseq, foundseq;
    float score = 0.0f;
    int32_t index = 0;
};

struct MidMatch {  // a match inside the read
    std::string id;
    float score = 0.0f;
    int32_t end_index = 0;
};

// What the connection's options asked to detect; an absent part is not sent.
struct BarcodeOutcome {
    int32_t trim_front = 0, trim_rear = 0;
    std::string full_arrangement, arrangement, kit, variant;  // empty: not sent
    float score = 0.0f;
    std::optional<EndMatch> front, rear;
    std::optional<MidMatch> mid_front, mid_rear;
    std::string front_id_inner, rear_id_inner;  // empty: not sent
    float front_score_inner = 0.0f, rear_score_inner = 0.0f;
    std::optional<std::string> lamp_barcode_id;  // set when the client asked for a LAMP kit
    std::string lamp_target_id;
    float lamp_barcode_score = 0.0f, lamp_target_score = 0.0f;
    std::optional<EndMatch> adapter_front, adapter_rear, primer_front, primer_rear;
    std::optional<MidMatch> adapter_mid;
};

struct AlignmentOutcome {
    std::string genome;
    int32_t genome_start = 0, genome_end = 0, strand_start = 0, strand_end = 0;
    int32_t num_events = 0, num_insertions = 0, num_deletions = 0, num_aligned = 0, num_correct = 0;
    float coverage = 0.0f, identity = 0.0f, accuracy = 0.0f;
    int32_t strand_score = 0;
    std::string sam_record;
    int32_t bed_hits = 0;
    std::string bed_lines;
    char direction = '+';
    int32_t mapping_quality = 0;
    bool is_secondary = false, is_supplementary = false;
};

struct ScalingOutcome {
    float median = 0.0f, med_abs_dev = 0.0f, pt_median = 0.0f, ptsd = 0.0f, adapter_max = 0.0f;
    bool pt_detect_success = false;
    std::string version;
};

struct ReadResult {
    ReadIdentity identity;
    const BasecallConfig* config = nullptr;  // points into the server's scenario
    CalledRead call;
    ScalingOutcome scaling;
    bool with_events = true;  // moves, trace and base modifications are sent
    bool with_state = false;  // state data is sent
    std::optional<BarcodeOutcome> barcode;
    std::vector<AlignmentOutcome> alignments;
};

}  // namespace standin_server
