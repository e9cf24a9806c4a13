/*
 * Turns groups of called reads into nested Python lists of read dictionaries in two passes.
 * render_sam_records keeps each read's joined SAM text, or its extraction error, at the same group
 * and position without touching Python. completed_reads_to_list then converts each read with
 * read_to_dict and adds the matching record to its metadata. Failures are logged and drop only the
 * read or the record concerned.
 */
#include "python/completed_reads.h"

#include <exception>
#include <string>
#include <utility>

#include "interfaces/dataset.h"
#include "python/read_conversion.h"

namespace py = pybind11;

namespace tavik::python {
namespace {

// The base-modification threshold of the SAM records, in percent.
constexpr float SAM_BASE_MOD_THRESHOLD = 5.0f;

// Imports logging on every call and calls into Python, so it needs the interpreter lock.
void log_error(const std::string& text) {
    py::module_::import("logging").attr("getLogger")("tavik_pyclient").attr("error")(text);
}

std::string read_name(const tavik::Read& read) {
    const std::string read_id = read.get_by_name("read_id");
    // A read without a read_id is named by its tag: tag 7 gives "with tag 7", so the message reads
    // "read with tag 7".
    return read_id.empty() ? "with tag " + std::to_string(read.get_read_tag()) : read_id;
}

SamRecords sam_records_of(const tavik::Read& read) {
    SamRecords out;
    const bool has_mods = read.get_datasets().count(dataset::base_mod_probs) != 0;
    // With neither kind of data, both fields stay empty, so add_sam_record adds no key and logs
    // nothing.
    if (!read.has_alignment_data() && !has_mods) {
        return out;
    }
    try {
        std::string records;
        // Joined with one newline between lines and none after the last; no lines at all still set
        // text, to an empty string.
        for (const auto& line : read.extract_sam_and_bed_lines(SAM_BASE_MOD_THRESHOLD)) {
            if (!records.empty()) {
                records += '\n';
            }
            records += line.sam_line;
        }
        out.text = std::move(records);
    } catch (const std::exception& e) {
        out.error = e.what();
    }
    return out;
}

void add_sam_record(py::dict& read_values, const tavik::Read& read, const SamRecords& sam) {
    if (!sam.error.empty()) {
        log_error("No SAM record for read " + read_name(read) + ": " + sam.error);
        return;
    }
    if (!sam.text) {
        return;
    }
    try {
        py::object text = py::cast(*sam.text);
        // The cast decodes the text as UTF-8 and can throw; the read is then kept without its
        // record.
        read_values["metadata"].cast<py::dict>()[SAM_RECORD_KEY] = text;
    } catch (const std::exception& e) {
        log_error("No SAM record for read " + read_name(read) + ": " + e.what());
    }
}

}  // namespace

std::vector<std::vector<SamRecords>> render_sam_records(const std::vector<std::vector<tavik::Read>>& groups) {
    std::vector<std::vector<SamRecords>> out;
    out.reserve(groups.size());
    for (const auto& group : groups) {
        auto& records = out.emplace_back();
        records.reserve(group.size());
        for (const auto& read : group) {
            records.push_back(sam_records_of(read));
        }
    }
    return out;
}

py::list completed_reads_to_list(const std::vector<std::vector<tavik::Read>>& groups,
                                 const std::vector<std::vector<SamRecords>>& sam) {
    py::list out;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        py::list reads;
        for (std::size_t r = 0; r < groups[g].size(); ++r) {
            const tavik::Read& read = groups[g][r];
            py::dict values;
            try {
                values = read_to_dict(read);
            } catch (const std::exception& e) {
                // Only this read is lost; the others of the call are still returned.
                log_error("Called read " + read_name(read) + " could not be converted: " + e.what());
                continue;
            }
            // at() throws std::out_of_range when sam is not shaped like groups, outside any try
            // here.
            add_sam_record(values, read, sam.at(g).at(r));
            reads.append(values);
        }
        // A group that is empty, or whose reads all failed, adds no list, so outer positions can
        // differ from those in groups.
        if (!reads.empty()) {
            out.append(reads);
        }
    }
    return out;
}

}  // namespace tavik::python
