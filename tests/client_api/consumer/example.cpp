// Basecalls one read with the tavik client library: sets the client's parameters, connects to
// the server at the address given, passes a read made of the 16-bit samples in the file given,
// gets it back called and prints its sequence.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <vector>

#include <data_wrappers/metadata.h>
#include <interfaces/dataset.h>
#include <tavik/tavik_client.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: tavik_example <server address> <file of 16-bit samples>\n";
        return 2;
    }
    tavik::TavikClient client(argv[1], "dna_standin_fast", "", false);
    vorn::data_wrappers::Metadata params;
    params.insert("client_name", "example");
    params.insert("query_timeout", std::uint32_t{10000});  // ms
    client.set_params(params);
    if (client.connect() != tavik::Result::success) {
        std::cerr << "not connected: " << client.get_error_message() << "\n";
        return 1;
    }

    std::vector<std::int16_t> samples;
    std::ifstream file(argv[2], std::ios::binary);
    for (std::int16_t sample = 0; file.read(reinterpret_cast<char*>(&sample), sizeof sample);) {
        samples.push_back(sample);
    }
    tavik::Read read;
    read.set_read_tag(1);
    read.get_metadata().insert("read_id", "read-1");
    read.get_metadata().insert("daq_offset", 4.5f);
    read.get_metadata().insert("daq_scaling", 0.25f);
    // The read takes the samples over (true: the view owns them).
    read.get_datasets().emplace(dataset::raw_data, vorn::data_wrappers::DataView(samples, true));
    if (client.pass_read(read, 1000) != tavik::PassReadResult::success || client.finish(60) != tavik::Result::success) {
        std::cerr << "the read did not come back: " << client.get_error_message() << "\n";
        return 1;
    }

    std::vector<std::vector<tavik::Read>> called;
    client.get_completed_reads(called);  // one group per read passed: the read and its sub-reads
    for (const std::vector<tavik::Read>& group : called) {
        for (const tavik::Read& called_read : group) {
            std::cout << called_read.get_by_name("read_id") << " "
                      << called_read.get_datasets().at(dataset::sequence).get_string() << "\n";
        }
    }
    return 0;
}
