// The classification-metadata check of reads passing through the read buffer, written to its
// own high-frequency trace domain. A program of its own: trace domains are resolved once per
// process, so the domain must be enabled before any read buffer is used.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "basecall_client/read_buffer.h"
#include "common/tracing/trace_configuration.h"
#include "read_fixtures.h"

namespace {

using namespace basecall_test;
namespace tracing = common::diagnostics::tracing;

// Lines reach the custom writer on the tracing worker.
struct TraceLines {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> lines;

    // Waits, bounded, until `count` lines have arrived.
    bool wait_for(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, generous_wait(), [&] { return lines.size() >= count; });
    }
};

TraceLines& trace_lines() {
    static TraceLines lines;
    return lines;
}

const char* const CLASSIFICATION_KEYS[] = {
    "barcode_arrangement", "barcode_full_arrangement", "barcode_kit", "barcode_variant", "barcode_score",
    "barcode_front_id", "barcode_front_score", "barcode_front_refseq", "barcode_front_foundseq",
    "barcode_front_begin_index", "barcode_rear_id", "barcode_rear_score", "barcode_rear_refseq",
    "barcode_rear_foundseq", "barcode_rear_end_index", "barcode_mid_front_score", "barcode_mid_rear_score",
    "lamp_barcode_id", "lamp_barcode_score", "lamp_target_id", "lamp_target_score"};

TEST(MetadataValidationTrace, FirstDisagreeingKeyIsNamedAndCounted) {
    tracing::testability::set_custom_trace_writer([](const std::string& line) {
        auto& sink = trace_lines();
        std::lock_guard<std::mutex> lock(sink.mutex);
        sink.lines.push_back(line);
        sink.arrived.notify_all();
    });
    tracing::testability::set_enabled_trace_domains(
        "quillet::basecall_service::ReadBuffer::MetadataValidationTrace");

    basecall_service::ReadBuffer buffer;
    auto partial = make_read(1, 10);  // too short to call: straight to the output list
    for (const char* key : CLASSIFICATION_KEYS) {
        if (std::string(key) != "barcode_kit" && std::string(key) != "lamp_target_score") {
            partial.metadata.insert(key, std::string("x"));
        }
    }
    auto clean = make_read(2, 10);
    auto stray = make_read(3, 10);
    stray.metadata.insert("lamp_target_id", std::string("t"));
    ASSERT_TRUE(buffer.queue_read(partial, 0));
    ASSERT_TRUE(buffer.queue_read(clean, 0));
    ASSERT_TRUE(buffer.queue_read(stray, 0));

    ASSERT_TRUE(trace_lines().wait_for(2));
    std::lock_guard<std::mutex> lock(trace_lines().mutex);
    ASSERT_EQ(trace_lines().lines.size(), 2u);
    EXPECT_NE(trace_lines().lines[0].find(
                  "Read placed directly on output queue without sending to server. Missing metadata key, "
                  "barcode_arrangement is present but barcode_kit is missing. Read ID: read-1, Read tag: 1, "
                  "failed validation count: 1"),
              std::string::npos)
        << trace_lines().lines[0];
    // The clean read wrote nothing and counted nothing.
    EXPECT_NE(trace_lines().lines[1].find(
                  "Unexpected metadata key, barcode_arrangement is missing but lamp_target_id is present. "
                  "Read ID: read-3, Read tag: 3, failed validation count: 2"),
              std::string::npos)
        << trace_lines().lines[1];
}

}  // namespace
