// What the stand-in server knows and how it behaves: its basecall
// configurations, alignment indices, BED files, barcode and LAMP kits, load
// behaviour, capacity, texts it reports and faults to inject.
//
// `Scenario::standard()` is the demo and test set-up; a JSON scenario file
// replaces any of its members by name (see `apply_json`). A plain value type.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "standin_server/faults.h"

namespace standin_server {

// How a LOAD_CONFIG, LOAD_INDEX or LOAD_BED of one file is answered.
struct LoadBehaviour {
    uint32_t loading_replies = 0;  // LOADING answers before the load succeeds
    std::string fail_kind;         // "REQUEST_FAILED" or "INVALID_ALIGNER_OPTIONS": refuse the load instead
    std::string fail_text;         // the reason sent with a refusal
};

enum class TraceKind { none, flipflop, run_length };

struct BasecallConfig {
    std::string name;
    float qscore_offset = 0.0f;
    std::optional<float> qscore_scale = 1.0f;  // none: left out of RETURN_CONFIGS
    float temp_weight = 1.0f;
    float temp_bias = 0.0f;
    uint32_t model_stride = 5;
    uint32_t label_length = 4;
    std::string model_type = "flipflop";
    std::string model_version_id;    // empty: left out, as is an empty model_type
    bool int8_mode = false;
    bool duplex = false;
    TraceKind trace = TraceKind::flipflop;
    uint32_t state_size = 4;         // state values per step, sent when the client pulls state data
    std::string basecall_type = "1D";
    std::string mod_alphabet;        // base-modification alphabet; empty: no base-modification results
    std::string mod_long_names;
    std::string mod_context;
    LoadBehaviour load;
};

struct Genome {
    std::string name;
    uint32_t length = 0;
};

struct AlignmentIndex {
    std::string path;                // as the client sends it: absolute and canonical
    std::vector<Genome> genomes;
    bool has_sequence = true;        // false: a "full" alignment type is refused with INDEX_NO_SEQ
    std::vector<std::string> rejected_options;  // aligner options answered INVALID_ALIGNER_OPTIONS
    LoadBehaviour load;
    // The SAM header of alignments against this index: @HD then one @SQ line per genome.
    std::string sam_header() const;
};

struct BedFile {
    std::string path;
    LoadBehaviour load;
};

struct BarcodeKit {
    std::string kit_name;
    bool is_dual = false;
    bool is_both_ends = false;
    bool uses_barcode_12a = false;
    int32_t first_index = 1;
    int32_t last_index = 12;
    int32_t first_inner_index = 0;
    int32_t last_inner_index = 0;
    std::string barcode_name_pattern;  // one "%<digits>i" directive, or the fixed name of a kit without range
};

struct LampKit {
    std::string kit_name;
    int32_t first_index = 1;
    int32_t last_index = 8;
    std::string barcode_name_pattern;
    std::vector<std::string> targets;
};

struct Scenario {
    std::vector<BasecallConfig> configs;
    std::vector<AlignmentIndex> indices;
    std::vector<BedFile> bed_files;
    std::vector<BarcodeKit> barcode_kits;
    std::vector<LampKit> lamp_kits;
    std::string server_version = "7.1.0+standin";
    std::string minimap_version = "2.24-r1122";
    std::string minimap_help = "Usage: minimap2 [options] <target.fa>|<target.idx> [query.fa] [...]";
    std::optional<std::string> internal_state;  // replaces the generated internal-state text when set
    uint32_t max_reads_in_flight = 1000;  // per client; a new read beyond it is answered NOT_READY; 0: unlimited
    uint32_t called_block_steps = 0;      // model steps per returned called block; 0 returns a read in one block
    uint32_t call_delay_ms = 0;           // a received read is ready this long after its last block
    // Completion order: false returns reads in the order they were received;
    // true finishes them in an order shuffled by `seed`, within and across
    // batches (a batch's reads come back in parts, among other reads).
    bool shuffled_completion = false;
    uint64_t seed = 1;
    // True sends moves, trace, base modifications and state data whatever the
    // pull request's flags ask for.
    bool ignore_pull_flags = false;
    std::vector<FaultRule> faults;

    // The demo tables: four configurations (flip-flop, base modifications, run-length,
    // duplex), three alignment indices, a BED file, three barcode kits (plain, dual,
    // one without index range) and two LAMP kits (with and without targets).
    static Scenario standard();

    const BasecallConfig* find_config(const std::string& name) const;
    const AlignmentIndex* find_index(const std::string& path) const;
    const BedFile* find_bed(const std::string& path) const;
    const BarcodeKit* find_barcode_kit(const std::string& name) const;
    const LampKit* find_lamp_kit(const std::string& name) const;
};

class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Replaces the members that `json` names (an object; keys as the member names
// above). Throws `ScenarioError` naming the offending key for anything malformed.
void apply_json(Scenario& scenario, const nlohmann::json& json);
// The standard scenario with the file's members applied. Throws `ScenarioError`.
Scenario load_scenario_file(const std::string& path);

}  // namespace standin_server
