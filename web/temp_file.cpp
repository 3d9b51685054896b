/*
 * Creates a file under a random name, takes writes to it and removes it when the TempFile is
 * destroyed. create tries names until one is free, write counts the stored bytes in size_, and
 * close may come before destruction, which then only unlinks the path.
 */
#include "web/temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "web/file_error.h"

namespace web {

namespace {

std::string join(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    return path;
}

uint32_t random_number() {
    thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<uint32_t>(generator());
}

} // namespace

std::string temp_folder() {
    const char* dir = std::getenv("TMPDIR");
    if (dir && *dir)
        return dir;
    return "/tmp";
}

std::pair<std::unique_ptr<TempFile>, Error> TempFile::create(std::string_view folder,
                                                             std::string_view prefix) {
    for (int i = 0; i < max_name_tries; ++i) {
        std::string path = join(folder, std::string(prefix) + std::to_string(random_number()));
        // O_EXCL makes open fail with EEXIST when the name is taken, so an existing file is not
        // reused; only that error leads to another try.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            return {std::make_unique<TempFile>(Made{}, fd, std::move(path)), Error{}};
        if (errno != EEXIST)
            return {nullptr, file_error("open", path, errno)};
    }
    return {nullptr,
            file_error("createtemp", join(folder, std::string(prefix) + "*"), "file already exists", EEXIST)};
}

TempFile::~TempFile() {
    if (fd_ >= 0)
        ::close(fd_);
    ::unlink(path_.c_str());
}

Error TempFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        // write may take fewer bytes than asked: if 6 of 10 are taken, the remaining 4 go round
        // again.
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return file_error("write", path_, errno);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
        size_ += n;
    }
    return {};
}

Error TempFile::close() {
    if (fd_ < 0)
        return {};
    int fd = fd_;
    // Cleared before the call, so that neither a second close nor the destructor closes the same
    // number again.
    fd_ = -1;
    if (::close(fd) != 0)
        return file_error("close", path_, errno);
    return {};
}

} // namespace web
