/*
 * Gives one reading interface over a part's content, wherever it lies. open_file_part picks the
 * stream: a view of the bytes held in the part, or a descriptor on the temporary file with a
 * position and a count of bytes left. Reading and copying advance the same state, so copy_to
 * continues where read stopped. The base copy_to loops over read, and the temporary-file stream
 * falls back on it after trying the kernel.
 */
#include "web/form/file_part.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "web/base/file_error.h"
#include "web/base/file_io.h"

namespace web::multipart {

namespace {

class MemoryStream final : public PartStream {
public:
    explicit MemoryStream(std::string_view bytes) : rest_(bytes) {}
    ReadResult read(std::span<char> buf) override {
        if (rest_.empty())
            return {0, Error::eof()};
        size_t n = std::min(buf.size(), rest_.size());
        std::memcpy(buf.data(), rest_.data(), n);
        rest_.remove_prefix(n);
        return {n, {}};
    }
    Error close() override { return {}; }
    Error copy_to(int fd, std::string_view path) override {
        WriteResult r = write_all(fd, rest_, path);
        rest_.remove_prefix(r.n);
        return r.err;
    }

private:
    std::string_view rest_;
};

class TempFileStream final : public PartStream {
public:
    /// limit < 0: read to the end of the file.
    TempFileStream(int fd, std::string path, int64_t offset, int64_t limit, KernelCopy copy)
        : fd_(fd), path_(std::move(path)), position_(offset), left_(limit), copy_(copy) {}
    ~TempFileStream() override { close(); }

    ReadResult read(std::span<char> buf) override {
        if (fd_ < 0)
            return {0, file_error("read", path_, "file already closed", 0)};
        size_t want = buf.size();
        // Keeps the read inside this part, since another part's bytes may follow in the same file:
        // with 10 left, a 4096-byte buffer asks for 10, and once those are read want is 0 and the
        // end is reported.
        if (left_ >= 0)
            want = static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(want)));
        if (want == 0)
            return {0, Error::eof()};
        ReadResult r = read_some_at(fd_, buf.first(want), position_, path_);
        position_ += static_cast<int64_t>(r.n);
        if (left_ >= 0)
            left_ -= static_cast<int64_t>(r.n);
        return r;
    }

    Error close() override { return close_fd(fd_, path_); }

    Error copy_to(int fd, std::string_view path) override {
        if (fd_ >= 0 && left_ != 0) {
            KernelCopyResult r = copy_in_kernel(fd_, position_, fd, left_, copy_);
            // Lowered so that the fallback takes just the remainder: of 100 bytes with 60 copied,
            // 40 are left. A negative limit means none and stays as it is.
            if (left_ >= 0)
                left_ -= r.copied;
            if (r.finished)
                return {};
        }
        // What the kernel did not copy (the end of the file, or a refusal or failure) goes through
        // plain reads and writes, which report a failure with their own operation and path.
        return PartStream::copy_to(fd, path);
    }

private:
    int fd_;
    std::string path_;
    int64_t position_;
    int64_t left_;
    KernelCopy copy_;
};

} // namespace

Error PartStream::copy_to(int fd, std::string_view path) {
    std::vector<char> piece(copy_piece_size);
    for (;;) {
        ReadResult r = read(piece);
        // Written before the error is looked at, so bytes that arrive together with an error or
        // the end are not lost.
        if (r.n > 0) {
            if (Error err = write_all(fd, std::string_view(piece.data(), r.n), path).err)
                return err;
        }
        if (r.err)
            return r.err.is_eof() ? Error() : r.err;
    }
}

OpenedPart open_file_part(const FilePart& part, KernelCopy copy) {
    // Tests whether content is held, not its length, so an empty file held in memory opens here
    // too.
    if (part.content)
        return {std::make_unique<MemoryStream>(*part.content), {}};
    int fd = ::open(part.temp_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {nullptr, file_error("open", part.temp_path, errno)};
    int64_t limit = part.shared ? part.size : -1;
    return {std::make_unique<TempFileStream>(fd, part.temp_path, part.offset, limit, copy), {}};
}

} // namespace web::multipart
