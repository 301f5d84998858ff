// bench_sender_scan: what finding a chat line's sender costs the relay,
// against reading the whole line with XmlReader. Prints ns per line for a
// line as clients write it (about 140 bytes), one with 4 kB of text, and one
// written otherwise, which takes the scan that follows XmlReader's tokens.
#include <chrono>
#include <cstdio>
#include <string>

#include "protocol/Catalogue.h"
#include "protocol/XmlReader.h"
#include "server/FirstAttribute.h"

namespace {

template <typename F>
double NsPerCall(int n, F f) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        f(i);
    }
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / n;
}

}  // namespace

int main() {
    const std::string markup =
        "<format><font color=\"255\" face=\"Arial\" size=\"10\"/><b s=\"0\" e=\"4\"/></format>";
    struct Line {
        const char* what;
        std::string text;
    };
    const std::string usual = protocol::doc::BuildChatText("u123", std::string(20, 'x'), markup);
    const Line lines[] = {
        {"as clients write it", usual},
        {"with 4 kB of text", protocol::doc::BuildChatText("u123", std::string(4000, 'x'), markup)},
        {"written otherwise (a blank more)", "<chattext  " + usual.substr(10)},
    };
    for (const Line& l : lines) {
        const std::string& line = l.text;
        constexpr int kScans = 20000000, kParses = 1000000;
        std::size_t sink = 0;
        const double scan =
            NsPerCall(kScans, [&](int) { sink += server::FindFirstAttributeValue(line)->end; });
        const double parse = NsPerCall(kParses, [&](int) {
            protocol::XmlReader reader(line);
            sink += reader.Parse();
        });
        std::printf("%s, %zu bytes: sender scan %.1f ns, XmlReader parse %.0f ns (%zu)\n", l.what,
                    line.size(), scan, parse, sink % 10);
    }
    return 0;
}
