/*
 * Serves without a window, from command line to exit status. WantsHeadless only scans the
 * arguments to choose the mode; RunHeadless parses them into a port, an address and a
 * ServerLimits, gives these to a CServerDoc and runs the event loop until a signal handler stops
 * it. The status is 0 after help, version or a normal stop, 1 when listening fails and 2 for a bad
 * command line. The document and its loop live in an inner scope, so both are gone before
 * RunHeadless returns.
 */
#include "Daemon.h"

#include <sys/resource.h>
#include <uv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Limits.h"
#include "Loop.h"
#include "ServerDoc.h"

namespace server {

namespace {

constexpr const char* kVersion = "VemorChatServer 1.0";

// Takes the whole text or nothing: "" fails on its first character, "80x" because strtol stops at
// the x, and "65536" by range. Digits too many for a long are clamped by strtol and so fail the
// range check too. `port` is written only on success.
bool ParsePort(const char* text, int& port) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < 0 || v > 65535) {
        return false;
    }
    port = static_cast<int>(v);
    return true;
}

// Works like ParsePort, with long long so that the whole uint32_t range can be checked before the
// cast: "4294967295" passes, "4294967296" is refused instead of wrapping to 0, which would mean no
// limit.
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

void PrintUsage(std::FILE* out, bool withWindow) {
    if (withWindow) {
        std::fprintf(out,
                     "Usage: VemorChatServer [--start] [--port N] [--listen ADDRESS] [FILE]\n"
                     "       VemorChatServer --headless [--port N] [--listen ADDRESS] [--max-per-address N]\n"
                     "\n"
                     "Without --headless the operator window opens; nothing listens until File, Start.\n"
                     "\n"
                     "  --start           (window) choose File, Start at once\n"
                     "  FILE              (window) a document to open (the server keeps nothing in it)\n");
    } else {
        std::fprintf(out, "Usage: VemorChatServer [--headless] [--port N] [--listen ADDRESS] [--max-per-address N]\n\n");
    }
    // Both forms of the usage end with this part. The %d and %u take kDefaultPort and
    // kMaxConnectionsPerAddress in that order, so text and arguments must change together.
    std::fprintf(
        out,
        "  --headless        serve without a window, listening at once\n"
        "  --port N          TCP port to listen on (default %d; 0 picks a free port)\n"
        "  --listen ADDRESS  local IPv4 or IPv6 address to listen on (default: all IPv4 interfaces)\n"
        "  --max-per-address N  (headless) connections at once from one address (default %u\n"
        "                    for every address but loopback; a value given here counts loopback\n"
        "                    too; 0: no limit)\n"
        "  --help            show this text\n"
        "  --version         show the version\n"
        "\n"
        "The headless server prints one line \"VemorChatServer listening on ADDRESS:PORT\" once\n"
        "listening; SIGINT or SIGTERM closes every connection and exits with status 0.\n",
        kDefaultPort, kMaxConnectionsPerAddress);
}

// Help and version count at any position, since RunHeadless is what answers them.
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
    // If either call fails, the old soft limit stays and the program carries on with it.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
}

int RunHeadless(int argc, char** argv) {
    int port = kDefaultPort;
    std::string address;
    ServerLimits limits;
    // Options apply from left to right: --help or --version returns at once, before anything after
    // it is checked, and a repeated option keeps its last value.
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
        // The value is consumed here by ++i. An option that stands last has none, so it falls
        // through to the error at the end of the loop.
        if ((arg == "--port" || arg == "--listen") && i + 1 < argc) {
            const char* value = argv[++i];
            if (arg == "--listen") {
                address = value;
            } else if (!ParsePort(value, port)) {
                std::fprintf(stderr, "VemorChatServer: invalid port \"%s\" (0 to 65535)\n", value);
                return 2;
            }
            continue;
        }
        if (arg == "--max-per-address" && i + 1 < argc) {
            const char* value = argv[++i];
            if (!ParseCount(value, limits.maxConnectionsPerAddress)) {
                std::fprintf(stderr, "VemorChatServer: invalid connection count \"%s\"\n", value);
                return 2;
            }
            limits.perAddressLimitOnLoopback = true;  // asked for: local peers count too
            continue;
        }
        std::fprintf(stderr, "VemorChatServer: unknown or incomplete option \"%s\"\n", arg.c_str());
        PrintUsage(stderr, false);
        return 2;
    }

    int status = 0;
    {
        net::CLoop loop;
        CServerDoc doc(loop);
        // Must come before StartServer: each client socket copies its output bound and deadline
        // from m_limits when it is constructed.
        doc.m_limits = limits;
        if (!doc.StartServer(address, port)) {
            std::fprintf(stderr, "VemorChatServer: cannot listen on %s:%d: %s\n",
                         address.empty() ? "0.0.0.0" : address.c_str(), port, doc.LastError().c_str());
            status = 1;
        } else {
            // An IPv6 address is bracketed, so that the port stays readable.
            const std::string shown = address.empty()                          ? std::string("0.0.0.0")
                                      : address.find(':') != std::string::npos ? "[" + address + "]"
                                                                               : address;
            // Prints the port in use, which differs from `port` when 0 was asked for; "::1" on
            // 7069 shows as [::1]:7069. The flush gets the line out at once even when stdout is a
            // pipe, before the loop blocks.
            std::printf("VemorChatServer listening on %s:%d\n", shown.c_str(), doc.ListeningPort());
            std::fflush(stdout);

            struct Stopper {
                uv_signal_t sigint;
                uv_signal_t sigterm;
                CServerDoc* doc;
                net::CLoop* loop;
            } stopper{};
            stopper.doc = &doc;
            stopper.loop = &loop;
            // Captures nothing, as libuv takes a plain function pointer; the state comes through
            // the handle's data.
            auto onSignal = [](uv_signal_t* h, int) {
                auto* st = static_cast<Stopper*>(h->data);
                // Every connection closes without a word, as when the window closes.
                st->doc->DeleteContents();
                uv_close(reinterpret_cast<uv_handle_t*>(&st->sigint), nullptr);
                uv_close(reinterpret_cast<uv_handle_t*>(&st->sigterm), nullptr);
                st->loop->Stop();
            };
            for (uv_signal_t* s : {&stopper.sigint, &stopper.sigterm}) {
                uv_signal_init(loop.Raw(), s);
                s->data = &stopper;
            }
            uv_signal_start(&stopper.sigint, onSignal, SIGINT);
            uv_signal_start(&stopper.sigterm, onSignal, SIGTERM);
            loop.Run();
            // True only when the loop ended without the handler having run. libuv forbids closing
            // a handle twice.
            if (!uv_is_closing(reinterpret_cast<uv_handle_t*>(&stopper.sigint))) {
                uv_close(reinterpret_cast<uv_handle_t*>(&stopper.sigint), nullptr);
                uv_close(reinterpret_cast<uv_handle_t*>(&stopper.sigterm), nullptr);
            }
            doc.DeleteContents();
            // The signal handles live in `stopper` on this stack, and libuv needs their memory
            // until the close has been processed, so this must run before the block ends.
            loop.RunOnce();  // lets the closed handles finish
        }
    }
    return status;
}

}  // namespace server
