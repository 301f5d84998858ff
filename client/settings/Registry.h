// Typed access to the per-user settings store: a tree of keys holding named,
// typed values, kept in one SQLite file per user (see docs/settings.md for
// where it lives and how tests point it elsewhere).
//
// CRegValue carries one typed value; CRegistry holds one open key. Every
// operation exists as a free function in client::reg taking the key handle
// (key operations) or the value (value operations) first, and as a method
// that only forwards to it. Nothing is cached: every call goes to the store.
// Nothing throws or shows anything; results are booleans (true = done), or a
// handle that is none (nullptr) on failure. On failure the caller's outputs
// are left as they were unless an operation says otherwise.
//
// Key paths use backslashes ("SOFTWARE\\Quennet\\Parlune\\"; one trailing
// separator is allowed). Key and value names compare without regard to ASCII
// case and keep the case they were created with.
//
// Buffers and arrays handed out by the ...Copy operations are allocated with
// malloc; the caller frees them with free (arrays of strings: each string,
// then the array).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace client::settings {

// Value types, as the store numbers them.
inline constexpr uint32_t REG_NONE = 0;       // empty value holder
inline constexpr uint32_t REG_SZ = 1;         // text, stored with its terminating zero
inline constexpr uint32_t REG_EXPAND_SZ = 2;  // text (kept as written, never expanded)
inline constexpr uint32_t REG_BINARY = 3;     // bytes
inline constexpr uint32_t REG_DWORD = 4;      // 32-bit number, stored as 4 bytes, low byte first
inline constexpr uint32_t REG_LINK = 6;       // text
inline constexpr uint32_t REG_MULTI_SZ = 7;   // text list: each string and its zero, then one more zero

// Access rights of a key handle. Reading values and QueryInfo need
// KEY_QUERY_VALUE, writing and deleting values KEY_SET_VALUE, DeleteSubKeys
// KEY_QUERY_VALUE and KEY_ENUMERATE_SUB_KEYS. Opening or creating a sub-key
// needs no right on the parent handle.
inline constexpr uint32_t KEY_QUERY_VALUE = 0x0001;
inline constexpr uint32_t KEY_SET_VALUE = 0x0002;
inline constexpr uint32_t KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr uint32_t KEY_NOTIFY = 0x0010;
inline constexpr uint32_t KEY_READ = 0x20019;
inline constexpr uint32_t KEY_WRITE = 0x20006;
// What Delete opens its sub-key with: read, set value, create sub-key.
inline constexpr uint32_t KEY_DELETE_ACCESS = 0x2001F;

// Longest key name (one path component) and value name the store accepts.
inline constexpr size_t kMaxKeyNameLength = 255;
inline constexpr size_t kMaxValueNameLength = 16383;

// An open key. Opaque; obtained from Open/Create/Connect and released with Close.
class CRegKey;
using HKEY = CRegKey*;

// The current user's root key: always open, closing it does nothing. Its
// store file is looked up again on every call that starts from it.
extern CRegKey* const HKEY_CURRENT_USER;

// The store file that HKEY_CURRENT_USER refers to right now, or empty when no
// per-user folder can be found.
std::string SettingsStorePath();

// One typed value. m_dwValue holds the number of a REG_DWORD value; for the
// held types (REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_LINK, REG_MULTI_SZ)
// m_pData is the owned, malloc'ed buffer of m_cbData bytes (text sizes count
// the terminating zero(s)). Not copyable; movable.
class CRegValue {
public:
    CRegValue() = default;
    ~CRegValue() { Clear(); }
    CRegValue(const CRegValue&) = delete;
    CRegValue& operator=(const CRegValue&) = delete;
    CRegValue(CRegValue&& other) noexcept;
    CRegValue& operator=(CRegValue&& other) noexcept;

    // Frees the buffer of a held type and makes the value empty; a REG_DWORD
    // value is left as it is.
    void Clear();

    // REG_DWORD only.
    bool GetDword(uint32_t* pdwValue) const;
    // REG_BINARY with cbBuf >= m_cbData: copies the bytes.
    bool GetBinary(void* pBuf, uint32_t cbBuf) const;
    // REG_BINARY: a new buffer with the bytes and its size; false when out of memory.
    bool GetBinaryCopy(uint8_t** ppBuf, uint32_t* pcb) const;
    // Text types (1, 2, 6, 7) with cbBuf >= m_cbData + 1: the bytes and one more zero.
    bool GetString(char* pBuf, uint32_t cbBuf) const;
    // Text types: a new buffer of m_cbData + 1 bytes (the bytes and a zero);
    // *pcb = m_cbData when pcb is given.
    bool GetStringCopy(char** ppsz, uint32_t* pcb = nullptr) const;
    // REG_MULTI_SZ with nMax >= number of strings: ppStrings[i] = new copy of
    // string i (nullptr where it could not be allocated); the slots after the
    // last string are set to nullptr, so the caller can find the end.
    bool GetMultiString(char** ppStrings, uint32_t nMax) const;
    // REG_MULTI_SZ: a new array of new copies of the strings and their number;
    // false when the array cannot be allocated.
    bool GetMultiStringCopy(char*** pppStrings, uint32_t* pnStrings) const;
    // Text types: the text up to its first zero.
    bool GetCString(std::string* pstr) const;
    // REG_MULTI_SZ: empties *parr, then appends each string in order.
    bool GetCStringArray(std::vector<std::string>* parr) const;

    // A set that cannot allocate its buffer leaves the value empty and returns false.
    void SetDword(uint32_t dwValue);
    bool SetBinary(const void* pData, uint32_t cb);
    // REG_SZ: a copy including the zero; m_cbData = length + 1.
    bool SetString(const char* psz);
    // REG_MULTI_SZ in the list format; m_cbData = 1 + sum(length + 1), or 2 for
    // no strings. An empty string cannot be held in a list (it would end the
    // list there and drop the strings after it): such a set fails.
    bool SetMultiString(const char* const* ppStrings, uint32_t nStrings);
    bool SetCStringArray(const std::vector<std::string>& arr);

    uint32_t m_dwType = REG_NONE;
    union {
        uint32_t m_dwValue;
        uint8_t* m_pData = nullptr;
    };
    uint32_t m_cbData = 0;
};

// One open key handle, or none. Constructed with none; destruction closes it.
// Opening into a CRegistry that already holds a key closes that key once the
// new one is open (so reg.Open(reg.m_hKey, "sub", ...) works). Not copyable.
class CRegistry {
public:
    CRegistry() = default;
    ~CRegistry() { Close(); }
    CRegistry(const CRegistry&) = delete;
    CRegistry& operator=(const CRegistry&) = delete;
    CRegistry(CRegistry&& other) noexcept : m_hKey(other.m_hKey) { other.m_hKey = nullptr; }
    CRegistry& operator=(CRegistry&& other) noexcept;

    // Key operations: each stores the resulting handle in m_hKey and returns
    // it; nullptr on failure.

    // The root hRoot of another machine's store: not supported here, always
    // nullptr. A null or empty machine name means this machine and gives hRoot.
    HKEY Connect(HKEY hRoot, const char* pszMachine);
    // Opens an existing sub-key (may be a path; null or "" opens hParent again).
    HKEY Open(HKEY hParent, const char* pszSubKey, uint32_t access = KEY_READ);
    // Opens the sub-key, creating it and any missing keys on its path.
    HKEY Create(HKEY hParent, const char* pszSubKey, uint32_t access = KEY_READ);
    // Takes a handle as it is; this object owns it from now on.
    HKEY Attach(HKEY hKey);
    // Closes m_hKey if any and sets it to none.
    void Close();

    // Value operations, on m_hKey or, with a leading pszSubKey, on that sub-key
    // of m_hKey: opened with KEY_READ for reads (never created) or created /
    // opened with KEY_WRITE for writes, and closed afterwards. A sub-key that
    // cannot be opened makes the operation fail. A null or empty value name is
    // the key's default value.

    // REG_DWORD (stored size 4) or a held type: replaces *pValue's content.
    bool QueryValue(const char* pszName, CRegValue* pValue);
    bool QueryValue(const char* pszSubKey, const char* pszName, CRegValue* pValue);
    bool ReadDword(const char* pszName, uint32_t* pdwValue);
    bool ReadDword(const char* pszSubKey, const char* pszName, uint32_t* pdwValue);
    // REG_BINARY with cbBuf >= stored size.
    bool ReadBinary(const char* pszName, void* pBuf, uint32_t cbBuf);
    bool ReadBinary(const char* pszSubKey, const char* pszName, void* pBuf, uint32_t cbBuf);
    bool ReadBinaryCopy(const char* pszName, uint8_t** ppBuf, uint32_t* pcb);
    bool ReadBinaryCopy(const char* pszSubKey, const char* pszName, uint8_t** ppBuf, uint32_t* pcb);
    // Text types with cbBuf >= stored size: the stored bytes, terminating zero
    // included. Stored text that lacks its zero gets one, and needs room for it.
    bool ReadString(const char* pszName, char* pBuf, uint32_t cbBuf);
    bool ReadString(const char* pszSubKey, const char* pszName, char* pBuf, uint32_t cbBuf);
    // Text types: a new zero-terminated buffer; *pcb = stored size when pcb is given.
    bool ReadStringCopy(const char* pszName, char** ppsz, uint32_t* pcb = nullptr);
    bool ReadStringCopy(const char* pszSubKey, const char* pszName, char** ppsz, uint32_t* pcb = nullptr);
    // REG_MULTI_SZ: as CRegValue::GetMultiString / GetMultiStringCopy.
    bool ReadMultiString(const char* pszName, char** ppStrings, uint32_t nMax);
    bool ReadMultiString(const char* pszSubKey, const char* pszName, char** ppStrings, uint32_t nMax);
    bool ReadMultiStringCopy(const char* pszName, char*** pppStrings, uint32_t* pnStrings);
    bool ReadMultiStringCopy(const char* pszSubKey, const char* pszName, char*** pppStrings,
                             uint32_t* pnStrings);
    // Text types: the stored text without its terminating zero. A missing value
    // or another type leaves *pstr unchanged.
    bool ReadCString(const char* pszName, std::string* pstr);
    bool ReadCString(const char* pszSubKey, const char* pszName, std::string* pstr);
    // REG_MULTI_SZ: as CRegValue::GetCStringArray.
    bool ReadCStringArray(const char* pszName, std::vector<std::string>* parr);
    bool ReadCStringArray(const char* pszSubKey, const char* pszName, std::vector<std::string>* parr);

    // Writes are atomic: a value is stored whole or not at all.
    // REG_DWORD as 4 bytes, held types as their buffer; any other type fails.
    bool WriteValue(const char* pszName, const CRegValue& value);
    bool WriteValue(const char* pszSubKey, const char* pszName, const CRegValue& value);
    bool WriteDword(const char* pszName, uint32_t dwValue);
    bool WriteDword(const char* pszSubKey, const char* pszName, uint32_t dwValue);
    bool WriteBinary(const char* pszName, const void* pData, uint32_t cb);
    bool WriteBinary(const char* pszSubKey, const char* pszName, const void* pData, uint32_t cb);
    // REG_SZ, length + 1 bytes.
    bool WriteString(const char* pszName, const char* psz);
    bool WriteString(const char* pszSubKey, const char* pszName, const char* psz);
    // REG_MULTI_SZ, built as by CRegValue::SetMultiString.
    bool WriteMultiString(const char* pszName, const char* const* ppStrings, uint32_t nStrings);
    bool WriteMultiString(const char* pszSubKey, const char* pszName, const char* const* ppStrings,
                          uint32_t nStrings);
    bool WriteCStringArray(const char* pszName, const std::vector<std::string>& arr);
    bool WriteCStringArray(const char* pszSubKey, const char* pszName, const std::vector<std::string>& arr);

    // Deletes the value pszName of m_hKey.
    bool Delete(const char* pszName);
    // Opens pszSubKey with KEY_DELETE_ACCESS and deletes its value pszName; with
    // pszName null, deletes the sub-key and everything below it instead.
    bool Delete(const char* pszSubKey, const char* pszName);
    // Deletes every sub-key of m_hKey with everything below them, in one
    // step; the key itself and its values stay.
    bool DeleteSubKeys();
    // The numbers of direct sub-keys and of values; both 0 on failure.
    bool QueryInfo(uint32_t* pnSubKeys, uint32_t* pnValues);
    bool QueryInfo(const char* pszSubKey, uint32_t* pnSubKeys, uint32_t* pnValues);

    // Value enumeration in the order the values were first written. The state
    // lives in the key handle, so enumerations of different handles do not
    // disturb each other. *ppszName points into the handle and stays valid
    // until the next enumeration call on it (or its Close). False when there
    // is no (further) value or its content cannot be read.
    bool EnumFirstValue(const char** ppszName, CRegValue* pValue);
    bool EnumNextValue(const char** ppszName, CRegValue* pValue);
    void EnumEndValues();

    HKEY m_hKey = nullptr;
};

// The free forms: key handle or value first; the methods above forward here.
namespace reg {

void Clear(CRegValue* pValue);
bool GetDword(const CRegValue* pValue, uint32_t* pdwValue);
bool GetBinary(const CRegValue* pValue, void* pBuf, uint32_t cbBuf);
bool GetBinaryCopy(const CRegValue* pValue, uint8_t** ppBuf, uint32_t* pcb);
bool GetString(const CRegValue* pValue, char* pBuf, uint32_t cbBuf);
bool GetStringCopy(const CRegValue* pValue, char** ppsz, uint32_t* pcb = nullptr);
bool GetMultiString(const CRegValue* pValue, char** ppStrings, uint32_t nMax);
bool GetMultiStringCopy(const CRegValue* pValue, char*** pppStrings, uint32_t* pnStrings);
bool GetCString(const CRegValue* pValue, std::string* pstr);
bool GetCStringArray(const CRegValue* pValue, std::vector<std::string>* parr);
void SetDword(CRegValue* pValue, uint32_t dwValue);
bool SetBinary(CRegValue* pValue, const void* pData, uint32_t cb);
bool SetString(CRegValue* pValue, const char* psz);
bool SetMultiString(CRegValue* pValue, const char* const* ppStrings, uint32_t nStrings);
bool SetCStringArray(CRegValue* pValue, const std::vector<std::string>& arr);

HKEY Connect(HKEY hRoot, const char* pszMachine);
HKEY Open(HKEY hParent, const char* pszSubKey, uint32_t access = KEY_READ);
HKEY Create(HKEY hParent, const char* pszSubKey, uint32_t access = KEY_READ);
// Closing none or HKEY_CURRENT_USER does nothing.
void Close(HKEY hKey);

bool QueryValue(HKEY hKey, const char* pszName, CRegValue* pValue);
bool QueryValue(HKEY hKey, const char* pszSubKey, const char* pszName, CRegValue* pValue);
bool ReadDword(HKEY hKey, const char* pszName, uint32_t* pdwValue);
bool ReadDword(HKEY hKey, const char* pszSubKey, const char* pszName, uint32_t* pdwValue);
bool ReadBinary(HKEY hKey, const char* pszName, void* pBuf, uint32_t cbBuf);
bool ReadBinary(HKEY hKey, const char* pszSubKey, const char* pszName, void* pBuf, uint32_t cbBuf);
bool ReadBinaryCopy(HKEY hKey, const char* pszName, uint8_t** ppBuf, uint32_t* pcb);
bool ReadBinaryCopy(HKEY hKey, const char* pszSubKey, const char* pszName, uint8_t** ppBuf, uint32_t* pcb);
bool ReadString(HKEY hKey, const char* pszName, char* pBuf, uint32_t cbBuf);
bool ReadString(HKEY hKey, const char* pszSubKey, const char* pszName, char* pBuf, uint32_t cbBuf);
bool ReadStringCopy(HKEY hKey, const char* pszName, char** ppsz, uint32_t* pcb = nullptr);
bool ReadStringCopy(HKEY hKey, const char* pszSubKey, const char* pszName, char** ppsz,
                    uint32_t* pcb = nullptr);
bool ReadMultiString(HKEY hKey, const char* pszName, char** ppStrings, uint32_t nMax);
bool ReadMultiString(HKEY hKey, const char* pszSubKey, const char* pszName, char** ppStrings, uint32_t nMax);
bool ReadMultiStringCopy(HKEY hKey, const char* pszName, char*** pppStrings, uint32_t* pnStrings);
bool ReadMultiStringCopy(HKEY hKey, const char* pszSubKey, const char* pszName, char*** pppStrings,
                         uint32_t* pnStrings);
bool ReadCString(HKEY hKey, const char* pszName, std::string* pstr);
bool ReadCString(HKEY hKey, const char* pszSubKey, const char* pszName, std::string* pstr);
bool ReadCStringArray(HKEY hKey, const char* pszName, std::vector<std::string>* parr);
bool ReadCStringArray(HKEY hKey, const char* pszSubKey, const char* pszName, std::vector<std::string>* parr);

bool WriteValue(HKEY hKey, const char* pszName, const CRegValue& value);
bool WriteValue(HKEY hKey, const char* pszSubKey, const char* pszName, const CRegValue& value);
bool WriteDword(HKEY hKey, const char* pszName, uint32_t dwValue);
bool WriteDword(HKEY hKey, const char* pszSubKey, const char* pszName, uint32_t dwValue);
bool WriteBinary(HKEY hKey, const char* pszName, const void* pData, uint32_t cb);
bool WriteBinary(HKEY hKey, const char* pszSubKey, const char* pszName, const void* pData, uint32_t cb);
bool WriteString(HKEY hKey, const char* pszName, const char* psz);
bool WriteString(HKEY hKey, const char* pszSubKey, const char* pszName, const char* psz);
bool WriteMultiString(HKEY hKey, const char* pszName, const char* const* ppStrings, uint32_t nStrings);
bool WriteMultiString(HKEY hKey, const char* pszSubKey, const char* pszName, const char* const* ppStrings,
                      uint32_t nStrings);
bool WriteCStringArray(HKEY hKey, const char* pszName, const std::vector<std::string>& arr);
bool WriteCStringArray(HKEY hKey, const char* pszSubKey, const char* pszName,
                       const std::vector<std::string>& arr);

bool Delete(HKEY hKey, const char* pszName);
bool Delete(HKEY hKey, const char* pszSubKey, const char* pszName);
bool DeleteSubKeys(HKEY hKey);
bool QueryInfo(HKEY hKey, uint32_t* pnSubKeys, uint32_t* pnValues);
bool QueryInfo(HKEY hKey, const char* pszSubKey, uint32_t* pnSubKeys, uint32_t* pnValues);

bool EnumFirstValue(HKEY hKey, const char** ppszName, CRegValue* pValue);
bool EnumNextValue(HKEY hKey, const char** ppszName, CRegValue* pValue);
void EnumEndValues(HKEY hKey);

}  // namespace reg
}  // namespace client::settings
