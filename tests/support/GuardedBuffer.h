#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

namespace nuvra::test {

// Bytes placed flush against an inaccessible page, so a kernel that reads even one byte past the end
// (or, with `Edge::start`, one byte before the start) faults at once instead of passing by luck. The
// kernels promise no over-read at all, so there is no slack between the data and the guard.
class GuardedBuffer {
public:
    enum class Edge { end, start };

    explicit GuardedBuffer(size_t sizeBytes, Edge edge = Edge::end);
    GuardedBuffer(const void* bytes, size_t sizeBytes, Edge edge = Edge::end);
    explicit GuardedBuffer(std::string_view bytes, Edge edge = Edge::end)
        : GuardedBuffer(bytes.data(), bytes.size(), edge) {}
    template <typename T>
    explicit GuardedBuffer(std::span<const T> items, Edge edge = Edge::end)
        : GuardedBuffer(items.data(), items.size_bytes(), edge) {}
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    // Moves the data to new contents of at most the first size's pages, flush against the same edge, and
    // returns where they now start. Sweeps place thousands of cases in one mapping this way instead of
    // paying for a mapping each.
    char* place(const void* bytes, size_t sizeBytes);
    char* place(std::string_view bytes) { return place(bytes.data(), bytes.size()); }
    template <typename T>
    T* place(std::span<const T> items) {
        return reinterpret_cast<T*>(place(items.data(), items.size_bytes()));
    }

    char* data() const { return data_; }
    size_t size() const { return size_; }
    std::string_view view() const { return {data_, size_}; }
    // The data as an array of T; with `Edge::end` it is aligned for T when the size is a multiple of it.
    template <typename T>
    T* as() const {
        return reinterpret_cast<T*>(data_);
    }

private:
    Edge edge_;
    char* accessible_ = nullptr;
    size_t accessibleBytes_ = 0;
    char* mapping_ = nullptr;
    size_t mappingBytes_ = 0;
    char* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace nuvra::test
