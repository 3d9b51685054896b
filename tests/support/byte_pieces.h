#pragma once
// Sources over bytes in memory that hand them out in chosen pieces, so that readers can be fed whole,
// split at any byte, or byte by byte (see feedings.h): a byte source for the connection's buffered
// reader, and a request body for the readers that take one.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "web/base/error.h"
#include "web/http/buffered_reader.h"
#include "web/http/request.h"

namespace testing_support {

/// Bytes in memory read in pieces: a read stops at the next of the ascending `cuts` and takes at most
/// `piece_size` bytes.
class Pieces {
public:
    Pieces(std::string data, std::vector<size_t> cuts, size_t piece_size = SIZE_MAX)
        : data_(std::move(data)), cuts_(std::move(cuts)), piece_size_(piece_size) {}

    bool at_end() const { return pos_ >= data_.size(); }

    /// Copies the next piece into buf; its length.
    size_t next(std::span<char> buf) {
        size_t end = data_.size();
        auto it = std::upper_bound(cuts_.begin(), cuts_.end(), pos_);
        if (it != cuts_.end())
            end = std::min(end, *it);
        if (piece_size_ != SIZE_MAX)
            end = std::min(end, pos_ + piece_size_);
        const size_t n = std::min(buf.size(), end - pos_);
        std::copy_n(data_.data() + pos_, n, buf.data());
        pos_ += n;
        return n;
    }

    /// Bytes handed out so far.
    size_t consumed() const { return pos_; }

    /// The bytes not yet read.
    std::string rest() const { return data_.substr(pos_); }

private:
    std::string data_;
    std::vector<size_t> cuts_;
    size_t piece_size_;
    size_t pos_ = 0;
};

/// A byte source for the buffered reader; EOF after the bytes.
class PieceSource final : public web::http::ByteSource {
public:
    /// `cuts`: ascending positions at which a read stops (a read never crosses one).
    PieceSource(std::string data, std::vector<size_t> cuts) : pieces_(std::move(data), std::move(cuts)) {}

    web::ReadResult read(std::span<char> buf) override {
        if (pieces_.at_end())
            return {0, web::Error::eof()};
        return {pieces_.next(buf), {}};
    }

    /// The bytes not yet read.
    std::string rest() const { return pieces_.rest(); }

private:
    Pieces pieces_;
};

/// A request body. Each read gives at most the next piece: pieces of piece_size bytes, and never
/// across one of the cuts. After the bytes: end_error (EOF by default).
class MemoryBody final : public web::http::BodyReader {
public:
    explicit MemoryBody(std::string bytes, size_t piece_size = SIZE_MAX, std::vector<size_t> cuts = {})
        : pieces_(std::move(bytes), std::move(cuts), piece_size) {}

    web::ReadResult read(std::span<char> buf) override {
        if (pieces_.at_end())
            return {0, end_error};
        const size_t n = pieces_.next(buf);
        ++reads;
        return {n, {}};
    }
    void close() override {}

    /// Bytes handed out so far.
    size_t consumed() const { return pieces_.consumed(); }

    web::Error end_error = web::Error::eof();
    size_t reads = 0;

private:
    Pieces pieces_;
};

} // namespace testing_support
