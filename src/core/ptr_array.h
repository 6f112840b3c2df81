// Growable array of pointers: capacity 32 at first, doubled when full, entries never
// removed. Destroying the array frees only its storage; the owner deletes the entries.
#pragma once

#include <cstdint>
#include <cstdlib>

template <typename T>
class PtrArray {
public:
    static constexpr uint32_t INITIAL_CAPACITY = 32;

    PtrArray()
        : m_items(static_cast<T**>(std::malloc(INITIAL_CAPACITY * sizeof(T*)))),
          m_capacity(m_items ? INITIAL_CAPACITY : 0)
    {
    }
    ~PtrArray() { std::free(m_items); }
    PtrArray(const PtrArray&) = delete;
    PtrArray& operator=(const PtrArray&) = delete;

    // False only when the storage could not grow; the array is then unchanged.
    bool Append(T* item)
    {
        if (m_count == m_capacity) {
            uint32_t capacity = m_capacity ? m_capacity * 2 : INITIAL_CAPACITY;
            void* grown = std::realloc(m_items, capacity * sizeof(T*));
            if (!grown) return false;
            m_items = static_cast<T**>(grown);
            m_capacity = capacity;
        }
        m_items[m_count++] = item;
        return true;
    }

    uint32_t Count() const { return m_count; }
    uint32_t Capacity() const { return m_capacity; }
    T* operator[](uint32_t i) const { return m_items[i]; }
    T** begin() const { return m_items; }
    T** end() const { return m_items + m_count; }

private:
    T** m_items;
    uint32_t m_capacity;
    uint32_t m_count = 0;
};
