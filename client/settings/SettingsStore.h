// The SQLite file behind the key handles. Internal to client_settings.
//
// One connection per store file is shared by all handles opened on it and
// closed with the last of them. Every write runs in its own IMMEDIATE
// transaction, so two clients sharing the file never lose each other's
// updates and a crash never leaves half a write. A file that is not a store
// of ours (damaged, or some other database) is never written to: every
// operation on it fails and its bytes stay for the user to recover.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace client::settings::detail {

// How long an operation waits for another client's write to finish before it fails.
inline constexpr int kStoreBusyTimeoutMs = 1000;
// Deepest key below the root that can be created.
inline constexpr int kMaxKeyDepth = 512;
// The root key's row.
inline constexpr int64_t kRootKeyId = 1;

class CSettingsStore {
public:
    // The open store for path, or a newly opened one; nullptr when the file
    // cannot be opened or is not a store. With create false a missing file
    // fails and nothing is created.
    static std::shared_ptr<CSettingsStore> Get(const std::string& path, bool create);
    ~CSettingsStore();
    CSettingsStore(const CSettingsStore&) = delete;
    CSettingsStore& operator=(const CSettingsStore&) = delete;

    // Names are one key name each; an empty list means the key itself.
    bool FindKey(int64_t parent, const std::vector<std::string_view>& names, int64_t* pId);
    bool CreateKey(int64_t parent, const std::vector<std::string_view>& names, int64_t* pId);
    // Deletes the key at names below parent with everything below it.
    bool DeleteKey(int64_t parent, const std::vector<std::string_view>& names);
    bool DeleteSubKeys(int64_t key);
    bool CountInfo(int64_t key, uint32_t* pnSubKeys, uint32_t* pnValues);

    // False when the key or the value does not exist.
    bool ReadValue(int64_t key, std::string_view name, uint32_t* pType, std::string* pData);
    bool WriteValue(int64_t key, std::string_view name, uint32_t type, const void* pData, uint32_t cb);
    bool DeleteValue(int64_t key, std::string_view name);
    // Name of the value at index (in the order of first writing).
    bool ValueNameAt(int64_t key, uint32_t index, std::string* pName);

private:
    explicit CSettingsStore(sqlite3* db) : m_db(db) {}
    bool KeyExists(int64_t key);
    bool Lookup(int64_t parent, std::string_view name, int64_t* pId);
    bool Begin();
    bool Commit();
    void Rollback();

    sqlite3* m_db;
};

}  // namespace client::settings::detail
