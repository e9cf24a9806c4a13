#pragma once
// Prefixes of the optional SAM tags written from a read's metadata (name and type of each tag).

namespace interfaces::bam_file_tags {

inline constexpr const char QSCORE_TAG[] = "qs:i:";              // "mean_qscore"
inline constexpr const char MUX_TAG[] = "mx:i:";                 // "mux"
inline constexpr const char CHANNEL_TAG[] = "ch:i:";             // "channel"
inline constexpr const char READ_NUMBER_TAG[] = "rn:i:";         // "read_number"
inline constexpr const char READ_START_TIME_TAG[] = "st:Z:";     // "time_stamp"
inline constexpr const char FAST5_FILE_TAG[] = "f5:Z:";          // "filename"
inline constexpr const char NUM_SAMPLES_TAG[] = "ns:i:";         // "duration"
inline constexpr const char TRIMMED_SAMPLES_TAG[] = "ts:i:";     // "trimmed_samples"
inline constexpr const char SCALING_MEDIAN_TAG[] = "sm:f:";      // "scaling_median"
inline constexpr const char SCALING_DISPERSION_TAG[] = "sd:f:";  // "scaling_med_abs_dev"
inline constexpr const char SCALING_VERSION_TAG[] = "sv:Z:";     // "scaling_version"
inline constexpr const char DURATION_SECONDS_TAG[] = "du:f:";    // "duration" / "sampling_rate"
inline constexpr const char DUPLEX_TAG[] = "dx:i:";              // "duplex_strand_1"

}  // namespace interfaces::bam_file_tags
