#include "client/settings/SettingsStore.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace client::settings::detail {
namespace {

// 'VREG' in the file header marks a store of ours; the version is the schema's.
constexpr int kApplicationId = 0x56524547;
constexpr int kSchemaVersion = 1;

constexpr const char* kSchema =
    "CREATE TABLE keys("
    " id INTEGER PRIMARY KEY,"
    " parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " depth INTEGER NOT NULL,"
    " UNIQUE(parent, name));"
    "CREATE TABLE vals("
    " id INTEGER PRIMARY KEY,"
    " key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " UNIQUE(key, name));"
    "INSERT INTO keys(id, parent, name, depth) VALUES(1, NULL, '', 0);";

// One prepared statement; every value reaches SQL as a bound parameter.
class CStmt {
public:
    CStmt(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &m_p, nullptr) != SQLITE_OK) {
            sqlite3_finalize(m_p);
            m_p = nullptr;
        }
    }
    ~CStmt() { sqlite3_finalize(m_p); }
    CStmt(const CStmt&) = delete;
    CStmt& operator=(const CStmt&) = delete;

    explicit operator bool() const { return m_p != nullptr; }
    bool Bind(int i, int64_t v) { return m_p && sqlite3_bind_int64(m_p, i, v) == SQLITE_OK; }
    bool Bind(int i, std::string_view s) {
        return m_p &&
               sqlite3_bind_text(m_p, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    bool BindBlob(int i, const void* p, uint32_t cb) {
        if (!m_p || cb > static_cast<uint32_t>(INT32_MAX)) {
            return false;
        }
        // A null pointer would bind SQL NULL; an empty value is an empty blob.
        int rc = cb == 0 ? sqlite3_bind_zeroblob(m_p, i, 0)
                         : sqlite3_bind_blob(m_p, i, p, static_cast<int>(cb), SQLITE_TRANSIENT);
        return rc == SQLITE_OK;
    }
    int Step() { return m_p ? sqlite3_step(m_p) : SQLITE_ERROR; }
    int64_t Int(int col) { return sqlite3_column_int64(m_p, col); }
    sqlite3_stmt* Get() { return m_p; }

private:
    sqlite3_stmt* m_p = nullptr;
};

bool Exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// mkdir -p for the folder that holds path; private to the user.
bool MakeParentFolders(const std::string& path) {
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        std::string dir = path.substr(0, pos);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return true;
}

// What the file holds: ours (possibly of a newer schema), nothing yet, or something else.
enum class EKind { Ours, Empty, Foreign, Unreadable };

EKind Inspect(sqlite3* db) {
    int64_t appId = 0, version = 0, objects = 0;
    {
        CStmt st(db, "PRAGMA application_id");
        if (!st || st.Step() != SQLITE_ROW) {
            return EKind::Unreadable;
        }
        appId = st.Int(0);
    }
    {
        CStmt st(db, "PRAGMA user_version");
        if (!st || st.Step() != SQLITE_ROW) {
            return EKind::Unreadable;
        }
        version = st.Int(0);
    }
    {
        CStmt st(db, "SELECT count(*) FROM sqlite_master");
        if (!st || st.Step() != SQLITE_ROW) {
            return EKind::Unreadable;
        }
        objects = st.Int(0);
    }
    if (appId == kApplicationId && version == kSchemaVersion) {
        // A damaged store is found before anything is written into it. The
        // file holds a few settings, so the check costs next to nothing.
        CStmt st(db, "PRAGMA quick_check(1)");
        if (!st || st.Step() != SQLITE_ROW) {
            return EKind::Unreadable;
        }
        auto* result = reinterpret_cast<const char*>(sqlite3_column_text(st.Get(), 0));
        return result && std::string_view(result) == "ok" ? EKind::Ours : EKind::Unreadable;
    }
    if (appId == 0 && version == 0 && objects == 0) {
        return EKind::Empty;
    }
    return EKind::Foreign;
}

// Lays the schema into an empty file. Two clients may start on a new file at
// once: the check is repeated under the write lock, and the loser finds it done.
bool Initialise(sqlite3* db) {
    if (!Exec(db, "BEGIN IMMEDIATE")) {
        return false;
    }
    EKind kind = Inspect(db);
    bool ok = kind == EKind::Ours;
    if (kind == EKind::Empty) {
        char pragmas[96];
        snprintf(pragmas, sizeof pragmas, "PRAGMA application_id=%d;PRAGMA user_version=%d;", kApplicationId,
                 kSchemaVersion);
        ok = Exec(db, kSchema) && Exec(db, pragmas);
    }
    if (ok && Exec(db, "COMMIT")) {
        return true;
    }
    Exec(db, "ROLLBACK");
    return false;
}

// A new store is made whole under a private name and then linked into
// place, so no client ever sees it half made, and it is in WAL mode from its
// first byte: switching a file that others have open would make their calls
// fail at once instead of waiting. link() never replaces a file that another
// client has put there meanwhile; that one is used instead.
bool CreateNewStore(const std::string& path) {
    std::string tmp = path + ".new-XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(tmp.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    if (ok) {
        CStmt mode(db, "PRAGMA journal_mode=WAL");
        ok = mode.Step() == SQLITE_ROW;
    }
    ok = ok && Initialise(db);
    // Closing the last connection folds the WAL back into the file.
    ok = sqlite3_close(db) == SQLITE_OK && ok;
    ok = ok && (::link(tmp.c_str(), path.c_str()) == 0 || errno == EEXIST);
    ::unlink(tmp.c_str());
    ::unlink((tmp + "-wal").c_str());
    ::unlink((tmp + "-shm").c_str());
    return ok && FileExists(path);
}

std::mutex s_cacheMutex;
std::map<std::string, std::weak_ptr<CSettingsStore>>& Cache() {
    static std::map<std::string, std::weak_ptr<CSettingsStore>> cache;
    return cache;
}

}  // namespace

std::shared_ptr<CSettingsStore> CSettingsStore::Get(const std::string& path, bool create) {
    if (path.empty()) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(s_cacheMutex);
    auto& cache = Cache();
    if (auto it = cache.find(path); it != cache.end()) {
        if (auto live = it->second.lock()) {
            return live;
        }
        cache.erase(it);
    }
    if (!FileExists(path) && (!create || !MakeParentFolders(path) || !CreateNewStore(path))) {
        return nullptr;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, kStoreBusyTimeoutMs);
    bool ok = Exec(db, "PRAGMA foreign_keys=ON");
    if (ok) {
        // One read transaction, so that another client laying the schema
        // into a new file cannot be seen half way.
        EKind kind = EKind::Unreadable;
        if (Exec(db, "BEGIN")) {
            kind = Inspect(db);
            Exec(db, "COMMIT");
        }
        ok = kind == EKind::Ours || (kind == EKind::Empty && Initialise(db));
    }
    if (!ok) {
        sqlite3_close(db);
        return nullptr;
    }
    // In WAL mode a commit stays atomic and survives a crash of the program
    // without waiting for the disk; only a power cut can take back the last
    // ones. The rollback journal needs its full syncs to stay whole.
    if (CStmt mode(db, "PRAGMA journal_mode"); mode.Step() == SQLITE_ROW) {
        auto* name = reinterpret_cast<const char*>(sqlite3_column_text(mode.Get(), 0));
        if (name && std::string_view(name) == "wal") {
            Exec(db, "PRAGMA synchronous=NORMAL");
        }
    }
    std::shared_ptr<CSettingsStore> store(new CSettingsStore(db));
    cache[path] = store;
    return store;
}

CSettingsStore::~CSettingsStore() {
    sqlite3_close(m_db);
}

bool CSettingsStore::Begin() {
    return Exec(m_db, "BEGIN IMMEDIATE");
}

bool CSettingsStore::Commit() {
    if (Exec(m_db, "COMMIT")) {
        return true;
    }
    Rollback();
    return false;
}

void CSettingsStore::Rollback() {
    if (!sqlite3_get_autocommit(m_db)) {
        Exec(m_db, "ROLLBACK");
    }
}

bool CSettingsStore::KeyExists(int64_t key) {
    CStmt st(m_db, "SELECT 1 FROM keys WHERE id=?1");
    return st.Bind(1, key) && st.Step() == SQLITE_ROW;
}

bool CSettingsStore::Lookup(int64_t parent, std::string_view name, int64_t* pId) {
    CStmt st(m_db, "SELECT id FROM keys WHERE parent=?1 AND name=?2");
    if (!st.Bind(1, parent) || !st.Bind(2, name) || st.Step() != SQLITE_ROW) {
        return false;
    }
    *pId = st.Int(0);
    return true;
}

bool CSettingsStore::FindKey(int64_t parent, const std::vector<std::string_view>& names, int64_t* pId) {
    if (!KeyExists(parent)) {
        return false;
    }
    int64_t id = parent;
    for (std::string_view name : names) {
        if (!Lookup(id, name, &id)) {
            return false;
        }
    }
    *pId = id;
    return true;
}

bool CSettingsStore::CreateKey(int64_t parent, const std::vector<std::string_view>& names, int64_t* pId) {
    // Opening what is there needs no write lock, so a client can still read
    // its settings while another one holds the file for writing.
    if (FindKey(parent, names, pId)) {
        return true;
    }
    if (!Begin()) {
        return false;
    }
    int64_t id = parent, depth = 0;
    {
        CStmt st(m_db, "SELECT depth FROM keys WHERE id=?1");
        if (!st.Bind(1, parent) || st.Step() != SQLITE_ROW) {
            Rollback();
            return false;
        }
        depth = st.Int(0);
    }
    for (std::string_view name : names) {
        ++depth;
        if (Lookup(id, name, &id)) {
            continue;
        }
        CStmt ins(m_db, "INSERT INTO keys(parent, name, depth) VALUES(?1, ?2, ?3)");
        if (depth > kMaxKeyDepth || !ins.Bind(1, id) || !ins.Bind(2, name) || !ins.Bind(3, depth) ||
            ins.Step() != SQLITE_DONE) {
            Rollback();
            return false;
        }
        id = sqlite3_last_insert_rowid(m_db);
    }
    if (!Commit()) {
        return false;
    }
    *pId = id;
    return true;
}

bool CSettingsStore::DeleteKey(int64_t parent, const std::vector<std::string_view>& names) {
    if (names.empty() || !Begin()) {
        return false;
    }
    int64_t id = 0;
    CStmt del(m_db, "DELETE FROM keys WHERE id=?1");
    // The rows below go with it through the cascading references.
    if (!FindKey(parent, names, &id) || !del.Bind(1, id) || del.Step() != SQLITE_DONE ||
        sqlite3_changes(m_db) != 1) {
        Rollback();
        return false;
    }
    return Commit();
}

bool CSettingsStore::DeleteSubKeys(int64_t key) {
    if (!Begin()) {
        return false;
    }
    CStmt del(m_db, "DELETE FROM keys WHERE parent=?1");
    if (!KeyExists(key) || !del.Bind(1, key) || del.Step() != SQLITE_DONE) {
        Rollback();
        return false;
    }
    return Commit();
}

bool CSettingsStore::CountInfo(int64_t key, uint32_t* pnSubKeys, uint32_t* pnValues) {
    CStmt st(m_db,
             "SELECT (SELECT count(*) FROM keys WHERE parent=?1), (SELECT count(*) FROM vals WHERE key=?1) "
             "FROM keys WHERE id=?1");
    if (!st.Bind(1, key) || st.Step() != SQLITE_ROW) {
        return false;
    }
    *pnSubKeys = static_cast<uint32_t>(st.Int(0));
    *pnValues = static_cast<uint32_t>(st.Int(1));
    return true;
}

bool CSettingsStore::ReadValue(int64_t key, std::string_view name, uint32_t* pType, std::string* pData) {
    CStmt st(m_db, "SELECT type, data FROM vals WHERE key=?1 AND name=?2");
    if (!st.Bind(1, key) || !st.Bind(2, name) || st.Step() != SQLITE_ROW) {
        return false;
    }
    int64_t type = st.Int(0);
    if (type < 0 || type > UINT32_MAX) {
        return false;
    }
    // The blob pointer must be taken before its size.
    auto* p = static_cast<const char*>(sqlite3_column_blob(st.Get(), 1));
    int cb = sqlite3_column_bytes(st.Get(), 1);
    if (cb > 0 && !p) {
        return false;  // out of memory
    }
    pData->assign(p ? p : "", static_cast<size_t>(cb));
    *pType = static_cast<uint32_t>(type);
    return true;
}

bool CSettingsStore::WriteValue(int64_t key, std::string_view name, uint32_t type, const void* pData,
                                uint32_t cb) {
    if (!Begin()) {
        return false;
    }
    // A key deleted meanwhile (by this or another client) fails the reference.
    CStmt st(m_db,
             "INSERT INTO vals(key, name, type, data) VALUES(?1, ?2, ?3, ?4) "
             "ON CONFLICT(key, name) DO UPDATE SET type=excluded.type, data=excluded.data");
    if (!st.Bind(1, key) || !st.Bind(2, name) || !st.Bind(3, type) || !st.BindBlob(4, pData, cb) ||
        st.Step() != SQLITE_DONE) {
        Rollback();
        return false;
    }
    return Commit();
}

bool CSettingsStore::DeleteValue(int64_t key, std::string_view name) {
    if (!Begin()) {
        return false;
    }
    CStmt st(m_db, "DELETE FROM vals WHERE key=?1 AND name=?2");
    if (!st.Bind(1, key) || !st.Bind(2, name) || st.Step() != SQLITE_DONE || sqlite3_changes(m_db) != 1) {
        Rollback();
        return false;
    }
    return Commit();
}

bool CSettingsStore::ValueNameAt(int64_t key, uint32_t index, std::string* pName) {
    CStmt st(m_db, "SELECT name FROM vals WHERE key=?1 ORDER BY id LIMIT 1 OFFSET ?2");
    if (!st.Bind(1, key) || !st.Bind(2, static_cast<int64_t>(index)) || st.Step() != SQLITE_ROW) {
        return false;
    }
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.Get(), 0));
    if (!p) {
        return false;
    }
    pName->assign(p, static_cast<size_t>(sqlite3_column_bytes(st.Get(), 0)));
    return true;
}

}  // namespace client::settings::detail
