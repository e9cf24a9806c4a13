// A test fixture that runs one Python interpreter for the whole test program, with the built
// module imported (its enumerations and the alignment dtype are registered there).
#pragma once

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <optional>
#include <string>

class EmbeddedPython : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!interpreter()) {
            interpreter().emplace();
            pybind11::module_::import("sys").attr("path").attr("insert")(0, TAVIK_PYCLIENT_DIR);
            pybind11::module_::import("tavik_pyclient");
        }
    }

    // Runs the code in __main__ and returns its variable `name`.
    static pybind11::object run(const std::string& code, const char* name) {
        pybind11::dict scope = pybind11::module_::import("__main__").attr("__dict__");
        pybind11::exec(code, scope);
        return scope[name];
    }

private:
    // numpy cannot be initialised twice in one process, so the interpreter is never restarted.
    static std::optional<pybind11::scoped_interpreter>& interpreter() {
        static std::optional<pybind11::scoped_interpreter> instance;
        return instance;
    }
};
