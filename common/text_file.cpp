/*
 * Loads a tab-separated table into one string vector per column. The constructor reads the whole
 * file into a stream, and read_input skips leading "#" lines and takes the next line as the
 * header. It builds a name-to-column map and appends each later row's fields to the columns.
 * LoadColumn converts one column on demand.
 */
#include "common/text_file.h"

#include <fstream>
#include <locale>
#include <stdexcept>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include "common/string_utils.h"

namespace common {

namespace {

std::vector<std::string> split_at_tabs(const std::string& line) {
    std::vector<std::string> fields;
    // Every tab splits the line, so "a\t\tb\t" gives four fields, two of them empty; a line
    // without tabs is one field.
    boost::split(fields, line, boost::is_any_of("\t"));
    return fields;
}

}  // namespace

TextFile::TextFile(const std::string& path) {
    // Binary mode leaves "\r" in the lines for clean_string to remove.
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) {
        throw std::runtime_error("Error: Failed to open file \"" + path + "\"");
    }
    std::stringstream content;
    content << file.rdbuf();
    read_input(content);
    m_file_name = path;
}

void TextFile::read_input(std::stringstream& input) {
    std::string line;
    while (true) {
        // The loop stops at the first line that is empty, is not a comment, or was read after the
        // stream failed; that line becomes the header.
        std::getline(input, line);
        line = clean_string(line);
        if (line.empty() || line[0] != '#' || input.fail()) {
            break;
        }
    }
    m_header_names = split_at_tabs(line);
    m_column_index.clear();
    for (std::size_t i = 0; i < m_header_names.size(); ++i) {
        m_column_index[m_header_names[i]] = static_cast<int>(i);
    }
    m_columns.clear();
    m_columns.resize(m_header_names.size());

    std::size_t line_number = 1;
    while (std::getline(input, line)) {
        ++line_number;
        const std::vector<std::string> fields = split_at_tabs(clean_string(line));
        // Field counts must match the header exactly, so a row with an extra trailing tab has one
        // field too many.
        if (fields.size() != m_columns.size()) {
            throw std::runtime_error("Error: Incomplete row in line " + std::to_string(line_number) +
                                     ": expecting " + std::to_string(m_columns.size()) +
                                     " columns but got " + std::to_string(fields.size()));
        }
        for (std::size_t j = 0; j < fields.size(); ++j) {
            m_columns[j].push_back(fields[j]);
        }
    }
}

template <typename T>
int TextFile::LoadColumn(int column, std::vector<T>& out, const T default_value) const {
    if (column < 0 || static_cast<std::size_t>(column) >= m_columns.size()) {
        throw std::out_of_range("TextFile: no column " + std::to_string(column));
    }
    const std::vector<std::string>& cells = m_columns[static_cast<std::size_t>(column)];
    out.resize(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // Empty cells take default_value without parsing. Other cells parse in the classic locale,
        // so "2.5x" gives 2.5 and "x" leaves 0.
        if (cells[i].empty()) {
            out[i] = default_value;
            continue;
        }
        std::istringstream cell(cells[i]);
        cell.imbue(std::locale::classic());
        T value{};
        cell >> value;
        out[i] = value;
    }
    return static_cast<int>(cells.size());
}

// Only float is instantiated, matching the extern declaration in the header, so other element
// types have no definition to link.
template int TextFile::LoadColumn<float>(int, std::vector<float>&, const float) const;

int TextFile::find_column(const std::string& name) const {
    const auto it = m_column_index.find(name);
    return it == m_column_index.end() ? -1 : it->second;
}

}  // namespace common
