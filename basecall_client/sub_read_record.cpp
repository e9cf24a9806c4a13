/*
 * Copies the parent's tag, priority, metadata, datasets and shared handle into a fresh ReadHolder
 * under the given sub tag; every other field keeps its default.
 */
#include "basecall_client/sub_read_record.h"

namespace basecall_service {

interfaces::ReadHolder make_sub_read(const interfaces::ReadHolder& parent, std::uint64_t sub_tag) {
    interfaces::ReadHolder sub_read;
    sub_read.read_tag = parent.read_tag;
    sub_read.priority = parent.priority;
    sub_read.metadata = parent.metadata;
    sub_read.datasets = parent.datasets;
    sub_read.sub_tag = sub_tag;
    sub_read.shared_handle = parent.shared_handle;
    return sub_read;
}

}  // namespace basecall_service
