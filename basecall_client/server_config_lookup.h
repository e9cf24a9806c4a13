#pragma once
// Finding what the client asked for in the server's RETURN_CONFIGS tables: the configuration
// details of a basecalling configuration, and the SAM header of an alignment index. Absent
// tables, vectors, strings and numbers read as empty or as their wire default (0), never fail.
//
// Pure functions over a verified reply: safe from any thread.

#include <string>

#include <boost/optional.hpp>

#include "interfaces/config_details.h"
#include "ipc_tools/schema/tavik_ipc_generated.h"

namespace basecall_service {

/// The first configuration whose name equals `config_name` exactly, as configuration details
/// (config_name set to `config_name`; beam_cut and beam_width keep their defaults). None when
/// no entry matches.
boost::optional<interfaces::ConfigDetails> find_config_details(const tavik_ipc::ConfigData* data,
                                                               const std::string& config_name);

/// The SAM header of the first alignment index whose name equals `index` exactly (an absent
/// header is empty). None when no entry matches.
boost::optional<std::string> find_alignment_file_header(const tavik_ipc::ConfigData* data,
                                                        const std::string& index);

}  // namespace basecall_service
