/*
 * Renders posterior matrices, state paths and lists of states or texts as text for debugging.
 * Every dump that names states first builds the label table for k: the build_labls labels plus
 * "[]" for state 4^k. It then looks each state up in that table. Numbers go through streams in the
 * classic locale, so they print alike under any global locale. State lists become label texts,
 * which the text-list dump prints with their vector's capacity.
 */
#include "common/debug_dumps.h"

#include <locale>
#include <map>
#include <sstream>
#include <typeinfo>

#include "common/kmer_utils.h"
#include "common/never_destroyed.h"
#include "common/string_utils.h"

namespace common {

namespace {

using vorn::data_wrappers::BandMatView;
using vorn::data_wrappers::MatView;
using vorn::data_wrappers::VecView;

// Only the first 200 rows are listed; the count line still gives the full number of events.
constexpr std::size_t MAX_EVENTS_SHOWN = 200;
constexpr int MAX_PATH_BASES = 100;

// The 4^k k-mer labels and "[]" for the extra state 4^k.
std::vector<std::string> state_labels(int k) {
    // build_labls also fills an index map that the dumps do not use; for k = 2 the table is 16
    // labels and then "[]" as state 16.
    std::vector<std::string> labels;
    std::map<std::string, int> unused;
    build_labls(labels, unused, k);
    labels.emplace_back("[]");
    return labels;
}

const std::string& label_of(const std::vector<std::string>& labels, long long state) {
    static const NeverDestroyed<std::string> unknown("?");
    // Negative or too large states, e.g. 17 for k = 2, get the shared "?", which stays alive for
    // every caller.
    return state >= 0 && static_cast<unsigned long long>(state) < labels.size()
                   ? labels[static_cast<std::size_t>(state)]
                   : unknown.get();
}

std::ostringstream classic_stream() {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    return text;
}

// Threshold of a shown posterior: log-posteriors are negative, probabilities are not.
template <typename T>
T threshold_for(T first) {
    // The sign of one element picks the cut for the whole matrix, so a probability matrix starting
    // with 0 uses 0.1.
    return first < T(0) ? T(-2.3) : T(0.1);
}

template <typename T>
void write_state(std::ostringstream& text, const std::vector<std::string>& labels, unsigned long long state,
                 T value) {
    text << "\nstate " << state;
    if (state < labels.size()) {
        text << " (" << labels[static_cast<std::size_t>(state)] << ")";
    }
    text << ": " << value;
}

}  // namespace

template <typename T>
std::string debugPrintPosteriors(const MatView<T>& posteriors, int k) {
    const std::vector<std::string> labels = state_labels(k);
    // An empty matrix has no first element and keeps 0; with rows but no columns, event lines
    // still appear with no states under them.
    const T threshold = (posteriors.rows > 0 && posteriors.cols > 0) ? threshold_for(posteriors(0, 0)) : T(0);
    std::ostringstream text = classic_stream();
    text << posteriors.rows << " events, " << posteriors.cols << " states\n";
    for (std::size_t i = 0; i < posteriors.rows && i < MAX_EVENTS_SHOWN; ++i) {
        text << "\n>>> Event " << i << "<<<";
        for (std::size_t j = 0; j < posteriors.cols; ++j) {
            const T value = posteriors(i, j);
            if (value > threshold) {
                write_state(text, labels, j, value);
            }
        }
    }
    return text.str();
}

template <typename T>
std::string debugPrintPosteriors(const BandMatView<T>& posteriors, int k) {
    const std::vector<std::string> labels = state_labels(k);
    T threshold = T(0);
    if (posteriors.rows > 0 && posteriors.num_cols > 0) {
        // Through the row's view, whose checks refuse a null or unstrided band before it is read.
        const VecView<T> first_row = posteriors.row(0);
        if (first_row.size > 0) {
            threshold = threshold_for(first_row[0]);
        }
    }
    std::ostringstream text = classic_stream();
    text << posteriors.rows << " events, " << posteriors.num_cols << " states\n";
    for (std::size_t i = 0; i < posteriors.rows && i < MAX_EVENTS_SHOWN; ++i) {
        text << "\n>>> Event " << i << "<<<";
        const VecView<T> band = posteriors.row(i);
        for (std::size_t j = 0; j < band.size; ++j) {
            const T value = band.data[j * band.stride];
            if (value > threshold) {
                // Band entry j is state row_offsets[i] + j, e.g. offset 5 and j = 2 give state 7;
                // a state past the label table is printed without a label.
                const auto state = static_cast<unsigned long long>(static_cast<long long>(posteriors.row_offsets[i]) +
                                                                   static_cast<long long>(j));
                write_state(text, labels, state, value);
            }
        }
    }
    return text.str();
}

template std::string debugPrintPosteriors<float>(const MatView<float>&, int);
template std::string debugPrintPosteriors<double>(const MatView<double>&, int);
template std::string debugPrintPosteriors<float>(const BandMatView<float>&, int);
template std::string debugPrintPosteriors<double>(const BandMatView<double>&, int);

std::string debugPrintPathAsSequence(const std::vector<int>& path, int k) {
    const std::vector<std::string> labels = state_labels(k);
    std::string text;
    // The middle character of each label: index 2 for k = 5, so state "ACGTA" gives 'G'.
    const auto mid = static_cast<std::size_t>(k > 0 ? k / 2 : 0);
    int previous = -1;
    int count = 0;
    for (const int state : path) {
        // Consecutive repeats of a state give one base; a state that comes back after another
        // gives a new one.
        if (state != previous) {
            const std::string& label = label_of(labels, state);
            text += mid < label.size() ? label[mid] : '?';
            // The count is checked after appending, so a path with 100 or more changes gives
            // exactly 100 bases and then "...", even when nothing follows.
            if (++count >= MAX_PATH_BASES) {
                text += "...";
                break;
            }
        }
        previous = state;
    }
    return text;
}

std::string debugPrintVector(const VecView<std::string>& items, bool full, int max_items, int capacity) {
    std::ostringstream text = classic_stream();
    // A view has no capacity, so callers passing 0 or less get the type and stride header instead.
    if (capacity <= 0) {
        text << "[type  " << demangle(typeid(std::string).name()) << ", size " << items.size << ", stride "
             << items.stride << "] {";
    } else {
        text << "[size " << items.size << ", capacity " << capacity << "] {";
    }
    const std::size_t size = items.size;
    for (std::size_t i = 0; i < size; ++i) {
        // Elides only when at least two items would remain: with max_items 2, five items print "a;
        // b; ...; e", while three items print whole. A negative max_items never elides.
        if (!full && max_items >= 0 && i == static_cast<std::size_t>(max_items) && i + 1 < size) {
            text << "...; " << items.data[(size - 1) * items.stride];
            break;
        }
        text << items.data[i * items.stride];
        if (i + 1 < size) {
            text << "; ";
        }
    }
    text << "}";
    return text.str();
}

std::string debugPrintVector(const std::vector<std::string>& items, bool full, int max_items) {
    VecView<std::string> view;
    view.view(items.data(), items.size(), 1);
    return debugPrintVector(view, full, max_items, static_cast<int>(items.capacity()));
}

namespace {

template <typename States>
std::string print_states(const States& states, std::size_t count, int k, bool full, int max_items) {
    const std::vector<std::string> labels = state_labels(k);
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < count; ++i) {
        // States are read through the accessor by position, so strided views and plain vectors
        // share this code.
        texts.push_back(label_of(labels, states(i)));
    }
    return debugPrintVector(texts, full, max_items);
}

}  // namespace

std::string debugPrintStates(const VecView<int>& states, int k, bool full, int max_items) {
    return print_states([&states](std::size_t i) { return states.data[i * states.stride]; }, states.size, k,
                        full, max_items);
}

std::string debugPrintStates(const std::vector<int>& states, int k, bool full, int max_items) {
    return print_states([&states](std::size_t i) { return states[i]; }, states.size(), k, full, max_items);
}

}  // namespace common
