#pragma once
// Human-readable dumps of per-event state data, for debugging: posteriors of a dense or banded
// matrix (events by states), a state path as bases, a list of states as k-mer labels, and a list
// of texts. State labels for a k-mer length k are the 4^k labels of build_labls followed by "[]".
// Each function returns its text and has no side effect; all are safe from any thread.
//
// States outside 0 to 4^k are shown as "?".

#include <string>
#include <vector>

#include "data_wrappers/band_mat_view.h"
#include "data_wrappers/mat_view.h"
#include "data_wrappers/vec_view.h"

namespace common {

/// "<rows> events, <cols> states", then for each of the first 200 events a line ">>> Event i<<<"
/// and a line "state j (label): value" for every value above the threshold (-2.3 when the first
/// element is negative, as for log-posteriors, otherwise 0.1). Lines are separated by line breaks;
/// the text does not end in one except after the count line of an empty matrix. T: float, double.
template <typename T>
std::string debugPrintPosteriors(const vorn::data_wrappers::MatView<T>& posteriors, int k);

/// As above over a banded matrix: the count line gives the full number of states, and entry j of
/// row i is state row_offsets[i] + j. @throws the errors of BandMatView::row.
template <typename T>
std::string debugPrintPosteriors(const vorn::data_wrappers::BandMatView<T>& posteriors, int k);

/// The middle base (character k / 2 of the label) of every state that differs from the one
/// before it; after 100 bases, "..." ends the text.
std::string debugPrintPathAsSequence(const std::vector<int>& path, int k);

/// "[size n, capacity c] {a; b; ...; z}", or with capacity 0 or less "[type  string, size n,
/// stride s] {...}". Unless `full`, a list longer than max_items + 1 shows its first max_items
/// items, "..." and its last item.
std::string debugPrintVector(const vorn::data_wrappers::VecView<std::string>& items, bool full, int max_items,
                             int capacity);
/// The vector's items, with its capacity.
std::string debugPrintVector(const std::vector<std::string>& items, bool full, int max_items);

/// The k-mer labels of the states, rendered as a list with debugPrintVector.
std::string debugPrintStates(const vorn::data_wrappers::VecView<int>& states, int k, bool full, int max_items);
std::string debugPrintStates(const std::vector<int>& states, int k, bool full, int max_items);

extern template std::string debugPrintPosteriors<float>(const vorn::data_wrappers::MatView<float>&, int);
extern template std::string debugPrintPosteriors<double>(const vorn::data_wrappers::MatView<double>&, int);
extern template std::string debugPrintPosteriors<float>(const vorn::data_wrappers::BandMatView<float>&, int);
extern template std::string debugPrintPosteriors<double>(const vorn::data_wrappers::BandMatView<double>&, int);

}  // namespace common
