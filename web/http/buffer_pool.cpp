#include "web/http/buffer_pool.h"

#include <new>

namespace web::http {

BufferPool::Lease& BufferPool::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        give_back();
        pool_ = other.pool_;
        block_ = std::move(other.block_);
    }
    return *this;
}

BufferPool::Lease::~Lease() {
    give_back();
}

void BufferPool::Lease::give_back() {
    if (block_)
        pool_->put(std::move(block_));
}

BufferPool::Lease BufferPool::take() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            auto block = std::move(idle_.back());
            idle_.pop_back();
            return Lease(this, std::move(block));
        }
    }
    return Lease(this, std::make_unique_for_overwrite<char[]>(io_buffer_size));
}

size_t BufferPool::idle() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

void BufferPool::put(std::unique_ptr<char[]> block) noexcept {
    std::lock_guard lock(mutex_);
    if (idle_.size() >= max_idle_)
        return;
    // Leases give their buffers back in destructors, also while memory has run out: a buffer that
    // the list has no room for is freed instead.
    try {
        idle_.push_back(std::move(block));
    } catch (const std::bad_alloc&) {
    }
}

BufferPool& reader_buffers() {
    static BufferPool pool;
    return pool;
}

BufferPool& writer_buffers() {
    static BufferPool pool;
    return pool;
}

} // namespace web::http
