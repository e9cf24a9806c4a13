// Writes the SAM records of a set of called reads, with a header, and a JSON file describing
// what each read holds, so that a checker can read the records back with real SAM tools and
// compare them with the reads.
//
// Usage: sam_output_writer <out.sam> <reads.json>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "interfaces/read_alignment_helper.h"
#include "sam_test_reads.h"

using interfaces::ReadAlignmentHelper;
using interfaces::ReadHolder;
using nlohmann::ordered_json;

namespace {

// Both @SQ lines give this length; the alignments placed below stay inside it.
constexpr int kGenomeLength = 5000;

// A read to write, with the JSON the checker compares against. threshold and emit_moves are the
// extra arguments main passes when turning the read into records.
struct CalledRead {
    ReadHolder read;
    ordered_json truth;  // what the read holds, in the checker's terms
    uint8_t threshold = 0;
    bool emit_moves = false;
};

// The distribution picks indices 0..3, so the string's terminating NUL is never chosen.
std::string random_bases(std::mt19937& random, size_t length) {
    static const char bases[] = "ACGT";
    std::uniform_int_distribution<int> pick(0, 3);
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += bases[pick(random)];
    }
    return text;
}

std::string random_qualities(std::mt19937& random, size_t length) {
    // '!' to 'I' are the Phred+33 characters for scores 0 to 40.
    std::uniform_int_distribution<int> pick('!', 'I');
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += static_cast<char>(pick(random));
    }
    return text;
}

std::vector<uint8_t> random_bytes(std::mt19937& random, size_t length) {
    std::uniform_int_distribution<int> pick(0, 255);
    std::vector<uint8_t> bytes(length);
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(pick(random));
    }
    return bytes;
}

// A read of `length` random bases, the last of which are `ending`.
CalledRead called_read(std::mt19937& random, const std::string& id, size_t length,
                       const std::string& ending = "") {
    CalledRead called;
    // ending must be no longer than length, since the random part has length minus ending.size()
    // bases; the qualities cover the whole length.
    const std::string sequence = random_bases(random, length - ending.size()) + ending;
    const std::string qualities = random_qualities(random, length);
    called.read = sam_test::basic_read(id, sequence, qualities);
    called.truth["read_id"] = id;
    called.truth["sequence"] = sequence;
    called.truth["qstring"] = qualities;
    // Starts as an empty object, so a read given no metadata through these helpers, such as
    // mods-cpg, still carries the key.
    called.truth["metadata"] = ordered_json::object();
    return called;
}

// Each add_ helper writes the same key and value to the read and to the truth, so the two agree.
void add_float(CalledRead& called, const std::string& key, float value) {
    called.read.metadata.insert<float>(key, value);
    called.truth["metadata"][key] = value;
}

// The caller's T decides which type the value is stored as in the read's metadata.
template <typename T>
void add_integer(CalledRead& called, const std::string& key, T value) {
    called.read.metadata.insert<T>(key, value);
    called.truth["metadata"][key] = value;
}

void add_text(CalledRead& called, const std::string& key, const std::string& value) {
    called.read.metadata.insert(key, value);
    called.truth["metadata"][key] = value;
}

// The figures are derived from the channel. For channel 17: mux = 1 + 17 % 4 = 2, read_number =
// 1017, duration = 4170, filename batch_17.fast5. The filename also contains a space.
void add_acquisition(CalledRead& called, float qscore, uint32_t channel) {
    add_float(called, "mean_qscore", qscore);
    add_integer<unsigned int>(called, "mux", 1 + channel % 4);
    add_integer<int>(called, "channel", static_cast<int>(channel));
    add_integer<unsigned int>(called, "read_number", 1000 + channel);
    add_text(called, "time_stamp", "2026-12-14T06:30:51Z");
    add_text(called, "filename", "/data/run 7/batch_" + std::to_string(channel) + ".fast5");
    add_integer<unsigned long>(called, "duration", 4000 + channel * 10);
    add_integer<unsigned long>(called, "trimmed_samples", 120);
    add_float(called, "sampling_rate", 4000.0f);
    add_float(called, "scaling_median", 85.3125f);
    add_float(called, "scaling_med_abs_dev", 12.75f);
}

void add_moves(CalledRead& called, std::mt19937& random, unsigned long stride) {
    // Mostly small moves, with some above what one signed byte holds.
    std::vector<uint8_t> moves = random_bytes(random, 30);
    for (size_t i = 0; i < moves.size(); i += 3) {
        moves[i] = static_cast<uint8_t>(moves[i] % 3);
    }
    // The truth copies the moves before they are moved into the dataset; the reverse order would
    // record an empty list.
    called.truth["moves"] = moves;
    called.truth["model_stride"] = stride;
    called.read.metadata.insert<unsigned long>("model_stride", stride);
    sam_test::set_bytes(called.read, dataset::movement, std::move(moves));
    called.emit_moves = true;
}

// One probability byte per base per alphabet letter; for example, 60 bases × 5 letters = 300
// bytes. Where both loops hit an index, such as 10, the second loop wins and stores threshold - 1.
void add_modifications(CalledRead& called, std::mt19937& random, const std::string& alphabet,
                       const std::string& long_names, const std::string& context,
                       uint8_t threshold) {
    const size_t length = called.truth["sequence"].get<std::string>().size();
    std::vector<uint8_t> probabilities = random_bytes(random, length * alphabet.size());
    // Values on either side of the threshold show that it is inclusive.
    for (size_t i = 0; i < probabilities.size(); i += 5) {
        probabilities[i] = threshold;
    }
    // Skipped at threshold 0, where threshold - 1 would wrap to 255.
    for (size_t i = 3; threshold > 0 && i < probabilities.size(); i += 7) {
        probabilities[i] = static_cast<uint8_t>(threshold - 1);
    }
    called.truth["base_mod_alphabet"] = alphabet;
    called.truth["base_mod_long_names"] = long_names;
    called.truth["base_mod_context"] = context;
    called.truth["base_mod_probs"] = probabilities;
    called.truth["threshold"] = threshold;
    called.read.metadata.insert("base_mod_alphabet", alphabet);
    called.read.metadata.insert("base_mod_long_names", long_names);
    // An empty context is left out of the read's metadata but still recorded in the truth.
    if (!context.empty()) {
        called.read.metadata.insert("base_mod_context", context);
    }
    // As with the moves, the truth is filled before the bytes are moved away.
    sam_test::set_bytes(called.read, dataset::base_mod_probs, std::move(probabilities));
    called.threshold = threshold;
}

// Three alignments: primary, secondary and supplementary, with 2, 0 and 1 BED lines.
void add_alignments(CalledRead& called) {
    const std::string id = called.truth["read_id"];
    const std::string sequence = called.truth["sequence"];
    const std::string qualities = called.truth["qstring"];
    const std::string length = std::to_string(sequence.size());
    const std::string half = std::to_string(sequence.size() / 2);
    const std::vector<std::string> sam_lines{
        id + "\t0\tchr1\t101\t60\t" + length + "M\t*\t0\t0\t" + sequence + "\t" + qualities,
        id + "\t256\tchr2\t7\t0\t" + length + "M\t*\t0\t0\t*\t*",
        id + "\t2048\tchr1\t3001\t12\t" + half + "H" + half + "M\t*\t0\t0\t" +
            sequence.substr(sequence.size() / 2) + "\t" + qualities.substr(qualities.size() / 2),
    };
    const std::vector<std::vector<std::string>> bed_lines{
        {"chr1\t90\t150\tgene_a\t0\t+", "chr1\t120\t400\tgene_b\t0\t+"}, {}, {"chr1\t3000\t3100\tgene_c\t0\t-"}};

    // Only genome, start, BED count and the two flags are set; every other column stays zero.
    std::vector<sam_test::AlignmentRow> rows(3);
    const int32_t starts[] = {101, 7, 3001};
    std::string sam_text;
    std::string bed_text;
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].genome = i == 1 ? "chr2" : "chr1";
        rows[i].genome_start = starts[i];
        rows[i].bed_hits = static_cast<int32_t>(bed_lines[i].size());
        rows[i].secondary = i == 1 ? 1 : 0;
        rows[i].supplementary = i == 2 ? 1 : 0;
        // The records are joined with newlines and have no trailing newline.
        sam_text += (i == 0 ? "" : "\n") + sam_lines[i];
        std::string own_bed;
        for (const std::string& line : bed_lines[i]) {
            own_bed += (own_bed.empty() ? "" : "\n") + line;
        }
        // Each alignment's own BED text, empty for the secondary, is appended in row order.
        ReadAlignmentHelper::append_bed_text(bed_text, own_bed);
    }
    sam_test::set_alignments(called.read, rows);
    called.read.metadata.insert("alignment_sam_record", sam_text);
    called.read.metadata.insert("alignment_bed_lines", bed_text);
    called.truth["alignments"] = sam_lines;
    called.truth["bed_lines"] = bed_lines;
}

// The truth stores every drawn value, so the checker compares against the recorded reads instead
// of regenerating them. The draws depend on the order of these calls.
std::vector<CalledRead> called_reads() {
    std::mt19937 random(20261214);
    std::vector<CalledRead> reads;

    CalledRead plain = called_read(random, "unmapped-plain", 40);
    add_acquisition(plain, 12.5f, 17);
    add_moves(plain, random, 5);
    reads.push_back(std::move(plain));

    CalledRead aligned = called_read(random, "aligned-three", 60);
    add_acquisition(aligned, 21.4f, 3);
    add_modifications(aligned, random, "ACZGT", "5mC", "", 128);
    add_alignments(aligned);
    reads.push_back(std::move(aligned));

    // Thresholds include both extremes, 0 and 255. Moves are added only for the even ones (0, 128
    // and 230), and each read's channel is 100 + threshold.
    for (const int threshold : {0, 51, 128, 230, 255}) {
        CalledRead modified = called_read(random, "mods-" + std::to_string(threshold), 80);
        add_acquisition(modified, 9.6f, static_cast<uint32_t>(100 + threshold));
        add_modifications(modified, random, "AYCZWGT", "6mA 5mC 5hmC", "",
                          static_cast<uint8_t>(threshold));
        if (threshold % 2 == 0) {
            add_moves(modified, random, 6);
        }
        reads.push_back(std::move(modified));
    }

    // A CG on the last two bases is outside the context: its window ends on the last base.
    CalledRead in_context = called_read(random, "mods-cpg", 120, "CGACG");
    add_modifications(in_context, random, "ACZGT", "5mC", "_:XG:_:_", 200);
    add_moves(in_context, random, 10);
    reads.push_back(std::move(in_context));

    CalledRead duplex = called_read(random, "duplex-parent", 50);
    add_text(duplex, "duplex_strand_1", "strand-one");
    add_text(duplex, "duplex_strand_2", "strand-two");
    add_modifications(duplex, random, "ACZGT", "5mC", "", 100);
    reads.push_back(std::move(duplex));

    return reads;
}

}  // namespace

// Exits with 2 on wrong arguments. The SAM header names chr1 and chr2 before any record is
// written.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " <out.sam> <reads.json>\n";
        return 2;
    }
    std::ofstream sam(argv[1], std::ios::binary);
    sam << "@HD\tVN:1.6\tSO:unknown\n"
        << "@SQ\tSN:chr1\tLN:" << kGenomeLength << "\n"
        << "@SQ\tSN:chr2\tLN:" << kGenomeLength << "\n";
    ordered_json all = ordered_json::array();
    for (CalledRead& called : called_reads()) {
        const std::vector<ReadAlignmentHelper::AlignmentSamLine> records =
            ReadAlignmentHelper::extract_sam_and_bed_lines_from_read_holder(
                called.read, called.threshold, called.emit_moves);
        ordered_json written = ordered_json::array();
        for (const auto& record : records) {
            sam << record.sam_line << '\n';
            // Each record's SAM line and BED lines are kept in the truth beside what was written.
            written.push_back({{"sam_line", record.sam_line}, {"bed_lines", record.bed_lines}});
        }
        called.truth["records"] = written;
        all.push_back(called.truth);
    }
    // The JSON is written with an indent of 1, one array entry per read.
    std::ofstream(argv[2]) << all.dump(1) << '\n';
    // The exit status depends only on the SAM stream's state.
    return sam.good() ? 0 : 1;
}
