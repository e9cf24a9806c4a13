// The read of the installed-consumer test, on the build tree's side: writes its raw signal to
// the file given (16-bit samples in the machine's byte order, as the example program reads
// them) and prints what the example prints for it, "<read id> <sequence>", with the sequence
// the stand-in server calls, recomputed from the read itself.
// Usage: consumer_read <samples file> <read id> <daq_offset> <daq_scaling> <configuration>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "standin_server/deterministic_call.h"
#include "standin_server/scenario.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: consumer_read <samples file> <read id> <daq_offset> <daq_scaling> <configuration>\n";
        return 2;
    }
    const std::string read_id = argv[2];
    const standin_server::Calibration calibration{std::strtof(argv[3], nullptr), std::strtof(argv[4], nullptr)};
    const standin_server::Scenario scenario = standin_server::Scenario::standard();
    const standin_server::BasecallConfig* config = scenario.find_config(argv[5]);
    if (config == nullptr) {
        std::cerr << "no configuration " << argv[5] << "\n";
        return 2;
    }

    // Long enough to be called (20 model strides and more), and every sample pattern differs.
    std::vector<std::int16_t> signal(4000);
    for (std::size_t i = 0; i < signal.size(); ++i) {
        signal[i] = static_cast<std::int16_t>(static_cast<int>((i * 7919) % 4096) - 2048);
    }
    std::ofstream file(argv[1], std::ios::binary);
    file.write(reinterpret_cast<const char*>(signal.data()),
               static_cast<std::streamsize>(signal.size() * sizeof(std::int16_t)));
    if (!file.flush()) {
        std::cerr << "cannot write " << argv[1] << "\n";
        return 1;
    }

    standin_server::CallSettings settings;
    settings.model_stride = config->model_stride;
    std::cout << read_id << " " << standin_server::call_read(read_id, calibration, signal, settings).sequence << "\n";
    return 0;
}
