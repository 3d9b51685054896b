#pragma once
// A byte source over bytes in memory that hands them out in given pieces, so that readers can be fed
// whole, split at any byte, or byte by byte.

#include <algorithm>
#include <string>
#include <vector>

#include "web/http/buffered_reader.h"

namespace testing_support {

class PieceSource final : public web::http::ByteSource {
public:
    /// `cuts`: ascending positions at which a read stops (a read never crosses one).
    PieceSource(std::string data, std::vector<size_t> cuts)
        : data_(std::move(data)), cuts_(std::move(cuts)) {}

    static std::vector<size_t> every_byte(size_t n) {
        std::vector<size_t> v;
        for (size_t i = 1; i < n; ++i)
            v.push_back(i);
        return v;
    }

    web::ReadResult read(std::span<char> buf) override {
        if (pos_ >= data_.size())
            return {0, web::Error::eof()};
        size_t end = data_.size();
        auto it = std::upper_bound(cuts_.begin(), cuts_.end(), pos_);
        if (it != cuts_.end())
            end = std::min(end, *it);
        const size_t n = std::min(buf.size(), end - pos_);
        std::copy_n(data_.data() + pos_, n, buf.data());
        pos_ += n;
        return {n, {}};
    }

    /// The bytes not yet read.
    std::string rest() const { return data_.substr(pos_); }

private:
    std::string data_;
    std::vector<size_t> cuts_;
    size_t pos_ = 0;
};

} // namespace testing_support
