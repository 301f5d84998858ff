/*
 * Reads and writes a typed registry value held as a type tag plus either a number or a malloc'ed
 * buffer with its byte count. The reg functions do the work and the CRegValue members at the end
 * forward to them. Getters check the type first and leave the caller's output untouched when they
 * return false. Setters replace the whole content through MakeEmpty and Assign, and one that fails
 * on a non-null value leaves it empty instead of keeping the old content. Buffers from the copying
 * getters belong to the caller and are released with std::free.
 */
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "client/settings/Registry.h"
#include "client/settings/ValueFormat.h"

namespace client::settings {

using detail::IsHeldType;
using detail::IsTextType;
using detail::SplitList;

namespace {

// malloc that never returns null for a request of 0 bytes, so an empty buffer
// still counts as allocated.
void* Alloc(size_t cb) {
    return std::malloc(cb ? cb : 1);
}

// The result is zero-terminated and must be released with std::free; it is null when memory runs
// out.
char* CopyString(std::string_view s) {
    auto* p = static_cast<char*>(Alloc(s.size() + 1));
    if (p) {
        std::memcpy(p, s.data(), s.size());
        p[s.size()] = '\0';
    }
    return p;
}

// Takes ownership of a malloc'ed buffer as the value's new content.
void Assign(CRegValue* pValue, uint32_t type, uint8_t* pData, uint32_t cb) {
    // The old buffer goes first, because the next lines overwrite the only pointer to it. pData
    // must therefore not be the buffer the value already holds.
    reg::Clear(pValue);
    pValue->m_dwType = type;
    pValue->m_pData = pData;
    pValue->m_cbData = cb;
}

// Empties the value whatever its type: a failed set leaves no number behind either.
void MakeEmpty(CRegValue* pValue) {
    // Clear returns early for types that IsHeldType rejects, so the fields are reset here as well.
    reg::Clear(pValue);
    pValue->m_dwType = REG_NONE;
    pValue->m_pData = nullptr;
    pValue->m_cbData = 0;
}

}  // namespace

namespace reg {

// Frees the buffer and makes the value REG_NONE, so a second call cannot free it again. A value
// whose type IsHeldType rejects keeps its type and content; MakeEmpty is the one that resets those
// too.
void Clear(CRegValue* pValue) {
    assert(pValue);
    if (!pValue || !IsHeldType(pValue->m_dwType)) {
        return;
    }
    std::free(pValue->m_pData);
    pValue->m_pData = nullptr;
    pValue->m_cbData = 0;
    pValue->m_dwType = REG_NONE;
}

bool GetDword(const CRegValue* pValue, uint32_t* pdwValue) {
    assert(pValue && pdwValue);
    if (!pValue || !pdwValue || pValue->m_dwType != REG_DWORD) {
        return false;
    }
    *pdwValue = pValue->m_dwValue;
    return true;
}

// The buffer may be larger than the data, but the number of bytes written is not reported. A
// buffer that is too small gets nothing, not a truncated copy.
bool GetBinary(const CRegValue* pValue, void* pBuf, uint32_t cbBuf) {
    assert(pValue && pBuf);
    if (!pValue || !pBuf || pValue->m_dwType != REG_BINARY || cbBuf < pValue->m_cbData) {
        return false;
    }
    // memcpy must not be given a null pointer even for 0 bytes, so empty data skips it.
    if (pValue->m_cbData) {
        std::memcpy(pBuf, pValue->m_pData, pValue->m_cbData);
    }
    return true;
}

bool GetBinaryCopy(const CRegValue* pValue, uint8_t** ppBuf, uint32_t* pcb) {
    assert(pValue && ppBuf && pcb);
    if (!pValue || !ppBuf || !pcb || pValue->m_dwType != REG_BINARY) {
        return false;
    }
    // Empty data still yields a non-null buffer, which the caller has to free like any other.
    auto* p = static_cast<uint8_t*>(Alloc(pValue->m_cbData));
    if (!p) {
        return false;
    }
    if (pValue->m_cbData) {
        std::memcpy(p, pValue->m_pData, pValue->m_cbData);
    }
    *ppBuf = p;
    *pcb = pValue->m_cbData;
    return true;
}

// Copies all the stored bytes and adds a zero, so text stored without a terminator is still safe
// to read as a C string. SetString counts its own terminator in m_cbData: "abc" is stored as 4
// bytes and needs a buffer of 5 here. The size check adds in 64 bits because m_cbData + 1 could
// wrap to 0 in 32.
bool GetString(const CRegValue* pValue, char* pBuf, uint32_t cbBuf) {
    assert(pValue && pBuf);
    if (!pValue || !pBuf || !IsTextType(pValue->m_dwType) ||
        uint64_t(cbBuf) < uint64_t(pValue->m_cbData) + 1) {
        return false;
    }
    if (pValue->m_cbData) {
        std::memcpy(pBuf, pValue->m_pData, pValue->m_cbData);
    }
    pBuf[pValue->m_cbData] = '\0';
    return true;
}

bool GetStringCopy(const CRegValue* pValue, char** ppsz, uint32_t* pcb) {
    assert(pValue && ppsz);
    if (!pValue || !ppsz || !IsTextType(pValue->m_dwType)) {
        return false;
    }
    auto* p = static_cast<char*>(Alloc(size_t(pValue->m_cbData) + 1));
    if (!p) {
        return false;
    }
    if (pValue->m_cbData) {
        std::memcpy(p, pValue->m_pData, pValue->m_cbData);
    }
    p[pValue->m_cbData] = '\0';
    *ppsz = p;
    // pcb is optional and receives the stored size, without the zero added here: 4 for an "abc"
    // set by SetString, though 5 bytes were allocated.
    if (pcb) {
        *pcb = pValue->m_cbData;
    }
    return true;
}

bool GetMultiString(const CRegValue* pValue, char** ppStrings, uint32_t nMax) {
    assert(pValue && ppStrings);
    if (!pValue || !ppStrings || pValue->m_dwType != REG_MULTI_SZ) {
        return false;
    }
    auto strings = SplitList(pValue->m_pData, pValue->m_cbData);
    // A list that does not fit fails before any slot is written, so there is nothing to free.
    if (strings.size() > nMax) {
        return false;
    }
    // Slots past the end of the list become null: two strings with nMax 4 leave slots 2 and 3
    // null. A list of exactly nMax strings has no null after it. The caller frees each string.
    for (uint32_t i = 0; i < nMax; ++i) {
        ppStrings[i] = i < strings.size() ? CopyString(strings[i]) : nullptr;
    }
    return true;
}

bool GetMultiStringCopy(const CRegValue* pValue, char*** pppStrings, uint32_t* pnStrings) {
    assert(pValue && pppStrings && pnStrings);
    if (!pValue || !pppStrings || !pnStrings || pValue->m_dwType != REG_MULTI_SZ) {
        return false;
    }
    auto strings = SplitList(pValue->m_pData, pValue->m_cbData);
    // An empty list still gets a non-null array. The caller frees each string and then the array
    // itself.
    auto** pp = static_cast<char**>(Alloc(strings.size() * sizeof(char*)));
    if (!pp) {
        return false;
    }
    for (size_t i = 0; i < strings.size(); ++i) {
        pp[i] = CopyString(strings[i]);
    }
    *pppStrings = pp;
    *pnStrings = static_cast<uint32_t>(strings.size());
    return true;
}

bool GetCString(const CRegValue* pValue, std::string* pstr) {
    assert(pValue && pstr);
    if (!pValue || !pstr || !IsTextType(pValue->m_dwType)) {
        return false;
    }
    try {
        pstr->assign(detail::FirstString(pValue->m_pData, pValue->m_cbData));
    } catch (...) {
        return false;
    }
    return true;
}

bool GetCStringArray(const CRegValue* pValue, std::vector<std::string>* parr) {
    assert(pValue && parr);
    if (!pValue || !parr || pValue->m_dwType != REG_MULTI_SZ) {
        return false;
    }
    try {
        // The list is built aside and moved over at the end, so running out of memory halfway
        // leaves *parr as it was.
        std::vector<std::string> out;
        for (std::string_view s : SplitList(pValue->m_pData, pValue->m_cbData)) {
            out.emplace_back(s);
        }
        *parr = std::move(out);
    } catch (...) {
        return false;
    }
    return true;
}

void SetDword(CRegValue* pValue, uint32_t dwValue) {
    assert(pValue);
    if (!pValue) {
        return;
    }
    MakeEmpty(pValue);
    pValue->m_dwType = REG_DWORD;
    pValue->m_dwValue = dwValue;
}

bool SetBinary(CRegValue* pValue, const void* pData, uint32_t cb) {
    assert(pValue && (pData || cb == 0));
    if (!pValue) {
        return false;
    }
    if (!pData && cb) {
        MakeEmpty(pValue);
        return false;
    }
    // The copy is made before the old content is released, so pData may point into this value's
    // own buffer.
    auto* p = static_cast<uint8_t*>(Alloc(cb));
    if (!p) {
        MakeEmpty(pValue);
        return false;
    }
    if (cb) {
        std::memcpy(p, pData, cb);
    }
    MakeEmpty(pValue);
    Assign(pValue, REG_BINARY, p, cb);
    return true;
}

bool SetString(CRegValue* pValue, const char* psz) {
    assert(pValue && psz);
    if (!pValue) {
        return false;
    }
    size_t len = psz ? std::strlen(psz) : 0;
    // The stored size is len + 1 and must fit 32 bits, hence the strict comparison. A null psz
    // takes the same path as a failed allocation: the value ends up empty and the call returns
    // false.
    char* p = psz && len < UINT32_MAX ? CopyString(std::string_view(psz, len)) : nullptr;
    MakeEmpty(pValue);
    if (!p) {
        return false;
    }
    Assign(pValue, REG_SZ, reinterpret_cast<uint8_t*>(p), static_cast<uint32_t>(len + 1));
    return true;
}

bool SetMultiString(CRegValue* pValue, const char* const* ppStrings, uint32_t nStrings) {
    assert(pValue && (ppStrings || nStrings == 0));
    if (!pValue) {
        return false;
    }
    // Starts at 1 for the zero that closes the list. "ab" and "c" add 3 and 2, giving 6 bytes: ab,
    // 0, c, 0, 0. The sum is 64-bit so that a total too large for m_cbData is noticed below rather
    // than wrapped.
    uint64_t size = 1;
    for (uint32_t i = 0; i < nStrings; ++i) {
        // A missing or empty string would end the list early.
        if (!ppStrings || !ppStrings[i] || !ppStrings[i][0]) {
            MakeEmpty(pValue);
            return false;
        }
        size += std::strlen(ppStrings[i]) + 1;
    }
    // An empty list is stored as two zero bytes.
    if (nStrings == 0) {
        size = 2;
    }
    auto* p = size <= UINT32_MAX ? static_cast<uint8_t*>(std::malloc(size)) : nullptr;
    MakeEmpty(pValue);
    if (!p) {
        return false;
    }
    uint8_t* out = p;
    for (uint32_t i = 0; i < nStrings; ++i) {
        size_t len = std::strlen(ppStrings[i]) + 1;
        std::memcpy(out, ppStrings[i], len);
        out += len;
    }
    // Fills what the strings left over: one closing zero after a non-empty list, both bytes of an
    // empty one.
    std::memset(out, 0, size - static_cast<size_t>(out - p));
    Assign(pValue, REG_MULTI_SZ, p, static_cast<uint32_t>(size));
    return true;
}

// Passes pointers into arr to SetMultiString, which copies the text, so arr is needed only during
// the call. An empty string in arr makes the call fail there and empties the value.
bool SetCStringArray(CRegValue* pValue, const std::vector<std::string>& arr) {
    assert(pValue);
    if (!pValue) {
        return false;
    }
    std::vector<const char*> ptrs;
    try {
        // With the room reserved here, push_back below does not reallocate and so cannot throw
        // outside the try.
        ptrs.reserve(arr.size());
    } catch (...) {
        MakeEmpty(pValue);
        return false;
    }
    for (const std::string& s : arr) {
        // A zero inside a string would split it into two on reading.
        if (s.find('\0') != std::string::npos) {
            MakeEmpty(pValue);
            return false;
        }
        ptrs.push_back(s.c_str());
    }
    if (arr.size() > UINT32_MAX) {
        MakeEmpty(pValue);
        return false;
    }
    return SetMultiString(pValue, ptrs.data(), static_cast<uint32_t>(ptrs.size()));
}

}  // namespace reg

// The buffer changes hands without a copy. The source becomes REG_NONE, so the two values never
// free the same memory.
CRegValue::CRegValue(CRegValue&& other) noexcept
    : m_dwType(other.m_dwType), m_pData(other.m_pData), m_cbData(other.m_cbData) {
    other.m_dwType = REG_NONE;
    other.m_pData = nullptr;
    other.m_cbData = 0;
}

CRegValue& CRegValue::operator=(CRegValue&& other) noexcept {
    // Moving a value onto itself must do nothing, since MakeEmpty would free the very buffer about
    // to be taken.
    if (this != &other) {
        MakeEmpty(this);
        m_dwType = other.m_dwType;
        m_pData = other.m_pData;
        m_cbData = other.m_cbData;
        other.m_dwType = REG_NONE;
        other.m_pData = nullptr;
        other.m_cbData = 0;
    }
    return *this;
}

// The members from here on add no checks of their own; null arguments and wrong types are dealt
// with in reg.
void CRegValue::Clear() {
    reg::Clear(this);
}
bool CRegValue::GetDword(uint32_t* pdwValue) const {
    return reg::GetDword(this, pdwValue);
}
bool CRegValue::GetBinary(void* pBuf, uint32_t cbBuf) const {
    return reg::GetBinary(this, pBuf, cbBuf);
}
bool CRegValue::GetBinaryCopy(uint8_t** ppBuf, uint32_t* pcb) const {
    return reg::GetBinaryCopy(this, ppBuf, pcb);
}
bool CRegValue::GetString(char* pBuf, uint32_t cbBuf) const {
    return reg::GetString(this, pBuf, cbBuf);
}
bool CRegValue::GetStringCopy(char** ppsz, uint32_t* pcb) const {
    return reg::GetStringCopy(this, ppsz, pcb);
}
bool CRegValue::GetMultiString(char** ppStrings, uint32_t nMax) const {
    return reg::GetMultiString(this, ppStrings, nMax);
}
bool CRegValue::GetMultiStringCopy(char*** pppStrings, uint32_t* pnStrings) const {
    return reg::GetMultiStringCopy(this, pppStrings, pnStrings);
}
bool CRegValue::GetCString(std::string* pstr) const {
    return reg::GetCString(this, pstr);
}
bool CRegValue::GetCStringArray(std::vector<std::string>* parr) const {
    return reg::GetCStringArray(this, parr);
}
void CRegValue::SetDword(uint32_t dwValue) {
    reg::SetDword(this, dwValue);
}
bool CRegValue::SetBinary(const void* pData, uint32_t cb) {
    return reg::SetBinary(this, pData, cb);
}
bool CRegValue::SetString(const char* psz) {
    return reg::SetString(this, psz);
}
bool CRegValue::SetMultiString(const char* const* ppStrings, uint32_t nStrings) {
    return reg::SetMultiString(this, ppStrings, nStrings);
}
bool CRegValue::SetCStringArray(const std::vector<std::string>& arr) {
    return reg::SetCStringArray(this, arr);
}

}  // namespace client::settings
