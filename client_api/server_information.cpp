/*
 * Pulls the "ServerInformation" member out of a server's internal-state JSON and writes it back as
 * compact JSON. Parsing uses RapidJSON's iterative mode and writing uses write_value's explicit
 * stack, so neither step's call depth grows with the text's nesting.
 */
#include "client_api/server_information.h"

#include <stdexcept>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace tavik::server_query {

namespace {
const char* const NOT_FOUND_TEXT = "ServerInformation field not found in internal state json.";

// Writes `root` through `writer` as Value::Accept does, but with the open arrays and objects on
// a heap stack: Accept recurses once per level, and the parsed text may nest millions deep.
template <typename Writer>
void write_value(const rapidjson::Value& root, Writer& writer) {
    // One array or object still being written, with how far into it writing has got.
    struct Open {
        const rapidjson::Value* container;
        rapidjson::SizeType next;  // index of the next member or element to write
    };
    std::vector<Open> open;
    const rapidjson::Value* value = &root;
    // Each pass first emits the pending value, if any: it opens a container or writes a scalar. It
    // then advances the innermost open container. For an object it writes the next key and queues
    // that key's value; for an array it queues the next element; a container with nothing left is
    // closed. For [1,[2]] the passes write [, 1, [, 2, ], ].
    for (;;) {
        if (value != nullptr) {
            if (value->IsObject()) {
                writer.StartObject();
                open.push_back({value, 0});
            } else if (value->IsArray()) {
                writer.StartArray();
                open.push_back({value, 0});
            } else {
                value->Accept(writer);  // a scalar: no recursion
            }
            value = nullptr;
        }
        if (open.empty()) {
            return;
        }
        Open& top = open.back();
        if (top.container->IsObject()) {
            if (top.next < top.container->MemberCount()) {
                const auto& member = *(top.container->MemberBegin() + top.next++);
                writer.Key(member.name.GetString(), member.name.GetStringLength());
                value = &member.value;
            } else {
                writer.EndObject(top.container->MemberCount());
                open.pop_back();
            }
        } else if (top.next < top.container->Size()) {
            value = &(*top.container)[top.next++];
        } else {
            writer.EndArray(top.container->Size());
            open.pop_back();
        }
    }
}

}  // namespace

std::string extract_server_information(const std::string& internal_state) {
    rapidjson::Document document;
    document.Parse<rapidjson::kParseIterativeFlag>(internal_state.data(), internal_state.size());
    // Unparsable text and a non-object root throw the same text as a missing member, so callers
    // cannot tell these cases apart.
    if (document.HasParseError() || !document.IsObject()) {
        throw std::runtime_error(NOT_FOUND_TEXT);
    }
    const auto member = document.FindMember("ServerInformation");
    if (member == document.MemberEnd()) {
        throw std::runtime_error(NOT_FOUND_TEXT);
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    write_value(member->value, writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace tavik::server_query
