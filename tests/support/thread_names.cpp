/*
 * Lists this process's threads by reading each task folder's comm file under /proc/self/task,
 * keyed by thread id. threads_named counts the names that match exactly.
 */
#include "tests/support/thread_names.h"

#include <dirent.h>

#include <fstream>

namespace tavik::test {

std::map<std::string, std::string> thread_names() {
    std::map<std::string, std::string> found;
    DIR* const tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return found;
    }
    while (const dirent* entry = readdir(tasks)) {
        // Skips "." and "..".
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        // A thread that ended since the folder was read has no name left to read.
        if (std::getline(comm, name)) {
            // getline drops the newline that ends a comm file.
            found[entry->d_name] = name;
        }
    }
    closedir(tasks);
    return found;
}

int threads_named(const std::string& name) {
    int count = 0;
    for (const auto& thread : thread_names()) {
        count += thread.second == name ? 1 : 0;
    }
    return count;
}

}  // namespace tavik::test
