#pragma once
// The check every read passes before the client accepts it: the raw signal and the metadata
// keys the server needs, with the duplex keys when the loaded configuration is a duplex one.
// Only presence is checked, never a value's type. Internal to the library; a pure function.

#include <string>

#include "interfaces/read_holder.h"

namespace tavik {

/// True when the read has everything. Otherwise false, with `message` set to
/// "Missing data in ReadHolder object:" followed by one sentence per missing item, in the order
/// raw_data, read_id, daq_offset, daq_scaling, then (duplex only) channel, mux, run_id,
/// sampling_rate, start_time. A valid read leaves `message` as it was. Never throws but
/// std::bad_alloc.
bool validate_read_holder(const interfaces::ReadHolder& read, std::string& message, bool duplex);

}  // namespace tavik
