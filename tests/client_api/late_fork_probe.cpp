// late_fork_probe SERVER: forks at exit, after the client library's shared object has been
// finalised (from the destructor of a helper object finalised after it), as a thread of a
// process that exits may. The C library once dropped the library's fork handlers there: such a
// child took the parent's clients for its own (and found the fork gate as another thread's fork
// had left it, closed for good). The child must know the client it inherited for the parent's,
// and make and connect a client of its own. Says its checks; exit code 0 when all held.
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "tavik/tavik_client.h"
#include "tests/client_api/late_fork_helper.h"
#include "tests/support/child_end.h"
#include "tests/support/probe_report.h"

namespace {

using tavik::Result;
using tavik::TavikClient;
using tavik::test::probe::check;
using tavik::test::probe::say;

constexpr const char CONFIG[] = "dna_standin_fast";
constexpr std::chrono::milliseconds CHILD_WAIT{30000};

// Neither is ever destroyed: the action runs after exit has destroyed the program's static
// objects.
const char* g_server = nullptr;
TavikClient* g_inherited = nullptr;

/// In the child: 0 when the inherited client answers as the parent's (connect fails at once,
/// without trying the server) and a client of its own connects.
int child_checks() {
    const bool inherited_left = g_inherited->connect() == Result::failed;
    TavikClient own(g_server, CONFIG, "", false);
    const bool own_connected = own.connect() == Result::success;
    own.disconnect();
    return (inherited_left ? 0 : 1) | (own_connected ? 0 : 2);
}

void fork_after_the_library() {
    const pid_t child = fork();
    if (child == 0) {
        _exit(child_checks());
    }
    const int status = child > 0 ? tavik::test::wait_for_child(child, CHILD_WAIT) : -2;
    check(status != -2 && (status & 1) == 0,
          "the child forked after the library was finalised knows its inherited client for the parent's");
    check(status >= 0 && (status & 2) == 0, "that child's own client connects");
    check(status >= 0 && status < 4, "that child ended (ended with " + std::to_string(status) + ")");
    _exit(tavik::test::probe::exit_code());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        say("usage: late_fork_probe SERVER");
        return 2;
    }
    g_server = argv[1];
    g_inherited = std::make_unique<TavikClient>(g_server, CONFIG, "", false).release();
    late_fork::at_late_exit(&fork_after_the_library);
    say("parent: returns from main");
    return 0;
}
