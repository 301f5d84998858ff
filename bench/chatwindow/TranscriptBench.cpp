// Appends formatted chat lines to a shown transcript and reports lines per
// second over the first and the last block of lines, so a cost that grows
// with the transcript shows as a falling rate.
//
//   QT_QPA_PLATFORM=offscreen build/bench/chatwindow/chatwindow_transcript_bench [lines] [block]
#include "protocol/Catalogue.h"

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/chatwindow/ChatTextViewer.h"
#include "client/chatwindow/markup/FormatMarkup.h"

using namespace client;

namespace {

// A line of about 60 characters with a few colour, face and effect runs.
std::string MakeDocument(int i) {
    const std::string text = "line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog";
    std::vector<chatwindow::CharAttrs> chars(text.size());
    for (std::size_t k = 0; k < chars.size(); ++k) {
        chars[k].face = k < 20 ? "DejaVu Sans" : "Liberation Serif";
        chars[k].colour = (k / 10) % 2 ? 0x0000FF : 0x008000;
        chars[k].bold = k >= 5 && k < 12;
        chars[k].italic = k >= 30 && k < 40;
        chars[k].underline = k >= 45;
    }
    return protocol::doc::BuildChatText("chatter" + std::to_string(i % 7), text,
                                        chatwindow::BuildFormatMarkup(chars));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int lines = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int block = argc > 2 ? std::atoi(argv[2]) : 1000;
    // "noevents": append only, with no layout or paint passes between lines.
    const bool events = !(argc > 3 && std::string(argv[3]) == "noevents");

    std::vector<std::string> docs;
    docs.reserve(static_cast<std::size_t>(lines));
    for (int i = 0; i < lines; ++i)
        docs.push_back(MakeDocument(i));

    chatwindow::CChatTextViewer transcript;
    transcript.resize(390, 165);
    transcript.show();
    app.processEvents();

    std::vector<double> blockRates;
    QElapsedTimer total;
    total.start();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < lines; ++i) {
        transcript.ShowChatText(docs[static_cast<std::size_t>(i)]);
        // Each line arrives in its own pass of the event loop: layout and paint happen in between.
        if (events)
            app.processEvents();
        if ((i + 1) % block == 0) {
            blockRates.push_back(block / (timer.nsecsElapsed() / 1e9));
            timer.restart();
        }
    }
    const double seconds = total.nsecsElapsed() / 1e9;
    std::printf("%s\n", events ? "event loop pass after each line" : "no event loop passes");
    std::printf("lines %d, block %d, total %.2f s, %.0f lines/s overall\n", lines, block, seconds,
                lines / seconds);
    for (std::size_t b = 0; b < blockRates.size(); ++b) {
        std::printf("lines %6zu-%6zu: %8.0f lines/s\n", b * block + 1, (b + 1) * block, blockRates[b]);
    }
    if (!blockRates.empty()) {
        std::printf("start %.0f lines/s, end %.0f lines/s\n", blockRates.front(), blockRates.back());
    }
    std::printf("transcript blocks %d, characters %d\n", transcript.document()->blockCount(),
                transcript.document()->characterCount());
    return 0;
}
