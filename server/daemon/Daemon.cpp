/*
 * Runs the server without a window, from command line to exit status. RunHeadless has
 * ParseDaemonOptions fill a DaemonOptions, builds the event loop and the server document from it,
 * starts listening and then stays in the loop until a signal handler stops it. Shutdown runs in a
 * fixed order: the Redis store, if there is one, finishes first, then the document's connections
 * close, then the signal handles, then the loop. The remaining functions serve the program's
 * start: the usage text, the choice between window and daemon, and the open-files limit.
 */
#include "server/daemon/Daemon.h"

#include <sys/resource.h>
#include <uv.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/Loop.h"
#include "server/Limits.h"
#include "server/RedisRoomStore.h"
#include "server/ServerDoc.h"

namespace server {

namespace {

constexpr const char* kVersion = "VemorChatServer 1.0";

// Accepts a decimal number from 0 to 65535 that fills the whole text: "80x" stops at the x and is
// refused, as is an empty string. A number too large for long comes back from strtol as its limit
// and fails the range check. On failure port keeps its old value.
bool ParsePort(const char* text, int& port) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < 0 || v > 65535) {
        return false;
    }
    port = static_cast<int>(v);
    return true;
}

// Works as ParsePort does, up to 4294967295. It reads a long long because long has only 32 bits on
// some platforms and could not hold the upper half of that range.
bool ParseCount(const char* text, uint32_t& count) {
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (!*text || *end || v < 0 || v > 0xFFFFFFFFll) {
        return false;
    }
    count = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

// Only the opening synopsis depends on withWindow; the option list after it is shared. That list
// contains two conversions, %d and %u, filled in this order by kDefaultPort and
// kMaxConnectionsPerAddress at the end of the call.
void PrintUsage(std::FILE* out, bool withWindow) {
    if (withWindow) {
        std::fprintf(out,
                     "Usage: VemorChatServer [--start] [--port N] [--listen ADDRESS] [FILE]\n"
                     "       VemorChatServer --headless [--port N] [--listen ADDRESS] [--max-per-address N]\n"
                     "                       [--redis ADDRESS [--redis-password-file FILE]] [--node NAME] "
                     "[--reuseport]\n"
                     "                       [--io=uring|writev]\n"
                     "\n"
                     "Without --headless the operator window opens; nothing listens until File, Start.\n"
                     "\n"
                     "  --start           (window) choose File, Start at once\n"
                     "  FILE              (window) a document to open (the server keeps nothing in it)\n");
    } else {
        std::fprintf(
            out,
            "Usage: VemorChatServer [--headless] [--port N] [--listen ADDRESS] [--max-per-address N]\n"
            "                       [--redis ADDRESS [--redis-password-file FILE]] [--node NAME] "
            "[--reuseport]\n"
            "                       [--io=uring|writev]\n\n");
    }
    std::fprintf(
        out,
        "  --headless        serve without a window, listening at once\n"
        "  --port N          TCP port to listen on (default %d; 0 picks a free port)\n"
        "  --listen ADDRESS  local IPv4 or IPv6 address to listen on (default: all IPv4 interfaces)\n"
        "  --max-per-address N  (headless) connections at once from one address (default %u\n"
        "                    for every address but loopback; a value given here counts loopback\n"
        "                    too; 0: no limit)\n"
        "  --redis ADDRESS   (headless) share the rooms with every node on this Redis: redis://HOST:PORT\n"
        "                    (port 6379 when left out), unix:/PATH or /PATH (a unix socket)\n"
        "  --redis-password-file FILE  (headless) the Redis password, the file's first line; or set\n"
        "                    VEMOR_REDIS_PASSWORD (a password in the address is refused)\n"
        "  --node NAME       (headless) this node's name in logs and in Redis (letters, digits, . _ : -;\n"
        "                    default: host name and process id)\n"
        "  --reuseport       (headless) let several nodes listen on one port of this machine (SO_REUSEPORT)\n"
        "  --io=uring|writev (headless) how writes reach the system: one io_uring submission per\n"
        "                    loop pass, or one writev per connection (default: io_uring where\n"
        "                    available)\n"
        "  --help            show this text\n"
        "  --version         show the version\n"
        "\n"
        "The headless server prints one line \"VemorChatServer listening on ADDRESS:PORT\" once\n"
        "listening; SIGINT or SIGTERM closes every connection and exits with status 0.\n",
        kDefaultPort, kMaxConnectionsPerAddress);
}

// Only looks for the words and consumes nothing: RunHeadless parses the same arguments again,
// which is why ParseDaemonOptions has to step over --headless.
bool WantsHeadless(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--headless") || !std::strcmp(argv[i], "--help") ||
            !std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--version")) {
            return true;
        }
    }
    return false;
}

void RaiseDescriptorLimit() {
    // One descriptor per client: take every descriptor the system allows.
    rlimit files;
    // Raising the soft limit as far as the hard one needs no privileges. If either call fails, the
    // server simply goes on with the limit it had.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
}

// Each option that takes a value advances i past it. An option that needs a value but comes last
// fails its i + 1 < argc test, drops through to the end of the loop and is reported as incomplete.
// Checks that involve two options wait until after the loop, so the order on the command line does
// not matter there.
int ParseDaemonOptions(int argc, char** argv, DaemonOptions& options, std::FILE* err) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout, false);
            return 0;
        }
        if (arg == "--version") {
            std::printf("%s\n", kVersion);
            return 0;
        }
        if (arg == "--headless") {
            continue;
        }
        // Takes both "--io=uring" and "--io uring". The fifth character must be '=' when there is
        // one, so "--iox" is not mistaken for this option. A bare "--io" at the end gives an empty
        // value, which is refused below.
        if (arg.rfind("--io", 0) == 0 && (arg.size() == 4 || arg[4] == '=')) {
            const std::string value = arg.size() > 4 ? arg.substr(5) : (i + 1 < argc ? argv[++i] : "");
            if (value == "uring") {
                options.writeMode = net::WriteMode::kUring;
            } else if (value == "writev") {
                options.writeMode = net::WriteMode::kWritev;
            } else {
                std::fprintf(err, "VemorChatServer: --io takes uring or writev, not \"%s\"\n", value.c_str());
                return 2;
            }
            continue;
        }
        if (arg == "--reuseport") {
            options.reusePort = true;
            continue;
        }
        if ((arg == "--port" || arg == "--listen") && i + 1 < argc) {
            const char* value = argv[++i];
            if (arg == "--listen") {
                options.address = value;
            } else if (!ParsePort(value, options.port)) {
                std::fprintf(err, "VemorChatServer: invalid port \"%s\" (0 to 65535)\n", value);
                return 2;
            }
            continue;
        }
        if (arg == "--max-per-address" && i + 1 < argc) {
            const char* value = argv[++i];
            if (!ParseCount(value, options.limits.maxConnectionsPerAddress)) {
                std::fprintf(err, "VemorChatServer: invalid connection count \"%s\"\n", value);
                return 2;
            }
            options.limits.perAddressLimitOnLoopback = true;  // asked for: local peers count too
            continue;
        }
        if (arg == "--redis" && i + 1 < argc) {
            std::string error;
            if (!ParseRedisAddress(argv[++i], options.redis, error)) {
                std::fprintf(err, "VemorChatServer: invalid Redis address: %s\n", error.c_str());
                return 2;
            }
            options.useRedis = true;
            continue;
        }
        if (arg == "--redis-password-file" && i + 1 < argc) {
            options.passwordFile = argv[++i];
            continue;
        }
        if (arg == "--node" && i + 1 < argc) {
            // Stored first and checked afterwards; a refused name ends the program, so it is not
            // used. Because an empty name is refused too, a non-empty node after the loop means
            // that --node was given.
            options.redis.node = argv[++i];
            const bool fine = !options.redis.node.empty() && options.redis.node.size() <= 64 &&
                              options.redis.node.find_first_not_of(
                                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._:-") ==
                                  std::string::npos;
            if (!fine) {
                std::fprintf(err,
                             "VemorChatServer: invalid node name \"%s\" (1 to 64 letters, digits, . _ : -)\n",
                             options.redis.node.c_str());
                return 2;
            }
            continue;
        }
        std::fprintf(err, "VemorChatServer: unknown or incomplete option \"%s\"\n", arg.c_str());
        PrintUsage(err, false);
        return 2;
    }
    if (!options.passwordFile.empty() || !options.redis.node.empty()) {
        if (!options.useRedis) {
            std::fprintf(err, "VemorChatServer: --redis-password-file and --node need --redis\n");
            return 2;
        }
    }
    if (!options.passwordFile.empty()) {
        std::FILE* f = std::fopen(options.passwordFile.c_str(), "r");
        if (!f) {
            std::fprintf(err, "VemorChatServer: cannot read the Redis password file \"%s\": %s\n",
                         options.passwordFile.c_str(), std::strerror(errno));
            return 2;
        }
        char line[1024] = {};
        const bool read = std::fgets(line, sizeof line, f) != nullptr;
        std::fclose(f);
        options.redis.password = read ? line : "";
        // fgets keeps the line ending, so it is removed here, including the '\r' of a file with
        // Windows line ends: "abc\r\n" becomes "abc". Blanks are left alone, since they may belong
        // to the password.
        while (!options.redis.password.empty() &&
               (options.redis.password.back() == '\n' || options.redis.password.back() == '\r')) {
            options.redis.password.pop_back();
        }
        if (options.redis.password.empty()) {
            std::fprintf(err, "VemorChatServer: the Redis password file \"%s\" is empty\n",
                         options.passwordFile.c_str());
            return 2;
        }
    } else if (options.useRedis) {
        // Consulted only when no password file was named, so the file wins over the environment.
        // An empty variable counts as not set.
        if (const char* env = std::getenv("VEMOR_REDIS_PASSWORD"); env && *env) {
            options.redis.password = env;
        }
    }
    // Not an exit status: it tells RunHeadless to carry on, while 0 and 2 end the program.
    return -1;
}

int RunHeadless(int argc, char** argv) {
    DaemonOptions options;
    if (const int r = ParseDaemonOptions(argc, argv, options, stderr); r >= 0) {
        return r;
    }
    const int port = options.port;
    const std::string& address = options.address;
    int status = 0;
    {
        // The loop may settle on another write mode than the one asked for. An explicit request
        // for io_uring that cannot be met ends the program with status 1, whereas the default
        // falls back to writev and prints the reason. An empty refusal text leaves nothing to
        // explain, so only the mode is printed.
        net::CLoop loop(options.writeMode);
        if (loop.Mode() == net::WriteMode::kUring) {
            std::fprintf(stderr,
                         "VemorChatServer: writes go through io_uring, one submission per loop pass\n");
        } else if (options.writeMode == net::WriteMode::kUring) {
            std::fprintf(stderr, "VemorChatServer: cannot use io_uring: %s\n", loop.UringRefusal().c_str());
            return 1;
        } else if (loop.UringRefusal().empty()) {
            std::fprintf(stderr, "VemorChatServer: writes go through writev\n");
        } else {
            std::fprintf(stderr, "VemorChatServer: writes go through writev (io_uring unavailable: %s)\n",
                         loop.UringRefusal().c_str());
        }
        // Declared after the loop and therefore destroyed before it, since the document works on
        // that loop.
        CServerDoc doc(loop);
        doc.m_limits = options.limits;
        doc.m_bReusePort = options.reusePort;
        CRedisRoomStore* redis = nullptr;
        if (options.useRedis) {
            auto store = std::make_unique<CRedisRoomStore>(doc, options.redis);
            // Ownership moves to the document on the next line; the plain pointer is kept only so
            // that the signal handler can shut the store down.
            redis = store.get();
            doc.SetRoomStore(std::move(store));
        }
        if (!doc.StartServer(address, port)) {
            std::fprintf(stderr, "VemorChatServer: cannot listen on %s:%d: %s\n",
                         address.empty() ? "0.0.0.0" : address.c_str(), port, doc.LastError().c_str());
            status = 1;
        } else {
            // An IPv6 address is bracketed, so that the port stays readable.
            const std::string shown = address.empty()                          ? std::string("0.0.0.0")
                                      : address.find(':') != std::string::npos ? "[" + address + "]"
                                                                               : address;
            // The port comes from the document and not from the options, because with --port 0 the
            // system picks it and only the listening socket knows the number.
            std::printf("VemorChatServer listening on %s:%d\n", shown.c_str(), doc.ListeningPort());
            // Output to a pipe or file is buffered in blocks; without the flush, a program waiting
            // for this line would not see it while the server runs.
            std::fflush(stdout);

            struct Stopper {
                uv_signal_t sigint;
                uv_signal_t sigterm;
                CServerDoc* doc;
                net::CLoop* loop;
                CRedisRoomStore* redis;
            } stopper{};
            stopper.doc = &doc;
            stopper.loop = &loop;
            stopper.redis = redis;
            // Captures nothing, so that it converts to the plain function pointer libuv takes;
            // what it needs comes through the handle's data field.
            auto onSignal = [](uv_signal_t* h, int) {
                auto* st = static_cast<Stopper*>(h->data);
                // Both signals are switched off first, so a second one cannot start this shutdown
                // again while the Redis store is still finishing.
                uv_signal_stop(&st->sigint);
                uv_signal_stop(&st->sigterm);
                auto stop = [st] {
                    // Every connection closes without a word, as when the window closes.
                    st->doc->DeleteContents();
                    uv_close(reinterpret_cast<uv_handle_t*>(&st->sigint), nullptr);
                    uv_close(reinterpret_cast<uv_handle_t*>(&st->sigterm), nullptr);
                    st->loop->Stop();
                };
                // Shutdown receives the remaining steps as a callback, so connections and loop
                // stay up until the store is done with them.
                if (st->redis) {
                    // The node's chatters leave every room on the other nodes first.
                    st->redis->Shutdown(stop);
                } else {
                    stop();
                }
            };
            for (uv_signal_t* s : {&stopper.sigint, &stopper.sigterm}) {
                uv_signal_init(loop.Raw(), s);
                // Has to be set before uv_signal_start, as the handler reads it without a check.
                s->data = &stopper;
            }
            uv_signal_start(&stopper.sigint, onSignal, SIGINT);
            uv_signal_start(&stopper.sigterm, onSignal, SIGTERM);
            loop.Run();
            // After a signal the handler has already begun closing both handles, and closing a
            // handle twice aborts in libuv. This branch covers a loop that ended in some other
            // way.
            if (!uv_is_closing(reinterpret_cast<uv_handle_t*>(&stopper.sigint))) {
                uv_close(reinterpret_cast<uv_handle_t*>(&stopper.sigint), nullptr);
                uv_close(reinterpret_cast<uv_handle_t*>(&stopper.sigterm), nullptr);
            }
            doc.DeleteContents();
            // The handles live in stopper, which goes out of scope with this block, and libuv
            // still uses a closing handle until its close has been processed. The pass therefore
            // has to run here and not after the block.
            loop.RunOnce();  // lets the closed handles finish
        }
    }
    return status;
}

}  // namespace server
