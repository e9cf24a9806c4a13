/*
 * Guards SAM text against separators. Read values and server records are scanned for TAB, newline
 * and carriage return. Any failure raises std::runtime_error naming the read by its read_id, or by
 * a placeholder when it has none.
 */
#include "interfaces/sam_text_checks.h"

#include <algorithm>
#include <stdexcept>

namespace interfaces::sam_text {

std::string read_name_for_errors(const ReadHolder& read) {
    std::string* id = nullptr;
    // extract is used so that a missing or non-string id still yields a usable message instead of
    // a second error.
    if (read.metadata.extract<std::string>("read_id", id)) {
        return *id;
    }
    return "<without read_id>";
}

bool holds_separator(const std::string& text) {
    return text.find_first_of("\t\n\r") != std::string::npos;
}

void require_single_column(const ReadHolder& read, const std::string& what,
                           const std::string& value) {
    if (holds_separator(value)) {
        throw std::runtime_error("Read " + read_name_for_errors(read) + ": " + what +
                                 " holds a TAB or a line break and cannot be written as SAM.");
    }
}

void require_well_formed_record(const ReadHolder& read, const std::string& sam_line,
                                size_t columns) {
    const auto tabs = static_cast<size_t>(std::count(sam_line.begin(), sam_line.end(), '\t'));
    // An empty line, a TAB at either end or two adjacent TABs each mean that some column is empty.
    const bool empty_column = sam_line.empty() || sam_line.front() == '\t' ||
                              sam_line.back() == '\t' ||
                              sam_line.find("\t\t") != std::string::npos;
    // A line with n TABs has n + 1 columns; e.g. 11 required columns need at least 10 TABs.
    if (tabs + 1 < columns || empty_column || sam_line.find_first_of("\n\r") != std::string::npos) {
        throw std::runtime_error("Read " + read_name_for_errors(read) +
                                 ": alignment SAM line lacks a column, or holds an empty column "
                                 "or a line break: " +
                                 sam_line);
    }
}

}  // namespace interfaces::sam_text
