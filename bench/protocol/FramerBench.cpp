// Framing and header parsing of a stream of typical chat envelopes (~150
// bytes), fed in socket-sized reads.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "protocol/Catalogue.h"
#include "protocol/Envelope.h"

namespace {

// Repeats one envelope `count` times and reports the size of a single one in `oneSize`, which the
// benchmark shows as a counter.
std::string ChatStream(std::size_t count, std::size_t& oneSize) {
    // A short plain line: about 150 bytes with its envelope.
    const std::string markup = "<format><attr bold=\"bold\"><range start =\"0\" end =\"4\"/></attr></format>";
    const std::string body = protocol::doc::BuildChatText("ann", "hello there", markup);
    const std::string env = protocol::envelope::BuildEnvelope(protocol::MSG_CHAT_TEXT, 0, body);
    oneSize = env.size();
    std::string stream;
    stream.reserve(env.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        stream += env;
    }
    return stream;
}

// Cuts the stream into reads of the given size regardless of envelope borders; the framer keeps
// the incomplete rest for the next Feed. The stream ends on a whole envelope, so each iteration
// starts at a border and one framer can serve them all.
void BM_FrameChatStream(benchmark::State& state) {
    const std::size_t readSize = static_cast<std::size_t>(state.range(0));
    std::size_t oneSize = 0;
    const std::string stream = ChatStream(20000, oneSize);
    protocol::envelope::Framer framer;
    std::size_t frames = 0;
    std::size_t bodyBytes = 0;
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.size(); at += readSize) {
            // The last read may be shorter: 1000 bytes in reads of 300 go in as 300, 300, 300 and
            // 100.
            const std::size_t n = std::min(readSize, stream.size() - at);
            framer.Feed(stream.data() + at, n);
            protocol::envelope::Frame f;
            // One read can complete several envelopes or none, so Pop is repeated until it finds
            // no more.
            while (framer.Pop(f)) {
                ++frames;
                bodyBytes += f.body.size();
            }
        }
    }
    benchmark::DoNotOptimize(bodyBytes);
    // `frames` has already been summed over all iterations, while the byte count below must still
    // be multiplied by them.
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    state.counters["envelope_bytes"] = static_cast<double>(oneSize);
}
// At about 150 bytes an envelope, a read holds over 400 of them, about 27, or roughly one.
BENCHMARK(BM_FrameChatStream)->Arg(65536)->Arg(4096)->Arg(150);

// Writes into the same string every time, through the overload with an output argument, so the
// string's storage can be reused between iterations.
void BM_BuildEnvelope(benchmark::State& state) {
    const std::string body = protocol::doc::BuildChatText("ann", "hello there", "<format></format>");
    std::string out;
    for (auto _ : state) {
        protocol::envelope::BuildEnvelope(protocol::MSG_CHAT_TEXT, 0, body, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildEnvelope);

}  // namespace

BENCHMARK_MAIN();
