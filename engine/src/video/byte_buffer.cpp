#include "video/byte_buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace nolt {

namespace detail {

struct FreeBlock {
    std::unique_ptr<std::uint8_t[]> storage;
    std::size_t capacity = 0;
};

struct BufferPoolShared {
    std::mutex mutex;
    std::vector<FreeBlock> free;
    std::size_t max_free = 0;
    std::size_t allocations = 0;

    void give_back(std::unique_ptr<std::uint8_t[]> storage, std::size_t capacity) {
        std::lock_guard guard(mutex);
        if (free.size() >= max_free)
            return; // freed when `storage` goes out of scope
        free.push_back({std::move(storage), capacity});
    }
};

} // namespace detail

namespace {

std::unique_ptr<std::uint8_t[]> allocate(std::size_t capacity) {
    return std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(capacity, 1));
}

} // namespace

ByteBuffer::ByteBuffer(std::size_t size) : storage_(allocate(size)), size_(size), capacity_(size) {}

ByteBuffer ByteBuffer::copy_of(std::span<const std::uint8_t> bytes) {
    ByteBuffer buffer(bytes.size());
    if (!bytes.empty())
        std::memcpy(buffer.data(), bytes.data(), bytes.size());
    return buffer;
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : storage_(std::move(other.storage_)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)), pool_(std::move(other.pool_)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this == &other)
        return *this;
    release();
    storage_ = std::move(other.storage_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    pool_ = std::move(other.pool_);
    return *this;
}

ByteBuffer::~ByteBuffer() {
    release();
}

void ByteBuffer::release() {
    if (pool_ && storage_)
        pool_->give_back(std::move(storage_), capacity_);
    storage_.reset();
    pool_.reset();
    size_ = 0;
    capacity_ = 0;
}

void ByteBuffer::reserve(std::size_t new_capacity) {
    if (new_capacity <= capacity_)
        return;
    auto grown = allocate(new_capacity);
    if (size_ > 0)
        std::memcpy(grown.get(), storage_.get(), size_);
    storage_ = std::move(grown);
    capacity_ = new_capacity;
}

void ByteBuffer::resize(std::size_t new_size) {
    if (new_size > capacity_)
        reserve(std::max(new_size, capacity_ + capacity_ / 2));
    size_ = new_size;
}

void ByteBuffer::append(std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return;
    const std::size_t old_size = size_;
    resize(old_size + bytes.size());
    std::memcpy(storage_.get() + old_size, bytes.data(), bytes.size());
}

BufferPool::BufferPool(std::size_t max_free)
    : shared_(std::make_shared<detail::BufferPoolShared>()) {
    shared_->max_free = max_free;
}

ByteBuffer BufferPool::acquire(std::size_t size, std::size_t capacity) {
    const std::size_t wanted = std::max(size, capacity);
    ByteBuffer buffer;
    {
        std::lock_guard guard(shared_->mutex);
        auto& free = shared_->free;
        // Smallest block that fits, so a small request does not take the large one.
        auto best = free.end();
        for (auto it = free.begin(); it != free.end(); ++it) {
            if (it->capacity < wanted)
                continue;
            if (best == free.end() || it->capacity < best->capacity)
                best = it;
        }
        if (best != free.end()) {
            buffer.storage_ = std::move(best->storage);
            buffer.capacity_ = best->capacity;
            free.erase(best);
        } else {
            ++shared_->allocations;
        }
    }
    if (!buffer.storage_) {
        buffer.storage_ = allocate(wanted);
        buffer.capacity_ = wanted;
    }
    buffer.size_ = size;
    buffer.pool_ = shared_;
    return buffer;
}

std::size_t BufferPool::allocations() const {
    std::lock_guard guard(shared_->mutex);
    return shared_->allocations;
}

} // namespace nolt
