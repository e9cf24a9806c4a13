#pragma once
// tavik::TavikClient: the library's client of one basecall server.
//
// So far only the versions the library reports about itself; they are constant and may be
// asked from any thread.

#include "tavik/export.h"
#include "tavik/version_tag.h"

namespace tavik {

class TAVIK_EXPORT TavikClient {
public:
    /// 1.1.0: the read-record containers' version.
    static VersionTag get_data_wrappers_version();
    /// 7.1.0: the version of this exported interface.
    static VersionTag get_api_version();
    /// Numbers 7.2.15; text "7.2.15+" and the 9-character build identifier.
    static VersionTag get_software_version();
    /// 16.0.0: the wire protocol version stamped on every message.
    static VersionTag get_protocol_version();
};

}  // namespace tavik
