// Linked into every test program and the stand-in server in ThreadSanitizer builds only.
// libzmq is not instrumented, so frames handed between a caller's thread and a ZeroMQ I/O
// thread (zero-copy sends, frames released on the I/O thread) look like races: the
// synchronisation happens inside the library. The same holds for libpgm, which libzmq starts
// and stops with each messaging context (its global locks, counted by its own atomics, are made
// and ended as contexts come and go on different threads). Only reports with a frame of either
// library, or from their intercepted calls, are silenced; races in our own code still show.
//
// Exported: the sanitizer runtime looks the hook up by name, and programs build with hidden
// visibility.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "race:libzmq.so\n"
           "called_from_lib:libzmq.so\n"
           "race:libpgm-5.3.so\n";
}
