// Feeds arbitrary bytes to the envelope framer, once whole and once in pieces
// whose lengths come from the input, and checks that both give the same
// envelopes and that nothing is held beyond the unfinished envelope.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "protocol/Envelope.h"

namespace {

struct Out {
    std::vector<std::string> bodies;
    std::vector<int32_t> ids;
    bool failed = false;
};

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

void Drain(protocol::envelope::Framer& f, Out& out) {
    protocol::envelope::Frame fr;
    while (f.Pop(fr)) {
        Check(fr.body.size() <= protocol::envelope::kMaxEnvelopeBytes);
        out.bodies.emplace_back(fr.body);
        out.ids.push_back(fr.id);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::size_t step = 1 + data[0] % 64;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const std::size_t n = size - 1;

    Out whole;
    {
        protocol::envelope::Framer f;
        whole.failed = !f.Feed(bytes, n);
        Drain(f, whole);
    }
    Out pieces;
    {
        protocol::envelope::Framer f;
        for (std::size_t at = 0; at < n && !pieces.failed; at += step) {
            const std::size_t len = std::min(step, n - at);
            pieces.failed = !f.Feed(bytes + at, len);
            Drain(f, pieces);
            Check(f.Buffered() <= protocol::envelope::kMaxEnvelopeBytes + step);
        }
    }
    Check(whole.failed == pieces.failed);
    Check(whole.bodies == pieces.bodies);
    Check(whole.ids == pieces.ids);
    return 0;
}
