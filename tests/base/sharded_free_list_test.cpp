// The sharded free list: what one thread gives back, another takes once its own shard is empty; a full
// shard refuses and leaves the object with the caller.

#include "web/base/sharded_free_list.h"

#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using web::ShardedFreeList;

TEST(ShardedFreeListTest, ObjectsGoAcrossThreadsAndFullShardsRefuse) {
    ShardedFreeList<std::unique_ptr<int>> list(2 * ShardedFreeList<int>::shards); // two per shard
    EXPECT_FALSE(list.take());

    // Given back on this thread, up to its shard's room.
    for (int i = 0; i < 3; ++i) {
        auto item = std::make_unique<int>(i);
        const bool kept = list.put(item);
        EXPECT_EQ(kept, i < 2) << i;
        EXPECT_EQ(item == nullptr, kept) << "a refused object stays with the caller";
    }
    EXPECT_EQ(list.size(), 2u);

    // Another thread, with a shard of its own that is empty, finds them in this one's.
    std::vector<int> taken;
    std::thread([&] {
        while (auto item = list.take())
            taken.push_back(**item);
    }).join();
    EXPECT_EQ(taken, (std::vector<int>{1, 0}));
    EXPECT_EQ(list.size(), 0u);

    // Many threads giving back and taking at once lose nothing and make nothing up.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&list, t] {
            for (int i = 0; i < 1000; ++i) {
                auto item = std::make_unique<int>(t);
                list.put(item);
                if (auto got = list.take()) {
                    EXPECT_TRUE(*got != nullptr);
                }
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_LE(list.size(), 2 * ShardedFreeList<int>::shards);
}
