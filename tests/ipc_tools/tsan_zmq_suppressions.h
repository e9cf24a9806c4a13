#pragma once
// Include in exactly one file of a test program that passes messages through ZeroMQ.
//
// libzmq is not built with ThreadSanitizer, so the atomics with which it hands a frame from the
// sending thread to its I/O thread are invisible to it, and the I/O thread's copy of a frame
// written on another thread looks like a race. Reports whose stack runs through libzmq are
// therefore suppressed; races in our own code still show.

#if defined(__SANITIZE_THREAD__)
// Exported: the sanitizer runtime looks the hook up by name, and programs build with hidden
// visibility.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "race:libzmq.so\n";
}
#endif
