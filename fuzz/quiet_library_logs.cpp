// Linked into every fuzz program: the library's log records are switched off before the first
// input. Without a configured sink the logging core writes every record to the console, so a
// run would measure the formatting of thousands of lines a second as much as the code under
// test, and bury libFuzzer's own reports.

#include "common/logging/logger_options.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    common::logging::LoggerOptionsUtils::DisableAllLogs();
    return 0;
}
