/*
 * Derives new reads from an existing one. clone_read copies datasets and metadata and gives the
 * copy a derived strand id. split_read cuts the sequence-like datasets at a base position and the
 * per-event datasets at the move-table block that emits that base, checks that the recomputed
 * counts fit, and only then rewrites the source. Both end in join_family, which creates the shared
 * coordinator on first use and assigns the next sub tag, so every derived read counts toward the
 * family's completion.
 */
#include "interfaces/sub_reads.h"

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/derived_read_id.h"
#include "interfaces/read_coordinator.h"

namespace interfaces {

namespace {

using vorn::data_wrappers::DataView;
using vorn::data_wrappers::MatView;
using vorn::data_wrappers::Metadata;

constexpr std::size_t FLIPFLOP_ROW_SIZE = 8;

// A uint64 entry, or 0 when it is absent or of another type.
std::uint64_t optional_u64(const Metadata& metadata, const char* key) {
    // The pointer type is unsigned long, so a value stored under another integer type reads as 0.
    unsigned long* value = nullptr;
    return metadata.extract(key, value) ? *value : 0;
}

void require(bool condition, const std::string& what) {
    if (!condition) {
        throw std::runtime_error("Cannot split read: " + what);
    }
}

const DataView* find(const ReadHolder& read, dataset id) {
    const auto it = read.datasets.find(id);
    return it == read.datasets.end() ? nullptr : &it->second;
}

// The rows before `at` and the rows from `at` on of a dense rows x cols matrix of T, each as a
// new owned matrix view (or, for a single column, a vector view).
template <typename T>
std::pair<DataView, DataView> cut_rows(const DataView& view, std::size_t rows, std::size_t cols, std::size_t at,
                                       bool as_matrix) {
    const MatView<T> matrix = view.get_mat_view<T>(rows, cols);
    // at equal to rows is allowed and gives an all-kept first part and an empty second part.
    require(at <= rows, "the cut lies beyond the " + std::to_string(rows) + " rows of a dataset");
    const T* begin = matrix.data;
    // Both halves are copied into new vectors, so neither part points into the source view's
    // storage.
    std::vector<T> kept(begin, begin + at * cols);
    std::vector<T> rest(begin + at * cols, begin + rows * cols);
    const auto owned = [as_matrix, cols](std::vector<T>& values, std::size_t n_rows) {
        if (!as_matrix) {
            return DataView(values, true);
        }
        MatView<T> shape;
        shape.view(values.data(), n_rows, cols, cols == 0 ? 1 : cols, 1);
        return DataView(shape, values);
    };
    return {owned(kept, at), owned(rest, rows - at)};
}

// The move-table block that emits the base at `position`: the first whose running sum of moves
// exceeds it.
std::size_t split_block(const DataView& movement, std::uint64_t position) {
    const auto moves = movement.get_vec_view<std::uint8_t>();
    std::uint64_t bases = 0;
    // e.g. moves 1,0,1,1 give running sums 1,1,2,3; position 1 is first exceeded at index 2, so
    // block 2 emits base 1.
    for (std::size_t i = 0; i < moves.size; ++i) {
        bases += moves.data[i * moves.stride];
        if (bases > position) {
            return i;
        }
    }
    // Reached when the position is at or beyond the total of the moves, i.e. the read has no such
    // base.
    throw std::out_of_range("Cannot split read at base " + std::to_string(position) + ": the move table holds " +
                            std::to_string(bases) + " bases");
}

// Makes `derived` a new member of the family of `source`.
void join_family(ReadHolder& source, ReadHolder& derived) {
    // The coordinator is created on first derivation with the source's read tag; later clones and
    // splits of the family reuse it.
    if (!source.coordinator) {
        source.coordinator = std::make_shared<ReadCoordinator>(source.read_tag);
    }
    derived.coordinator = source.coordinator;
    derived.sub_tag = source.coordinator->add_sub_tag();
    derived.read_tag = source.read_tag;
    derived.priority = source.priority;
    // The handle is shared with the source, while a recorder is cloned so each read records its
    // own events.
    derived.shared_handle = source.shared_handle;
    if (source.event_recorder) {
        derived.event_recorder = source.event_recorder->clone();
    }
}

}  // namespace

ReadHolder clone_read(ReadHolder& source) {
    const std::string parent = source.metadata.get<read_data::strand_id>();
    ReadHolder copy;
    // Datasets and metadata are copied, and join_family then sets the family fields; the source's
    // own fields stay as they were, apart from a possibly new coordinator.
    copy.datasets = source.datasets;
    copy.metadata = source.metadata;
    copy.metadata.set<read_data::strand_id>(generate_dervived_uuid(parent, 0));
    join_family(source, copy);
    return copy;
}

ReadHolder split_read(ReadHolder& source, std::uint64_t position) {
    const Metadata& metadata = source.metadata;
    const std::string parent = metadata.get<read_data::strand_id>();
    const std::uint64_t old_length = metadata.get<basecall_data::sequence_length>();
    const std::uint64_t old_trimmed = metadata.get<basecall_data::trimmed_events>();
    const std::uint64_t old_events = metadata.get<basecall_data::num_events>();
    const std::uint64_t stride = metadata.get<basecall_data::model_stride>();
    // An absent duration counts as 0, so the duration check below refuses any split whose first
    // part has events at a nonzero stride.
    const std::uint64_t old_duration = optional_u64(metadata, read_data::duration::name);
    const std::uint64_t start_time = optional_u64(metadata, "start_time");

    // Every cut part is made first; the source changes only once all of them exist.
    std::vector<std::pair<dataset, std::string>> kept_texts;
    std::vector<std::pair<dataset, DataView>> kept_views;
    ReadHolder derived;
    for (const dataset id : {dataset::sequence, dataset::qstring}) {
        if (const DataView* view = find(source, id)) {
            const std::string& text = view->get_string();
            // substr throws std::out_of_range when position exceeds the text length, before the
            // source has been touched.
            std::string rest = text.substr(position);
            kept_texts.emplace_back(id, text.substr(0, position));
            derived.datasets.emplace(id, DataView(rest, true));
        }
    }
    const auto keep = [&kept_views, &derived](dataset id, std::pair<DataView, DataView> parts) {
        kept_views.emplace_back(id, std::move(parts.first));
        derived.datasets.emplace(id, std::move(parts.second));
    };
    if (const DataView* view = find(source, dataset::base_mod_probs)) {
        const std::size_t alphabet = metadata.get<basecall_data::base_mod_alphabet>().size();
        // One row per base with one column per letter of the modification alphabet, cut at the
        // base position itself.
        keep(dataset::base_mod_probs, cut_rows<std::uint8_t>(*view, old_length, alphabet, position, true));
    }
    const DataView* movement = find(source, dataset::movement);
    require(movement != nullptr, "it has no move table");
    // The move table, flip-flop trace and state data are cut at this event block, not at the base
    // position.
    const std::size_t block = split_block(*movement, position);
    // Taken as a single-column vector of get_size() entries, so the first part keeps entries 0 to
    // block - 1.
    keep(dataset::movement, cut_rows<std::uint8_t>(*movement, movement->get_size(), 1, block, false));
    if (const DataView* view = find(source, dataset::flipflop_trace)) {
        const std::size_t rows = view->get_size() / FLIPFLOP_ROW_SIZE;
        keep(dataset::flipflop_trace, cut_rows<std::uint8_t>(*view, rows, FLIPFLOP_ROW_SIZE, block, true));
    }
    if (const DataView* view = find(source, dataset::state_data)) {
        const std::uint64_t width = metadata.get<basecall_data::state_size>();
        // A zero state width gives zero rows instead of dividing by zero.
        const std::size_t rows = width == 0 ? 0 : view->get_size() / width;
        keep(dataset::state_data, cut_rows<float>(*view, rows, width, block, true));
    }

    // The counts of both parts, refused rather than wrapped when the metadata cannot hold them.
    require(position <= old_length, "the position lies beyond sequence_length");
    require(block <= old_trimmed, "trimmed_events is below the split block");
    // Worked case: trimmed_events 10, num_events 50 and block 4 give second_events 6 and
    // first_events 44; with stride 5 the first part lasts 220.
    const std::uint64_t second_events = old_trimmed - block;
    require(second_events <= old_events, "num_events is below the events of the second part");
    const std::uint64_t first_events = old_events - second_events;
    // The division guards the multiplication below, so first_events * stride cannot wrap past the
    // uint64 maximum.
    require(stride == 0 || first_events <= std::numeric_limits<std::uint64_t>::max() / stride,
            "the duration of the first part overflows");
    const std::uint64_t first_duration = first_events * stride;
    require(first_duration <= old_duration, "duration is shorter than the first part");
    require(start_time <= std::numeric_limits<std::uint64_t>::max() - first_duration,
            "the start time of the second part overflows");

    // Reached only after every check has passed, so a refused split leaves the source unchanged.
    derived.metadata = metadata;
    join_family(source, derived);
    for (auto& [id, text] : kept_texts) {
        // operator[] replaces the source's existing entries with the kept first parts.
        source.datasets[id].set_string(std::move(text));
    }
    for (auto& [id, view] : kept_views) {
        source.datasets[id] = std::move(view);
    }

    Metadata& first = source.metadata;
    Metadata& second = derived.metadata;
    // Counts are stored as unsigned long, the type that optional_u64 reads back.
    const auto set = [](Metadata& target, const char* key, std::uint64_t value) {
        target.insert(key, static_cast<unsigned long>(value));
    };
    // The source becomes part 0 and the derived read part 1 of the parent's strand id.
    first.set<read_data::strand_id>(generate_dervived_uuid(parent, 0));
    second.set<read_data::strand_id>(generate_dervived_uuid(parent, 1));
    set(first, basecall_data::sequence_length::name, position);
    set(second, basecall_data::sequence_length::name, old_length - position);
    set(first, basecall_data::trimmed_events::name, block);
    set(second, basecall_data::trimmed_events::name, second_events);
    set(first, basecall_data::num_events::name, first_events);
    set(second, basecall_data::num_events::name, second_events);
    set(first, read_data::duration::name, first_duration);
    set(second, read_data::duration::name, old_duration - first_duration);
    set(first, "trimmed_duration", stride * block);
    set(second, "trimmed_duration", old_duration - first_duration);
    set(first, "num_corvane_events", 0);
    set(second, "num_corvane_events", 0);
    set(second, "start_time", start_time + first_duration);
    set(second, "trimmed_samples", 0);
    // Both quality strings were shortened, so each part's mean_qscore is recomputed from its own
    // qstring with the copied shift and scale.
    source.recalculate_mean_qscore();
    derived.recalculate_mean_qscore();
    return derived;
}

}  // namespace interfaces
