#include "basecall_client/received_fields.h"

#include <vector>

#include "common/never_destroyed.h"

namespace basecall_service {

std::string text_of(const flatbuffers::String* text) { return text == nullptr ? std::string() : text->str(); }

void put_text(vorn::data_wrappers::Metadata& metadata, const std::string& key, const flatbuffers::String* text) {
    metadata.emplace<std::string>(key, text_of(text));
}

void append_text_of(const flatbuffers::String* text, std::string& out) {
    if (text != nullptr) {
        out.append(text->c_str(), text->size());
    }
}

namespace detail {

const std::uint8_t* empty_table_buffer() {
    // Built once: a table whose vtable lists no field reads as every field absent.
    // Never destroyed: threads still decoding while exit destroys the static objects read it.
    static const common::NeverDestroyed<std::vector<std::uint8_t>> buffer([] {
        flatbuffers::FlatBufferBuilder builder(64);
        const auto start = builder.StartTable();
        builder.Finish(flatbuffers::Offset<void>(builder.EndTable(start)));
        return std::vector<std::uint8_t>(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
    }());
    return buffer.get().data();
}

}  // namespace detail

}  // namespace basecall_service
