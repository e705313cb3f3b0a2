// Running the kvx tool (or any shell command) from a test: its exit status
// and what it wrote, read back from the files its output went to.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kvx::testing_support {

// A whole file as bytes; empty when it cannot be read.
inline std::string Slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Result {
    int status = -1;  // the exit status; -1 when the command did not exit by itself
    std::string out, err;
};

// Runs `command` through the shell; its standard output and error must go
// to `out` and `err`, which are read back.
inline Result RunShell(const std::string& command, const std::filesystem::path& out, const std::filesystem::path& err) {
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(out), Slurp(err)};
}

}  // namespace kvx::testing_support
