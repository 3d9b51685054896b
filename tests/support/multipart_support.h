#pragma once
// Helpers for the multipart tests: a request body over bytes in memory, handed out in pieces of a
// chosen size (or split at one position), and a text that describes a form read from it, so that a
// form or an error compares as one string whatever the splitting.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "web/base/error.h"
#include "web/form/multipart.h"
#include "web/http/request.h"

namespace testing_support {

/// A body over bytes in memory. Each read gives at most the next piece: pieces of piece_size bytes, or
/// the bytes up to split and then the rest. After the bytes: end_error (EOF by default).
class MemoryBody final : public web::http::BodyReader {
public:
    explicit MemoryBody(std::string bytes, size_t piece_size = SIZE_MAX, size_t split = SIZE_MAX)
        : bytes_(std::move(bytes)), piece_size_(piece_size), split_(split) {}

    web::ReadResult read(std::span<char> buf) override {
        if (pos_ == bytes_.size())
            return {0, end_error};
        size_t end = bytes_.size();
        if (piece_size_ != SIZE_MAX)
            end = std::min(end, pos_ + piece_size_);
        if (split_ != SIZE_MAX && pos_ < split_)
            end = std::min(end, split_);
        size_t n = std::min(buf.size(), end - pos_);
        std::memcpy(buf.data(), bytes_.data() + pos_, n);
        pos_ += n;
        ++reads;
        return {n, {}};
    }
    void close() override {}

    /// Bytes handed out so far.
    size_t consumed() const { return pos_; }

    web::Error end_error = web::Error::eof();
    size_t reads = 0;

private:
    std::string bytes_;
    size_t pos_ = 0;
    size_t piece_size_;
    size_t split_;
};

/// One line per value and per file part, in field order, then body order:
///   value NAME=[TEXT]
///   file NAME: FILE_NAME size=N memory=[CONTENT] | temp@OFFSET [shared] ; headers: Name=value, ...
/// or "error: TEXT".
inline std::string describe(const web::multipart::FormResult& r) {
    if (r.err)
        return "error: " + r.err.message();
    std::string out;
    for (const auto& [name, values] : r.form->values) {
        for (const auto& v : values)
            out += "value " + name + "=[" + v + "]\n";
    }
    for (const auto& [name, parts] : r.form->files) {
        for (const auto& p : parts) {
            out += "file " + name + ": " + p.file_name + " size=" + std::to_string(p.size);
            if (p.content)
                out += " memory=[" + *p.content + "]";
            else
                out += " temp@" + std::to_string(p.offset);
            if (p.shared)
                out += " shared";
            std::string headers;
            for (const auto& e : p.header.entries()) {
                if (e.name == "Content-Disposition")
                    continue;
                for (const auto& v : e.values)
                    headers += (headers.empty() ? "" : ", ") + e.name + "=" + v;
            }
            if (!headers.empty())
                out += " ; " + headers;
            out += "\n";
        }
    }
    return out;
}

/// Reads a form from the bytes with the boundary and describes it.
inline std::string read_described(const std::string& raw, const std::string& boundary, size_t piece_size,
                                  size_t split, int64_t max_memory, const std::string& temp_dir) {
    MemoryBody body(raw, piece_size, split);
    return describe(web::multipart::read_form(body, boundary, max_memory, temp_dir));
}

/// Expects the same description when the body comes whole, split at every byte position, and byte by
/// byte.
inline void expect_form(const std::string& raw, const std::string& expected, const std::string& label,
                        const std::string& boundary = "b", int64_t max_memory = 32 << 20,
                        const std::string& temp_dir = "/tmp") {
    SCOPED_TRACE(label);
    EXPECT_EQ(read_described(raw, boundary, SIZE_MAX, SIZE_MAX, max_memory, temp_dir), expected) << "whole";
    for (size_t split = 1; split < raw.size(); ++split) {
        std::string got = read_described(raw, boundary, SIZE_MAX, split, max_memory, temp_dir);
        if (got != expected) {
            ADD_FAILURE() << "split at " << split << ": " << got;
            break;
        }
    }
    EXPECT_EQ(read_described(raw, boundary, 1, SIZE_MAX, max_memory, temp_dir), expected) << "byte by byte";
}

/// A form part: the delimiter line, the header lines, the empty line and the content, with CR LF.
inline std::string part(const std::string& headers, const std::string& content,
                        const std::string& boundary = "b") {
    return "--" + boundary + "\r\n" + headers + "\r\n" + content + "\r\n";
}
inline std::string closing(const std::string& boundary = "b") {
    return "--" + boundary + "--\r\n";
}
inline std::string disposition(const std::string& params) {
    return "Content-Disposition: form-data; " + params + "\r\n";
}

} // namespace testing_support
