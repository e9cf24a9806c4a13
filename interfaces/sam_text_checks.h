#pragma once
// Checks that keep rendered SAM text well formed: values from the read or the server must not
// add columns or records to the text they are written into.

#include <string>

#include "interfaces/read_holder.h"

namespace interfaces::sam_text {

/// The read's id for error texts: the "read_id" string, or a placeholder when it has none
/// (an error about the read must not turn into an error about its id).
std::string read_name_for_errors(const ReadHolder& read);

/// True when `text` holds a TAB, a newline or a carriage return.
bool holds_separator(const std::string& text);

/// Throws std::runtime_error naming the read when a QNAME or a Z-type tag value holds a
/// separator. `what` names the value in the message.
void require_single_column(const ReadHolder& read, const std::string& what,
                           const std::string& value);

/// Throws std::runtime_error naming the read when an alignment record from the server has fewer
/// than `columns` columns, an empty column (a TAB where it adds one) or a line break.
void require_well_formed_record(const ReadHolder& read, const std::string& sam_line,
                                size_t columns);

}  // namespace interfaces::sam_text
