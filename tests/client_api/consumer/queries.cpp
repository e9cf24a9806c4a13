// A second program of the installed library: its versions (the software version is the package
// version that find_package found, TAVIK_PACKAGE_VERSION) and a server query, the LAMP kits of
// the server at the address given. Exits 0 when all is as expected.
#include <iostream>
#include <string>
#include <vector>

#include <tavik/server_query.h>
#include <tavik/tavik_client.h>

namespace {

bool versions_as_expected() {
    const tavik::VersionTag api = tavik::TavikClient::get_api_version();
    const tavik::VersionTag protocol = tavik::TavikClient::get_protocol_version();
    const tavik::VersionTag software = tavik::TavikClient::get_software_version();
    std::cout << "api " << api.text << ", protocol " << protocol.text << ", software " << software.text
              << ", package " << TAVIK_PACKAGE_VERSION << "\n";
    const std::string numbers = std::to_string(software.major) + "." + std::to_string(software.minor) + "." +
                                std::to_string(software.patch);
    return api.text == "7.1.0" && protocol.text == "16.0.0" && numbers == TAVIK_PACKAGE_VERSION &&
           software.text.rfind(numbers + "+", 0) == 0;
}

bool lamp_kits_listed(const std::string& address) {
    std::vector<tavik::server_query::LampKitDefinition> kits;
    const tavik::Result result = tavik::server_query::get_lamp_kits(kits, address, 5000);
    std::cout << "get_lamp_kits: " << result << ", " << kits.size() << " kits\n";
    for (const auto& kit : kits) {
        std::cout << kit.kit_name() << ": " << kit.generate_barcode_name(kit.first_index()) << "\n";
    }
    return result == tavik::Result::success && !kits.empty();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tavik_queries <server address>\n";
        return 2;
    }
    if (!versions_as_expected()) {
        std::cerr << "unexpected versions\n";
        return 1;
    }
    return lamp_kits_listed(argv[1]) ? 0 : 1;
}
