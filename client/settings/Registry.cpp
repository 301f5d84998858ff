/*
 * Turns calls on key handles into operations on a settings store, checking names, types, sizes and
 * access on the way. Reads end in Fetch and writes in Store; both use Resolve to test the handle's
 * access bits and find its store, then pass on the key id and value name. OpenOrCreate makes
 * handles on the heap and Close frees them, while the predefined root is one static object.
 * Sub-key forms wrap the plain form in a short-lived handle, and CRegistry owns one handle and
 * forwards here. An enumeration keeps its position in the handle, so EnumFirstValue must come
 * before EnumNextValue.
 */
#include "client/settings/Registry.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "client/settings/SettingsStore.h"
#include "client/settings/ValueFormat.h"

namespace client::settings {

using detail::CSettingsStore;
using detail::IsHeldType;
using detail::IsTextType;

// The object behind an HKEY: a key id, the store that id belongs to, and the rights asked for when
// it was opened. The id means nothing without its store, so the two must stay together.
class CRegKey {
public:
    CRegKey() = default;  // the predefined root
    // The access mask is only recorded here. Resolve compares it with what an operation needs, so
    // a handle with too few rights opens normally and fails later, at the first call that needs
    // more.
    CRegKey(std::shared_ptr<CSettingsStore> store, int64_t id, uint32_t access)
        : m_pStore(std::move(store)), m_nId(id), m_dwAccess(access), m_bPredefined(false) {}

    // Null for the predefined root, whose store is looked up on each call.
    std::shared_ptr<CSettingsStore> m_pStore;
    int64_t m_nId = detail::kRootKeyId;
    // All bits set, so the predefined root passes every access check in Resolve.
    uint32_t m_dwAccess = ~0u;
    bool m_bPredefined = true;

    // Value enumeration on this handle.
    std::string m_strEnumName;
    // The number of values seen by EnumFirstValue and the index of the next one to fetch. Both are
    // 0 before a walk starts and after EnumEndValues, which makes EnumNextValue return false.
    uint32_t m_nEnumCount = 0;
    uint32_t m_nEnumNext = 0;
};

namespace {

// The single object behind HKEY_CURRENT_USER. Its enumeration fields are shared by all code that
// walks the root's own values, so a second walk there restarts the first one.
CRegKey s_currentUser;

// An unset variable and one set to nothing both come back as an empty string, so callers test only
// for empty.
std::string EnvValue(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The key a handle stands for, with the store it lives in.
struct STarget {
    // Holding a shared pointer keeps the store object alive until the call using this target has
    // finished.
    std::shared_ptr<CSettingsStore> store;
    int64_t id = 0;
};

// Fails for a null handle, for missing rights and when there is no store. All bits of needed must
// be present: KEY_READ (0x20019) satisfies KEY_QUERY_VALUE (0x0001) but not KEY_SET_VALUE
// (0x0002). With needed 0, any non-null handle passes.
bool Resolve(HKEY hKey, bool create, uint32_t needed, STarget* out) {
    if (!hKey || (hKey->m_dwAccess & needed) != needed) {
        return false;
    }
    out->id = hKey->m_nId;
    // The root asks for its path again here, so a changed environment takes effect at its next
    // call. An opened handle stays with the store it was opened from.
    out->store = hKey->m_bPredefined ? CSettingsStore::Get(SettingsStorePath(), create) : hKey->m_pStore;
    return out->store != nullptr;
}

// Splits "a\b\c" (one trailing separator allowed) into key names; null or ""
// is the key itself. Leading or doubled separators and over-long names fail.
bool SplitPath(const char* pszSubKey, std::vector<std::string_view>* out) {
    // The names pushed below are views into pszSubKey, so that text must outlive the list. On
    // failure the list may hold the names found so far and must not be used.
    out->clear();
    if (!pszSubKey || !*pszSubKey) {
        return true;
    }
    std::string_view path(pszSubKey);
    // Drops one character or none: "a\b\" becomes "a\b", while "a\b" stays as it is. Calling
    // back() is valid because the empty path has already returned.
    path.remove_suffix(1 * (path.back() == '\\'));
    // The path was a lone separator, which names no key. It fails instead of standing for the key
    // itself as "" does.
    if (path.empty()) {
        return false;
    }
    size_t pos = 0;
    while (true) {
        size_t end = path.find('\\', pos);
        std::string_view name =
            path.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        // An empty name shows up for a leading separator, for a doubled one, and for a second
        // trailing one: "a\\" loses one separator, yields "a", and then finds nothing after the
        // other.
        if (name.empty() || name.size() > kMaxKeyNameLength) {
            return false;
        }
        out->push_back(name);
        if (end == std::string_view::npos) {
            return true;
        }
        pos = end + 1;
    }
}

// Null and "" both give the empty name, which is the key's default value. The result is a view, so
// pszName must stay valid while it is used. A name of 16383 bytes passes and one of 16384 fails.
bool ValueName(const char* pszName, std::string_view* out) {
    *out = pszName ? std::string_view(pszName) : std::string_view();
    return out->size() <= kMaxValueNameLength;
}

// Type, size and bytes of a stored value, read in one step.
bool Fetch(HKEY hKey, const char* pszName, uint32_t* pType, std::string* pData) {
    // The name is checked before Resolve, so an over-long one never reaches the store. Exceptions,
    // such as a failed allocation for the path or the data, become false because callers expect
    // only booleans.
    STarget t;
    std::string_view name;
    if (!ValueName(pszName, &name) || !Resolve(hKey, false, KEY_QUERY_VALUE, &t)) {
        return false;
    }
    try {
        return t.store->ReadValue(t.id, name, pType, pData);
    } catch (...) {
        return false;
    }
}

// The counterpart of Fetch for writing. The type and bytes are passed on as given, so each caller
// must have checked that they fit together.
bool Store(HKEY hKey, const char* pszName, uint32_t type, const void* pData, uint32_t cb) {
    STarget t;
    std::string_view name;
    // Writing straight under the root makes the store file when there is none yet.
    if (!ValueName(pszName, &name) || !Resolve(hKey, true, KEY_SET_VALUE, &t)) {
        return false;
    }
    return t.store->WriteValue(t.id, name, type, pData, cb);
}

// Runs op on pszSubKey of hKey, opened for reading or created for writing.
template <typename Op>
bool OnSubKey(HKEY hKey, const char* pszSubKey, bool write, Op op) {
    // The temporary handle carries its own rights, whatever hKey was opened with: a KEY_READ
    // handle can still write through a sub-key form. Reading never creates the sub-key, so a
    // missing one is a failure.
    HKEY hSub = write ? reg::Create(hKey, pszSubKey, KEY_WRITE) : reg::Open(hKey, pszSubKey, KEY_READ);
    if (!hSub) {
        return false;
    }
    bool ok = op(hSub);
    reg::Close(hSub);
    return ok;
}

// Adds a zero after the data even if it already ends in one, so the result is always terminated.
// The size reported leaves the added zero out: the 4 stored bytes of "abc" and its zero give a
// 5-byte buffer and *pcb = 4. *pcb is untouched when allocation fails.
char* MallocText(const std::string& data, uint32_t* pcb) {
    auto* p = static_cast<char*>(std::malloc(data.size() + 1));
    if (p) {
        std::memcpy(p, data.data(), data.size());
        p[data.size()] = '\0';
        *pcb = static_cast<uint32_t>(data.size());
    }
    return p;
}

}  // namespace

// The pointer is constant and its target static, so this handle is valid for the whole run and
// must never be deleted; Close checks for that.
CRegKey* const HKEY_CURRENT_USER = &s_currentUser;

// Tries three places in order. The override folder gets settings.db directly, while the other two
// put it in a VemorChat folder: HOME=/home/u alone gives /home/u/.config/VemorChat/settings.db.
std::string SettingsStorePath() {
    std::string dir = EnvValue("VEMOR_SETTINGS_DIR");
    if (!dir.empty()) {
        return dir + "/settings.db";
    }
    dir = EnvValue("XDG_CONFIG_HOME");
    // The XDG rules want an absolute path here, so a relative one is ignored like an unset one.
    // The empty test must come first, before the first character is looked at.
    if (dir.empty() || dir[0] != '/') {
        std::string home = EnvValue("HOME");
        if (home.empty()) {
            return "";
        }
        dir = home + "/.config";
    }
    return dir + "/VemorChat/settings.db";
}

namespace reg {

// Makes no new handle: the result is hRoot itself. An ordinary opened key is refused, even with no
// machine name.
HKEY Connect(HKEY hRoot, const char* pszMachine) {
    // Only this machine's store is reachable.
    if (hRoot && hRoot->m_bPredefined && (!pszMachine || !*pszMachine)) {
        return hRoot;
    }
    return nullptr;
}

// The common body of Open and Create. The create flag decides both whether missing keys are made
// and whether the root's store file may be made. Any exception, including one from allocating the
// handle, ends as nullptr.
static HKEY OpenOrCreate(HKEY hParent, const char* pszSubKey, uint32_t access, bool create) {
    STarget t;
    int64_t id = 0;
    try {
        std::vector<std::string_view> names;
        // The path is split before the store is looked up, so a malformed path fails without
        // creating a store file. Needing 0 rights lets any open parent be used.
        if (!SplitPath(pszSubKey, &names) || !Resolve(hParent, create, 0, &t)) {
            return nullptr;
        }
        bool ok = create ? t.store->CreateKey(t.id, names, &id) : t.store->FindKey(t.id, names, &id);
        // The store reference moves into the new handle, which keeps the store alive until Close.
        // The caller owns the handle.
        return ok ? new CRegKey(std::move(t.store), id, access) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

HKEY Open(HKEY hParent, const char* pszSubKey, uint32_t access) {
    return OpenOrCreate(hParent, pszSubKey, access, false);
}

HKEY Create(HKEY hParent, const char* pszSubKey, uint32_t access) {
    return OpenOrCreate(hParent, pszSubKey, access, true);
}

// Accepts null, so callers can close the result of a failed open without testing it. The root is
// skipped because it was not allocated with new.
void Close(HKEY hKey) {
    if (hKey && !hKey->m_bPredefined) {
        delete hKey;
    }
}

// Leaves *pValue alone until the data has been fetched, checked and copied, so a failure keeps the
// caller's previous value.
bool QueryValue(HKEY hKey, const char* pszName, CRegValue* pValue) {
    assert(pValue);
    uint32_t type = 0;
    std::string data;
    if (!pValue || !Fetch(hKey, pszName, &type, &data)) {
        return false;
    }
    if (type == REG_DWORD) {
        // Any other size can only come from a damaged file.
        if (data.size() != 4) {
            return false;
        }
        SetDword(pValue, detail::TakeDword(reinterpret_cast<const uint8_t*>(data.data())));
        return true;
    }
    // The size limit is there because m_cbData has only 32 bits.
    if (!IsHeldType(type) || data.size() > UINT32_MAX) {
        return false;
    }
    // Asks for at least one byte, since malloc(0) may return null and an empty value would then
    // look like running out of memory.
    auto* p = static_cast<uint8_t*>(std::malloc(data.empty() ? 1 : data.size()));
    if (!p) {
        return false;
    }
    std::memcpy(p, data.data(), data.size());
    // The old buffer is freed only now, while m_dwType still describes it. Type, pointer and size
    // must then change together: the pointer shares its storage with m_dwValue, and the type tells
    // Clear whether there is a buffer to free.
    Clear(pValue);
    pValue->m_dwType = type;
    pValue->m_pData = p;
    pValue->m_cbData = static_cast<uint32_t>(data.size());
    return true;
}

// Another type or a size other than 4 is a failure, not a conversion. The bytes are stored low
// first, so 2A 01 00 00 reads as 0x12A, or 298.
bool ReadDword(HKEY hKey, const char* pszName, uint32_t* pdwValue) {
    assert(pdwValue);
    uint32_t type = 0;
    std::string data;
    if (!pdwValue || !Fetch(hKey, pszName, &type, &data) || type != REG_DWORD || data.size() != 4) {
        return false;
    }
    *pdwValue = detail::TakeDword(reinterpret_cast<const uint8_t*>(data.data()));
    return true;
}

// The stored size is not reported. A 3-byte value read into an 8-byte buffer fills the first 3
// bytes and leaves the other 5 as they were; use ReadBinaryCopy when the size matters.
bool ReadBinary(HKEY hKey, const char* pszName, void* pBuf, uint32_t cbBuf) {
    assert(pBuf);
    uint32_t type = 0;
    std::string data;
    if (!pBuf || !Fetch(hKey, pszName, &type, &data) || type != REG_BINARY || data.size() > cbBuf) {
        return false;
    }
    std::memcpy(pBuf, data.data(), data.size());
    return true;
}

bool ReadBinaryCopy(HKEY hKey, const char* pszName, uint8_t** ppBuf, uint32_t* pcb) {
    assert(ppBuf && pcb);
    uint32_t type = 0;
    std::string data;
    if (!ppBuf || !pcb || !Fetch(hKey, pszName, &type, &data) || type != REG_BINARY) {
        return false;
    }
    // An empty value still yields a one-byte buffer with *pcb = 0, which the caller has to free
    // like any other.
    auto* p = static_cast<uint8_t*>(std::malloc(data.empty() ? 1 : data.size()));
    if (!p) {
        return false;
    }
    std::memcpy(p, data.data(), data.size());
    *ppBuf = p;
    *pcb = static_cast<uint32_t>(data.size());
    return true;
}

bool ReadString(HKEY hKey, const char* pszName, char* pBuf, uint32_t cbBuf) {
    assert(pBuf);
    uint32_t type = 0;
    std::string data;
    if (!pBuf || !Fetch(hKey, pszName, &type, &data) || !IsTextType(type)) {
        return false;
    }
    // The caller gets zero-terminated text even from a value stored without its zero.
    bool terminated = !data.empty() && data.back() == '\0';
    // Counts the zero that will be added when the stored text lacks one: "abc" needs cbBuf of at
    // least 4 whether it is stored as 3 bytes or as 4. The sum is done in 64 bits so that it
    // cannot wrap.
    if (uint64_t(data.size()) + (terminated ? 0 : 1) > cbBuf) {
        return false;
    }
    std::memcpy(pBuf, data.data(), data.size());
    if (!terminated) {
        pBuf[data.size()] = '\0';
    }
    return true;
}

// The size goes to a local first because pcb is optional, while MallocText always needs somewhere
// to write it.
bool ReadStringCopy(HKEY hKey, const char* pszName, char** ppsz, uint32_t* pcb) {
    assert(ppsz);
    uint32_t type = 0, cb = 0;
    std::string data;
    if (!ppsz || !Fetch(hKey, pszName, &type, &data) || !IsTextType(type)) {
        return false;
    }
    char* p = MallocText(data, &cb);
    if (!p) {
        return false;
    }
    *ppsz = p;
    if (pcb) {
        *pcb = cb;
    }
    return true;
}

// Parsing is left to CRegValue. The temporary value frees its own buffer on return; the strings
// handed out are separate copies that belong to the caller.
bool ReadMultiString(HKEY hKey, const char* pszName, char** ppStrings, uint32_t nMax) {
    CRegValue value;
    return QueryValue(hKey, pszName, &value) && value.GetMultiString(ppStrings, nMax);
}

bool ReadMultiStringCopy(HKEY hKey, const char* pszName, char*** pppStrings, uint32_t* pnStrings) {
    CRegValue value;
    return QueryValue(hKey, pszName, &value) && value.GetMultiStringCopy(pppStrings, pnStrings);
}

bool ReadCString(HKEY hKey, const char* pszName, std::string* pstr) {
    assert(pstr);
    uint32_t type = 0;
    std::string data;
    if (!pstr || !Fetch(hKey, pszName, &type, &data) || !IsTextType(type)) {
        return false;
    }
    // Cuts at the first zero: "abc" stored as 4 bytes becomes 3 characters, and a list of "a" and
    // "b" gives just "a". Text without a stored zero works too, because c_str() supplies one.
    data.resize(std::strlen(data.c_str()));
    *pstr = std::move(data);
    return true;
}

bool ReadCStringArray(HKEY hKey, const char* pszName, std::vector<std::string>* parr) {
    CRegValue value;
    return QueryValue(hKey, pszName, &value) && value.GetCStringArray(parr);
}

bool WriteValue(HKEY hKey, const char* pszName, const CRegValue& value) {
    // Numbers are handled first because m_dwValue and m_pData share storage; for a REG_DWORD the
    // pointer must not be looked at. m_cbData is ignored for them, and 4 bytes are written.
    if (value.m_dwType == REG_DWORD) {
        uint8_t bytes[4];
        detail::PutDword(bytes, value.m_dwValue);
        return Store(hKey, pszName, REG_DWORD, bytes, 4);
    }
    // A null buffer is accepted only for a value of 0 bytes. An empty holder (REG_NONE) is not a
    // held type and cannot be written.
    if (!IsHeldType(value.m_dwType) || (!value.m_pData && value.m_cbData)) {
        return false;
    }
    return Store(hKey, pszName, value.m_dwType, value.m_pData, value.m_cbData);
}

bool WriteDword(HKEY hKey, const char* pszName, uint32_t dwValue) {
    uint8_t bytes[4];
    detail::PutDword(bytes, dwValue);
    return Store(hKey, pszName, REG_DWORD, bytes, 4);
}

bool WriteBinary(HKEY hKey, const char* pszName, const void* pData, uint32_t cb) {
    assert(pData || cb == 0);
    if (!pData && cb) {
        return false;
    }
    return Store(hKey, pszName, REG_BINARY, pData, cb);
}

bool WriteString(HKEY hKey, const char* pszName, const char* psz) {
    assert(psz);
    if (!psz) {
        return false;
    }
    size_t len = std::strlen(psz);
    // The length must be below UINT32_MAX so that adding the zero still fits in 32 bits. "abc" is
    // stored as 4 bytes.
    return len < UINT32_MAX && Store(hKey, pszName, REG_SZ, psz, static_cast<uint32_t>(len + 1));
}

// The list is built completely before the store is touched, so one that cannot be represented,
// such as one with an empty string, writes nothing. "a" and "bc" take 2 + 3 + 1 = 6 bytes.
bool WriteMultiString(HKEY hKey, const char* pszName, const char* const* ppStrings, uint32_t nStrings) {
    CRegValue value;
    return value.SetMultiString(ppStrings, nStrings) && WriteValue(hKey, pszName, value);
}

bool WriteCStringArray(HKEY hKey, const char* pszName, const std::vector<std::string>& arr) {
    CRegValue value;
    return value.SetCStringArray(arr) && WriteValue(hKey, pszName, value);
}

// Needs KEY_SET_VALUE, and never creates a store file just to delete from it. A null name here
// means the default value, unlike in the three-argument form.
bool Delete(HKEY hKey, const char* pszName) {
    STarget t;
    std::string_view name;
    if (!ValueName(pszName, &name) || !Resolve(hKey, false, KEY_SET_VALUE, &t)) {
        return false;
    }
    return t.store->DeleteValue(t.id, name);
}

bool Delete(HKEY hKey, const char* pszSubKey, const char* pszName) {
    // Null and "" differ here: "" deletes the default value of the sub-key, while null deletes the
    // sub-key with its whole tree. A name that might be null must be checked before it is passed
    // on.
    if (pszName) {
        HKEY hSub = Open(hKey, pszSubKey, KEY_DELETE_ACCESS);
        bool ok = hSub && Delete(hSub, pszName);
        Close(hSub);
        return ok;
    }
    // The whole tree below the sub-key goes with it, in one transaction, so a
    // failure half way leaves nothing half deleted.
    STarget t;
    try {
        std::vector<std::string_view> names;
        // An empty path would mean hKey itself, so it is refused: a key can be deleted only
        // through a handle above it. No rights on hKey are needed.
        if (!SplitPath(pszSubKey, &names) || names.empty() || !Resolve(hKey, false, 0, &t)) {
            return false;
        }
        return t.store->DeleteKey(t.id, names);
    } catch (...) {
        return false;
    }
}

// The rights tested are 0x0001 and 0x0008, which KEY_READ contains and KEY_WRITE does not. A
// handle opened only for writing therefore fails here.
bool DeleteSubKeys(HKEY hKey) {
    STarget t;
    if (!Resolve(hKey, false, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, &t)) {
        return false;
    }
    return t.store->DeleteSubKeys(t.id);
}

// Unlike most reads, this clears the outputs before trying, so they are 0 after a failure.
bool QueryInfo(HKEY hKey, uint32_t* pnSubKeys, uint32_t* pnValues) {
    assert(pnSubKeys && pnValues);
    if (!pnSubKeys || !pnValues) {
        return false;
    }
    *pnSubKeys = 0;
    *pnValues = 0;
    STarget t;
    // Counting into locals keeps a half-finished count from reaching the caller if CountInfo
    // fails.
    uint32_t nSubKeys = 0, nValues = 0;
    if (!Resolve(hKey, false, KEY_QUERY_VALUE, &t) || !t.store->CountInfo(t.id, &nSubKeys, &nValues)) {
        return false;
    }
    *pnSubKeys = nSubKeys;
    *pnValues = nValues;
    return true;
}

// One step of a walk: finds the name at the current index, then reads the value by that name.
// These are two separate store calls, so a value deleted in between makes the step fail.
static bool EnumValueAt(HKEY hKey, const char** ppszName, CRegValue* pValue) {
    STarget t;
    try {
        if (!Resolve(hKey, false, KEY_QUERY_VALUE, &t) ||
            !t.store->ValueNameAt(t.id, hKey->m_nEnumNext, &hKey->m_strEnumName)) {
            return false;
        }
    } catch (...) {
        return false;
    }
    // Moves on before the content is read, so after a value that cannot be read the next call
    // continues with the following one. In that case *ppszName is already set even though the
    // result is false.
    ++hKey->m_nEnumNext;
    *ppszName = hKey->m_strEnumName.c_str();
    return QueryValue(hKey, hKey->m_strEnumName.c_str(), pValue);
}

bool EnumFirstValue(HKEY hKey, const char** ppszName, CRegValue* pValue) {
    assert(ppszName && pValue);
    uint32_t nSubKeys = 0, nValues = 0;
    if (!hKey || !ppszName || !pValue || !QueryInfo(hKey, &nSubKeys, &nValues) || nValues == 0) {
        return false;
    }
    // The count is fixed at this point and bounds the walk, even if values are added while it
    // runs.
    hKey->m_nEnumCount = nValues;
    hKey->m_nEnumNext = 0;
    return EnumValueAt(hKey, ppszName, pValue);
}

// Also returns false when no walk was started, since count and index are then both 0. The result
// alone does not tell the end of the walk from an unreadable value.
bool EnumNextValue(HKEY hKey, const char** ppszName, CRegValue* pValue) {
    assert(ppszName && pValue);
    if (!hKey || !ppszName || !pValue || hKey->m_nEnumNext >= hKey->m_nEnumCount) {
        return false;
    }
    return EnumValueAt(hKey, ppszName, pValue);
}

void EnumEndValues(HKEY hKey) {
    if (hKey) {
        // Swapping with an empty string gives the memory back, which clear() need not do. The name
        // pointer from the last step is invalid afterwards.
        std::string().swap(hKey->m_strEnumName);
        hKey->m_nEnumCount = 0;
        hKey->m_nEnumNext = 0;
    }
}

// The sub-key forms.

bool QueryValue(HKEY hKey, const char* pszSubKey, const char* pszName, CRegValue* pValue) {
    // Inside the lambda the argument count selects the plain form. Enumeration has no sub-key
    // form: its state would be lost when the temporary handle is closed.
    return OnSubKey(hKey, pszSubKey, false, [&](HKEY h) { return QueryValue(h, pszName, pValue); });
}
bool ReadDword(HKEY hKey, const char* pszSubKey, const char* pszName, uint32_t* pdwValue) {
    return OnSubKey(hKey, pszSubKey, false, [&](HKEY h) { return ReadDword(h, pszName, pdwValue); });
}
bool ReadBinary(HKEY hKey, const char* pszSubKey, const char* pszName, void* pBuf, uint32_t cbBuf) {
    return OnSubKey(hKey, pszSubKey, false, [&](HKEY h) { return ReadBinary(h, pszName, pBuf, cbBuf); });
}
bool ReadBinaryCopy(HKEY hKey, const char* pszSubKey, const char* pszName, uint8_t** ppBuf, uint32_t* pcb) {
    return OnSubKey(hKey, pszSubKey, false, [&](HKEY h) { return ReadBinaryCopy(h, pszName, ppBuf, pcb); });
}
bool ReadString(HKEY hKey, const char* pszSubKey, const char* pszName, char* pBuf, uint32_t cbBuf) {
    return OnSubKey(hKey, pszSubKey, false, [&](HKEY h) { return ReadString(h, pszName, pBuf, cbBuf); });
}
bool ReadStringCopy(HKEY hKey, const char* pszSubKey, const char* pszName, char** ppsz, uint32_t* pcb) {
    return OnSubKey(hKey, pszSubKey, false, [&](HKEY h) { return ReadStringCopy(h, pszName, ppsz, pcb); });
}
bool ReadMultiString(HKEY hKey, const char* pszSubKey, const char* pszName, char** ppStrings, uint32_t nMax) {
    return OnSubKey(hKey, pszSubKey, false,
                    [&](HKEY h) { return ReadMultiString(h, pszName, ppStrings, nMax); });
}
bool ReadMultiStringCopy(HKEY hKey, const char* pszSubKey, const char* pszName, char*** pppStrings,
                         uint32_t* pnStrings) {
    return OnSubKey(hKey, pszSubKey, false,
                    [&](HKEY h) { return ReadMultiStringCopy(h, pszName, pppStrings, pnStrings); });
}
bool ReadCString(HKEY hKey, const char* pszSubKey, const char* pszName, std::string* pstr) {
    return OnSubKey(hKey, pszSubKey, false, [&](HKEY h) { return ReadCString(h, pszName, pstr); });
}
bool ReadCStringArray(HKEY hKey, const char* pszSubKey, const char* pszName, std::vector<std::string>* parr) {
    return OnSubKey(hKey, pszSubKey, false, [&](HKEY h) { return ReadCStringArray(h, pszName, parr); });
}
// From here on the forms pass true, so the sub-key and any missing keys above it are created
// before the value is written.
bool WriteValue(HKEY hKey, const char* pszSubKey, const char* pszName, const CRegValue& value) {
    return OnSubKey(hKey, pszSubKey, true, [&](HKEY h) { return WriteValue(h, pszName, value); });
}
bool WriteDword(HKEY hKey, const char* pszSubKey, const char* pszName, uint32_t dwValue) {
    return OnSubKey(hKey, pszSubKey, true, [&](HKEY h) { return WriteDword(h, pszName, dwValue); });
}
bool WriteBinary(HKEY hKey, const char* pszSubKey, const char* pszName, const void* pData, uint32_t cb) {
    return OnSubKey(hKey, pszSubKey, true, [&](HKEY h) { return WriteBinary(h, pszName, pData, cb); });
}
bool WriteString(HKEY hKey, const char* pszSubKey, const char* pszName, const char* psz) {
    return OnSubKey(hKey, pszSubKey, true, [&](HKEY h) { return WriteString(h, pszName, psz); });
}
bool WriteMultiString(HKEY hKey, const char* pszSubKey, const char* pszName, const char* const* ppStrings,
                      uint32_t nStrings) {
    return OnSubKey(hKey, pszSubKey, true,
                    [&](HKEY h) { return WriteMultiString(h, pszName, ppStrings, nStrings); });
}
bool WriteCStringArray(HKEY hKey, const char* pszSubKey, const char* pszName,
                       const std::vector<std::string>& arr) {
    return OnSubKey(hKey, pszSubKey, true, [&](HKEY h) { return WriteCStringArray(h, pszName, arr); });
}
bool QueryInfo(HKEY hKey, const char* pszSubKey, uint32_t* pnSubKeys, uint32_t* pnValues) {
    // Cleared here as well because the plain form, which also does it, is not reached when the
    // sub-key cannot be opened.
    if (pnSubKeys && pnValues) {
        *pnSubKeys = 0;
        *pnValues = 0;
    }
    return OnSubKey(hKey, pszSubKey, false, [&](HKEY h) { return QueryInfo(h, pnSubKeys, pnValues); });
}

}  // namespace reg

// CRegistry: each method forwards to its free form on m_hKey.

CRegistry& CRegistry::operator=(CRegistry&& other) noexcept {
    // Without this test, assigning an object to itself would close its own key and lose it.
    // Afterwards other holds none, so the handle has exactly one owner.
    if (this != &other) {
        Close();
        m_hKey = other.m_hKey;
        other.m_hKey = nullptr;
    }
    return *this;
}

namespace {
// The new handle replaces the held one; the old one is closed only after the
// new one was made from it.
HKEY Replace(HKEY* phKey, HKEY hNew) {
    // Connect and Attach can bring back the handle already held; closing it then would leave
    // m_hKey pointing at a deleted key. When hNew is null the old key is closed all the same, so a
    // failed open leaves this object with none.
    if (*phKey != hNew) {
        reg::Close(*phKey);
    }
    *phKey = hNew;
    return hNew;
}
}  // namespace

HKEY CRegistry::Connect(HKEY hRoot, const char* pszMachine) {
    return Replace(&m_hKey, reg::Connect(hRoot, pszMachine));
}
// hParent may be m_hKey: reg::Open runs to its end as an argument before Replace closes anything.
HKEY CRegistry::Open(HKEY hParent, const char* pszSubKey, uint32_t access) {
    return Replace(&m_hKey, reg::Open(hParent, pszSubKey, access));
}
// The default access is KEY_READ even for a new key. Pass KEY_WRITE to write values directly on
// this object.
HKEY CRegistry::Create(HKEY hParent, const char* pszSubKey, uint32_t access) {
    return Replace(&m_hKey, reg::Create(hParent, pszSubKey, access));
}
// Ownership comes with the handle. Attaching one that another CRegistry still holds would have
// both close it.
HKEY CRegistry::Attach(HKEY hKey) {
    return Replace(&m_hKey, hKey);
}
// Setting none makes a second call harmless, including the one from the destructor.
void CRegistry::Close() {
    reg::Close(m_hKey);
    m_hKey = nullptr;
}

// With no key held, this and the other value operations return false, since Resolve refuses a null
// handle.
bool CRegistry::QueryValue(const char* pszName, CRegValue* pValue) {
    return reg::QueryValue(m_hKey, pszName, pValue);
}
bool CRegistry::QueryValue(const char* pszSubKey, const char* pszName, CRegValue* pValue) {
    return reg::QueryValue(m_hKey, pszSubKey, pszName, pValue);
}
bool CRegistry::ReadDword(const char* pszName, uint32_t* pdwValue) {
    return reg::ReadDword(m_hKey, pszName, pdwValue);
}
bool CRegistry::ReadDword(const char* pszSubKey, const char* pszName, uint32_t* pdwValue) {
    return reg::ReadDword(m_hKey, pszSubKey, pszName, pdwValue);
}
bool CRegistry::ReadBinary(const char* pszName, void* pBuf, uint32_t cbBuf) {
    return reg::ReadBinary(m_hKey, pszName, pBuf, cbBuf);
}
bool CRegistry::ReadBinary(const char* pszSubKey, const char* pszName, void* pBuf, uint32_t cbBuf) {
    return reg::ReadBinary(m_hKey, pszSubKey, pszName, pBuf, cbBuf);
}
// The buffer does not belong to this object: it outlives Close and must be freed by the caller.
bool CRegistry::ReadBinaryCopy(const char* pszName, uint8_t** ppBuf, uint32_t* pcb) {
    return reg::ReadBinaryCopy(m_hKey, pszName, ppBuf, pcb);
}
bool CRegistry::ReadBinaryCopy(const char* pszSubKey, const char* pszName, uint8_t** ppBuf, uint32_t* pcb) {
    return reg::ReadBinaryCopy(m_hKey, pszSubKey, pszName, ppBuf, pcb);
}
bool CRegistry::ReadString(const char* pszName, char* pBuf, uint32_t cbBuf) {
    return reg::ReadString(m_hKey, pszName, pBuf, cbBuf);
}
bool CRegistry::ReadString(const char* pszSubKey, const char* pszName, char* pBuf, uint32_t cbBuf) {
    return reg::ReadString(m_hKey, pszSubKey, pszName, pBuf, cbBuf);
}
bool CRegistry::ReadStringCopy(const char* pszName, char** ppsz, uint32_t* pcb) {
    return reg::ReadStringCopy(m_hKey, pszName, ppsz, pcb);
}
bool CRegistry::ReadStringCopy(const char* pszSubKey, const char* pszName, char** ppsz, uint32_t* pcb) {
    return reg::ReadStringCopy(m_hKey, pszSubKey, pszName, ppsz, pcb);
}
bool CRegistry::ReadMultiString(const char* pszName, char** ppStrings, uint32_t nMax) {
    return reg::ReadMultiString(m_hKey, pszName, ppStrings, nMax);
}
bool CRegistry::ReadMultiString(const char* pszSubKey, const char* pszName, char** ppStrings, uint32_t nMax) {
    return reg::ReadMultiString(m_hKey, pszSubKey, pszName, ppStrings, nMax);
}
bool CRegistry::ReadMultiStringCopy(const char* pszName, char*** pppStrings, uint32_t* pnStrings) {
    return reg::ReadMultiStringCopy(m_hKey, pszName, pppStrings, pnStrings);
}
bool CRegistry::ReadMultiStringCopy(const char* pszSubKey, const char* pszName, char*** pppStrings,
                                    uint32_t* pnStrings) {
    return reg::ReadMultiStringCopy(m_hKey, pszSubKey, pszName, pppStrings, pnStrings);
}
bool CRegistry::ReadCString(const char* pszName, std::string* pstr) {
    return reg::ReadCString(m_hKey, pszName, pstr);
}
bool CRegistry::ReadCString(const char* pszSubKey, const char* pszName, std::string* pstr) {
    return reg::ReadCString(m_hKey, pszSubKey, pszName, pstr);
}
bool CRegistry::ReadCStringArray(const char* pszName, std::vector<std::string>* parr) {
    return reg::ReadCStringArray(m_hKey, pszName, parr);
}
bool CRegistry::ReadCStringArray(const char* pszSubKey, const char* pszName, std::vector<std::string>* parr) {
    return reg::ReadCStringArray(m_hKey, pszSubKey, pszName, parr);
}
// The held handle itself must have KEY_SET_VALUE. The form with a sub-key opens its own handle for
// writing and so works on a key opened with KEY_READ.
bool CRegistry::WriteValue(const char* pszName, const CRegValue& value) {
    return reg::WriteValue(m_hKey, pszName, value);
}
bool CRegistry::WriteValue(const char* pszSubKey, const char* pszName, const CRegValue& value) {
    return reg::WriteValue(m_hKey, pszSubKey, pszName, value);
}
bool CRegistry::WriteDword(const char* pszName, uint32_t dwValue) {
    return reg::WriteDword(m_hKey, pszName, dwValue);
}
bool CRegistry::WriteDword(const char* pszSubKey, const char* pszName, uint32_t dwValue) {
    return reg::WriteDword(m_hKey, pszSubKey, pszName, dwValue);
}
bool CRegistry::WriteBinary(const char* pszName, const void* pData, uint32_t cb) {
    return reg::WriteBinary(m_hKey, pszName, pData, cb);
}
bool CRegistry::WriteBinary(const char* pszSubKey, const char* pszName, const void* pData, uint32_t cb) {
    return reg::WriteBinary(m_hKey, pszSubKey, pszName, pData, cb);
}
bool CRegistry::WriteString(const char* pszName, const char* psz) {
    return reg::WriteString(m_hKey, pszName, psz);
}
bool CRegistry::WriteString(const char* pszSubKey, const char* pszName, const char* psz) {
    return reg::WriteString(m_hKey, pszSubKey, pszName, psz);
}
bool CRegistry::WriteMultiString(const char* pszName, const char* const* ppStrings, uint32_t nStrings) {
    return reg::WriteMultiString(m_hKey, pszName, ppStrings, nStrings);
}
bool CRegistry::WriteMultiString(const char* pszSubKey, const char* pszName, const char* const* ppStrings,
                                 uint32_t nStrings) {
    return reg::WriteMultiString(m_hKey, pszSubKey, pszName, ppStrings, nStrings);
}
bool CRegistry::WriteCStringArray(const char* pszName, const std::vector<std::string>& arr) {
    return reg::WriteCStringArray(m_hKey, pszName, arr);
}
bool CRegistry::WriteCStringArray(const char* pszSubKey, const char* pszName,
                                  const std::vector<std::string>& arr) {
    return reg::WriteCStringArray(m_hKey, pszSubKey, pszName, arr);
}
bool CRegistry::Delete(const char* pszName) {
    return reg::Delete(m_hKey, pszName);
}
// Passing null as the second argument deletes the whole sub-key, whereas leaving it out selects
// the form above, which deletes only a value.
bool CRegistry::Delete(const char* pszSubKey, const char* pszName) {
    return reg::Delete(m_hKey, pszSubKey, pszName);
}
bool CRegistry::DeleteSubKeys() {
    return reg::DeleteSubKeys(m_hKey);
}
bool CRegistry::QueryInfo(uint32_t* pnSubKeys, uint32_t* pnValues) {
    return reg::QueryInfo(m_hKey, pnSubKeys, pnValues);
}
bool CRegistry::QueryInfo(const char* pszSubKey, uint32_t* pnSubKeys, uint32_t* pnValues) {
    return reg::QueryInfo(m_hKey, pszSubKey, pnSubKeys, pnValues);
}
// The name belongs to the held handle, so opening, attaching or closing on this object ends its
// validity too. Copy it if it is needed longer.
bool CRegistry::EnumFirstValue(const char** ppszName, CRegValue* pValue) {
    return reg::EnumFirstValue(m_hKey, ppszName, pValue);
}
bool CRegistry::EnumNextValue(const char** ppszName, CRegValue* pValue) {
    return reg::EnumNextValue(m_hKey, ppszName, pValue);
}
void CRegistry::EnumEndValues() {
    reg::EnumEndValues(m_hKey);
}

}  // namespace client::settings
