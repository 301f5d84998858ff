// CNameRegistry: the user names in use, each by one connection. A name that
// is taken is given as name(2), name(3), ...: the lowest number free.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace server {

class CNameRegistry {
public:
    // Takes `wanted` when nobody uses it, otherwise the lowest free
    // wanted(N), N >= 2; returns the name taken.
    std::string Take(std::string_view wanted);
    // Frees a name that Take returned.
    void Release(const std::string& name);
    bool InUse(const std::string& name) const { return m_names.count(name) != 0; }
    std::size_t Size() const { return m_names.size(); }

private:
    // The numbers handed out for one taken name: every N in [2, next) is in
    // use or in `freed`, so the lowest free one is found without trying every
    // number (thousands of connections may log in with one name).
    struct Family {
        uint32_t next = 2;
        std::set<uint32_t> freed;
    };
    static std::string Numbered(std::string_view base, uint32_t n);

    std::unordered_set<std::string> m_names;
    std::unordered_map<std::string, Family> m_families;
};

}  // namespace server
