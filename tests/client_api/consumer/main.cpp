// A user's program of the installed library: reports the library's versions and asks the
// server at the address given for its LAMP kits. Exits 0 when all is as expected.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <tavik/server_query.h>
#include <tavik/tavik_client.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tavik_consumer <server address>\n";
        return 2;
    }
    const tavik::VersionTag api = tavik::TavikClient::get_api_version();
    const tavik::VersionTag protocol = tavik::TavikClient::get_protocol_version();
    const tavik::VersionTag software = tavik::TavikClient::get_software_version();
    std::cout << "api " << api.text << ", protocol " << protocol.text << ", software " << software.text << "\n";
    if (api.text != "7.1.0" || protocol.text != "16.0.0" || software.text.rfind("7.2.15+", 0) != 0) {
        std::cerr << "unexpected versions\n";
        return 1;
    }
    std::vector<tavik::server_query::LampKitDefinition> kits;
    const tavik::Result result = tavik::server_query::get_lamp_kits(kits, argv[1], 5000);
    std::cout << "get_lamp_kits: " << result << ", " << kits.size() << " kits\n";
    if (result != tavik::Result::success || kits.empty()) {
        return 1;
    }
    for (const auto& kit : kits) {
        std::cout << kit.kit_name() << ": " << kit.generate_barcode_name(kit.first_index()) << "\n";
    }
    return 0;
}
