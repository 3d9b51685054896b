#pragma once
// The ways a parser test feeds one input: whole, split at every byte position, and byte by byte. A
// test runs its parser once per feeding and expects the same result each time.

#include <cstddef>
#include <string>
#include <vector>

namespace testing_support {

/// One feeding: the ascending positions at which the bytes stop arriving (a read never crosses one),
/// and a label for failure messages ("whole", "split at 7", "byte by byte").
struct Feeding {
    std::vector<size_t> cuts;
    std::string label;
};

/// The cuts that make every read one byte long: 1, 2, ..., size - 1.
inline std::vector<size_t> every_byte(size_t size) {
    std::vector<size_t> cuts;
    for (size_t i = 1; i < size; ++i)
        cuts.push_back(i);
    return cuts;
}

/// The feedings of an input of `size` bytes: whole, then split at each position 1 to size - 1 (unless
/// `split_at_each` is false, for inputs too long to try every position), then byte by byte.
inline std::vector<Feeding> feedings(size_t size, bool split_at_each = true) {
    std::vector<Feeding> out;
    out.push_back({{}, "whole"});
    if (split_at_each) {
        for (size_t cut = 1; cut < size; ++cut)
            out.push_back({{cut}, "split at " + std::to_string(cut)});
    }
    out.push_back({every_byte(size), "byte by byte"});
    return out;
}

} // namespace testing_support
