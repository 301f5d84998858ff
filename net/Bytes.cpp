/*
 * Puts header and bytes in one malloc, freed when the last reference is released.
 */
#include "net/Bytes.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace net {

CBytes::Block* CBytes::NewBlock(std::size_t capacity) {
    // Capacity 5 takes 8 + 5 + 1 = 14 bytes; size stays 5.
    void* mem = std::malloc(offsetof(Block, bytes) + capacity + 1);
    if (!mem) {
        throw std::bad_alloc();
    }
    Block* b = static_cast<Block*>(mem);
    b->refs = 1;
    b->size = static_cast<uint32_t>(capacity);
    return b;
}

CBytes CBytes::Copy(std::string_view bytes) {
    CBytes out;
    Block* b = NewBlock(bytes.size());
    if (!bytes.empty()) {
        std::memcpy(b->bytes, bytes.data(), bytes.size());
    }
    out.m_p = b;
    return out;
}

void CBytes::Release(Block* b) {
    // Null arrives here from empty or moved-from objects.
    if (b && --b->refs == 0) {
        std::free(b);
    }
}

}  // namespace net
