#include "server/NameRegistry.h"

namespace server {

std::string CNameRegistry::Numbered(std::string_view base, uint32_t n) {
    std::string name(base);
    name += '(';
    name += std::to_string(n);
    name += ')';
    return name;
}

std::string CNameRegistry::Take(std::string_view wanted) {
    std::string name(wanted);
    if (m_names.insert(name).second) {
        return name;
    }
    Family& family = m_families[name];
    for (;;) {
        uint32_t n;
        if (!family.freed.empty()) {
            n = *family.freed.begin();
            family.freed.erase(family.freed.begin());
        } else {
            n = family.next++;
        }
        // A number may be in use by somebody who logged in with the numbered
        // name itself; it comes back here when that name is released.
        std::string numbered = Numbered(wanted, n);
        if (m_names.insert(numbered).second) {
            return numbered;
        }
    }
}

void CNameRegistry::Release(const std::string& name) {
    if (m_names.erase(name) == 0) {
        return;
    }
    // name(N) with N written as Numbered writes it: give N back to the family.
    if (name.size() < 4 || name.back() != ')') {
        return;
    }
    const std::size_t open = name.rfind('(');
    if (open == std::string::npos || open + 2 >= name.size() || name[open + 1] == '0' ||
        name.size() - open - 2 > 9) {
        return;
    }
    uint32_t n = 0;
    for (std::size_t i = open + 1; i + 1 < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return;
        }
        n = n * 10 + static_cast<uint32_t>(name[i] - '0');
    }
    auto it = m_families.find(name.substr(0, open));
    if (it == m_families.end() || n < 2 || n >= it->second.next) {
        return;
    }
    Family& family = it->second;
    family.freed.insert(n);
    if (family.freed.size() == family.next - 2) {
        m_families.erase(it);  // every number is free again
    }
}

}  // namespace server
