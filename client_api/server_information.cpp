#include "client_api/server_information.h"

#include <stdexcept>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace tavik::server_query {

namespace {
const char* const NOT_FOUND_TEXT = "ServerInformation field not found in internal state json.";
}  // namespace

std::string extract_server_information(const std::string& internal_state) {
    rapidjson::Document document;
    document.Parse<rapidjson::kParseIterativeFlag>(internal_state.data(), internal_state.size());
    if (document.HasParseError() || !document.IsObject()) {
        throw std::runtime_error(NOT_FOUND_TEXT);
    }
    const auto member = document.FindMember("ServerInformation");
    if (member == document.MemberEnd()) {
        throw std::runtime_error(NOT_FOUND_TEXT);
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    member->value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace tavik::server_query
