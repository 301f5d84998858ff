// Keys and values through CRegistry and the free forms, on a private store.
#include <cstdlib>
#include <cstring>
#include <set>

#include "tests/settings/StoreFixture.h"

using namespace client::settings;

namespace {

// Drives CRegistry and the reg functions against the store set up by the fixture. Tests create
// keys below HKEY_CURRENT_USER, write values, and check them through the same handle, a second
// handle, a sub-key path or the raw stored bytes. A CRegistry closes its key when it leaves scope,
// so inner blocks mark where handles end. Two rules recur: the access asked for when a key is
// opened limits what that handle may do, and a failed value read leaves the caller's variable as
// it was.
constexpr const char* kAppKey = "SOFTWARE\\Quennet\\Parlune\\";

// Uses Open, not Create, so that asking does not bring the key into being. Close is also reached
// with a null handle when the open failed.
bool KeyExists(HKEY parent, const char* path) {
    HKEY h = reg::Open(parent, path, KEY_READ);
    reg::Close(h);
    return h != nullptr;
}

}  // namespace

using RegistryTest = StoreTest;

// The login settings' round: first use creates the keys and finds no values,
// a later write is read back by a new pair of handles.
TEST_F(RegistryTest, LoginSettingsRoundTrip) {
    // These act as defaults: the reads below fail on the fresh keys and must leave them unchanged.
    std::string address = "chat.example", user = "anne";
    uint32_t port = 7069;
    {
        CRegistry app, login;
        // Create makes the missing keys even though the handle it returns is for reading.
        ASSERT_TRUE(app.Create(HKEY_CURRENT_USER, kAppKey, KEY_READ));
        ASSERT_TRUE(login.Create(app.m_hKey, "Login", KEY_READ));
        EXPECT_FALSE(login.ReadCString("server_address", &address));
        EXPECT_FALSE(login.ReadCString("username", &user));
        EXPECT_FALSE(login.ReadDword("server_port", &port));
    }
    EXPECT_EQ(address, "chat.example");
    EXPECT_EQ(user, "anne");
    EXPECT_EQ(port, 7069u);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "SOFTWARE\\Quennet\\Parlune\\Login"));
    {
        CRegistry app, login;
        ASSERT_TRUE(app.Create(HKEY_CURRENT_USER, kAppKey, KEY_WRITE));
        ASSERT_TRUE(login.Create(app.m_hKey, "Login", KEY_WRITE));
        EXPECT_TRUE(login.WriteString("server_address", "10.0.0.5"));
        // An empty string is a stored value, not a missing one: the later read succeeds and
        // replaces "anne" with "".
        EXPECT_TRUE(login.WriteString("username", ""));
        EXPECT_TRUE(login.WriteDword("server_port", 9000));
    }
    CRegistry login;
    ASSERT_TRUE(login.Open(HKEY_CURRENT_USER, "SOFTWARE\\Quennet\\Parlune\\Login", KEY_READ));
    EXPECT_TRUE(login.ReadCString("server_address", &address));
    EXPECT_TRUE(login.ReadCString("username", &user));
    EXPECT_TRUE(login.ReadDword("server_port", &port));
    EXPECT_EQ(address, "10.0.0.5");
    EXPECT_EQ(user, "");
    EXPECT_EQ(port, 9000u);
}

// Every type as it lies in the file, and as it reads back.
TEST_F(RegistryTest, ValuesKeepTheirExactBytes) {
    CRegistry key;
    // This access lets one handle both write and read; KEY_WRITE alone would refuse the reads
    // below.
    ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, "T", KEY_DELETE_ACCESS));
    const char* list[] = {"a", "bb", "ccc"};
    CRegValue expand;
    // The type is changed after SetString, which tags its text REG_SZ. The text is stored and
    // returned literally, with %HOME% not expanded.
    ASSERT_TRUE(expand.SetString("%HOME%"));
    expand.m_dwType = REG_EXPAND_SZ;
    CRegValue link;
    ASSERT_TRUE(link.SetString("x"));
    link.m_dwType = REG_LINK;
    ASSERT_TRUE(key.WriteString("sz", "hi"));
    ASSERT_TRUE(key.WriteDword("dw", 0x01020304));
    ASSERT_TRUE(key.WriteBinary("bin", "\0\1\2", 3));
    // A binary value may have no bytes at all, whereas the empty list written below still takes
    // two zeros.
    ASSERT_TRUE(key.WriteBinary("nothing", nullptr, 0));
    ASSERT_TRUE(key.WriteMultiString("multi", list, 3));
    ASSERT_TRUE(key.WriteCStringArray("none", {}));
    ASSERT_TRUE(key.WriteValue("expand", expand));
    ASSERT_TRUE(key.WriteValue("link", link));
    CRegValue empty;
    EXPECT_FALSE(key.WriteValue("empty", empty));  // type 0 has nothing to store

    // Expected stored form of each value. The number lies with its low byte first, so 0x01020304
    // becomes 04 03 02 01.
    struct Case {
        const char* name;
        uint32_t type;
        std::string bytes;
    } cases[] = {
        {"sz", REG_SZ, std::string("hi\0", 3)},
        {"dw", REG_DWORD, "\x04\x03\x02\x01"},
        {"bin", REG_BINARY, std::string("\0\1\2", 3)},
        {"nothing", REG_BINARY, ""},
        {"multi", REG_MULTI_SZ, std::string("a\0bb\0ccc\0\0", 10)},
        {"none", REG_MULTI_SZ, std::string("\0\0", 2)},
        {"expand", REG_EXPAND_SZ, std::string("%HOME%\0", 7)},
        {"link", REG_LINK, std::string("x\0", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int type = 0;
        std::string bytes;
        ASSERT_TRUE(RawValue(c.name, &type, &bytes));
        EXPECT_EQ(uint32_t(type), c.type);
        EXPECT_EQ(bytes, c.bytes);

        CRegValue v;
        ASSERT_TRUE(key.QueryValue(c.name, &v));
        EXPECT_EQ(v.m_dwType, c.type);
        // A number is held in m_dwValue rather than in the buffer, so it cannot be compared as
        // bytes.
        if (c.type == REG_DWORD) {
            EXPECT_EQ(v.m_dwValue, 0x01020304u);
        } else {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(v.m_pData), v.m_cbData), c.bytes);
        }
    }
    std::vector<std::string> arr;
    ASSERT_TRUE(key.ReadCStringArray("multi", &arr));
    EXPECT_EQ(arr, (std::vector<std::string>{"a", "bb", "ccc"}));

    // Rewriting a value replaces its type and bytes.
    ASSERT_TRUE(key.WriteDword("sz", 1));
    uint32_t n = 0;
    EXPECT_TRUE(key.ReadDword("sz", &n));
    EXPECT_EQ(n, 1u);
}

TEST_F(RegistryTest, ReadsCheckTypeAndBufferSize) {
    CRegistry key;
    ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, "T", KEY_DELETE_ACCESS));
    ASSERT_TRUE(key.WriteString("text", "abcd"));  // 5 bytes stored
    ASSERT_TRUE(key.WriteBinary("bin", "12345", 5));
    ASSERT_TRUE(key.WriteDword("num", 42));

    uint32_t n = 99;
    EXPECT_FALSE(key.ReadDword("text", &n));
    EXPECT_FALSE(key.ReadDword("missing", &n));
    EXPECT_EQ(n, 99u);

    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    // Here the buffer needs just the 5 stored bytes, terminator included; CRegValue::GetString
    // asks for one more.
    EXPECT_FALSE(key.ReadString("text", buf, 4));
    EXPECT_EQ(buf[0], 'x');
    EXPECT_TRUE(key.ReadString("text", buf, 5));
    EXPECT_EQ(std::string(buf, 5), std::string("abcd\0", 5));
    EXPECT_FALSE(key.ReadString("bin", buf, sizeof buf));
    EXPECT_FALSE(key.ReadBinary("bin", buf, 4));
    EXPECT_TRUE(key.ReadBinary("bin", buf, 5));
    // The buffer is large enough for the 5 bytes, so it is the type that makes this fail.
    EXPECT_FALSE(key.ReadBinary("text", buf, sizeof buf));

    std::string s = "keep";
    EXPECT_FALSE(key.ReadCString("num", &s));
    EXPECT_FALSE(key.ReadCString("missing", &s));
    EXPECT_EQ(s, "keep");
    EXPECT_TRUE(key.ReadCString("text", &s));
    EXPECT_EQ(s, "abcd");

    char* copy = nullptr;
    uint32_t cb = 0;
    // The copy belongs to the caller, who frees it. The size includes the terminator and may be
    // left out, as in the refused call below.
    ASSERT_TRUE(key.ReadStringCopy("text", &copy, &cb));
    EXPECT_EQ(cb, 5u);
    EXPECT_STREQ(copy, "abcd");
    std::free(copy);
    EXPECT_FALSE(key.ReadStringCopy("num", &copy));
    uint8_t* bytes = nullptr;
    ASSERT_TRUE(key.ReadBinaryCopy("bin", &bytes, &cb));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), cb), "12345");
    std::free(bytes);

    char** pp = nullptr;
    EXPECT_FALSE(key.ReadMultiStringCopy("text", &pp, &cb));
    CRegValue v;
    ASSERT_TRUE(v.SetString("untouched"));
    // A missing name must not clear the holder, so the text set before is still there.
    EXPECT_FALSE(key.QueryValue("missing", &v));
    EXPECT_TRUE(v.GetCString(&s));
    EXPECT_EQ(s, "untouched");
}

TEST_F(RegistryTest, SubKeyFormsCreateOnlyWhenWriting) {
    CRegistry app;
    ASSERT_TRUE(app.Create(HKEY_CURRENT_USER, kAppKey, KEY_READ));
    uint32_t n = 0;
    std::string s;
    EXPECT_FALSE(app.ReadDword("Login", "server_port", &n));
    EXPECT_FALSE(app.ReadCString("Login", "username", &s));
    // The failed reads above must not have left an empty "Login" key behind.
    EXPECT_FALSE(KeyExists(app.m_hKey, "Login"));

    // Writing creates both missing levels. It works although app was opened with KEY_READ, so the
    // sub-key forms are not bound by the rights of the parent handle.
    EXPECT_TRUE(app.WriteDword("Login\\Deep", "server_port", 7069));
    EXPECT_TRUE(app.ReadDword("Login\\Deep", "server_port", &n));
    EXPECT_EQ(n, 7069u);
    const char* list[] = {"one"};
    EXPECT_TRUE(reg::WriteMultiString(app.m_hKey, "Login", "list", list, 1));
    std::vector<std::string> arr;
    EXPECT_TRUE(reg::ReadCStringArray(app.m_hKey, "Login", "list", &arr));
    EXPECT_EQ(arr, std::vector<std::string>{"one"});
    uint32_t nKeys = 9, nValues = 9;
    EXPECT_TRUE(app.QueryInfo("Login", &nKeys, &nValues));
    // Only direct children count: "Deep" is the one key and "list" the one value, while
    // server_port lies a level lower.
    EXPECT_EQ(nKeys, 1u);
    EXPECT_EQ(nValues, 1u);
    EXPECT_FALSE(app.QueryInfo("Nowhere", &nKeys, &nValues));
    // Unlike a failed value read, a failed query does change its outputs: the counts drop from 1
    // to 0.
    EXPECT_EQ(nKeys, 0u);
    EXPECT_EQ(nValues, 0u);
}

TEST_F(RegistryTest, KeyPaths) {
    CRegistry a, b;
    ASSERT_TRUE(a.Create(HKEY_CURRENT_USER, kAppKey, KEY_WRITE));
    ASSERT_TRUE(a.WriteDword("v", 1));
    // With or without the trailing separator, and in any case, the same key.
    ASSERT_TRUE(b.Open(HKEY_CURRENT_USER, "software\\QUENNET\\Parlune", KEY_READ));
    uint32_t n = 0;
    // The value was written as "v": value names ignore case just as key names do.
    EXPECT_TRUE(b.ReadDword("V", &n));
    EXPECT_EQ(n, 1u);
    // An empty sub-key opens the key again.
    CRegistry same;
    ASSERT_TRUE(same.Open(b.m_hKey, "", KEY_READ));
    EXPECT_TRUE(same.ReadDword("v", &n));
    // Opening into a holder from its own key replaces it safely.
    ASSERT_TRUE(b.Open(b.m_hKey, nullptr, KEY_READ));
    EXPECT_TRUE(b.ReadDword("v", &n));

    const std::string longName(kMaxKeyNameLength + 1, 'k');
    // Refused are a leading separator, an empty name between two separators, a separator alone,
    // and a name one character over the limit. A single trailing separator, as in kAppKey, is
    // allowed.
    for (const char* bad : {"\\SOFTWARE", "SOFTWARE\\\\Quennet", "\\", longName.c_str()}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(reg::Create(HKEY_CURRENT_USER, bad, KEY_READ), nullptr);
    }
    EXPECT_EQ(reg::Open(HKEY_CURRENT_USER, "SOFTWARE\\Missing", KEY_READ), nullptr);
    EXPECT_EQ(reg::Open(nullptr, "SOFTWARE", KEY_READ), nullptr);
}

TEST_F(RegistryTest, AccessRightsOfTheHandleAreChecked) {
    CRegistry w, r;
    ASSERT_TRUE(w.Create(HKEY_CURRENT_USER, "T", KEY_WRITE));
    ASSERT_TRUE(r.Open(HKEY_CURRENT_USER, "T", KEY_READ));
    EXPECT_FALSE(r.WriteDword("n", 1));
    EXPECT_TRUE(w.WriteDword("n", 1));
    uint32_t n = 0;
    // Rights belong to the handle, not the key: w cannot read back even the number it has just
    // written, while r can.
    EXPECT_FALSE(w.ReadDword("n", &n));
    EXPECT_TRUE(r.ReadDword("n", &n));
    EXPECT_FALSE(r.Delete("n"));
    // KEY_WRITE is enough to delete a value, as the next line shows, but not to delete the keys
    // below.
    EXPECT_FALSE(w.DeleteSubKeys());
    EXPECT_TRUE(w.Delete("n"));
    EXPECT_FALSE(w.Delete("n"));  // already gone
}

TEST_F(RegistryTest, DeletingKeysTakesTheTreeBelow) {
    CRegistry top;
    ASSERT_TRUE(top.Create(HKEY_CURRENT_USER, "Top", KEY_DELETE_ACCESS));
    ASSERT_TRUE(top.WriteDword("kept", 1));
    ASSERT_TRUE(top.WriteDword("A\\B\\C", "v", 1));
    ASSERT_TRUE(top.WriteDword("A\\B2", "v", 1));
    ASSERT_TRUE(top.WriteDword("D", "v", 1));

    // A null value name means the key itself, along with everything under it; here that is B, B\C
    // and B2.
    ASSERT_TRUE(top.Delete("A", nullptr));
    EXPECT_FALSE(KeyExists(top.m_hKey, "A"));
    EXPECT_TRUE(KeyExists(top.m_hKey, "D"));
    // Deleting a named key that is gone fails, whereas DeleteSubKeys further down succeeds with
    // nothing to delete.
    EXPECT_FALSE(top.Delete("A", nullptr));

    // Builds the nested branch again, so that DeleteSubKeys has to remove it as well as the flat
    // key "D".
    ASSERT_TRUE(top.WriteDword("A\\B\\C", "v", 1));
    ASSERT_TRUE(top.DeleteSubKeys());
    uint32_t nKeys = 9, nValues = 9;
    ASSERT_TRUE(top.QueryInfo(&nKeys, &nValues));
    EXPECT_EQ(nKeys, 0u);
    EXPECT_EQ(nValues, 1u);            // the key and its own values stay
    EXPECT_TRUE(top.DeleteSubKeys());  // nothing left is not an error

    // The sub-key form with a name deletes just that value.
    ASSERT_TRUE(top.WriteDword("E", "v", 1));
    ASSERT_TRUE(top.WriteDword("E", "w", 1));
    EXPECT_TRUE(top.Delete("E", "v"));
    EXPECT_FALSE(top.Delete("Nowhere", "v"));
    ASSERT_TRUE(top.QueryInfo("E", &nKeys, &nValues));
    EXPECT_EQ(nValues, 1u);

    // A handle left on a deleted key fails quietly.
    CRegistry orphan;
    // Opened with rights to read, write and delete, so the failures below come from the missing
    // key and not from the access check.
    ASSERT_TRUE(orphan.Open(top.m_hKey, "E", KEY_DELETE_ACCESS));
    ASSERT_TRUE(top.Delete("E", nullptr));
    EXPECT_FALSE(orphan.WriteDword("x", 1));
    EXPECT_FALSE(orphan.QueryInfo(&nKeys, &nValues));
    EXPECT_EQ(reg::Create(orphan.m_hKey, "Child", KEY_READ), nullptr);
}

TEST_F(RegistryTest, DeepestTreeIsCreatedAndDeleted) {
    std::string path;
    for (int i = 0; i < 511; ++i) {  // one level is "Top"
        // The path ends in a separator, which is allowed, and which lets the test below append one
        // more name. "Top" plus 511 levels makes 512, the deepest tree accepted; the appended name
        // would be level 513.
        path += "k\\";
    }
    CRegistry top;
    ASSERT_TRUE(top.Create(HKEY_CURRENT_USER, "Top", KEY_DELETE_ACCESS));
    ASSERT_TRUE(top.WriteDword(path.c_str(), "v", 1));
    EXPECT_FALSE(top.WriteDword((path + "one-too-many").c_str(), "v", 1));
    // Deleting the first "k" has to take all 511 levels with it.
    ASSERT_TRUE(top.Delete("k", nullptr));
    uint32_t nKeys = 9, nValues = 9;
    ASSERT_TRUE(top.QueryInfo(&nKeys, &nValues));
    EXPECT_EQ(nKeys, 0u);
}

TEST_F(RegistryTest, EnumerationVisitsEveryValueOnce) {
    CRegistry key;
    ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, "T", KEY_DELETE_ACCESS));
    const char* name = nullptr;
    CRegValue v;
    EXPECT_FALSE(key.EnumFirstValue(&name, &v));  // no values

    ASSERT_TRUE(key.WriteString("first", "1"));
    ASSERT_TRUE(key.WriteDword("second", 2));
    ASSERT_TRUE(key.WriteBinary("third", "3", 1));
    ASSERT_TRUE(key.WriteString("first", "again"));  // keeps its place

    CRegistry other;
    ASSERT_TRUE(other.Open(HKEY_CURRENT_USER, "T", KEY_READ));
    const char* otherName = nullptr;
    // This puts the second handle on "first", so its next step, taken inside the loop below, must
    // give "second".
    ASSERT_TRUE(other.EnumFirstValue(&otherName, &v));

    std::vector<std::string> seen;
    for (bool ok = key.EnumFirstValue(&name, &v); ok; ok = key.EnumNextValue(&name, &v)) {
        seen.push_back(name);
        // Halfway through, the other handle moves on and this one runs a plain query. If either
        // shifted this handle's position, "second" would be missing from the list or appear twice.
        if (seen.size() == 1) {
            // An enumeration on another handle does not disturb this one.
            ASSERT_TRUE(other.EnumNextValue(&otherName, &v));
            EXPECT_STREQ(otherName, "second");
            ASSERT_TRUE(key.QueryValue(name, &v));
        }
    }
    key.EnumEndValues();
    other.EnumEndValues();
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "third"}));
    // Once ended, an enumeration does not start over by itself; it needs EnumFirstValue again.
    EXPECT_FALSE(key.EnumNextValue(&name, &v));
}

TEST_F(RegistryTest, RemoteMachinesAreNotReachable) {
    CRegistry r;
    // Naming another machine fails and leaves the holder empty, while a null name means this
    // machine and hands back the root key itself.
    EXPECT_EQ(r.Connect(HKEY_CURRENT_USER, "otherhost"), nullptr);
    EXPECT_EQ(r.m_hKey, nullptr);
    EXPECT_EQ(r.Connect(HKEY_CURRENT_USER, nullptr), HKEY_CURRENT_USER);
    EXPECT_TRUE(r.WriteDword("Sub", "v", 3));
    r.Close();  // closing the root is harmless
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Sub"));
}

TEST_F(RegistryTest, AttachTakesOwnership) {
    HKEY h = reg::Create(HKEY_CURRENT_USER, "T", KEY_WRITE);
    ASSERT_NE(h, nullptr);
    {
        CRegistry r;
        // From here r owns the handle and closes it at the end of the block, so the test must not
        // close h itself.
        EXPECT_EQ(r.Attach(h), h);
        EXPECT_TRUE(r.WriteDword("n", 1));
    }  // closed here; ASan reports a leak or double close
    uint32_t n = 0;
    // Reads through the root with a sub-key path, since h is no longer valid here.
    EXPECT_TRUE(reg::ReadDword(HKEY_CURRENT_USER, "T", "n", &n));
}
