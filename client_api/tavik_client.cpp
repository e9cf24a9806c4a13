#include "tavik/tavik_client.h"

#include "client_api/software_version.h"
#include "ipc_tools/ipc_tools.h"
#include "ipc_tools/schema/tavik_ipc_generated.h"

namespace tavik {

VersionTag TavikClient::get_data_wrappers_version() { return VersionTag(1, 1, 0); }

VersionTag TavikClient::get_api_version() { return VersionTag(7, 1, 0); }

VersionTag TavikClient::get_software_version() {
    VersionTag version(7, 2, 15);
    version.text = apps::application_version_string(false);
    return version;
}

VersionTag TavikClient::get_protocol_version() {
    const tavik_ipc::ProtocolVersion& wire = ipc_tools::current_version();
    return VersionTag(static_cast<std::int32_t>(wire.major()), static_cast<std::int32_t>(wire.minor()),
                      static_cast<std::int32_t>(wire.patch()));
}

}  // namespace tavik
