#pragma once
// The portable file-name characters of POSIX: A-Z, a-z, 0-9, '.', '_' and '-'. A text of these
// alone may be part of a file name on any system (the trace-file id is one such part). Checked
// in this library's own code, with no static object, so that threads may check while the
// process exits and destroys other libraries' static objects.
//
// Thread-safety: a pure function.

#include <string_view>

namespace common {

/// Whether every character of `text` is a portable file-name character (A-Z, a-z, 0-9, '.', '_'
/// and '-'); true for an empty text. Any other byte refuses it: blanks, separators, control
/// characters, the bytes of non-ASCII characters. Exactly the texts that make a portable file
/// name between a letter and a name's end ("A" + text + "a.txt") are accepted; no length limit.
bool is_portable_filename_part(std::string_view text);

}  // namespace common
