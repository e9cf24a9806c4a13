// A user's program of the installed library: reports the library's versions, asks the server at
// the address given for its LAMP kits, then connects a client and basecalls one read, checking
// the call against the stand-in's own computation from the read. Exits 0 when all is as expected.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <tavik/server_query.h>
#include <tavik/tavik_client.h>

#include "data_wrappers/data_view.h"
#include "data_wrappers/metadata.h"
#include "interfaces/dataset.h"
#include "standin_server/deterministic_call.h"

namespace {

// Prints the library's API, protocol and software versions. The API and protocol versions must
// match exactly. The software version only has to start with "7.2.15+", since rfind at position 0
// returns 0 only for a prefix.
bool versions_as_expected() {
    const tavik::VersionTag api = tavik::TavikClient::get_api_version();
    const tavik::VersionTag protocol = tavik::TavikClient::get_protocol_version();
    const tavik::VersionTag software = tavik::TavikClient::get_software_version();
    std::cout << "api " << api.text << ", protocol " << protocol.text << ", software " << software.text << "\n";
    return api.text == "7.1.0" && protocol.text == "16.0.0" && software.text.rfind("7.2.15+", 0) == 0;
}

bool lamp_kits_listed(const std::string& address) {
    std::vector<tavik::server_query::LampKitDefinition> kits;
    // Passes only when the query answers success and returns at least one kit. Each kit's name is
    // printed with the barcode name of its first index.
    const tavik::Result result = tavik::server_query::get_lamp_kits(kits, address, 5000);
    std::cout << "get_lamp_kits: " << result << ", " << kits.size() << " kits\n";
    for (const auto& kit : kits) {
        std::cout << kit.kit_name() << ": " << kit.generate_barcode_name(kit.first_index()) << "\n";
    }
    return result == tavik::Result::success && !kits.empty();
}

bool read_basecalled(const std::string& address) {
    const std::string config = "dna_standin_fast";
    // Given to call_read below, so that the local computation uses the stride of the configuration
    // the server calls with.
    const std::uint32_t model_stride = 5;  // the stand-in configuration's
    tavik::TavikClient client(address, config, "", false);
    vorn::data_wrappers::Metadata params;
    params.insert("reconnect_timeout", std::uint32_t{0});
    params.insert("query_timeout", std::uint32_t{10000});
    if (client.set_params(params) != tavik::Result::success) {
        return false;
    }
    const tavik::Result connected = client.connect();
    std::cout << "connect: " << connected << " " << client.get_error_message() << "\n";
    if (connected != tavik::Result::success) {
        return false;
    }

    const std::string read_id = "consumer-read";
    // Fixed test signal: for example i = 1 gives 7919 % 4096 = 3823, and i = 2 gives 3550. Every
    // value lies in 0..4095, so the int16 cast never overflows.
    std::vector<std::int16_t> signal(3000);
    for (std::size_t i = 0; i < signal.size(); ++i) {
        signal[i] = static_cast<std::int16_t>((i * 7919) % 4096);
    }
    tavik::Read read;
    read.set_read_tag(1);
    read.get_metadata().insert("read_id", read_id);
    const standin_server::Calibration calibration{4.5f, 0.25f};
    read.get_metadata().insert("daq_offset", calibration.daq_offset);
    read.get_metadata().insert("daq_scaling", calibration.daq_scaling);
    // The read gets a copy, because its DataView is built with true and takes these samples. The
    // original signal stays intact for the local call below.
    std::vector<std::int16_t> samples = signal;
    read.get_datasets().emplace(dataset::raw_data, vorn::data_wrappers::DataView(samples, true));
    const tavik::PassReadResult passed = client.pass_read(read, 10000);
    const tavik::Result finished = client.finish(120);
    std::cout << "pass_read: " << passed << ", finish: " << finished << "\n";
    std::vector<std::vector<tavik::Read>> out;
    client.get_completed_reads(out);
    // Exactly one group holding exactly one read is required: the one read passed, with no
    // sub-reads. The results are printed before this check, so a failing run still shows them.
    if (passed != tavik::PassReadResult::success || finished != tavik::Result::success || out.size() != 1 ||
        out.front().size() != 1) {
        return false;
    }
    const tavik::Read& called = out.front().front();
    const auto sequence = called.get_datasets().find(dataset::sequence);
    standin_server::CallSettings settings;
    settings.model_stride = model_stride;
    const std::string expected = standin_server::call_read(read_id, calibration, signal, settings).sequence;
    // The sequence iterator is compared with end() before it is dereferenced, so a missing
    // sequence dataset counts as a mismatch instead of a crash.
    const bool as_expected = called.get_read_tag() == 1 && called.get_by_name("strand_id") == read_id &&
                             sequence != called.get_datasets().end() && sequence->second.get_string() == expected;
    std::cout << "called read: tag " << called.get_read_tag() << ", " << expected.size() << " bases "
              << (as_expected ? "as expected" : "NOT as expected") << "\n";
    return as_expected;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tavik_consumer <server address>\n";
        return 2;
    }
    if (!versions_as_expected()) {
        std::cerr << "unexpected versions\n";
        return 1;
    }
    // Returns 2 on wrong usage and 1 on a version mismatch. Because && short-circuits, the
    // basecall runs only after the kit query has passed.
    return lamp_kits_listed(argv[1]) && read_basecalled(argv[1]) ? 0 : 1;
}
