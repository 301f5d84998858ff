// The headless server: listens at once and serves until SIGINT or SIGTERM.
#pragma once

#include <cstdio>
#include <string>

#include "net/Loop.h"
#include "server/Limits.h"
#include "server/RedisRoomStore.h"

namespace server {

struct DaemonOptions {
    int port = kDefaultPort;
    std::string address;
    ServerLimits limits;
    bool reusePort = false;
    bool useRedis = false;
    RedisConfig redis;  // with useRedis; the password from the file or the environment
    std::string passwordFile;
    net::WriteMode writeMode = net::WriteMode::kBest;  // --io: io_uring where available
};

// Parses the daemon's command line into `options`: -1 to go on, otherwise the
// exit status (0 after --help or --version, 2 after a bad command line, with
// the reason on `err`).
int ParseDaemonOptions(int argc, char** argv, DaemonOptions& options, std::FILE* err);

// The program's usage text; `withWindow` adds what the operator window takes.
void PrintUsage(std::FILE* out, bool withWindow);

// Parses the daemon's command line (ParseDaemonOptions) and runs it. Returns the process
// exit status.
int RunHeadless(int argc, char** argv);

// Raises the soft open-files limit to the hard one: every client takes a
// descriptor. main calls it first, for the window and the daemon alike.
void RaiseDescriptorLimit();

// True when the command line asks for the headless server or for its help or
// version text, which need no window.
bool WantsHeadless(int argc, char** argv);

}  // namespace server
