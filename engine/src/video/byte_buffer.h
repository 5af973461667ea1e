#pragma once
// Owned byte storage for pictures and encoded units, and a pool that recycles it.
//
// A picture or an access unit is megabytes; allocating one per frame costs page faults and
// zero-filling. A ByteBuffer taken from a BufferPool gives its storage back to the pool when
// it is destroyed, so a stream in steady state reuses the same few blocks. Growing a buffer
// leaves the new bytes uninitialised: writers fill what they size.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace nolt {

namespace detail {
struct BufferPoolShared;
}

class ByteBuffer {
  public:
    ByteBuffer() = default;
    // `size` bytes, uninitialised.
    explicit ByteBuffer(std::size_t size);
    static ByteBuffer copy_of(std::span<const std::uint8_t> bytes);

    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ~ByteBuffer();

    std::uint8_t* data() { return storage_.get(); }
    const std::uint8_t* data() const { return storage_.get(); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    std::uint8_t& operator[](std::size_t i) { return storage_[i]; }
    const std::uint8_t& operator[](std::size_t i) const { return storage_[i]; }
    std::uint8_t* begin() { return data(); }
    std::uint8_t* end() { return data() + size_; }
    const std::uint8_t* begin() const { return data(); }
    const std::uint8_t* end() const { return data() + size_; }
    std::span<std::uint8_t> span() { return {data(), size_}; }
    std::span<const std::uint8_t> span() const { return {data(), size_}; }
    operator std::span<const std::uint8_t>() const { return span(); }
    std::vector<std::uint8_t> to_vector() const { return {begin(), end()}; }

    // Keeps the first min(size, new size) bytes; bytes beyond the old size are uninitialised.
    void resize(std::size_t new_size);
    void reserve(std::size_t new_capacity);
    void clear() { size_ = 0; }
    void append(std::span<const std::uint8_t> bytes);

  private:
    friend class BufferPool;
    void release();

    std::unique_ptr<std::uint8_t[]> storage_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::shared_ptr<detail::BufferPoolShared> pool_;
};

// Hands out buffers whose storage returns here when they are destroyed. Thread-safe; the
// pool's shared part lives as long as any buffer taken from it.
class BufferPool {
  public:
    // Keeps at most `max_free` blocks waiting for reuse; more are freed.
    explicit BufferPool(std::size_t max_free = 4);

    // A buffer of `size` bytes (uninitialised) with room for at least `capacity` bytes.
    ByteBuffer acquire(std::size_t size, std::size_t capacity = 0);

    // Blocks this pool has allocated so far (for measuring steady-state behaviour).
    std::size_t allocations() const;

  private:
    std::shared_ptr<detail::BufferPoolShared> shared_;
};

} // namespace nolt
