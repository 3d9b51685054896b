#pragma once
// Pools of the 4,096-byte buffers that connections read and write through. A connection takes one of
// each when it starts and gives them back when it ends; idle buffers wait in the pool (up to a bound)
// for the next connection. The pools are shared by all connection threads; their idle buffers lie in
// shards with locks of their own, so that workers taking and giving back buffers on every request
// rarely wait for each other.

#include <cstddef>
#include <memory>
#include <span>

#include "web/base/sharded_free_list.h"

namespace web::http {

/// The size of every pooled buffer.
inline constexpr size_t io_buffer_size = 4096;

class BufferPool {
public:
    /// A buffer taken from a pool; it goes back when the lease ends.
    class Lease {
    public:
        Lease(Lease&& other) noexcept = default;
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();

        std::span<char> span() const { return {block_.get(), io_buffer_size}; }

    private:
        friend class BufferPool;
        Lease(BufferPool* pool, std::unique_ptr<char[]> block) : pool_(pool), block_(std::move(block)) {}
        void give_back();

        BufferPool* pool_;
        std::unique_ptr<char[]> block_;
    };

    /// At most max_idle buffers wait in the pool; more are freed.
    explicit BufferPool(size_t max_idle = 1024) : idle_(max_idle) {}

    /// An idle buffer, or a new one.
    Lease take();
    /// Buffers waiting in the pool.
    size_t idle() const;

private:
    void put(std::unique_ptr<char[]> block) noexcept;

    ShardedFreeList<std::unique_ptr<char[]>> idle_;
};

/// The pool of the connections' read buffers.
BufferPool& reader_buffers();
/// The pool of the connections' write buffers.
BufferPool& writer_buffers();

} // namespace web::http
