#pragma once
// A free list of reusable objects split into shards, each behind a lock of its own. Each thread takes
// from and gives back to its own shard (picked once per thread, in turn), and looks into the other
// shards only when its own is empty. Threads that take and give back on every request so rarely meet
// on one lock, where a single list made every one of them wait for the others.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

namespace web {

template <typename T> class ShardedFreeList {
public:
    static constexpr size_t shards = 16;

    /// At most about max_idle objects wait in the list, max_idle / shards (at least one) in each shard.
    explicit ShardedFreeList(size_t max_idle = std::numeric_limits<size_t>::max())
        : per_shard_(std::max<size_t>(max_idle / shards, 1)) {}

    /// An object from this thread's shard, else from another one; nothing when all are empty.
    std::optional<T> take() {
        const size_t own = own_shard();
        for (size_t i = 0; i < shards; ++i) {
            Shard& s = shards_[(own + i) % shards];
            std::lock_guard lock(s.mutex);
            if (!s.items.empty()) {
                std::optional<T> out(std::move(s.items.back()));
                s.items.pop_back();
                return out;
            }
        }
        return std::nullopt;
    }

    /// Keeps the object in this thread's shard. False when the shard is full or no memory is left to
    /// hold it: the object stays with the caller.
    bool put(T& item) noexcept {
        Shard& s = shards_[own_shard()];
        std::lock_guard lock(s.mutex);
        if (s.items.size() >= per_shard_)
            return false;
        try {
            s.items.push_back(std::move(item));
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    /// Objects waiting in the list.
    size_t size() const {
        size_t n = 0;
        for (const Shard& s : shards_) {
            std::lock_guard lock(s.mutex);
            n += s.items.size();
        }
        return n;
    }

private:
    struct alignas(64) Shard {
        mutable std::mutex mutex;
        std::vector<T> items;
    };

    static size_t own_shard() {
        static std::atomic<size_t> next{0};
        thread_local const size_t index = next.fetch_add(1, std::memory_order_relaxed) % shards;
        return index;
    }

    const size_t per_shard_;
    std::array<Shard, shards> shards_;
};

} // namespace web
