// In a forked child: becomes the server program under test (the target's
// VEMOR_SERVER_BINARY) with `args`; exits 127 when it cannot.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

[[noreturn]] inline void ExecServer(std::vector<std::string>& args) {
    std::vector<char*> argv;
    static std::string bin = VEMOR_SERVER_BINARY;
    argv.push_back(bin.data());
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    _exit(127);
}
