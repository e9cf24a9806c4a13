// Reads SAM lines (one per line of the input file) with the record codec and prints, for each, one
// JSON object with every member of the record and the line written back from it, for the pysam
// comparison in record_codec_check.py.
//
// Usage: record_codec_dump <lines file> <reference name>...
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bam/sam_record_codec.h"

namespace {

using vorn::bam::AuxData;
using vorn::bam::AuxNumericalArray;
using vorn::bam::BamRecord;

// Reads count elements from the raw byte buffer, each copied with memcpy from offset i *
// sizeof(T), so no aligned read is needed; an 'S' array of 3 reads bytes 0-1, 2-3 and 4-5. The
// buffer must hold count * sizeof(T) bytes.
template <typename T>
nlohmann::json elements(const AuxNumericalArray& array) {
    nlohmann::json values = nlohmann::json::array();
    for (std::size_t i = 0; i < array.count; ++i) {
        T value;
        std::memcpy(&value, array.data.data() + i * sizeof(T), sizeof(T));
        values.push_back(value);
    }
    return values;
}

nlohmann::json aux_value(const AuxData& aux) {
    switch (aux.type) {
        case 'A': return std::string(1, boost::any_cast<char>(aux.value));
        case 'Z':
        case 'H': return boost::any_cast<std::string>(aux.value);
        case 'i': return boost::any_cast<int32_t>(aux.value);
        case 'f': return boost::any_cast<float>(aux.value);
        case 'B': {
            const auto& array = boost::any_cast<const AuxNumericalArray&>(aux.value);
            nlohmann::json values;
            switch (array.type) {
                case 'c': values = elements<int8_t>(array); break;
                case 'C': values = elements<uint8_t>(array); break;
                case 's': values = elements<int16_t>(array); break;
                case 'S': values = elements<uint16_t>(array); break;
                case 'i': values = elements<int32_t>(array); break;
                case 'I': values = elements<uint32_t>(array); break;
                // Any subtype other than the six integer ones is read as float.
                default: values = elements<float>(array); break;
            }
            return {{"subtype", std::string(1, array.type)}, {"values", values}};
        }
        // An aux type not listed here prints as JSON null.
        default: return nullptr;
    }
}

nlohmann::json describe(const BamRecord& r) {
    nlohmann::json cigar = nlohmann::json::array();
    for (const uint32_t op : r.cigar) {
        // Each operation becomes [op, length] from the low 4 bits and the rest; 0x50 gives [0, 5].
        cigar.push_back({op & 0xFU, op >> 4});
    }
    nlohmann::json aux = nlohmann::json::array();
    for (const AuxData& a : r.aux_data) {
        aux.push_back({{"tag", a.tag}, {"type", std::string(1, a.type)}, {"value", aux_value(a)}});
    }
    return {{"ref_id", r.ref_id},   {"pos", r.pos},           {"read_name", r.read_name},
            {"mapq", r.mapq},       {"bin", r.bin},           {"flag", r.flag},
            {"l_seq", r.l_seq},     {"next_ref_id", r.next_ref_id}, {"next_pos", r.next_pos},
            {"tlen", r.tlen},       {"cigar", cigar},         {"ref_span", r.ref_span},
            {"seq", r.seq},         {"qual", r.qual},         {"aux", aux}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: record_codec_dump <lines file> <reference name>...\n";
        return 2;
    }
    std::vector<vorn::bam::RefSeq> refs;
    // Reference names are kept in argument order, each with length 0.
    for (int i = 2; i < argc; ++i) {
        refs.push_back({argv[i], 0});
    }
    // A missing file yields no lines and exit status 0. In binary mode a trailing carriage return
    // stays part of each line.
    std::ifstream input(argv[1], std::ios::binary);
    std::string line;
    while (std::getline(input, line)) {
        BamRecord record;
        std::string error;
        nlohmann::json out;
        out["ok"] = vorn::bam::util::parse_sam_line_to_bam_record(line, record, refs, error);
        // A failed parse prints no record and no written line, only ok and error.
        if (out["ok"]) {
            out["record"] = describe(record);
            out["written_ok"] = vorn::bam::util::update_sam_line(refs, record, error);
            out["written"] = record.sam_line;
        }
        // The error is printed in every case, so it may be empty.
        out["error"] = error;
        // Prints one object per line; replace turns invalid UTF-8 in names or text into
        // replacement characters instead of throwing.
        std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    }
    return 0;
}
