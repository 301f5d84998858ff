/*
 * Checks the message envelope at three levels: BuildEnvelope and ParseHeader on single strings,
 * Framer on a byte stream cut at arbitrary places, and CMsg on top of a channel. Bytes enter a
 * Framer through Feed and finished messages leave it through Pop, which Drain repeats until
 * nothing is ready. The CMsg tests use a channel that feeds what it sends into its own framer, so
 * a write can be read back without a socket. The size field counts the whole envelope, header and
 * trailer included, and the expected sizes rest on that.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/Envelope.h"
#include "protocol/Msg.h"

using protocol::envelope::BuildEnvelope;
using protocol::envelope::FrameError;
using protocol::envelope::Framer;

namespace {

// Holds its own copy of a popped message, so that whole lists can be compared after the framer has
// moved on.
struct Got {
    int32_t id;
    int32_t close;
    std::string body;
    bool operator==(const Got&) const = default;
};

// One Feed may complete several envelopes or none, so the tests call this after feeding and append
// whatever comes out. Pop keeps arrival order, and so does the result.
std::vector<Got> Drain(Framer& f) {
    std::vector<Got> out;
    protocol::envelope::Frame fr;
    while (f.Pop(fr)) {
        out.push_back({fr.id, fr.close, std::string(fr.body)});
    }
    return out;
}

}  // namespace

TEST(Envelope, BuildsTheDocumentedExamplesByteForByte) {
    // The size is 36 bytes of header, 4 of body and 6 of trailer, 46 in all.
    EXPECT_EQ(BuildEnvelope(10, 0, "TALK"), "<msg id =\"10\" close =\"0\" size =\"46\">TALK</msg>");
    EXPECT_EQ(BuildEnvelope(2, 0, "%%"), "<msg id =\"2\" close =\"0\" size =\"43\">%%</msg>");
    EXPECT_EQ(BuildEnvelope(1, 0, ""), "<msg id =\"1\" close =\"0\" size =\"41\"></msg>");
}

// The size includes its own digits, so one more body byte can add two to the total. With a
// one-digit id the fixed part is 39 bytes: 58 + 39 + 2 digits = 99, but 59 + 39 + 3 digits = 101.
// A body of 58 would also fit 100 with three digits; the shorter form is expected.
TEST(Envelope, SizeCountsItsOwnDigitsAtEveryBoundary) {
    struct Case {
        std::size_t bodyLen;
        int size;
    } cases[] = {{0, 41},    {57, 98},    {58, 99},     {59, 101},
                 {957, 999}, {958, 1001}, {9956, 9999}, {9957, 10001}};
    for (const auto& c : cases) {
        const std::string env = BuildEnvelope(1, 0, std::string(c.bodyLen, 'x'));
        protocol::envelope::Header h;
        ASSERT_EQ(protocol::envelope::ParseHeader(env, h), protocol::envelope::HeaderParse::Complete)
            << c.bodyLen;
        EXPECT_EQ(h.size, c.size) << "body length " << c.bodyLen;
        EXPECT_EQ(env.size(), static_cast<std::size_t>(c.size)) << "body length " << c.bodyLen;
    }
}

TEST(Envelope, OnlyThePlaceholderIsReplaced) {
    const std::string env = BuildEnvelope(11, 0, "a*b");
    // The asterisk in the body must stay as it is; only the size in the header is filled in, here
    // 36 + 3 + 6 = 45.
    EXPECT_EQ(env, "<msg id =\"11\" close =\"0\" size =\"45\">a*b</msg>");
}

TEST(Envelope, HeaderIsReadByStrippingCharacterSets) {
    struct Case {
        const char* header;
        int id, close, size;
    } cases[] = {
        {"<msg id =\"10\" close =\"0\" size =\"46\">", 10, 0, 46},
        {"<msg   id =\"7\" close =\"0\" size =\"43\">", 7, 0, 43},
        {"<msg id =\"x\" close =\"y\" size =\"46\">", 0, 0, 46},
        {"<msg id =\"-3\" close =\"1\" size =\"46\">", -3, 1, 46},
        {"<msg id =\" 12a\" close =\"0\" size =\"46\">", 12, 0, 46},
    };
    // Extra spaces and letters around a number do not make a header fail: "x" gives 0 and " 12a"
    // gives 12, while a minus sign is kept. headerBytes must cover everything up to and including
    // the closing bracket, since the body starts right after it.
    for (const auto& c : cases) {
        protocol::envelope::Header h;
        ASSERT_EQ(protocol::envelope::ParseHeader(c.header, h), protocol::envelope::HeaderParse::Complete)
            << c.header;
        EXPECT_EQ(h.id, c.id) << c.header;
        EXPECT_EQ(h.close, c.close) << c.header;
        EXPECT_EQ(h.size, c.size) << c.header;
        EXPECT_EQ(h.headerBytes, std::string(c.header).size()) << c.header;
    }
}

TEST(Envelope, CToIntFollowsTheCLibrary) {
    EXPECT_EQ(protocol::envelope::CToInt("42"), 42);
    EXPECT_EQ(protocol::envelope::CToInt("  -7x"), -7);
    EXPECT_EQ(protocol::envelope::CToInt("+5"), 5);
    EXPECT_EQ(protocol::envelope::CToInt("abc"), 0);
    EXPECT_EQ(protocol::envelope::CToInt(""), 0);
    // Values out of range stop at the limits of a 32-bit int instead of wrapping.
    EXPECT_EQ(protocol::envelope::CToInt("99999999999999999999"), 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int literal.
    EXPECT_EQ(protocol::envelope::CToInt("-99999999999999999999"), -2147483647 - 1);
}

TEST(Framer, EverySplitPointYieldsTheSameMessagesInOrder) {
    // The third body contains a trailer and the start of a header, so a framer that searched for
    // </msg> instead of counting bytes by size would cut it short.
    const std::string stream = BuildEnvelope(10, 0, "TALK") + BuildEnvelope(1, 0, "") +
                               BuildEnvelope(11, 0, "body with </msg> and <msg id =\"3\" and \"quotes\"") +
                               BuildEnvelope(2, 0, "%%");
    const std::vector<Got> expected = {{10, 0, "TALK"},
                                       {1, 0, ""},
                                       {11, 0, "body with </msg> and <msg id =\"3\" and \"quotes\""},
                                       {2, 0, "%%"}};
    // Tries every first cut, with the second cut moving on in steps of 7 to keep the number of
    // runs down. Cuts may coincide or lie at either end, so empty feeds are covered too and must
    // succeed.
    for (std::size_t a = 0; a <= stream.size(); ++a) {
        for (std::size_t b = a; b <= stream.size(); b += 7) {
            Framer f;
            std::vector<Got> got;
            for (auto [from, to] : {std::pair{std::size_t{0}, a}, {a, b}, {b, stream.size()}}) {
                ASSERT_TRUE(f.Feed(stream.data() + from, to - from));
                for (auto& g : Drain(f)) {
                    got.push_back(g);
                }
            }
            ASSERT_EQ(got, expected) << "split at " << a << " and " << b;
            // Nothing may be left over once the last envelope is out; a stray byte would shift the
            // start of the next header.
            EXPECT_EQ(f.Buffered(), 0u);
            EXPECT_FALSE(f.InPartialEnvelope());
        }
    }
}

TEST(Framer, OneByteAtATime) {
    // The second envelope takes 2044 bytes, so it stays incomplete over 2043 feeds before the last
    // byte releases it.
    const std::string stream = BuildEnvelope(7, 0, "C++") + BuildEnvelope(13, 0, std::string(2000, 'z'));
    Framer f;
    std::vector<Got> got;
    for (char c : stream) {
        ASSERT_TRUE(f.Feed(&c, 1));
        for (auto& g : Drain(f)) {
            got.push_back(g);
        }
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (Got{7, 0, "C++"}));
    EXPECT_EQ(got[1].body, std::string(2000, 'z'));
}

TEST(Framer, MalformedHeadersAreReportedByTheFeedThatBringsThem) {
    struct Case {
        std::string bytes;
        FrameError error;
    } cases[] = {
        {std::string(39, 'a'), FrameError::HeaderTooLong},
        {"<msg id =\"1\" close =\"0\" size =\"41\"", FrameError::None},  // still incomplete: waits
        {"<msg id =\"1\" close =\"0\" size =\"41      ", FrameError::HeaderTooLong},
        {"<msg id =\"1\" close =\"0\" size =\"40\">", FrameError::SizeTooSmall},
        {"<msg id =\"1\" close =\"0\" size =\"-5\">", FrameError::SizeTooSmall},
        // 41 bytes claimed, but this header alone takes 38 and the trailer 6 more.
        {"<msg    id =\"1\" close =\"0\" size =\"41\">", FrameError::SizeTooSmall},
        {"<msg id =\"1\" close =\"0\" size =\"100000\">", FrameError::SizeTooLarge},
        {"<msg id =\"1\" close =\"0\" size =\"999999\">", FrameError::SizeTooLarge},
        {"<msg id =\"1\" close =\"0\" size =\"99999999999\">", FrameError::HeaderTooLong},
        {std::string("<msg id =\"1\0\" close =\"0\" size =\"41\">", 36), FrameError::NulInHeader},
    };
    // A header may take at most 39 bytes. Without a closing bracket by then it is too long, as
    // with 39 letters; the row with size 100000 is exactly 39 bytes with its bracket, so it is
    // parsed and fails on the size instead. The NUL row passes its length of 36, as the literal
    // would otherwise end at the NUL.
    for (const auto& c : cases) {
        Framer f;
        const bool ok = f.Feed(c.bytes);
        EXPECT_EQ(ok, c.error == FrameError::None) << c.bytes;
        EXPECT_EQ(f.error(), c.error) << c.bytes;
        EXPECT_FALSE(f.HasFrame());
        if (!ok) {
            // The error is final for this framer: further bytes are refused, not taken as a new
            // start.
            EXPECT_FALSE(f.Feed("more")) << "a failed stream takes nothing more";
        }
    }
}

TEST(Framer, EnvelopesBeforeAMalformedOneAreStillDelivered) {
    Framer f;
    // Feed returns false although it also completed a good envelope, so a caller has to drain
    // before giving up on the stream.
    EXPECT_FALSE(f.Feed(BuildEnvelope(2, 0, "%%") + std::string(40, '#')));
    EXPECT_EQ(f.error(), FrameError::HeaderTooLong);
    auto got = Drain(f);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (Got{2, 0, "%%"}));
}

TEST(Framer, BodiesOfAnyByteContentArriveUnchanged) {
    std::string body;
    // Covers all 256 byte values, NUL, quotes and angle brackets among them, since the body is
    // delimited by its length alone.
    for (int i = 0; i < 256; ++i) {
        body.push_back(static_cast<char>(i));
    }
    Framer f;
    ASSERT_TRUE(f.Feed(BuildEnvelope(11, 0, body)));
    auto got = Drain(f);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, body);
}

TEST(Framer, LargestEnvelopeIsAccepted) {
    // For a two-digit id and a five-digit size, header and trailer take 39 + 6 = 45 bytes, which
    // brings the envelope to exactly 99999, the largest size of five digits.
    const std::string env = BuildEnvelope(11, 0, std::string(99999 - 45, 'q'));
    ASSERT_EQ(env.size(), 99999u);
    Framer f;
    ASSERT_TRUE(f.Feed(env));
    EXPECT_EQ(Drain(f).size(), 1u);
}

namespace {

// A connection that loops written envelopes back into its own framer.
class LoopbackChannel : public protocol::IMsgChannel {
public:
    void SendEnvelopeBytes(std::string_view bytes) override {
        // Throws before anything is recorded, so a failed send leaves neither sent nor framer
        // changed.
        if (broken) {
            throw protocol::CTransferError("broken");
        }
        sent.append(bytes);
        framer.Feed(bytes);
    }
    protocol::envelope::Framer& ReceiveFramer() override { return framer; }
    protocol::envelope::Framer framer;
    std::string sent;
    bool broken = false;
};

}  // namespace

TEST(Msg, TransferWritesAndReadsOneEnvelopeEach) {
    LoopbackChannel ch;
    EXPECT_FALSE(protocol::HasPendingData(&ch));
    for (auto [id, body] : {std::pair{10, "TALK"}, {11, "a*b"}}) {
        protocol::CMsg out(&ch);
        out.m_nId = id;
        out.m_strBody = body;
        out.Transfer(protocol::CMsg::kWrite);
    }
    // Compares the raw bytes as well, so that an error made alike in writing and reading cannot
    // cancel out.
    EXPECT_EQ(ch.sent, BuildEnvelope(10, 0, "TALK") + BuildEnvelope(11, 0, "a*b"));
    ASSERT_TRUE(protocol::HasPendingData(&ch));

    protocol::CMsg first(&ch);
    first.Transfer(protocol::CMsg::kRead);
    EXPECT_EQ(first.m_nId, 10);
    EXPECT_EQ(first.m_strBody, "TALK");
    ASSERT_TRUE(protocol::HasPendingData(&ch));
    protocol::CMsg second(&ch);
    second.Transfer(protocol::CMsg::kRead);
    EXPECT_EQ(second.m_nId, 11);
    EXPECT_EQ(second.m_strBody, "a*b");

    // Reading with nothing pending neither throws nor waits; the message stays at 0, 0 and an
    // empty body. HasPendingData is what tells this apart from a real message.
    protocol::CMsg none(&ch);
    none.Transfer(protocol::CMsg::kRead);
    EXPECT_EQ(none.m_nId, 0);
    EXPECT_EQ(none.m_nClose, 0);
    EXPECT_TRUE(none.m_strBody.empty());
}

TEST(Msg, CloseFlagAndClientIdWidth) {
    LoopbackChannel ch;
    // The id sent is 65547, which does not fit 16 bits; ClientId() gives 65547 - 65536 = 11.
    ch.framer.Feed(BuildEnvelope(65536 + 11, 1, "x"));
    protocol::CMsg m(&ch);
    m.Transfer(protocol::CMsg::kRead);
    EXPECT_EQ(m.m_nClose, 1);
    EXPECT_EQ(m.ClientId(), 11);
}

TEST(Msg, TransportAndFramingFailuresAreRaisedToTheCaller) {
    LoopbackChannel ch;
    ch.broken = true;
    protocol::CMsg w(&ch);
    w.m_nId = 1;
    EXPECT_THROW(w.Transfer(protocol::CMsg::kWrite), protocol::CTransferError);

    LoopbackChannel bad;
    // Fifty bytes without a bracket put the framer into its error state. Feed's result is ignored
    // here because the read itself must raise the failure.
    bad.framer.Feed(std::string(50, 'x'));
    protocol::CMsg r(&bad);
    EXPECT_THROW(r.Transfer(protocol::CMsg::kRead), protocol::CTransferError);
}
