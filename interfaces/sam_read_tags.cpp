/*
 * Builds the TAB-joined optional SAM tags of a read from its metadata. Each tag is appended to a
 * TagList only when its key is present, and Z-type text values go through the single-column check
 * first. Integers are written with std::to_string and floats through a locale-independent stream.
 * The duplex flag ends the list whatever the metadata holds.
 */
#include "interfaces/sam_read_tags.h"

#include <boost/filesystem/path.hpp>
#include <cmath>
#include <cstdint>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "interfaces/bam_file_tags.h"
#include "interfaces/sam_metadata_values.h"
#include "interfaces/sam_text_checks.h"

namespace interfaces::sam_text {

namespace {

using vorn::data_wrappers::Metadata;

// The general stream format with six significant digits, independent of the host's locale.
std::string float_text(float value) {
    std::ostringstream text;
    // The classic locale keeps the decimal point a dot and adds no digit grouping, whatever the
    // global locale is.
    text.imbue(std::locale::classic());
    text << value;
    return text.str();
}

class TagList {
public:
    explicit TagList(const ReadHolder& read) : m_read(read) {}

    void add(const std::string& prefix, const std::string& value) {
        m_tags.push_back(prefix + value);
    }
    void add_text(const std::string& prefix, const std::string& value) {
        require_single_column(m_read, "the value of tag " + prefix, value);
        add(prefix, value);
    }
    template <typename T>
    void add_number(const std::string& prefix, const std::string& key) {
        // optional<T> gives null for an absent key but throws the missing-key error when the key
        // holds another type, so a mistyped value is not silently skipped.
        if (const T* value = optional<T>(m_read.metadata, key)) {
            add(prefix, std::to_string(*value));
        }
    }
    std::string joined() const {
        std::string text;
        for (const std::string& tag : m_tags) {
            // A separator goes only between tags, so the joined text has no leading or trailing
            // TAB.
            if (!text.empty()) {
                text += '\t';
            }
            text += tag;
        }
        return text;
    }

private:
    const ReadHolder& m_read;
    std::vector<std::string> m_tags;
};

}  // namespace

std::string get_read_field_tags(const ReadHolder& read) {
    namespace tags = bam_file_tags;
    const Metadata& metadata = read.metadata;
    TagList list(read);

    if (const float* qscore = optional<float>(metadata, "mean_qscore")) {
        // Rounded before formatting: a mean_qscore of 12.6 becomes 13 and is written as "13".
        list.add(tags::QSCORE_TAG, float_text(std::round(*qscore)));
    }
    list.add_number<uint32_t>(tags::MUX_TAG, "mux");
    list.add_number<int32_t>(tags::CHANNEL_TAG, "channel");
    list.add_number<uint32_t>(tags::READ_NUMBER_TAG, "read_number");
    if (const std::string* start_time = optional<std::string>(metadata, "time_stamp")) {
        list.add_text(tags::READ_START_TIME_TAG, *start_time);
    }
    const std::string* filename = string_if_any(metadata, "filename");
    if (filename != nullptr && !filename->empty()) {
        // Only the last path component is written, e.g. a stored "/data/run/x.fast5" gives
        // "x.fast5".
        list.add_text(tags::FAST5_FILE_TAG, boost::filesystem::path(*filename).filename().string());
    }
    const bool has_duration = metadata.exists("duration");
    if (has_duration) {
        list.add(tags::NUM_SAMPLES_TAG,
                 std::to_string(metadata.get<vorn::data_wrappers::read_data::duration>()));
    }
    list.add_number<uint64_t>(tags::TRIMMED_SAMPLES_TAG, "trimmed_samples");
    // The scaling tags need both keys; the version falls back to "med_mad" when it is absent or
    // not a string.
    if (metadata.exists("scaling_median") && metadata.exists("scaling_med_abs_dev")) {
        list.add(tags::SCALING_MEDIAN_TAG, float_text(required<float>(metadata, "scaling_median")));
        list.add(tags::SCALING_DISPERSION_TAG,
                 float_text(required<float>(metadata, "scaling_med_abs_dev")));
        const std::string* version = string_if_any(metadata, "scaling_version");
        list.add_text(tags::SCALING_VERSION_TAG, version != nullptr ? *version : "med_mad");
    }
    if (has_duration && metadata.exists("sampling_rate")) {
        const auto samples =
            static_cast<float>(metadata.get<vorn::data_wrappers::read_data::duration>());
        list.add(tags::DURATION_SECONDS_TAG,
                 float_text(samples / required<float>(metadata, "sampling_rate")));
    }
    const std::string* duplex_strand = string_if_any(metadata, "duplex_strand_1");
    // dx is written for every read: "1" when duplex_strand_1 is a non-empty string, otherwise "0".
    list.add(tags::DUPLEX_TAG, duplex_strand != nullptr && !duplex_strand->empty() ? "1" : "0");
    return list.joined();
}

}  // namespace interfaces::sam_text
