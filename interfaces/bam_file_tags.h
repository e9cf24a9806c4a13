#pragma once
// Prefixes of the optional SAM tags written from a read's metadata (name and type of each tag).

#include <string>

namespace interfaces::bam_file_tags {

extern const std::string QSCORE_TAG;              // "mean_qscore"
extern const std::string MUX_TAG;                 // "mux"
extern const std::string CHANNEL_TAG;             // "channel"
extern const std::string READ_NUMBER_TAG;         // "read_number"
extern const std::string READ_START_TIME_TAG;     // "time_stamp"
extern const std::string FAST5_FILE_TAG;          // "filename"
extern const std::string NUM_SAMPLES_TAG;         // "duration"
extern const std::string TRIMMED_SAMPLES_TAG;     // "trimmed_samples"
extern const std::string SCALING_MEDIAN_TAG;      // "scaling_median"
extern const std::string SCALING_DISPERSION_TAG;  // "scaling_med_abs_dev"
extern const std::string SCALING_VERSION_TAG;     // "scaling_version"
extern const std::string DURATION_SECONDS_TAG;    // "duration" / "sampling_rate"
extern const std::string DUPLEX_TAG;              // "duplex_strand_1"

}  // namespace interfaces::bam_file_tags
