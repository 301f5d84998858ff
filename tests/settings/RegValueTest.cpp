// The value holder on its own: byte layouts, buffer-size rules, type checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/settings/Registry.h"

using namespace client::settings;

namespace {

// Checks CRegValue in memory, with no store behind it: a test sets a value, then looks at its type
// tag and raw bytes or reads it back through the getters. The holder keeps either a number in
// m_dwValue or a buffer of m_cbData bytes at m_pData, and m_dwType says which. Where a test needs
// a type or a byte layout that the setters used here do not produce, it stores the bytes with
// SetBinary and then overwrites m_dwType. Text and lists that the getters copy out are released
// here with free.
std::string Bytes(const CRegValue& v) {
    return std::string(reinterpret_cast<const char*>(v.m_pData), v.m_cbData);
}

// Each string is an allocation of its own, so the strings go before the array that holds their
// pointers.
void FreeStrings(char** pp, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        std::free(pp[i]);
    }
    std::free(pp);
}

}  // namespace

TEST(RegValue, SetsLayOutTheirBytes) {
    CRegValue v;
    EXPECT_EQ(v.m_dwType, REG_NONE);

    ASSERT_TRUE(v.SetString("abc"));
    EXPECT_EQ(v.m_dwType, REG_SZ);
    // The length is spelled out because a std::string made from the bare literal would stop at the
    // first zero, and the stored terminator is part of the check.
    EXPECT_EQ(Bytes(v), std::string("abc\0", 4));

    const char* list[] = {"a", "bb", "ccc"};
    ASSERT_TRUE(v.SetMultiString(list, 3));
    EXPECT_EQ(v.m_dwType, REG_MULTI_SZ);
    // Every string keeps its zero and one more ends the list: 2 + 3 + 4 + 1 = 10 bytes.
    EXPECT_EQ(Bytes(v), std::string("a\0bb\0ccc\0\0", 10));

    ASSERT_TRUE(v.SetMultiString(nullptr, 0));
    EXPECT_EQ(Bytes(v), std::string("\0\0", 2));

    ASSERT_TRUE(v.SetCStringArray({"x", "yz"}));
    EXPECT_EQ(Bytes(v), std::string("x\0yz\0\0", 6));

    ASSERT_TRUE(v.SetBinary("\x00\xff\x10", 3));
    EXPECT_EQ(v.m_dwType, REG_BINARY);
    EXPECT_EQ(Bytes(v), std::string("\x00\xff\x10", 3));

    v.SetDword(0xDEADBEEF);
    EXPECT_EQ(v.m_dwType, REG_DWORD);
    uint32_t n = 0;
    ASSERT_TRUE(v.GetDword(&n));
    EXPECT_EQ(n, 0xDEADBEEFu);

    // Over a number, a set must not free the number as if it were a buffer.
    ASSERT_TRUE(v.SetString(""));
    EXPECT_EQ(Bytes(v), std::string("\0", 1));
}

TEST(RegValue, TextListReadsBackInOrder) {
    const char* list[] = {"a", "bb", "ccc"};
    CRegValue v;
    ASSERT_TRUE(v.SetMultiString(list, 3));

    // The old element must be gone afterwards: reading replaces the vector's contents instead of
    // appending.
    std::vector<std::string> arr = {"stale"};
    ASSERT_TRUE(v.GetCStringArray(&arr));
    EXPECT_EQ(arr, (std::vector<std::string>{"a", "bb", "ccc"}));

    char** pp = nullptr;
    uint32_t n = 0;
    ASSERT_TRUE(v.GetMultiStringCopy(&pp, &n));
    ASSERT_EQ(n, 3u);
    EXPECT_STREQ(pp[0], "a");
    EXPECT_STREQ(pp[2], "ccc");
    FreeStrings(pp, n);

    // The last two slots start non-null so that the nulls written after the third string can be
    // noticed. The loop below passes all five slots to free, which works only once those two have
    // been overwritten.
    char* slots[5] = {nullptr, nullptr, nullptr, reinterpret_cast<char*>(1), reinterpret_cast<char*>(1)};
    EXPECT_FALSE(v.GetMultiString(slots, 2));  // too few slots
    ASSERT_TRUE(v.GetMultiString(slots, 5));
    EXPECT_STREQ(slots[1], "bb");
    EXPECT_EQ(slots[3], nullptr);  // the end is marked
    EXPECT_EQ(slots[4], nullptr);
    for (char* s : slots) {
        std::free(s);
    }

    CRegValue empty;
    ASSERT_TRUE(empty.SetMultiString(nullptr, 0));
    // pp still holds the array freed above, so the free below depends on this call replacing it
    // even for an empty list.
    ASSERT_TRUE(empty.GetMultiStringCopy(&pp, &n));
    EXPECT_EQ(n, 0u);
    std::free(pp);
}

TEST(RegValue, ListThatWouldLoseStringsIsRefused) {
    // Stored as is, this would be "a\0\0b\0\0", and a reader would take the empty string for the
    // end and lose "b".
    const char* withEmpty[] = {"a", "", "b"};
    CRegValue v;
    ASSERT_TRUE(v.SetString("old"));
    EXPECT_FALSE(v.SetMultiString(withEmpty, 3));
    // A refused set does not bring back the former value: "old" is gone and the holder is empty.
    EXPECT_EQ(v.m_dwType, REG_NONE);
    // An inner zero would split one string into two, and a lone empty string would look the same
    // as an empty list.
    EXPECT_FALSE(v.SetCStringArray({std::string("a\0b", 3)}));
    EXPECT_FALSE(v.SetCStringArray({""}));
}

TEST(RegValue, ListWithoutItsFinalZerosStaysInItsBuffer) {
    // Such a list can arrive from a damaged store; reading must stop at the buffer's end.
    CRegValue v;
    ASSERT_TRUE(v.SetBinary("ab\0cd", 5));
    v.m_dwType = REG_MULTI_SZ;
    std::vector<std::string> arr;
    ASSERT_TRUE(v.GetCStringArray(&arr));
    EXPECT_EQ(arr, (std::vector<std::string>{"ab", "cd"}));
    std::string s;
    ASSERT_TRUE(v.GetCString(&s));
    EXPECT_EQ(s, "ab");
}

TEST(RegValue, BufferSizeBoundaries) {
    CRegValue text;
    ASSERT_TRUE(text.SetString("abc"));  // 4 bytes stored
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    // GetString wants one byte beyond the stored ones for a zero it adds itself: 4 stored + 1 = 5.
    // Text stored without a terminator therefore still ends inside the buffer.
    EXPECT_FALSE(text.GetString(buf, 4));  // room for the stored bytes only
    EXPECT_EQ(buf[0], 'x');
    ASSERT_TRUE(text.GetString(buf, 5));
    EXPECT_EQ(std::string(buf, 5), std::string("abc\0\0", 5));

    char* copy = nullptr;
    uint32_t cb = 0;
    ASSERT_TRUE(text.GetStringCopy(&copy, &cb));
    // The size counts the stored bytes, not the added zero, although the copy has room for it.
    EXPECT_EQ(cb, 4u);
    EXPECT_EQ(std::string(copy, 5), std::string("abc\0\0", 5));
    std::free(copy);

    CRegValue bin;
    ASSERT_TRUE(bin.SetBinary("12345", 5));
    // Binary data gets no added zero, so exactly 5 bytes are enough.
    EXPECT_FALSE(bin.GetBinary(buf, 4));
    ASSERT_TRUE(bin.GetBinary(buf, 5));
    EXPECT_EQ(std::string(buf, 5), "12345");
}

// Which getters accept which held type.
TEST(RegValue, GettersCheckTheType) {
    struct Case {
        uint32_t type;
        bool dword, binary, text, list;
    } cases[] = {
        {REG_NONE, false, false, false, false},     {REG_SZ, false, false, true, false},
        {REG_EXPAND_SZ, false, false, true, false}, {REG_BINARY, false, true, false, false},
        {REG_DWORD, true, false, false, false},     {REG_LINK, false, false, true, false},
        {REG_MULTI_SZ, false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        CRegValue v;
        if (c.type == REG_DWORD) {
            v.SetDword(7);
        } else if (c.type != REG_NONE) {
            // These three bytes are valid as binary, as the text "a" and as a list of one string,
            // so only the type tag can decide which getters succeed.
            ASSERT_TRUE(v.SetBinary("a\0\0", 3));
            v.m_dwType = c.type;
        }
        uint32_t n = 0;
        char buf[16];
        std::string s = "keep";
        std::vector<std::string> arr;
        uint8_t* pb = nullptr;
        uint32_t cb = 0;
        EXPECT_EQ(v.GetDword(&n), c.dword);
        EXPECT_EQ(v.GetBinary(buf, sizeof buf), c.binary);
        EXPECT_EQ(v.GetBinaryCopy(&pb, &cb), c.binary);
        // A refused copy leaves pb null, which free accepts.
        std::free(pb);
        EXPECT_EQ(v.GetString(buf, sizeof buf), c.text);
        EXPECT_EQ(v.GetCString(&s), c.text);
        EXPECT_EQ(s, c.text ? "a" : "keep");
        EXPECT_EQ(v.GetCStringArray(&arr), c.list);
    }
}

TEST(RegValue, ClearFreesHeldTypesButKeepsANumber) {
    CRegValue v;
    // A number owns no buffer, so Clear leaves both type and value in place.
    v.SetDword(5);
    v.Clear();
    EXPECT_EQ(v.m_dwType, REG_DWORD);
    EXPECT_EQ(v.m_dwValue, 5u);

    ASSERT_TRUE(v.SetString("x"));
    v.Clear();
    EXPECT_EQ(v.m_dwType, REG_NONE);
    EXPECT_EQ(v.m_pData, nullptr);

    // Moving hands the buffer over exactly once (ASan catches a double free).
    ASSERT_TRUE(v.SetString("moved"));
    CRegValue w(std::move(v));
    // The moved-from holder must be empty, or both destructors would free the same buffer.
    EXPECT_EQ(v.m_dwType, REG_NONE);
    std::string s;
    ASSERT_TRUE(w.GetCString(&s));
    EXPECT_EQ(s, "moved");
    CRegValue z;
    z = std::move(w);
    ASSERT_TRUE(reg::GetCString(&z, &s));  // the free form does the same
    EXPECT_EQ(s, "moved");
}
