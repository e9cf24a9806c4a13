// SAM records and BED lines of a called read.
#include <algorithm>
#include <stdexcept>

#include "bam/bam_utils.h"
#include "common/logger.h"
#include "interfaces/read_alignment_helper.h"
#include "interfaces/sam_metadata_values.h"
#include "interfaces/sam_read_tags.h"
#include "interfaces/sam_text_checks.h"

namespace interfaces {

namespace {

using vorn::data_wrappers::DataView;
using vorn::data_wrappers::Metadata;
using vorn::data_wrappers::VecView;
using AlignmentSamLine = ReadAlignmentHelper::AlignmentSamLine;
using sam_text::required;
using sam_text::string_or_empty;

// Columns of a SAM record before the optional tags; the last may run to the end of the line.
constexpr size_t kMandatoryColumns = 11;
// Zero-based index of RNAME, after QNAME (0) and FLAG (1).
constexpr size_t kRnameColumn = 2;
// Move-table values and the stride are written as signed bytes.
constexpr uint64_t kLargestStride = 127;

// Walks a newline-separated text line by line.
class LineCursor {
public:
    // Only a reference is kept, so the text must outlive the cursor.
    explicit LineCursor(const std::string& text) : m_text(text) {}

    bool used_up() const { return m_position >= m_text.size(); }

    /// The next line without its newline; empty once the text is used up.
    std::string next() {
        if (used_up()) {
            return std::string();
        }
        // With no further newline, find gives npos and the line runs to the end. The position then
        // passes the size, so used_up turns true. For "a\nb", "a" moves the position to 2 and "b"
        // moves it to 4. A trailing newline therefore yields no empty last line.
        const size_t end = std::min(m_text.find('\n', m_position), m_text.size());
        std::string line = m_text.substr(m_position, end - m_position);
        m_position = end + 1;
        return line;
    }

    /// The next line without its newline and one carriage return before it (CRLF line ends).
    std::string next_without_cr() {
        std::string line = next();
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        return line;
    }

private:
    const std::string& m_text;
    size_t m_position = 0;
};

// Returns a pointer into the read's map, or null when the read has no dataset with that id.
const DataView* find_dataset(const ReadHolder& read, dataset id) {
    const auto found = read.datasets.find(id);
    return found == read.datasets.end() ? nullptr : &found->second;
}

// Builds the exception and leaves throwing it to the caller. The message uses the read_id
// metadata, so that value must be present.
std::runtime_error missing_dataset(const ReadHolder& read, const std::string& what) {
    return std::runtime_error("Read " +
                              read.metadata.get<vorn::data_wrappers::read_data::read_id>() +
                              " does not contain a " + what + "! Cannot generate SAM line.");
}

// Throws when the read has no sequence. The reference points into the read's dataset and is valid
// only while the read is.
const std::string& read_sequence(const ReadHolder& read) {
    const DataView* sequence = find_dataset(read, dataset::sequence);
    if (sequence == nullptr) {
        throw missing_dataset(read, "sequence");
    }
    return sequence->get_string();
}

size_t count_tabs(const std::string& line) {
    return static_cast<size_t>(std::count(line.begin(), line.end(), '\t'));
}

// Columns are counted from zero. An index beyond the last tab gives an empty string. The last
// column runs to the end of the line because find returns npos there and substr stops at the end.
std::string column(const std::string& line, size_t index) {
    size_t start = 0;
    for (size_t i = 0; i < index; ++i) {
        start = line.find('\t', start);
        if (start == std::string::npos) {
            return std::string();
        }
        ++start;
    }
    return line.substr(start, line.find('\t', start) - start);
}

// Eleven columns need at least ten tabs. Only the count is checked here, not the contents of the
// columns.
void require_mandatory_columns(const std::string& sam_line) {
    if (count_tabs(sam_line) < kMandatoryColumns - 1) {
        throw std::runtime_error("Malformed alignment SAM line: \n" + sam_line);
    }
}

// Even when the duplex names replace it, strand_id must be present, because it is read first.
AlignmentSamLine make_unmapped_record(const ReadHolder& read) {
    const Metadata& metadata = read.metadata;
    std::string read_name = required<std::string>(metadata, "strand_id");
    if (metadata.exists("duplex_strand_1")) {
        // The first strand's name is checked first.
        read_name = required<std::string>(metadata, "duplex_strand_1");
        // A duplex read is named "<strand 1>;<strand 2>".
        read_name += ";" + required<std::string>(metadata, "duplex_strand_2");
    }
    sam_text::require_single_column(read, "the read name", read_name);

    const std::string& sequence = read_sequence(read);
    const DataView* qstring = find_dataset(read, dataset::qstring);
    if (qstring == nullptr) {
        throw missing_dataset(read, "qstring");
    }
    AlignmentSamLine record;
    std::string error;
    if (!vorn::bam::util::make_unmapped_sam_line(record.sam_line, read_name, sequence,
                                                 qstring->get_string(), error)) {
        throw std::runtime_error("make_unmapped_sam_line failed: " + error);
    }
    return record;
}

// An empty tag adds nothing, which keeps a stray TAB out of the record.
void append_tag(std::string& sam_line, const std::string& tag) {
    if (!tag.empty()) {
        sam_line += '\t';
        sam_line += tag;
    }
}

// A read without modification probabilities gets no tags. Missing alphabet, long-name or context
// metadata is passed on as empty text.
std::string base_modification_tags(const ReadHolder& read, uint8_t threshold) {
    const DataView* probabilities = find_dataset(read, dataset::base_mod_probs);
    if (probabilities == nullptr) {
        return std::string();
    }
    const Metadata& metadata = read.metadata;
    const VecView<unsigned char> view = probabilities->get_vec_view<unsigned char>();
    std::string tags;
    std::string error;
    if (!vorn::bam::util::generate_modbase_string(
            tags, read_sequence(read), string_or_empty(metadata, "base_mod_alphabet"),
            string_or_empty(metadata, "base_mod_long_names"),
            string_or_empty(metadata, "base_mod_context"), view, threshold, error)) {
        throw std::runtime_error("generate_modbase_string failed: " + error);
    }
    return tags;
}

std::string move_table_tag(const ReadHolder& read) {
    const DataView* movement = find_dataset(read, dataset::movement);
    if (movement == nullptr) {
        return std::string();
    }
    const VecView<unsigned char> moves = movement->get_vec_view<unsigned char>();
    const uint64_t stride = required<uint64_t>(read.metadata, "model_stride");
    // A stride above 127 would wrap when cast to int8_t, which would write a wrong value.
    if (stride > kLargestStride) {
        // Like any move tag that cannot be made, it is left out: the rest of the record stands.
        TAVIK_LOG_WARNING << "Read " << sam_text::read_name_for_errors(read) << ": model stride "
                          << stride
                          << " does not fit the signed byte of the move-table tag; the tag is left out.";
        return std::string();
    }
    std::string tag;
    std::string error;
    // When generation fails, the error text is dropped and the record goes out without the tag.
    if (!vorn::bam::util::generate_move_table_string(tag, moves, static_cast<int8_t>(stride),
                                                     error)) {
        return std::string();  // an empty move table only leaves the tag out
    }
    return tag;
}

}  // namespace

// One record is made for each row of the table, and BedHits gives the number of rows. Each row
// takes the next SAM line and up to BedHits[row] BED lines, in text order. For BedHits {2, 0, 1}
// and BED text "a\nb\nc", the rows get {a, b}, {} and {c}. A SAM text with fewer lines than rows
// leaves the later records with empty lines.
std::vector<AlignmentSamLine> ReadAlignmentHelper::extract_alignment_sam_and_bed_lines_from_read_holder(
    const ReadHolder& read) {
    std::vector<AlignmentSamLine> records;
    if (!read_holder_contains_alignment_data(read)) {
        return records;
    }
    // Throws when the align_results dataset is not a table, even though the dataset is present.
    const vorn::data_wrappers::DataTable table = create_alignment_table_from_read_holder(read);
    const VecView<int> bed_hits = table.view_field<int>("BedHits");
    const std::string& sam_text = string_or_empty(read.metadata, "alignment_sam_record");
    const std::string& bed_text = string_or_empty(read.metadata, "alignment_bed_lines");
    LineCursor sam_lines(sam_text);
    LineCursor bed_lines(bed_text);
    records.reserve(bed_hits.size);
    for (size_t row = 0; row < bed_hits.size; ++row) {
        AlignmentSamLine record;
        // Carriage returns are dropped from SAM lines only; BED lines are kept as they come.
        record.sam_line = sam_lines.next_without_cr();
        // Only lines the text holds: a count from the server never makes up lines.
        for (int hit = 0; hit < bed_hits[row] && !bed_lines.used_up(); ++hit) {
            record.bed_lines.push_back(bed_lines.next());
        }
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<AlignmentSamLine> ReadAlignmentHelper::extract_sam_and_bed_lines_from_read_holder(
    const ReadHolder& read, uint8_t threshold, bool emit_moves) {
    // The column count is checked on the first record before its RNAME is read, so a short line
    // fails with the malformed-line error instead of an empty column.
    std::vector<AlignmentSamLine> records = extract_alignment_sam_and_bed_lines_from_read_holder(read);
    if (!records.empty()) {
        require_mandatory_columns(records.front().sam_line);
        // An RNAME of "*" in the first record means the server did not map the read. All server
        // records are then dropped and replaced by the read's own unmapped record.
        if (column(records.front().sam_line, kRnameColumn) == "*") {
            records.clear();
        }
    }
    for (const AlignmentSamLine& record : records) {
        // Every server record still present is checked here, before any tag is appended.
        sam_text::require_well_formed_record(read, record.sam_line, kMandatoryColumns);
    }
    if (records.empty()) {
        records.push_back(make_unmapped_record(read));
    }

    // Tags go only on the first record, in this order: base modifications, moves, then read tags.
    std::string& first = records.front().sam_line;
    append_tag(first, base_modification_tags(read, threshold));
    if (emit_moves) {
        append_tag(first, move_table_tag(read));
    }
    append_tag(first, sam_text::get_read_field_tags(read));
    return records;
}

// For example, joining "x" and then "y" gives "x\ny". An empty text never adds a newline, so no
// blank line separates two alignments.
void ReadAlignmentHelper::append_bed_text(std::string& joined, const std::string& text) {
    if (text.empty()) {
        return;
    }
    if (!joined.empty()) {
        joined += '\n';
    }
    joined += text;
}

}  // namespace interfaces
