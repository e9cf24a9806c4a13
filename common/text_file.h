#pragma once
// TextFile: a tab-separated text table with a header row, read whole into memory. Cells stay
// text until a column is converted. Lines are cleaned of a trailing carriage return and a
// leading UTF-8 byte-order mark; "#" lines before the header are comments.
//
// Not synchronised; const members may be called from several threads.

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace common {

class TextFile {
public:
    /// An empty table, to be filled by read_input.
    TextFile() = default;

    /// Reads the table in the file at `path`.
    /// @throws std::runtime_error "Error: Failed to open file "<path>"" when it cannot be opened,
    ///         and the errors of read_input.
    explicit TextFile(const std::string& path);

    /// Parses the stream into the header names, the column index and the columns. When header
    /// names repeat, the index maps the name to its last column.
    /// @throws std::runtime_error "Error: Incomplete row in line <n>: expecting <c> columns but
    ///         got <f>" for a data row with another number of fields (the header is line 1;
    ///         comment lines are not counted). The rows before it stay in the columns.
    void read_input(std::stringstream& input);

    /// Fills `out` with the cells of column `column` converted to T: an empty cell gives
    /// `default_value`, a cell without a leading number gives 0, otherwise the longest numeric
    /// prefix counts. Returns the number of cells.
    /// @throws std::out_of_range for a column number that is not one of the table's.
    template <typename T>
    int LoadColumn(int column, std::vector<T>& out, const T default_value) const;

    /// The column number of a header name, or -1 when no column has that name.
    int find_column(const std::string& name) const;

    const std::vector<std::string>& header_names() const { return m_header_names; }
    const std::vector<std::vector<std::string>>& columns() const { return m_columns; }
    const std::map<std::string, int>& column_index() const { return m_column_index; }
    const std::string& file_name() const { return m_file_name; }

private:
    std::vector<std::string> m_header_names;
    std::vector<std::vector<std::string>> m_columns;
    std::map<std::string, int> m_column_index;
    std::string m_file_name;
};

extern template int TextFile::LoadColumn<float>(int, std::vector<float>&, const float) const;

}  // namespace common
