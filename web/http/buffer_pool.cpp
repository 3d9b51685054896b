#include "web/http/buffer_pool.h"

#include <new>
#include <optional>

namespace web::http {

BufferPool::Lease& BufferPool::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        // The buffer already held goes back first; overwriting block_ would free it instead of
        // pooling it.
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
    // A moved-from lease has a null block_ and returns nothing.
    if (block_)
        pool_->put(std::move(block_));
}

BufferPool::Lease BufferPool::take() {
    if (std::optional<std::unique_ptr<char[]>> block = idle_.take())
        return Lease(this, std::move(*block));
    return Lease(this, std::make_unique_for_overwrite<char[]>(io_buffer_size));
}

size_t BufferPool::idle() const {
    return idle_.size();
}

// Leases give their buffers back in destructors, also while memory has run out: a buffer that the pool
// has no room for is freed instead.
void BufferPool::put(std::unique_ptr<char[]> block) noexcept {
    idle_.put(block);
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
