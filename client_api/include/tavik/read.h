#pragma once
// tavik::Read: the move-only handle through which callers hand reads to the client and get
// called reads back. It owns exactly one read record (interfaces::ReadHolder) on the heap and
// gives access to its tag, priority, metadata and datasets, and renders a called read as SAM
// records with their BED lines.
//
// A Read belongs to one thread at a time and has no lock. A moved-from Read holds no record:
// only assignment and destruction are allowed on it.
//
// The metadata map and the data views are the read-record containers of the library; a
// program that fills them includes their headers (data_wrappers/metadata.h,
// data_wrappers/data_view.h, interfaces/dataset.h for the dataset keys) and carries its own
// compiled copy of them: the package links tavik::data_wrappers with the library, the Python
// module compiles its own. Their layout is fixed for that. The record itself
// (interfaces/read_holder.h) is reached through get_readholder; its operations are the library's.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tavik/export.h"

enum class dataset : std::uint32_t;

namespace vorn::data_wrappers {
class DataView;
class Metadata;
}  // namespace vorn::data_wrappers

namespace interfaces {
struct ReadHolder;
}  // namespace interfaces

namespace tavik {

class TAVIK_EXPORT Read {
public:
    enum Priority : int {
        HIGH_PRIORITY = 0,
        MEDIUM_PRIORITY = 1,
        LOW_PRIORITY = 2,
        // -1: a priority outside the three above.
    };

    /// One rendered output record: a SAM line and the BED lines of its alignment.
    struct AlignmentSamLine {
        std::string sam_line;
        std::vector<std::string> bed_lines;
    };

    using Datasets = std::map<dataset, vorn::data_wrappers::DataView>;

    /// Owns a new, empty record: tag 0, priority medium, sub tag 0, nothing else.
    Read();
    Read(Read&& other) noexcept;
    /// Destroys the record held before and takes the other's.
    Read& operator=(Read&& other) noexcept;
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;
    ~Read();

    std::uint64_t get_read_tag() const;
    void set_read_tag(std::uint64_t tag);
    std::uint64_t get_sub_tag() const;

    /// The record's priority, or -1 when it holds none of the three.
    Priority get_priority() const;
    /// The three priorities are stored as given, -1 as medium; any other value changes nothing.
    void set_priority(Priority priority);

    vorn::data_wrappers::Metadata& get_metadata();
    const vorn::data_wrappers::Metadata& get_metadata() const;
    Datasets& get_datasets();
    const Datasets& get_datasets() const;

    /// Moves the content of `holder` into a new record owned from now on (`holder` is left
    /// empty) and destroys the record held before.
    void set_readholder(interfaces::ReadHolder& holder);
    interfaces::ReadHolder& get_readholder();
    const interfaces::ReadHolder& get_readholder() const;

    /// Resets the record: tag, priority and sub tag to their defaults, no metadata, no datasets.
    void clear();

    /// The metadata value of `name` as text; empty when absent.
    std::string get_by_name(const std::string& name) const;

    /// Whether the record carries alignment results.
    bool has_alignment_data() const;

    /// The read rendered as SAM records with their BED lines. `threshold_percent` is the
    /// base-modification threshold in percent (saturating: negative and NaN give 0, 100 and
    /// more the highest). Throws std::runtime_error when the read lacks what a record needs
    /// or carries a malformed alignment record, std::out_of_range ("Key '<key>' not found.")
    /// for a missing metadata value that a record needs.
    std::vector<AlignmentSamLine> extract_sam_and_bed_lines(float threshold_percent) const;

private:
    std::unique_ptr<interfaces::ReadHolder> m_read_holder;
};

/// "HIGH_PRIORITY", "MEDIUM_PRIORITY", "LOW_PRIORITY"; any other value, -1 included,
/// "invalid_priority_value". Never throws.
TAVIK_EXPORT std::string to_string(Read::Priority priority);

}  // namespace tavik
