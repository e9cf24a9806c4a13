/*
 * Defines each tag prefix as a string holding the two-letter SAM tag name, its type letter (i for
 * integer, Z for text, f for float) and a colon, so appending a value gives a whole optional
 * field.
 */
#include "interfaces/bam_file_tags.h"

namespace interfaces::bam_file_tags {

const std::string QSCORE_TAG = "qs:i:";
const std::string MUX_TAG = "mx:i:";
const std::string CHANNEL_TAG = "ch:i:";
const std::string READ_NUMBER_TAG = "rn:i:";
const std::string READ_START_TIME_TAG = "st:Z:";
const std::string FAST5_FILE_TAG = "f5:Z:";
const std::string NUM_SAMPLES_TAG = "ns:i:";
const std::string TRIMMED_SAMPLES_TAG = "ts:i:";
const std::string SCALING_MEDIAN_TAG = "sm:f:";
const std::string SCALING_DISPERSION_TAG = "sd:f:";
const std::string SCALING_VERSION_TAG = "sv:Z:";
const std::string DURATION_SECONDS_TAG = "du:f:";
const std::string DUPLEX_TAG = "dx:i:";

}  // namespace interfaces::bam_file_tags
