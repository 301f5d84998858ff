// Byte layouts of the value types, shared by the value holder and the key
// operations. Internal to client_settings.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "client/settings/Registry.h"

namespace client::settings::detail {

inline bool IsTextType(uint32_t type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_LINK || type == REG_MULTI_SZ;
}
inline bool IsHeldType(uint32_t type) {
    return IsTextType(type) || type == REG_BINARY;
}

// The strings of a text list: each ends at its zero, the list at the first
// empty string. Bounded by the size, so a list missing its final zeros (a
// damaged or hand-made value) still reads without running past its buffer.
inline std::vector<std::string_view> SplitList(const uint8_t* p, uint32_t cb) {
    std::vector<std::string_view> out;
    std::string_view all(reinterpret_cast<const char*>(p), p ? cb : 0);
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\0', pos);
        if (end == pos) {
            break;
        }
        if (end == std::string_view::npos) {
            end = all.size();
        }
        out.push_back(all.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

// Text up to its first zero, or all of it when it has none.
inline std::string_view FirstString(const uint8_t* p, uint32_t cb) {
    std::string_view all(reinterpret_cast<const char*>(p), p ? cb : 0);
    return all.substr(0, all.find('\0'));
}

inline void PutDword(uint8_t out[4], uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
inline uint32_t TakeDword(const uint8_t in[4]) {
    return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

}  // namespace client::settings::detail
