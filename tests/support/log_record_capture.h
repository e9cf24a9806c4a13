#pragma once
// A logging sink that keeps every record it is given while it is attached, so a test can check
// what was logged, or run formatters on real records made through the logging core.
//
// Thread-safety: records may arrive from any thread; records() may be called meanwhile.

#include <memory>
#include <mutex>
#include <vector>

#include <boost/log/core/record_view.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/shared_ptr.hpp>

namespace tavik::test {

class RecordCaptureBackend : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
public:
    void consume(const boost::log::record_view& record);
    std::vector<boost::log::record_view> records() const;

private:
    mutable std::mutex m_mutex;
    std::vector<boost::log::record_view> m_records;
};

/// Attaches a capturing sink to the logging core for its lifetime.
class ScopedRecordCapture {
public:
    ScopedRecordCapture();
    ~ScopedRecordCapture();
    ScopedRecordCapture(const ScopedRecordCapture&) = delete;
    ScopedRecordCapture& operator=(const ScopedRecordCapture&) = delete;

    /// Every record received so far, in arrival order.
    std::vector<boost::log::record_view> records() const { return m_backend->records(); }

private:
    boost::shared_ptr<RecordCaptureBackend> m_backend;
    boost::shared_ptr<boost::log::sinks::synchronous_sink<RecordCaptureBackend>> m_sink;
};

}  // namespace tavik::test
