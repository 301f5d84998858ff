// The store file: where it lives, damage, locks held by another client, and
// several clients writing at once.
#include <sys/wait.h>
#include <unistd.h>

#include "tests/settings/StoreFixture.h"

using namespace client::settings;

namespace {

constexpr const char* kLoginKey = "SOFTWARE\\Quennet\\Parlune\\Login";

// What the login dialog does on opening: defaults stay unless values are read.
struct SLogin {
    std::string address = "default-host";
    std::string user;
    uint32_t port = 7069;
};
SLogin LoadLogin() {
    SLogin l;
    CRegistry app, login;
    if (app.Create(HKEY_CURRENT_USER, "SOFTWARE\\Quennet\\Parlune\\", KEY_READ) &&
        login.Create(app.m_hKey, "Login", KEY_READ)) {
        login.ReadCString("server_address", &l.address);
        login.ReadCString("username", &l.user);
        login.ReadDword("server_port", &l.port);
    }
    return l;
}

void SaveLogin(const char* address, const char* user, uint32_t port) {
    ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, kLoginKey, "server_address", address));
    ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, kLoginKey, "username", user));
    ASSERT_TRUE(reg::WriteDword(HKEY_CURRENT_USER, kLoginKey, "server_port", port));
}

// A second client: a child process that runs fn and exits with its result.
template <typename Fn>
pid_t Spawn(Fn fn) {
    pid_t pid = fork();
    if (pid == 0) {
        _exit(fn() ? 0 : 1);
    }
    return pid;
}
bool Reap(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

using StoreFileTest = StoreTest;

TEST(StorePath, FollowsTheEnvironment) {
    struct Case {
        const char *dir, *xdg, *home, *expected;
    } cases[] = {
        {"/tmp/s", "/x", "/h", "/tmp/s/settings.db"},
        {nullptr, "/x", "/h", "/x/VemorChat/settings.db"},
        {"", "relative", "/h", "/h/.config/VemorChat/settings.db"},
        {nullptr, nullptr, "/h", "/h/.config/VemorChat/settings.db"},
        {nullptr, nullptr, nullptr, ""},
    };
    std::string saved[3];
    const char* names[3] = {"VEMOR_SETTINGS_DIR", "XDG_CONFIG_HOME", "HOME"};
    bool had[3];
    for (int i = 0; i < 3; ++i) {
        const char* v = getenv(names[i]);
        had[i] = v != nullptr;
        saved[i] = v ? v : "";
    }
    for (const Case& c : cases) {
        const char* values[3] = {c.dir, c.xdg, c.home};
        for (int i = 0; i < 3; ++i) {
            values[i] ? setenv(names[i], values[i], 1) : unsetenv(names[i]);
        }
        EXPECT_EQ(SettingsStorePath(), c.expected);
    }
    for (int i = 0; i < 3; ++i) {
        had[i] ? setenv(names[i], saved[i].c_str(), 1) : unsetenv(names[i]);
    }
    // Without any folder nothing can be opened, and nothing breaks.
    unsetenv("VEMOR_SETTINGS_DIR");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    EXPECT_EQ(reg::Create(HKEY_CURRENT_USER, "SOFTWARE", KEY_READ), nullptr);
    for (int i = 0; i < 3; ++i) {
        had[i] ? setenv(names[i], saved[i].c_str(), 1) : unsetenv(names[i]);
    }
}

TEST_F(StoreFileTest, ReadingCreatesNothing) {
    std::string s;
    EXPECT_EQ(reg::Open(HKEY_CURRENT_USER, "SOFTWARE", KEY_READ), nullptr);
    EXPECT_FALSE(reg::ReadCString(HKEY_CURRENT_USER, kLoginKey, "username", &s));
    EXPECT_FALSE(std::filesystem::exists(StoreFile()));
    // The folder is made on the first Create, nested as deep as needed.
    std::string nested = m_dir + "/a/b";
    setenv("VEMOR_SETTINGS_DIR", nested.c_str(), 1);
    CRegistry key;
    EXPECT_TRUE(key.Create(HKEY_CURRENT_USER, "SOFTWARE", KEY_READ));
    EXPECT_TRUE(std::filesystem::exists(nested + "/settings.db"));
}

// Garbage, a truncated store and another program's database are all left
// exactly as they are, and the dialog shows its defaults.
TEST_F(StoreFileTest, DamagedOrForeignFileIsNeverTouched) {
    SaveLogin("saved-host", "anne", 1234);
    std::string good = Slurp(StoreFile());
    ASSERT_GT(good.size(), 1024u);

    std::string foreign;
    {
        std::string path = m_dir + "/foreign.db";
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE notes(t TEXT); INSERT INTO notes VALUES('mine');", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        foreign = Slurp(path);
    }
    std::string wrecked = good;
    for (size_t i = 100; i < wrecked.size(); i += 7) {
        wrecked[i] = static_cast<char>(wrecked[i] ^ 0x5A);
    }

    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"garbage", std::string(4096, '\x7f')},
        {"text", "server_port=7069\n"},
        {"truncated", good.substr(0, good.size() / 2)},
        {"scrambled pages", wrecked},
        {"foreign database", foreign},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(StoreFile() + "-wal");
        std::filesystem::remove(StoreFile() + "-shm");
        Spill(StoreFile(), c.bytes);

        SLogin l = LoadLogin();
        EXPECT_EQ(l.address, "default-host");
        EXPECT_EQ(l.port, 7069u);
        EXPECT_FALSE(reg::WriteDword(HKEY_CURRENT_USER, kLoginKey, "server_port", 1));
        EXPECT_FALSE(reg::Delete(HKEY_CURRENT_USER, "SOFTWARE", nullptr));
        EXPECT_EQ(Slurp(StoreFile()), c.bytes);
    }
    // Put back, everything is there again.
    Spill(StoreFile(), good);
    SLogin l = LoadLogin();
    EXPECT_EQ(l.address, "saved-host");
    EXPECT_EQ(l.user, "anne");
    EXPECT_EQ(l.port, 1234u);
}

// A stored number of the wrong size can only come from a damaged file.
TEST_F(StoreFileTest, NumberOfWrongSizeIsRefused) {
    SaveLogin("h", "u", 5);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(StoreFile().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db, "UPDATE vals SET data=x'0102' WHERE name='server_port'", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(LoadLogin().port, 7069u);
    CRegValue v;
    EXPECT_FALSE(reg::QueryValue(HKEY_CURRENT_USER, kLoginKey, "server_port", &v));
}

// Another client holding the store file with `sql` until Release: a child
// process, so that the lock is a real second client's.
class OtherClientLock {
public:
    OtherClientLock(const std::string& path, const char* sql) {
        EXPECT_EQ(pipe(m_toChild), 0);
        EXPECT_EQ(pipe(m_toParent), 0);
        m_pid = Spawn([&] {
            sqlite3* db = nullptr;
            char c = 0;
            bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                      sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
            ok = write(m_toParent[1], "x", 1) == 1 && ok;
            ok = read(m_toChild[0], &c, 1) == 1 && ok;
            sqlite3_close(db);  // rolls back
            return ok;
        });
        char c = 0;
        m_bHeld = read(m_toParent[0], &c, 1) == 1;
    }
    ~OtherClientLock() {
        for (int fd : {m_toChild[0], m_toChild[1], m_toParent[0], m_toParent[1]}) {
            close(fd);
        }
    }
    bool Held() const { return m_bHeld; }
    // Lets the other client go; true when it held the lock as asked.
    bool Release() { return write(m_toChild[1], "x", 1) == 1 && Reap(m_pid); }

private:
    int m_toChild[2] = {-1, -1};
    int m_toParent[2] = {-1, -1};
    pid_t m_pid = -1;
    bool m_bHeld = false;
};

// Another client in the middle of a write: reads go on, writes wait and then
// fail, and nothing is lost.
TEST_F(StoreFileTest, WriterLockOfAnotherClient) {
    SaveLogin("saved-host", "anne", 1234);
    OtherClientLock other(StoreFile(), "BEGIN EXCLUSIVE; DELETE FROM vals;");
    ASSERT_TRUE(other.Held());

    SLogin l = LoadLogin();
    EXPECT_EQ(l.address, "saved-host");
    EXPECT_EQ(l.port, 1234u);
    EXPECT_FALSE(reg::WriteDword(HKEY_CURRENT_USER, kLoginKey, "server_port", 1));

    EXPECT_TRUE(other.Release());
    EXPECT_TRUE(reg::WriteDword(HKEY_CURRENT_USER, kLoginKey, "server_port", 2));
    EXPECT_EQ(LoadLogin().port, 2u);
    EXPECT_EQ(LoadLogin().user, "anne");
}

// A client that holds the whole file: even reads fail, and the dialog falls
// back to its defaults.
TEST_F(StoreFileTest, ExclusiveLockOfAnotherClient) {
    SaveLogin("saved-host", "anne", 1234);
    OtherClientLock other(StoreFile(),
                          "PRAGMA journal_mode=DELETE; PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;");
    ASSERT_TRUE(other.Held());

    SLogin l = LoadLogin();
    EXPECT_EQ(l.address, "default-host");
    EXPECT_EQ(l.port, 7069u);

    EXPECT_TRUE(other.Release());
    l = LoadLogin();
    EXPECT_EQ(l.address, "saved-host");
    EXPECT_EQ(l.port, 1234u);
}

// Several clients creating the same keys on a new file and writing at once:
// every write lands.
TEST_F(StoreFileTest, ClientsWritingAtOnceLoseNothing) {
    constexpr int kClients = 4, kWrites = 50;
    std::vector<pid_t> pids;
    for (int c = 0; c < kClients; ++c) {
        pids.push_back(Spawn([c] {
            for (int i = 0; i < kWrites; ++i) {
                std::string name = "c" + std::to_string(c) + "_" + std::to_string(i);
                if (!reg::WriteDword(HKEY_CURRENT_USER, kLoginKey, name.c_str(), uint32_t(i)) ||
                    !reg::WriteDword(HKEY_CURRENT_USER, ("Shared\\" + name).c_str(), "v", 1)) {
                    return false;
                }
            }
            return true;
        }));
    }
    for (pid_t pid : pids) {
        EXPECT_TRUE(Reap(pid));
    }
    uint32_t nKeys = 0, nValues = 0;
    ASSERT_TRUE(reg::QueryInfo(HKEY_CURRENT_USER, kLoginKey, &nKeys, &nValues));
    EXPECT_EQ(nValues, uint32_t(kClients * kWrites));
    ASSERT_TRUE(reg::QueryInfo(HKEY_CURRENT_USER, "Shared", &nKeys, &nValues));
    EXPECT_EQ(nKeys, uint32_t(kClients * kWrites));
}
