/*
 * Draws random names until the system creates a file that did not exist before, and ties that file
 * to an object that removes it. create() hands the open descriptor and the path to the object,
 * write() appends through that descriptor and keeps the byte count, and the destructor unlinks the
 * path whether or not close() was called first.
 */
#include "web/base/temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "web/base/file_error.h"
#include "web/base/file_io.h"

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
        // O_EXCL makes the existence check and the creation one step, so a name that is already
        // taken gives EEXIST and a new draw instead of opening the other file.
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
    WriteResult r = write_all(fd_, bytes, path_);
    // The reported count is added before the error is returned, so size() also covers the part of
    // a failed write.
    size_ += static_cast<int64_t>(r.n);
    return r.err;
}

Error TempFile::close() {
    return close_fd(fd_, path_);
}

} // namespace web
