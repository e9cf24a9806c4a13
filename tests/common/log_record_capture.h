#pragma once
// Test helper: a sink that keeps every record it is given, so formatters can be run on real
// records made through the logging core.

#include <mutex>
#include <vector>

#include <boost/log/core/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/make_shared.hpp>

namespace test_support {

class RecordCaptureBackend : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
public:
    void consume(const boost::log::record_view& record) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.push_back(record);
    }
    std::vector<boost::log::record_view> records() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<boost::log::record_view> m_records;
};

/// Attaches a capturing sink to the core for its lifetime.
class ScopedRecordCapture {
public:
    ScopedRecordCapture()
            : m_backend(boost::make_shared<RecordCaptureBackend>()),
              m_sink(boost::make_shared<boost::log::sinks::synchronous_sink<RecordCaptureBackend>>(m_backend)) {
        boost::log::core::get()->add_sink(m_sink);
    }
    ~ScopedRecordCapture() { boost::log::core::get()->remove_sink(m_sink); }
    ScopedRecordCapture(const ScopedRecordCapture&) = delete;
    ScopedRecordCapture& operator=(const ScopedRecordCapture&) = delete;

    std::vector<boost::log::record_view> records() const { return m_backend->records(); }

private:
    boost::shared_ptr<RecordCaptureBackend> m_backend;
    boost::shared_ptr<boost::log::sinks::synchronous_sink<RecordCaptureBackend>> m_sink;
};

}  // namespace test_support
