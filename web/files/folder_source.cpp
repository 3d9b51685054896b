/*
 * Opens files and folders below a root by request name and reads them through POSIX descriptors.
 * FolderSource::open checks the name with safe_name, joins it to the root and returns an OpenItem
 * that owns the descriptor. Reading, seeking, status and listing then work on that descriptor, so
 * they stay with the opened item even if its path is renamed meanwhile; the stored path serves for
 * error texts and the item's name. Failures carry both a kind, which selects the answer, and an
 * error text.
 */
#include "web/files/folder_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "web/base/file_error.h"
#include "web/base/file_io.h"
#include "web/files/device_names.h"
#include "web/text/url.h"
#include "web/text/utf8.h"

namespace web {

namespace {

FileFailure failure_of(std::string_view op, std::string_view path, int err) {
    return {failure_kind_of_errno(err), file_error(op, path, err)};
}

// A path whose open failed for a reason other than does-not-exist and access-denied may run
// through a file; such a path is reported as missing. A failed status query keeps the first failure.
FailureKind walk_for_file(const std::string& path, FailureKind original) {
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos)
            slash = path.size();
        // Skips empty elements, such as the one before a leading slash. For "/srv/a.txt/b" the
        // loop queries "/srv", then "/srv/a.txt", and stops there because that is no folder.
        if (slash > pos) {
            std::string leading = path.substr(0, slash);
            struct stat st;
            if (::stat(leading.c_str(), &st) != 0)
                return original;
            // The full path is tested as well, so a socket, which open refuses, is also reported
            // as missing.
            if (!S_ISDIR(st.st_mode))
                return FailureKind::not_exist;
        }
        pos = slash + 1;
    }
    return original;
}

} // namespace

FailureKind failure_kind_of_errno(int err) {
    switch (err) {
    case 0:
        return FailureKind::none;
    case ENOENT:
    case ENOTDIR:
        return FailureKind::not_exist;
    case EACCES:
    case EPERM:
        return FailureKind::access_denied;
    default:
        return FailureKind::other;
    }
}

OpenItem::OpenItem(int fd, std::string path, bool lists_entries)
    : fd_(fd), path_(std::move(path)), lists_entries_(lists_entries) {}

OpenItem::~OpenItem() {
    close();
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
OpenItem::OpenItem(OpenItem&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), lists_entries_(other.lists_entries_) {
}

OpenItem& OpenItem::operator=(OpenItem&& other) noexcept {
    // Without this test, moving an item onto itself would close its own descriptor.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        lists_entries_ = other.lists_entries_;
    }
    return *this;
}

void OpenItem::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Marks the item as closed, so a second close or the destructor does nothing; closing the
        // old number again could hit a descriptor opened since.
        fd_ = -1;
    }
}

ReadResult OpenItem::read(std::span<char> buf) {
    if (buf.empty())
        return {};
    return read_some(fd_, buf, path_);
}

Error OpenItem::seek(int64_t offset) {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
        return file_error("seek", path_, errno);
    return {};
}

ItemStatus OpenItem::status(FileFailure& failure) const {
    failure = {};
    ItemStatus st;
    struct stat sb;
    if (::fstat(fd_, &sb) != 0) {
        failure = failure_of("stat", path_, errno);
        return st;
    }
    const size_t slash = path_.rfind('/');
    st.name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    st.size = static_cast<int64_t>(sb.st_size);
    st.mtime = sb.st_mtim;
    st.is_folder = S_ISDIR(sb.st_mode);
    return st;
}

std::vector<FolderEntry> OpenItem::entries(Error& err) {
    err = {};
    std::vector<FolderEntry> out;
    // With listing switched off the result is empty without an error, so the caller shows a page
    // with no entries, not a failure.
    if (!lists_entries_)
        return out;
    // The directory stream takes a descriptor of its own, so the item's stays open for close().
    int dup_fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (dup_fd < 0) {
        err = file_error("readdirent", path_, errno);
        return out;
    }
    // The duplicate shares its read position with the item's descriptor, hence the rewind below: a
    // second call lists the folder from its start again.
    DIR* dir = ::fdopendir(dup_fd);
    if (dir == nullptr) {
        // errno is read before the close, which may change it. The duplicate has to be closed here
        // because fdopendir takes it over only when it succeeds.
        err = file_error("readdirent", path_, errno);
        ::close(dup_fd);
        return out;
    }
    ::rewinddir(dir);
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart, so
        // it is cleared before each call.
        errno = 0;
        struct dirent* e = ::readdir(dir);
        if (e == nullptr) {
            if (errno != 0)
                err = file_error("readdirent", path_, errno);
            break;
        }
        std::string_view name = e->d_name;
        if (name == "." || name == "..")
            continue;
        bool is_folder = e->d_type == DT_DIR;
        // Some file systems report no entry type. The query does not follow links, so a link to a
        // folder is not marked as a folder, just as when the type is reported; a failed query
        // counts as no folder.
        if (e->d_type == DT_UNKNOWN) {
            struct stat sb;
            is_folder =
                ::fstatat(::dirfd(dir), e->d_name, &sb, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(sb.st_mode);
        }
        out.push_back({std::string(name), is_folder});
    }
    ::closedir(dir);
    // A partial list is dropped, so the caller gets either the whole folder or an error.
    if (err)
        out.clear();
    return out;
}

std::optional<std::string> safe_name(std::string_view name) {
    // Cleaning reads a run of slashes as one, so a name that starts with one needs no other; a name
    // already in its clean form then comes through without being rebuilt.
    std::string cleaned;
    if (!name.empty() && name.front() == '/') {
        cleaned = text::clean_path(name);
    } else {
        std::string rooted;
        rooted.reserve(name.size() + 1);
        rooted.push_back('/');
        rooted.append(name);
        cleaned = text::clean_path(rooted);
    }
    if (!text::is_valid_utf8(cleaned))
        return std::nullopt;
    // Starts after the leading slash: "/a/b" is checked as "a" and then "b". For "/" alone the one
    // element is empty and passes.
    size_t pos = 1;
    while (pos <= cleaned.size()) {
        size_t slash = cleaned.find('/', pos);
        if (slash == std::string::npos)
            slash = cleaned.size();
        std::string_view element = std::string_view(cleaned).substr(pos, slash - pos);
        // The length is given because the set begins with a NUL, at which a plain literal would
        // end. A NUL in a name would also cut the path short at open.
        if (element.find_first_of(std::string_view("\0\\:", 3)) != std::string_view::npos)
            return std::nullopt;
        if (is_reserved_device_name(element))
            return std::nullopt;
        pos = slash + 1;
    }
    return cleaned;
}

bool is_reserved_device_name(std::string_view element) {
    // An element longer than its base names a device only where the host resolves it so; this host
    // has no such devices.
    std::string_view base = device_name_base(element);
    // The sizes match only when nothing was cut off: "NUL" is refused, while "NUL.txt" has a base
    // of 3 bytes against 7 and passes.
    return base.size() == element.size() && is_reserved_device_base(base);
}

std::string join_path(std::string_view dir, std::string_view name) {
    if (dir.empty() && name.empty())
        return {};
    if (dir.empty())
        return text::clean_path(name);
    if (name.empty())
        return text::clean_path(dir);
    std::string joined;
    joined.reserve(dir.size() + 1 + name.size());
    joined.append(dir);
    // A slash is added only when neither side has one; if both do, cleaning reduces the pair to
    // one.
    if (dir.back() != '/' && name.front() != '/')
        joined.push_back('/');
    joined.append(name);
    return text::clean_path(joined);
}

std::pair<std::string, std::string> split_path(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {std::string(), std::string(path)};
    // The slash stays with the folder part, so the two parts joined give the path back: "a/b"
    // splits into "a/" and "b".
    return {std::string(path.substr(0, slash + 1)), std::string(path.substr(slash + 1))};
}

FailureKind path_status_failure(const std::string& path) {
    struct stat sb;
    // stat follows links, so a link whose target is gone counts as not existing.
    if (::stat(path.c_str(), &sb) == 0)
        return FailureKind::none;
    return failure_kind_of_errno(errno);
}

OpenItem FolderSource::open(std::string_view name, FileFailure& failure) const {
    failure = {};
    std::optional<std::string> cleaned = safe_name(name);
    if (!cleaned) {
        // The kind is other, so a file answer reports a refused name as a 500, not a 404.
        failure = {FailureKind::other, Error("http: invalid or unsafe file path")};
        return {};
    }
    // An empty root stands for the current folder. It has to become "." here, since join_path
    // would otherwise return the name alone, which starts with "/" and would be looked up from the
    // file system's root.
    std::string path = join_path(root.empty() ? std::string_view(".") : std::string_view(root), *cleaned);
    int fd;
    // A signal can interrupt open before it finishes; that is no failure of the path, so the call
    // is repeated.
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        int err = errno;
        failure = failure_of("open", path, err);
        if (failure.kind == FailureKind::other)
            failure.kind = walk_for_file(path, failure.kind);
        return {};
    }
    return OpenItem(fd, std::move(path), lists_entries);
}

} // namespace web
