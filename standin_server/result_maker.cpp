#include "standin_server/result_maker.h"

#include <algorithm>
#include <cctype>

namespace standin_server {

namespace {

constexpr uint32_t MIN_STRIDES_TO_SPLIT = 40;
constexpr char BASES[] = "ACGT";
const std::string SCALING_VERSION = "standin_scaling_1";

// Deterministic bits of the seed for one purpose.
uint64_t bits(uint64_t seed, uint64_t salt) { return splitmix64(seed ^ (salt * 0x9e3779b97f4a7c15ULL)); }

float score_of(uint64_t seed, uint64_t salt) { return 60.0f + static_cast<float>(bits(seed, salt) % 40); }

std::string reference_bases(uint64_t seed, uint64_t salt, std::size_t length) {
    std::string bases;
    for (std::size_t i = 0; i < length; ++i) {
        bases.push_back(BASES[bits(seed, salt + i) & 3U]);
    }
    return bases;
}

int32_t pick_index(int32_t first, int32_t last, uint64_t value) {
    if (first < 0 || last < first) {
        return first;
    }
    return first + static_cast<int32_t>(value % (static_cast<uint64_t>(last - first) + 1));
}

std::string last_two(const std::string& name) { return name.size() < 2 ? name : name.substr(name.size() - 2); }

EndMatch end_match(const std::string& id, const CalledRead& call, uint64_t salt, bool front) {
    const std::size_t length = std::min<std::size_t>(24, call.sequence.size());
    EndMatch match;
    match.id = id;
    match.refseq = reference_bases(call.seed, salt, 24);
    match.foundseq = front ? call.sequence.substr(0, length) : call.sequence.substr(call.sequence.size() - length);
    match.score = score_of(call.seed, salt);
    match.index = front ? 0 : static_cast<int32_t>(call.sequence.size()) - 1;
    return match;
}

MidMatch mid_match(const std::string& id, const CalledRead& call, uint64_t salt) {
    return MidMatch{id, score_of(call.seed, salt) / 2.0f, static_cast<int32_t>(call.sequence.size() / 2)};
}

BarcodeOutcome make_barcode(const CalledRead& call, const ResultContext& context) {
    BarcodeOutcome outcome;
    const uint64_t seed = call.seed;
    std::string name = "unclassified";
    outcome.kit = "unclassified";
    outcome.variant = "n/a";
    if (const BarcodeKit* kit = context.barcode_kit) {
        outcome.kit = kit->kit_name;
        const int32_t outer = pick_index(kit->first_index, kit->last_index, bits(seed, 1));
        name = format_barcode_name(kit->barcode_name_pattern, outer, kit->uses_barcode_12a);
        if (kit->is_dual) {
            const int32_t inner = pick_index(kit->first_inner_index, kit->last_inner_index, bits(seed, 2));
            const std::string inner_name = format_barcode_name(kit->barcode_name_pattern, inner, kit->uses_barcode_12a);
            outcome.front_id_inner = inner_name;
            outcome.rear_id_inner = inner_name;
            outcome.front_score_inner = score_of(seed, 3);
            outcome.rear_score_inner = score_of(seed, 4);
            name = "barcode_external" + last_two(name) + "_internal" + last_two(inner_name);
        }
        if (kit->is_both_ends) {
            outcome.variant = "both_ends";
        }
    }
    outcome.arrangement = name;
    outcome.full_arrangement = outcome.kit + "_" + name;
    outcome.score = score_of(seed, 5);
    outcome.front = end_match(outcome.kit + "_" + name, call, 10, true);
    outcome.rear = end_match(outcome.kit + "_" + name, call, 40, false);
    outcome.mid_front = mid_match(name, call, 6);
    outcome.mid_rear = mid_match(name, call, 7);
    outcome.trim_front = static_cast<int32_t>(outcome.front.foundseq.size());
    outcome.trim_rear = static_cast<int32_t>(outcome.rear.foundseq.size());
    if (const LampKit* lamp = context.lamp_kit) {
        const int32_t index = pick_index(lamp->first_index, lamp->last_index, bits(seed, 8));
        outcome.lamp_barcode_id = format_barcode_name(lamp->barcode_name_pattern, index, false);
        outcome.lamp_barcode_score = score_of(seed, 9);
        if (!lamp->targets.empty()) {
            outcome.lamp_target_id = lamp->targets[bits(seed, 11) % lamp->targets.size()];
            outcome.lamp_target_score = score_of(seed, 12);
        }
    }
    outcome.adapter_front = end_match("adapter_standin_front", call, 70, true);
    outcome.adapter_rear = end_match("adapter_standin_rear", call, 100, false);
    outcome.adapter_mid = mid_match("adapter_standin_mid", call, 13);
    outcome.primer_front = end_match("primer_standin_front", call, 130, true);
    outcome.primer_rear = end_match("primer_standin_rear", call, 160, false);
    return outcome;
}

std::vector<AlignmentOutcome> make_alignments(const ReadIdentity& identity, const CalledRead& call,
                                              const ResultContext& context) {
    std::vector<AlignmentOutcome> alignments;
    const AlignmentIndex* index = context.index;
    if (index == nullptr || index->genomes.empty() || call.sequence.empty()) {
        return alignments;
    }
    const uint64_t seed = call.seed;
    const auto length = static_cast<int32_t>(call.sequence.size());
    const std::size_t primary_genome = bits(seed, 20) % index->genomes.size();
    const bool reverse = (bits(seed, 21) & 1U) != 0;
    const std::size_t count = index->genomes.size() > 1 ? 2 : 1;
    for (std::size_t n = 0; n < count; ++n) {
        const Genome& genome = index->genomes[(primary_genome + n) % index->genomes.size()];
        const auto genome_length = static_cast<int32_t>(std::min<uint32_t>(genome.length, INT32_MAX));
        const int32_t span = std::min(length, genome_length);
        const int32_t room = std::max(genome_length - span, 0);
        AlignmentOutcome alignment;
        alignment.genome = genome.name;
        alignment.genome_start = room == 0 ? 0 : static_cast<int32_t>(bits(seed, 22 + n) % static_cast<uint64_t>(room));
        alignment.genome_end = alignment.genome_start + span;
        alignment.strand_start = 0;
        alignment.strand_end = span;
        alignment.num_events = static_cast<int32_t>(call.steps);
        alignment.num_insertions = static_cast<int32_t>(bits(seed, 24) % 3);
        alignment.num_deletions = static_cast<int32_t>(bits(seed, 25) % 3);
        alignment.num_aligned = span;
        alignment.num_correct = span - std::min<int32_t>(span, static_cast<int32_t>(bits(seed, 26) % 4));
        alignment.coverage = static_cast<float>(span) / static_cast<float>(length);
        alignment.identity = span == 0 ? 0.0f : static_cast<float>(alignment.num_correct) / static_cast<float>(span);
        alignment.accuracy = static_cast<float>(alignment.num_correct) /
                             static_cast<float>(span + alignment.num_insertions + alignment.num_deletions);
        alignment.strand_score = 2 * span;
        alignment.direction = reverse ? '-' : '+';
        alignment.is_secondary = n > 0;
        alignment.mapping_quality = n == 0 ? 60 : 0;
        const int flag = (reverse ? 16 : 0) | (n > 0 ? 256 : 0);
        const bool primary = n == 0;
        alignment.sam_record = identity.strand_id + "\t" + std::to_string(flag) + "\t" + genome.name + "\t" +
                               std::to_string(alignment.genome_start + 1) + "\t" +
                               std::to_string(alignment.mapping_quality) + "\t" + std::to_string(span) + "M\t*\t0\t0\t" +
                               (primary ? call.sequence.substr(0, static_cast<std::size_t>(span)) : "*") + "\t" +
                               (primary ? call.qstring.substr(0, static_cast<std::size_t>(span)) : "*");
        if (context.bed_loaded && primary) {
            alignment.bed_hits = 1;
            alignment.bed_lines = genome.name + "\t" + std::to_string(alignment.genome_start) + "\t" +
                                  std::to_string(alignment.genome_end) + "\t" + identity.strand_id + "\t0\t" +
                                  alignment.direction;
        }
        alignments.push_back(std::move(alignment));
    }
    return alignments;
}

}  // namespace

std::string format_barcode_name(const std::string& pattern, int index, bool uses_12a) {
    const std::size_t percent = pattern.find('%');
    if (percent == std::string::npos || pattern.find('%', percent + 1) != std::string::npos) {
        return pattern;
    }
    std::size_t position = percent + 1;
    const bool zero_pad = position < pattern.size() && pattern[position] == '0';
    std::size_t width = 0;
    while (position < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[position])) != 0) {
        width = std::min<std::size_t>(width * 10 + static_cast<std::size_t>(pattern[position] - '0'), 64);
        ++position;
    }
    if (position >= pattern.size() || pattern[position] != 'i') {
        return pattern;
    }
    std::string number = std::to_string(index < 0 ? -static_cast<long long>(index) : index);
    const std::string sign = index < 0 ? "-" : "";
    const std::size_t used = number.size() + sign.size();
    if (used < width) {
        number = zero_pad ? sign + std::string(width - used, '0') + number : std::string(width - used, ' ') + sign + number;
    } else {
        number = sign + number;
    }
    std::string name = pattern.substr(0, percent) + number + pattern.substr(position + 1);
    if (uses_12a && index == 12) {
        name += "a";
    }
    return name;
}

ReadResult make_result(const ReceivedRead& read, const ResultContext& context) {
    const BasecallConfig& config = *context.config;
    CallSettings settings;
    settings.model_stride = config.model_stride;
    // Only what the pull asked for is computed.
    settings.state_size = context.with_state ? config.state_size : 0;
    settings.mod_alphabet_size = context.with_events ? config.mod_alphabet.size() : 0;
    settings.run_length = context.with_events && config.trace == TraceKind::run_length;

    ReadResult result;
    result.identity = read.identity;
    result.config = context.config;
    result.with_events = context.with_events;
    result.with_state = context.with_state;
    result.call = call_read(read.identity.strand_id, read.signal, settings);
    result.scaling.median = read.override_median.value_or(result.call.median);
    result.scaling.med_abs_dev = read.override_med_abs_dev.value_or(result.call.med_abs_dev);
    result.scaling.pt_median = result.call.median;
    result.scaling.ptsd = result.call.med_abs_dev;
    result.scaling.pt_detect_success = result.call.steps > 0;
    result.scaling.version = SCALING_VERSION;
    if (context.barcode_kit != nullptr || context.lamp_kit != nullptr) {
        result.barcode = make_barcode(result.call, context);
    }
    result.alignments = make_alignments(read.identity, result.call, context);
    return result;
}

std::vector<ReceivedRead> split_read(const ReceivedRead& read, uint32_t model_stride) {
    std::vector<ReceivedRead> parts;
    if (model_stride == 0 || read.signal.size() < std::size_t{MIN_STRIDES_TO_SPLIT} * model_stride) {
        return parts;
    }
    const std::size_t half = read.signal.size() / 2;
    for (uint32_t sub_tag = 1; sub_tag <= 2; ++sub_tag) {
        ReceivedRead part = read;
        const auto begin = read.signal.begin() + (sub_tag == 1 ? 0 : static_cast<std::ptrdiff_t>(half));
        const auto end = sub_tag == 1 ? read.signal.begin() + static_cast<std::ptrdiff_t>(half) : read.signal.end();
        part.signal.assign(begin, end);
        part.identity.sub_tag = sub_tag;
        part.identity.strand_id = read.identity.strand_id + "_" + std::to_string(sub_tag);
        part.identity.duration = static_cast<uint32_t>(part.signal.size());
        parts.push_back(std::move(part));
    }
    return parts;
}

}  // namespace standin_server
