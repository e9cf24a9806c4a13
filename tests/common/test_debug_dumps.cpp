// Debug dumps of posteriors, state paths, state lists and text lists.
#include "common/debug_dumps.h"
#include "common/string_utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/exception_matchers.h"

#include <typeinfo>

#include <stdexcept>
#include <string>
#include <vector>

namespace common {
namespace {

using vorn::data_wrappers::BandMatView;
using vorn::data_wrappers::MatView;
using vorn::data_wrappers::VecView;

template <typename T>
MatView<T> dense(std::vector<T>& values, std::size_t rows, std::size_t cols) {
    MatView<T> matrix;
    matrix.view(values.data(), rows, cols, cols == 0 ? 1 : cols, 1);
    return matrix;
}

TEST(DebugPrintPosteriors, ShowsValuesAboveTheThreshold) {
    std::vector<float> values(2 * 16, 0.05F);
    values[6] = 0.93F;
    for (std::size_t j = 16; j < 32; ++j) values[j] = 0.1F;
    EXPECT_EQ(debugPrintPosteriors(dense(values, 2, 16), 2),
              "2 events, 16 states\n\n>>> Event 0<<<\nstate 6 (CG): 0.93\n>>> Event 1<<<");
}

TEST(DebugPrintPosteriors, LogPosteriorsUseTheLogThreshold) {
    std::vector<double> values = {-0.1, -3.0, -2.0};
    EXPECT_EQ(debugPrintPosteriors(dense(values, 1, 3), 1),
              "1 events, 3 states\n\n>>> Event 0<<<\nstate 0 (A): -0.1\nstate 2 (G): -2");
}

TEST(DebugPrintPosteriors, LabelsAndLimits) {
    std::vector<float> values(6, 0.0F);
    values[4] = 0.5F;
    values[5] = 0.75F;
    EXPECT_EQ(debugPrintPosteriors(dense(values, 1, 6), 1),
              "1 events, 6 states\n\n>>> Event 0<<<\nstate 4 ([]): 0.5\nstate 5: 0.75");
    std::vector<float> none;
    EXPECT_EQ(debugPrintPosteriors(dense(none, 0, 0), 2), "0 events, 0 states\n");
    std::vector<float> many(500, 0.0F);
    const std::string text = debugPrintPosteriors(dense(many, 500, 1), 1);
    EXPECT_NE(text.find(">>> Event 199<<<"), std::string::npos);
    EXPECT_EQ(text.find(">>> Event 200<<<"), std::string::npos);
}

TEST(DebugPrintPosteriors, BandedRowsStartAtTheirOffsets) {
    std::vector<float> values = {0.0F, 0.9F, 0.0F, 0.5F, 0.0F, 0.0F};
    const int offsets[] = {10, 2};
    BandMatView<float> band;
    band.data = values.data();
    band.rows = 2;
    band.band_width = 3;
    band.row_stride = 3;
    band.col_stride = 1;
    band.row_offsets = offsets;
    band.num_cols = 16;
    EXPECT_EQ(debugPrintPosteriors(band, 2),
              "2 events, 16 states\n\n>>> Event 0<<<\nstate 11 (GT): 0.9\n>>> Event 1<<<\nstate 2 (AG): 0.5");
    EXPECT_THROW(band.row(2), std::out_of_range);
    band.col_stride = 0;
    EXPECT_THROW(debugPrintPosteriors(band, 2), std::runtime_error);
}

// A band the row view cannot show is refused with the view's own error before any element is
// read, the first one (which sets the threshold) included; an empty band may have no data.
TEST(DebugPrintPosteriors, BandedDumpThrowsForBandsTheViewRefuses) {
    std::vector<float> values(4, 0.5F);
    const int offsets[] = {0, 0};
    struct Case {
        const char* name;
        float* data;
        std::size_t band_width;
        std::size_t col_stride;
        const char* error;
    };
    const Case cases[] = {
            {"null data", nullptr, 2, 1, "Cannot view nullptr with size > 0"},
            {"zero column stride", values.data(), 2, 0, "Stride cannot be zero."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BandMatView<float> band;
        band.data = c.data;
        band.rows = 2;
        band.band_width = c.band_width;
        band.row_stride = 2;
        band.col_stride = c.col_stride;
        band.row_offsets = offsets;
        band.num_cols = 16;
        EXPECT_THAT([&] { debugPrintPosteriors(band, 2); },
                    tavik::test::throws_with_message<std::runtime_error>(c.error));
    }
    BandMatView<double> empty;
    empty.rows = 2;
    empty.row_stride = 1;
    empty.col_stride = 1;
    empty.row_offsets = offsets;
    empty.num_cols = 16;
    EXPECT_EQ(debugPrintPosteriors(empty, 2), "2 events, 16 states\n\n>>> Event 0<<<\n>>> Event 1<<<");
}

TEST(DebugPrintPathAsSequence, MiddleBasesOfChangingStates) {
    EXPECT_EQ(debugPrintPathAsSequence({6, 6, 27, 27, 6}, 3), "CGC");
    EXPECT_EQ(debugPrintPathAsSequence({}, 3), "");
    std::vector<int> path;
    for (int i = 0; i < 150; ++i) path.push_back(i % 2);
    const std::string text = debugPrintPathAsSequence(path, 1);
    EXPECT_EQ(text.size(), 103u);
    EXPECT_EQ(text.substr(100), "...");
    path.resize(100);
    EXPECT_EQ(debugPrintPathAsSequence(path, 1).substr(100), "...");
    EXPECT_EQ(debugPrintPathAsSequence({-5, 99}, 1), "??");
}

// The element type as the platform's demangler names it ("string", or "__cxx11::string").
std::string type_header(std::size_t size, std::size_t stride) {
    return "[type  " + demangle(typeid(std::string).name()) + ", size " + std::to_string(size) + ", stride " +
           std::to_string(stride) + "] {";
}

TEST(DebugPrintVector, FirstItemsThenTheLast) {
    std::vector<std::string> items;
    items.reserve(8);
    for (const char* item : {"a", "b", "c", "d", "e"}) items.emplace_back(item);
    EXPECT_EQ(debugPrintVector(items, false, 2), "[size 5, capacity 8] {a; b; ...; e}");
    EXPECT_EQ(debugPrintVector(items, false, 4), "[size 5, capacity 8] {a; b; c; d; e}");
    EXPECT_EQ(debugPrintVector(items, true, 2), "[size 5, capacity 8] {a; b; c; d; e}");
    EXPECT_EQ(debugPrintVector(items, false, 0), "[size 5, capacity 8] {...; e}");
    VecView<std::string> every_other;
    every_other.view(items.data(), 3, 2);
    EXPECT_EQ(debugPrintVector(every_other, true, 0, 0), type_header(3, 2) + "a; c; e}");
    EXPECT_EQ(debugPrintVector(std::vector<std::string>{}, false, 2), type_header(0, 1) + "}");
}

TEST(DebugPrintStates, LabelsOfStates) {
    EXPECT_EQ(debugPrintStates(std::vector<int>{0, 3}, 1, true, 0), "[size 2, capacity 2] {A; T}");
    EXPECT_EQ(debugPrintStates(std::vector<int>{}, 1, true, 0), type_header(0, 1) + "}");
    std::vector<int> states = {1, 9, 2, 9, 3};
    VecView<int> view;
    view.view(states.data(), 3, 2);
    EXPECT_EQ(debugPrintStates(view, 1, false, 1), "[size 3, capacity 4] {C; ...; T}");
}

}  // namespace
}  // namespace common
