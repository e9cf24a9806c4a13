/*
 * Derives a full basecall result for one received read: call_read supplies sequence, qualities,
 * steps and scaling, and the other values (scores, kit and barcode names, match lengths, alignment
 * positions, mapping qualities) come from named_fraction of the read's seed and a field name.
 * make_result fills scaling, then the barcode outcome with adapter, primer and lamp matches as the
 * context switches them on, then up to three alignments with their SAM record and BED lines.
 * split_read cuts a long read's signal into two halves with sub tags 1 and 2, and
 * format_barcode_name expands a single printf-style integer field in a kit's name pattern.
 */
#include "standin_server/result_maker.h"

#include <algorithm>
#include <cctype>

namespace standin_server {

namespace {

// A read is split only when its signal covers at least 40 model strides, e.g. 200 samples for
// stride 5.
constexpr uint32_t MIN_STRIDES_TO_SPLIT = 40;
constexpr char BASES[] = "ACGT";
// Not a string: results may still be made while exit runs destructors.
constexpr char SCALING_VERSION[] = "standin_scaling_1";

// A value in [low, low + span) for the field `name` of this read.
float named(uint64_t seed, const std::string& name, float low, float span) {
    return low + span * named_fraction(seed, name);
}
int32_t named_int(uint64_t seed, const std::string& name, int32_t low, int32_t count) {
    // The fraction times count is truncated, so low 16 with count 9 gives 16 to 24.
    return low + static_cast<int32_t>(named_fraction(seed, name) * static_cast<float>(count));
}
// Scores fall in [60, 99).
float score_of(uint64_t seed, const std::string& field) { return named(seed, field, 60.0f, 39.0f); }

std::string reference_bases(uint64_t seed, const std::string& field, std::size_t length) {
    std::string bases;
    for (std::size_t i = 0; i < length; ++i) {
        // Each base takes the top two bits of a per-position hash, XORed with a per-field value of
        // 0 to 3, so the index stays within "ACGT" and different fields give different sequences
        // for the same read.
        bases.push_back(BASES[splitmix64(seed ^ (i * 0x9e3779b97f4a7c15ULL)) >> 62 ^
                              static_cast<uint64_t>(named_int(seed, field, 0, 4))]);
    }
    return bases;
}

int32_t pick_index(int32_t first, int32_t last, float fraction) {
    // A negative first or an empty range returns first unchanged; otherwise first plus the
    // fraction times the range size, e.g. first 1, last 12, fraction 0.5 gives 1 + 6 = 7.
    if (first < 0 || last < first) {
        return first;
    }
    return first + static_cast<int32_t>(fraction * static_cast<float>(last - first + 1));
}

std::string last_two(const std::string& name) { return name.size() < 2 ? name : name.substr(name.size() - 2); }

// A match at one end; `field` names it ("barcode_front", "adapter_rear", ...).
// Front matches are 16 to 24 bases long, rear ones 25 to 32, so that the two
// ends never trim alike.
EndMatch end_match(const std::string& id, const CalledRead& call, const std::string& field, bool front) {
    const auto wanted = static_cast<std::size_t>(named_int(call.seed, field + "_length", front ? 16 : 25, front ? 9 : 8));
    // The reference keeps the wanted length while foundseq is clipped to the read, so a 10-base
    // read gets a 10-base found match against a reference of 16 or more bases.
    const std::size_t length = std::min(wanted, call.sequence.size());
    EndMatch match;
    match.id = id;
    match.refseq = reference_bases(call.seed, field + "_refseq", wanted);
    match.foundseq = front ? call.sequence.substr(0, length) : call.sequence.substr(call.sequence.size() - length);
    match.score = score_of(call.seed, field + "_score");
    // A rear match is placed at the read's last base; an empty read gives -1.
    match.index = front ? 0 : static_cast<int32_t>(call.sequence.size()) - 1;
    return match;
}

// A match inside the read; the front one ends at a third of the read, the rear one at two thirds.
MidMatch mid_match(const std::string& id, const CalledRead& call, const std::string& field, int32_t thirds) {
    // The score is half an end-match score, so 30 to under 49.5; the position is whole thirds,
    // e.g. a 100-base read puts the front match at 33 and the rear one at 66.
    return MidMatch{id, score_of(call.seed, field + "_score") / 2.0f,
                    static_cast<int32_t>(call.sequence.size()) * thirds / 3};
}

void classify_barcode(BarcodeOutcome& outcome, const CalledRead& call, const ResultContext& context) {
    const uint64_t seed = call.seed;
    std::string name = "unclassified";
    std::string kit_name = "unclassified";
    std::string front_name = name, rear_name = name;
    const BarcodeKit* kit = context.barcode_kit;
    const float front_score = score_of(seed, "barcode_front");
    outcome.variant = "n/a";
    // Without a kit, or with a front score below the threshold, kit and names stay "unclassified",
    // yet both end matches and the score are still made.
    if (kit != nullptr && front_score >= context.min_score_barcode_front) {
        kit_name = kit->kit_name;
        const int32_t outer = pick_index(kit->first_index, kit->last_index, named_fraction(seed, "barcode"));
        name = format_barcode_name(kit->barcode_name_pattern, outer, kit->uses_barcode_12a);
        front_name = name + "_front";
        rear_name = name + "_rear";
        if (kit->is_dual) {
            // The two inner barcodes differ whenever the kit has more than one.
            const int32_t first = kit->first_inner_index;
            const int32_t count = std::max(kit->last_inner_index - first + 1, 1);
            const int32_t front_inner = pick_index(first, kit->last_inner_index, named_fraction(seed, "barcode_inner"));
            // The rear inner barcode is the one after the front inner, wrapping round: with inner
            // indices 1 to 4 and front 4, rear is 1 + (4 - 1 + 1) % 4 = 1. A single inner index
            // gives count 1, so both are equal.
            const int32_t rear_inner = first + (front_inner - first + 1) % count;
            outcome.front_id_inner = format_barcode_name(kit->barcode_name_pattern, front_inner, kit->uses_barcode_12a);
            outcome.rear_id_inner = format_barcode_name(kit->barcode_name_pattern, rear_inner, kit->uses_barcode_12a);
            outcome.front_score_inner = score_of(seed, "barcode_front_score_inner");
            outcome.rear_score_inner = score_of(seed, "barcode_rear_score_inner");
            // The dual arrangement joins the last two characters of the outer name and of the
            // front inner name.
            name = "barcode_external" + last_two(name) + "_internal" + last_two(outcome.front_id_inner);
        }
        if (kit->is_both_ends) {
            outcome.variant = "both_ends";
        }
    }
    outcome.kit = kit_name;
    outcome.arrangement = name;
    outcome.full_arrangement = kit_name + "_" + name;
    outcome.score = score_of(seed, "barcode_score");
    outcome.front = end_match(kit_name + "_" + front_name, call, "barcode_front", true);
    outcome.rear = end_match(kit_name + "_" + rear_name, call, "barcode_rear", false);
    if (context.detect_mid_barcodes) {
        outcome.mid_front = mid_match(front_name, call, "barcode_mid_front", 1);
        outcome.mid_rear = mid_match(rear_name, call, "barcode_mid_rear", 2);
    }
}

void detect_lamp(BarcodeOutcome& outcome, const CalledRead& call, const LampKit& lamp) {
    const uint64_t seed = call.seed;
    const int32_t index = pick_index(lamp.first_index, lamp.last_index, named_fraction(seed, "lamp_barcode_id"));
    outcome.lamp_barcode_id = format_barcode_name(lamp.barcode_name_pattern, index, false);
    outcome.lamp_barcode_score = score_of(seed, "lamp_barcode_score");
    if (!lamp.targets.empty()) {
        const auto target = static_cast<std::size_t>(
            named_int(seed, "lamp_target_id", 0, static_cast<int32_t>(lamp.targets.size())));
        // The min keeps the index inside the target list even if the scaled fraction reaches the
        // list size.
        outcome.lamp_target_id = lamp.targets[std::min(target, lamp.targets.size() - 1)];
        outcome.lamp_target_score = score_of(seed, "lamp_target_score");
    }
}

int32_t length_of(const std::optional<EndMatch>& match) {
    return match ? static_cast<int32_t>(match->foundseq.size()) : 0;
}

std::optional<BarcodeOutcome> make_barcode(const CalledRead& call, const ResultContext& context) {
    // No outcome unless some detection is on; lamp detection alone still yields one.
    if (!context.detect_barcodes && !context.detect_adapter && !context.detect_primer && context.lamp_kit == nullptr) {
        return std::nullopt;
    }
    BarcodeOutcome outcome;
    if (context.detect_barcodes) {
        classify_barcode(outcome, call, context);
    }
    if (context.lamp_kit != nullptr) {
        detect_lamp(outcome, call, *context.lamp_kit);
    }
    if (context.detect_adapter) {
        outcome.adapter_front = end_match("adapter_standin_front", call, "adapter_front", true);
        outcome.adapter_rear = end_match("adapter_standin_rear", call, "adapter_rear", false);
    }
    if (context.detect_mid_adapter) {
        outcome.adapter_mid = mid_match("adapter_standin_mid", call, "adapter_mid", 1);
    }
    if (context.detect_primer) {
        outcome.primer_front = end_match("primer_standin_front", call, "primer_front", true);
        outcome.primer_rear = end_match("primer_standin_rear", call, "primer_rear", false);
    }
    // What is trimmed: each kind of match whose trimming the options switch on.
    if (context.trim_barcodes && outcome.kit != "unclassified") {
        // Barcode trims count only for classified reads, and the trims of each kind add up, e.g. a
        // 20-base front barcode and an 18-base front adapter give trim_front 38.
        outcome.trim_front += length_of(outcome.front);
        outcome.trim_rear += length_of(outcome.rear);
    }
    if (context.trim_adapters) {
        outcome.trim_front += length_of(outcome.adapter_front);
        outcome.trim_rear += length_of(outcome.adapter_rear);
    }
    if (context.trim_primers) {
        outcome.trim_front += length_of(outcome.primer_front);
        outcome.trim_rear += length_of(outcome.primer_rear);
    }
    return outcome;
}

enum class AlignmentRole { primary, secondary, supplementary };

char complement(char base) {
    switch (base) {
        case 'A': return 'T';
        case 'C': return 'G';
        case 'G': return 'C';
        case 'T': return 'A';
        default: return base;
    }
}

// The CIGAR to the end of the record, as an aligner writes them: the primary record carries
// the whole called read between soft clips (the client appends the base-modification and move
// tags of the whole read to it), a supplementary one only its aligned part between hard clips,
// a secondary one no bases. A clip of no bases is left out. On the reverse strand the record
// reads along the reference: bases reverse-complemented, qualities and clips reversed, so that
// SAM readers find the called read (the one the tags describe) by reverse-complementing SEQ.
std::string sam_bases(const CalledRead& call, AlignmentRole role, bool reverse, int32_t start, int32_t span) {
    const auto length = static_cast<int32_t>(call.sequence.size());
    // Supplementary records hard-clip, the others soft-clip; clips plus the span always equal the
    // read length.
    const char clip = role == AlignmentRole::supplementary ? 'H' : 'S';
    const auto clipped = [clip](int32_t count) { return count == 0 ? std::string() : std::to_string(count) + clip; };
    const int32_t rest = length - start - span;
    // Length 100, start 3 and span 90 give rest 7, so "3S90M7S" forward and "7S90M3S" on the
    // reverse strand.
    const std::string cigar = clipped(reverse ? rest : start) + std::to_string(span) + "M" +
                              clipped(reverse ? start : rest);
    if (role == AlignmentRole::secondary) {
        return cigar + "\t*\t0\t0\t*\t*";
    }
    // Primary records carry the whole read; supplementary ones only the span bases from start.
    const auto from = static_cast<std::size_t>(role == AlignmentRole::primary ? 0 : start);
    const auto count = static_cast<std::size_t>(role == AlignmentRole::primary ? length : span);
    std::string sequence = call.sequence.substr(from, count);
    std::string quality = call.qstring.substr(from, count);
    if (reverse) {
        std::reverse(sequence.begin(), sequence.end());
        std::transform(sequence.begin(), sequence.end(), sequence.begin(), complement);
        std::reverse(quality.begin(), quality.end());
    }
    return cigar + "\t*\t0\t0\t" + sequence + "\t" + quality;
}

AlignmentOutcome make_alignment(const ReadIdentity& identity, const CalledRead& call, const Genome& genome,
                                AlignmentRole role, bool bed_loaded) {
    // Indexed by the enum's value, so the order must match AlignmentRole's declaration.
    static const char* const ROLE_NAMES[] = {"primary", "secondary", "supplementary"};
    const std::string role_name = ROLE_NAMES[static_cast<int>(role)];
    const auto named_here = [&](const std::string& field, int32_t low, int32_t count) {
        return named_int(call.seed, role_name + "_" + field, low, count);
    };
    const uint64_t seed = call.seed;
    const auto length = static_cast<int32_t>(call.sequence.size());
    const auto genome_length = static_cast<int32_t>(std::min<uint32_t>(genome.length, INT32_MAX));
    AlignmentOutcome a;
    a.genome = genome.name;
    // strand_start is 1 to 5 but at most length - 1, so at least one read base is left to align.
    a.strand_start = std::min(named_here("strand_start", 1, 5), std::max(length - 1, 0));
    // The span is the rest of the read, capped by the genome length and never below 0.
    const int32_t span = std::max(std::min(length - a.strand_start, genome_length), 0);
    // The room keeps genome_start + span within the genome; when the span fills the genome, room
    // is 1 and genome_start is 0.
    const int32_t room = std::max(genome_length - span, 1);
    a.genome_start = named_here("genome_start", 0, room);
    a.genome_end = a.genome_start + span;
    a.strand_end = a.strand_start + span;
    a.num_events = static_cast<int32_t>(call.steps);
    a.num_insertions = named_here("num_insertions", 1, 3);
    a.num_deletions = named_here("num_deletions", 4, 3);
    a.num_aligned = span;
    // num_correct is the span less 7 to 10 mismatches, floored at 0.
    a.num_correct = span - std::min(span, named_here("num_correct", 7, 4));
    a.coverage = length == 0 ? 0.0f : static_cast<float>(span) / static_cast<float>(length);
    a.identity = span == 0 ? 0.0f : static_cast<float>(a.num_correct) / static_cast<float>(span);
    // The divisor is at least 5, since insertions are 1 to 3 and deletions 4 to 6.
    a.accuracy = static_cast<float>(a.num_correct) / static_cast<float>(span + a.num_insertions + a.num_deletions);
    a.strand_score = 2 * span + named_here("strand_score", 1, 50);
    // Each role draws its own strand, so the three records of one read may point different ways.
    const bool reverse = named_fraction(seed, role_name + "_direction") >= 0.5f;
    a.direction = reverse ? '-' : '+';
    a.is_secondary = role == AlignmentRole::secondary;
    a.is_supplementary = role == AlignmentRole::supplementary;
    a.mapping_quality = role == AlignmentRole::primary     ? 60
                        : role == AlignmentRole::secondary ? named_here("mapping_quality", 1, 9)
                                                           : named_here("mapping_quality", 20, 30);
    // SAM FLAG bits: 16 reverse strand, 256 secondary, 2048 supplementary.
    const int flag = (reverse ? 16 : 0) | (a.is_secondary ? 256 : 0) | (a.is_supplementary ? 2048 : 0);
    // SAM positions are 1-based, hence genome_start + 1.
    a.sam_record = identity.strand_id + "\t" + std::to_string(flag) + "\t" + genome.name + "\t" +
                   std::to_string(a.genome_start + 1) + "\t" + std::to_string(a.mapping_quality) + "\t" +
                   sam_bases(call, role, reverse, a.strand_start, span);
    if (bed_loaded) {
        // One BED region per line; each kind of alignment hits its own number of them.
        a.bed_hits = static_cast<int32_t>(role) + 1;
        for (int32_t hit = 0; hit < a.bed_hits; ++hit) {
            // The span is cut into bed_hits + 1 equal steps, e.g. span 90 with 3 hits gives step
            // 22 and regions at offsets 0 to 22, 22 to 44 and 44 to 66.
            const int32_t step = span / (a.bed_hits + 1);
            a.bed_lines += (hit == 0 ? "" : "\n") + genome.name + "\t" + std::to_string(a.genome_start + hit * step) +
                           "\t" + std::to_string(a.genome_start + (hit + 1) * step) + "\t" + identity.strand_id +
                           "_" + role_name + "\t" + std::to_string(hit) + "\t" + a.direction;
        }
    }
    return a;
}

std::vector<AlignmentOutcome> make_alignments(const ReadIdentity& identity, const CalledRead& call,
                                              const ResultContext& context) {
    std::vector<AlignmentOutcome> alignments;
    const AlignmentIndex* index = context.index;
    // An absent index, an index without genomes, or an empty called sequence gives no alignments.
    if (index == nullptr || index->genomes.empty() || call.sequence.empty()) {
        return alignments;
    }
    const std::size_t count = index->genomes.size();
    const auto primary = static_cast<std::size_t>(named_int(call.seed, "genome", 0, static_cast<int32_t>(count)));
    // Primary first, then a secondary on the next genome and a supplementary on the one after.
    for (const AlignmentRole role : {AlignmentRole::primary, AlignmentRole::secondary, AlignmentRole::supplementary}) {
        // Roles take consecutive genomes from the primary's, wrapping: with 3 genomes and primary
        // 2, the secondary is on 0 and the supplementary on 1; with one genome all three share it.
        const Genome& genome = index->genomes[(std::min(primary, count - 1) + static_cast<std::size_t>(role)) % count];
        alignments.push_back(make_alignment(identity, call, genome, role, context.bed_loaded));
    }
    return alignments;
}

}  // namespace

std::string format_barcode_name(const std::string& pattern, int index, bool uses_12a) {
    const std::size_t percent = pattern.find('%');
    // A pattern without exactly one '%', or whose '%' is not followed by optional digits and 'i',
    // comes back unchanged.
    if (percent == std::string::npos || pattern.find('%', percent + 1) != std::string::npos) {
        return pattern;
    }
    std::size_t position = percent + 1;
    // A leading '0' selects zero padding and also counts as a width digit, as in "%02i".
    const bool zero_pad = position < pattern.size() && pattern[position] == '0';
    std::size_t width = 0;
    while (position < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[position])) != 0) {
        // The width is capped at 64 so a long run of digits cannot overflow it.
        width = std::min<std::size_t>(width * 10 + static_cast<std::size_t>(pattern[position] - '0'), 64);
        ++position;
    }
    if (position >= pattern.size() || pattern[position] != 'i') {
        return pattern;
    }
    // The magnitude is taken through long long so the most negative int negates without overflow,
    // and the sign is kept apart so zero padding goes between it and the digits: -5 with "%04i"
    // gives "-005", with "%4i" gives "  -5".
    std::string number = std::to_string(index < 0 ? -static_cast<long long>(index) : index);
    const std::string sign = index < 0 ? "-" : "";
    const std::size_t used = number.size() + sign.size();
    if (used < width) {
        number = zero_pad ? sign + std::string(width - used, '0') + number : std::string(width - used, ' ') + sign + number;
    } else {
        number = sign + number;
    }
    // E.g. pattern "barcode%02i" with index 7 gives "barcode07".
    std::string name = pattern.substr(0, percent) + number + pattern.substr(position + 1);
    // Kits that ask for it get "a" after index 12 only, e.g. "barcode12a".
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
    result.call = call_read(read.identity.strand_id, read.calibration, read.signal, settings);
    const CalledRead& call = result.call;
    // Per-read overrides replace the computed median and median absolute deviation.
    result.scaling.median = read.override_median.value_or(call.scaling_median);
    result.scaling.med_abs_dev = read.override_med_abs_dev.value_or(call.scaling_med_abs_dev);
    result.scaling.pt_median = call.pt_median;
    result.scaling.ptsd = call.ptsd;
    result.scaling.adapter_max = call.adapter_max;
    // Detection counts as successful whenever the call produced at least one step.
    result.scaling.pt_detect_success = call.steps > 0;
    result.scaling.version = SCALING_VERSION;
    result.barcode = make_barcode(call, context);
    result.alignments = make_alignments(read.identity, result.call, context);
    return result;
}

std::vector<ReceivedRead> split_read(const ReceivedRead& read, uint32_t model_stride) {
    std::vector<ReceivedRead> parts;
    // A zero stride or a signal under 40 strides returns no parts.
    if (model_stride == 0 || read.signal.size() < std::size_t{MIN_STRIDES_TO_SPLIT} * model_stride) {
        return parts;
    }
    // The first half gets size / 2 samples and the second the rest, e.g. 401 samples split into
    // 200 and 201.
    const std::size_t half = read.signal.size() / 2;
    for (uint32_t sub_tag = 1; sub_tag <= 2; ++sub_tag) {
        ReceivedRead part = read;
        const auto begin = read.signal.begin() + (sub_tag == 1 ? 0 : static_cast<std::ptrdiff_t>(half));
        const auto end = sub_tag == 1 ? read.signal.begin() + static_cast<std::ptrdiff_t>(half) : read.signal.end();
        part.signal.assign(begin, end);
        part.identity.sub_tag = sub_tag;
        // Each part is a copy of the read with its own signal, sub tag, duration in samples and a
        // strand id suffixed "_1" or "_2".
        part.identity.strand_id = read.identity.strand_id + "_" + std::to_string(sub_tag);
        part.identity.duration = static_cast<uint32_t>(part.signal.size());
        parts.push_back(std::move(part));
    }
    return parts;
}

}  // namespace standin_server
