#pragma once
// Folder sources: the folders that file answers read from. Opening a request name below a folder
// applies the safe-path rules (the name is cleaned so that it never reaches above the folder, and
// names that are not valid UTF-8 or that hold a NUL, a backslash, a colon or a reserved device name
// are refused), then opens the joined path for reading.
//
// An OpenItem owns its file descriptor and closes it when it is destroyed; it is used by one thread.

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "web/base/error.h"

namespace web {

/// How opening a name or querying a status failed.
enum class FailureKind {
    none,
    not_exist,     ///< ENOENT, ENOTDIR, or a path that runs through a file
    access_denied, ///< EACCES, EPERM
    other,         ///< every other failure, and names refused by the safe-path rules
};

/// The failure kind of a system-call errno (0 gives none).
FailureKind failure_kind_of_errno(int err);

/// A failure of opening or of a status query: its kind and its error text.
struct FileFailure {
    FailureKind kind = FailureKind::none;
    Error error;
    explicit operator bool() const { return kind != FailureKind::none; }
};

/// What a status query tells of an open item.
struct ItemStatus {
    std::string name;         ///< last element of the opened path
    int64_t size = 0;         ///< in bytes
    struct timespec mtime {}; ///< modification time as precise as the file system gives it
    bool is_folder = false;
};

/// One entry of a folder.
struct FolderEntry {
    std::string name;
    bool is_folder = false;
};

/// A file or folder opened for reading. Move-only; closes itself on destruction.
class OpenItem {
public:
    OpenItem() = default;
    /// Takes ownership of fd. path is the path it was opened under (for error texts); lists_entries
    /// false makes entries() report an empty folder.
    OpenItem(int fd, std::string path, bool lists_entries);
    ~OpenItem();
    OpenItem(OpenItem&& other) noexcept;
    OpenItem& operator=(OpenItem&& other) noexcept;
    OpenItem(const OpenItem&) = delete;
    OpenItem& operator=(const OpenItem&) = delete;

    bool is_open() const { return fd_ >= 0; }
    /// The descriptor, still owned by the item.
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    /// Reads up to buf.size() bytes from the current offset; Error::eof() at the end of the file.
    ReadResult read(std::span<char> buf);
    /// Puts the current offset at the given offset from the start.
    Error seek(int64_t offset);
    /// The item's status; the failure tells the kind when the query fails.
    ItemStatus status(FileFailure& failure) const;
    /// The folder's entries, read in full, in the order the file system gives them ("." and ".."
    /// left out). Always empty for an item of a listing-free source.
    std::vector<FolderEntry> entries(Error& err);
    /// Closes the descriptor now (also done by the destructor); the result is ignored.
    void close();

private:
    int fd_ = -1;
    std::string path_;
    bool lists_entries_ = true;
};

/// The folder a file answer reads from: a root in the host's path syntax (relative to the working
/// directory or absolute; empty means ".") and whether opened folders list their entries.
struct FolderSource {
    std::string root;
    bool lists_entries = true;

    /// A plain folder source: opened folders list their entries.
    static FolderSource plain(std::string root) { return {std::move(root), true}; }
    /// A listing-free folder source: every opened item reports an empty entry list.
    static FolderSource listing_free(std::string root) { return {std::move(root), false}; }

    /// Opens a request name below the root under the safe-path rules. On failure the item is closed
    /// and the failure tells the kind (names refused by the rules are of kind other).
    OpenItem open(std::string_view name, FileFailure& failure) const;
};

/// The safe-path rules alone: "/" put in front of the name, cleaned as a slash path; nothing when the
/// cleaned name is refused (not valid UTF-8; an element holding NUL, "\" or ":"; an element that is
/// exactly a reserved device name such as "con", "NUL", "COM1", "lpt²" or "CONIN$").
std::optional<std::string> safe_name(std::string_view name);

/// True when the element is a reserved device name (ASCII case ignored). Only an element that is
/// exactly such a name is refused: this host resolves no device names with extensions.
bool is_reserved_device_name(std::string_view element);

/// Joins two host paths with "/" and cleans the result lexically ("" parts are skipped; all empty
/// gives "").
std::string join_path(std::string_view dir, std::string_view name);

/// Splits a host path after its last "/": {"uploads/", "a.png"}; {"", "uploads"} without a "/".
std::pair<std::string, std::string> split_path(std::string_view path);

/// The failure kind of a status query of the path, following symbolic links: none when it exists.
FailureKind path_status_failure(const std::string& path);

} // namespace web
