#pragma once
// The style of death tests that need a fresh process: one whose one-time state (a first policy,
// a first name) is still unset and that runs no other threads. Natively each death test starts a
// new copy of the test program ("threadsafe"). A cross build's programs run under an emulator,
// where a program cannot start another of this build's programs by itself; there the death test
// forks instead ("fast"), which is as fresh since ctest runs each test in a process of its own.
//
// Thread-safety: call it from the test's own thread, before its death tests.

#include <gtest/gtest.h>

namespace tavik::test {

inline void use_fresh_process_death_tests() {
#ifdef TAVIK_TEST_EMULATOR
    GTEST_FLAG_SET(death_test_style, "fast");
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
}

}  // namespace tavik::test
