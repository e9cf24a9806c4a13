/*
 * Records reach the backend through a synchronous sink that the scope adds to the logging core;
 * consume appends under a mutex and records() copies the list under the same mutex.
 */
#include "tests/support/log_record_capture.h"

#include <boost/log/core/core.hpp>
#include <boost/make_shared.hpp>

namespace tavik::test {

void RecordCaptureBackend::consume(const boost::log::record_view& record) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.push_back(record);
}

std::vector<boost::log::record_view> RecordCaptureBackend::records() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records;
}

ScopedRecordCapture::ScopedRecordCapture()
        : m_backend(boost::make_shared<RecordCaptureBackend>()),
          m_sink(boost::make_shared<boost::log::sinks::synchronous_sink<RecordCaptureBackend>>(m_backend)) {
    boost::log::core::get()->add_sink(m_sink);
}

ScopedRecordCapture::~ScopedRecordCapture() {
    // Once detached, no later record reaches the backend.
    boost::log::core::get()->remove_sink(m_sink);
}

}  // namespace tavik::test
