// Turns a received read into the stand-in server's result for it: the
// deterministic call plus scaling, barcode and alignment outcomes derived from
// the call's seed, so that every value is reproducible from the read alone.
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <vector>

#include "standin_server/read_result.h"
#include "standin_server/scenario.h"

namespace standin_server {

// What a client's session asked for, resolved against the scenario.
struct ResultContext {
    const BasecallConfig* config = nullptr;      // never null when making a result
    const BarcodeKit* barcode_kit = nullptr;     // first known kit of the "barcode_kits" option
    const LampKit* lamp_kit = nullptr;           // the "lamp_kit" option's kit
    const AlignmentIndex* index = nullptr;       // the "align_ref" option's index
    bool bed_loaded = false;                     // the "bed_file" option names a loaded BED file
    // The detection and trimming options, as the connection string sets them.
    bool detect_barcodes = false, detect_mid_barcodes = false;
    bool detect_adapter = false, detect_mid_adapter = false, detect_primer = false;
    bool trim_barcodes = false, trim_adapters = false, trim_primers = false;
    float min_score_barcode_front = 0.0f;        // a lower front score leaves the read unclassified
    bool with_events = true;
    bool with_state = false;
};

// The result of `read`: its call (`call_read` under its strand id and digitiser
// values), its scaling (a scaling override replaces the scaling median and
// spread), and, as the options ask, its barcode, adapter, primer and LAMP
// results and its alignments (primary, secondary and supplementary; each with
// BED lines when a BED file is loaded). Every value derives from the call's
// seed and the field's own name. Each alignment's SAM text is the one an aligner
// writes: the primary one holds the whole called read between soft clips, the
// supplementary one its aligned part between hard clips, the secondary one no
// bases ("*"); on the reverse strand, bases are reverse-complemented and
// qualities and clips reversed.
ReadResult make_result(const ReceivedRead& read, const ResultContext& context);

// Read splitting: a read of at least 40 model strides splits into two halves,
// sub tags 1 and 2, whose strand ids are the parent's followed by "_1" and "_2";
// each half is called from its own samples under that strand id. Shorter reads
// do not split (empty result).
std::vector<ReceivedRead> split_read(const ReceivedRead& read, uint32_t model_stride);

// A barcode name from a pattern with one "%[0][width]i" directive; `uses_12a`
// appends "a" to index 12. A pattern without such a directive is returned as it is.
std::string format_barcode_name(const std::string& pattern, int index, bool uses_12a);

}  // namespace standin_server
