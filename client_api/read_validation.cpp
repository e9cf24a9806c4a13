/*
 * Checks one read for the raw-data dataset and the metadata keys it needs, collecting one sentence
 * per missing item into a single message so that the caller sees every gap at once, not only the
 * first.
 */
#include "client_api/read_validation.h"

#include <array>

namespace tavik {

namespace {

const char* const MISSING_DATA_TEXT = "Missing data in ReadHolder object:";
const char* const MISSING_FIELD_TEXT = " metadata field not found.";

// The duplex keys, in the order they are reported.
const std::array<const char*, 5> DUPLEX_KEYS = {"channel", "mux", "run_id", "sampling_rate", "start_time"};

}  // namespace

bool validate_read_holder(const interfaces::ReadHolder& read, std::string& message, bool duplex) {
    std::string text = MISSING_DATA_TEXT;
    bool valid = true;
    // Each missing item appends its sentence and marks the read invalid: with read_id and
    // daq_scaling both absent, the text becomes the prefix, then " read_id metadata field not
    // found." and then " daq_scaling metadata field not found."
    const auto report = [&](const std::string& sentence) {
        text += sentence;
        valid = false;
    };
    if (read.datasets.count(dataset::raw_data) == 0) {
        report(" raw_data dataset not found.");
    }
    if (!read.metadata.exists("read_id")) {
        report(std::string(" read_id") + MISSING_FIELD_TEXT);
    }
    if (!read.metadata.exists("daq_offset")) {
        // The one sentence without "metadata"; callers match the texts as they are.
        report(" daq_offset field not found.");
    }
    if (!read.metadata.exists("daq_scaling")) {
        report(std::string(" daq_scaling") + MISSING_FIELD_TEXT);
    }
    if (duplex) {
        for (const char* key : DUPLEX_KEYS) {
            if (!read.metadata.exists(key)) {
                report(std::string(" ") + key + MISSING_FIELD_TEXT);
            }
        }
    }
    // The built text is moved out only when something was missing, because it is not used again.
    if (!valid) {
        message = std::move(text);
    }
    return valid;
}

}  // namespace tavik
