// CBytes: an immutable, reference-counted block of bytes for the write queues.
// One envelope relayed to many connections is built once and queued on each of
// them by reference, never copied per recipient. The count is not atomic: a
// CBytes belongs to the loop's thread like everything else in net.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace net {

class CBytes {
public:
    CBytes() = default;
    // A new block holding a copy of `bytes`.
    static CBytes Copy(std::string_view bytes);

    CBytes(const CBytes& other) : m_p(other.m_p) {
        if (m_p) {
            ++m_p->refs;
        }
    }
    CBytes(CBytes&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    CBytes& operator=(CBytes other) noexcept {
        std::swap(m_p, other.m_p);
        return *this;
    }
    ~CBytes() { Release(m_p); }

    const char* data() const { return m_p ? m_p->bytes : nullptr; }
    std::size_t size() const { return m_p ? m_p->size : 0; }
    bool empty() const { return size() == 0; }
    std::string_view view() const { return {data(), size()}; }

    // For the write queue, which keeps raw references to avoid a count change
    // per queue operation: AddRef on queueing, Release when written.
    struct Block;
    Block* Detach() { return std::exchange(m_p, nullptr); }
    Block* Raw() const { return m_p; }
    static void AddRef(Block* b) {
        if (b) {
            ++b->refs;
        }
    }
    static void Release(Block* b);
    // A block of `capacity` bytes to be filled by its owner (one reference).
    static Block* NewBlock(std::size_t capacity);

    struct Block {
        uint32_t refs;
        uint32_t size;
        char bytes[1];  // `size` bytes follow
    };

private:
    Block* m_p = nullptr;
};

}  // namespace net
