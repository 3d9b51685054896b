#include "web/upload/upload_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <vector>

#include "web/base/file_error.h"
#include "web/base/file_io.h"
#include "web/base/temp_file.h"
#include "web/files/device_names.h"

namespace web::upload {

namespace {

uint64_t random_number() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return generator();
}

std::string hidden_name(std::string_view folder_prefix = path_prefix) {
    return std::string(folder_prefix) + ".uploading-" + std::to_string(random_number());
}

constexpr int max_hidden_tries = 100;

/// Opens a new file under a fresh hidden name in the folder that folder_prefix names (with its
/// trailing "/"); fd < 0 and errno set on failure.
int open_hidden(std::string& hidden, std::string_view folder_prefix = path_prefix) {
    for (int i = 0; i < max_hidden_tries; ++i) {
        hidden = hidden_name(folder_prefix);
        int fd = ::open(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool unnamed_files_unsupported(int err) {
    return err == EOPNOTSUPP || err == EISDIR || err == EINVAL;
}

/// Links the unnamed file open as fd under path. By the descriptor itself where the kernel lets its
/// opener do so, which spares a lookup below /proc for every file; else by its /proc/self/fd name.
int link_unnamed(int fd, const std::string& path) {
    static std::atomic<bool> by_descriptor{true};
    if (by_descriptor.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0)
            return 0;
        // Older kernels, or a caller without the right to link by descriptor, refuse the call itself.
        if (errno != ENOENT && errno != EPERM && errno != EINVAL)
            return -1;
        by_descriptor.store(false, std::memory_order_relaxed);
    }
    std::string fd_path = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, fd_path.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
}

bool has_default_acl(const char* folder) {
    return ::getxattr(folder, "system.posix_acl_default", nullptr, 0) > 0;
}

/// Whether a file made in the temporary folder and linked or renamed into the stored folder ends up
/// as a file made in the stored folder would: both folders on one mount of one file system (so that
/// the file can move; a bind mount of the same file system refuses), neither of them handing its group
/// (set-group-ID) or a default ACL to the files made in it. Asked anew for every file: a folder's change
/// time moves with every name added to it, so it cannot tell whether its ACL changed.
bool temp_folder_stands_in(const std::string& temp, const char* stored_folder) {
    struct statx t {
    }, s{};
    constexpr unsigned want = STATX_TYPE | STATX_MODE | STATX_MNT_ID;
    if (::statx(AT_FDCWD, temp.c_str(), 0, want, &t) != 0 ||
        ::statx(AT_FDCWD, stored_folder, 0, want, &s) != 0)
        return false;
    if (!(t.stx_mask & STATX_MNT_ID) || !(s.stx_mask & STATX_MNT_ID) || t.stx_mnt_id != s.stx_mnt_id ||
        !S_ISDIR(t.stx_mode) || !S_ISDIR(s.stx_mode)) {
        return false;
    }
    return !(t.stx_mode & S_ISGID) && !(s.stx_mode & S_ISGID) && !has_default_acl(temp.c_str()) &&
           !has_default_acl(stored_folder);
}

} // namespace

std::string stored_path(std::string_view stored_name) {
    std::string path(path_prefix);
    path += stored_name;
    return path;
}

Error check_stored_name(std::string_view name) {
    if (name == "." || name == ".." || name == "\\") {
        return file_error("open", stored_path(name), "is a directory", EISDIR);
    }
    if (name.find(':') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
        return file_error("open", stored_path(name), "invalid argument", EINVAL);
    }
    if (is_reserved_device_base(device_name_base(name)))
        return file_error("open", stored_path(name), "invalid argument", EINVAL);
    return {};
}

std::pair<std::unique_ptr<StoredFile>, Error> StoredFile::create(std::string_view stored_name,
                                                                 Method method) {
    if (Error err = check_stored_name(stored_name))
        return {nullptr, err};
    std::string path = stored_path(stored_name);

    // What the host would refuse when the stored name itself were opened for writing is refused here,
    // before the content is written anywhere.
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists) {
        if (S_ISDIR(st.st_mode))
            return {nullptr, file_error("open", path, "is a directory", EISDIR)};
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
            return {nullptr, file_error("open", path, errno)};
        }
    } else if (errno != ENOENT) {
        return {nullptr, file_error("open", path, errno)};
    }

    std::string folder_path(folder);
    if (method == Method::any) {
        // A hidden name in the temporary folder: a process killed while it writes leaves its part
        // there, not in the stored folder, and the file is neither unnamed (ext4 keeps each unnamed
        // file on the one list of its file system until it is linked) nor a second entry of the
        // stored folder while it is written.
        std::string temp = temp_folder();
        if (temp_folder_stands_in(temp, folder_path.c_str())) {
            if (temp.back() != '/')
                temp += '/';
            std::string hidden;
            int fd = open_hidden(hidden, temp);
            if (fd >= 0) {
                auto made = std::make_unique<StoredFile>(Made{}, fd, std::move(path), std::move(hidden),
                                                         false, exists);
                made->in_temp_folder_ = true;
                return {std::move(made), Error{}};
            }
        }
    }
    // Publishing an unnamed file links it by its /proc/self/fd name; without /proc a hidden name is used.
    static const bool fd_names = ::access("/proc/self/fd", X_OK) == 0;
    if (method != Method::hidden_name && fd_names) {
        int fd = ::open(folder_path.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0)
            return {std::make_unique<StoredFile>(Made{}, fd, std::move(path), std::string(), true, exists),
                    Error{}};
        if (!unnamed_files_unsupported(errno))
            return {nullptr, file_error("open", path, errno)};
    }
    std::string hidden;
    int fd = open_hidden(hidden);
    if (fd < 0)
        return {nullptr, file_error("open", path, errno)};
    return {std::make_unique<StoredFile>(Made{}, fd, std::move(path), std::move(hidden), false, exists),
            Error{}};
}

StoredFile::StoredFile(Made, int fd, std::string path, std::string hidden_path, bool unnamed, bool replaces)
    : fd_(fd), path_(std::move(path)), hidden_path_(std::move(hidden_path)), unnamed_(unnamed),
      replaces_(replaces) {}

StoredFile::~StoredFile() {
    close();
    if (!published_ && !hidden_path_.empty())
        ::unlink(hidden_path_.c_str());
}

Error StoredFile::write(std::string_view bytes) {
    return write_all(fd_, bytes, path_).err;
}

Error StoredFile::publish() {
    if (published_)
        return {};
    if (unnamed_) {
        // A new name is linked at once: the whole file appears under it in one step.
        if (link_unnamed(fd_, path_) == 0) {
            published_ = true;
            return {};
        }
        if (errno != EEXIST)
            return file_error("rename", path_, errno);
        // Linking cannot replace an existing file, a rename can: the file gets a hidden name first.
        // A rename over an existing file makes some file systems (ext4) start writing the new data out
        // first, which takes long for a large file; started here, while the file has no name, a process
        // that is killed meanwhile leaves nothing behind, and the rename itself is quick.
        ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
        for (int i = 0; i < max_hidden_tries; ++i) {
            std::string hidden = hidden_name();
            if (link_unnamed(fd_, hidden) == 0) {
                hidden_path_ = std::move(hidden);
                break;
            }
            if (errno != EEXIST)
                return file_error("rename", path_, errno);
        }
        if (hidden_path_.empty())
            return file_error("rename", path_, EEXIST);
    } else if (in_temp_folder_ && !replaces_) {
        // A new name in the other folder is linked, and the hidden name then removed: a rename from one
        // folder into another takes a lock of the whole file system, a link only the stored folder's.
        if (::link(hidden_path_.c_str(), path_.c_str()) == 0) {
            ::unlink(hidden_path_.c_str());
            hidden_path_.clear();
            published_ = true;
            return {};
        }
        if (errno != EEXIST)
            return file_error("rename", path_, errno);
        // A file of that name came meanwhile: the rename replaces it.
    } else if (replaces_) {
        // As above: the data goes out before the rename, which would otherwise wait for it.
        ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    if (::rename(hidden_path_.c_str(), path_.c_str()) != 0)
        return file_error("rename", path_, errno);
    published_ = true;
    return {};
}

Error StoredFile::close() {
    return close_fd(fd_, path_);
}

Error copy_into(multipart::PartStream& from, StoredFile& to) {
    return from.copy_to(to.descriptor(), to.path());
}

} // namespace web::upload
