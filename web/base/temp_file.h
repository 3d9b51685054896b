#pragma once
// A temporary file: a new file under a random name in a folder, readable and writable by its owner
// only, removed from the disk when the object that made it goes away.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "web/base/error.h"

namespace web {

/// The system's temporary folder: $TMPDIR when it is set and not empty, else /tmp.
std::string temp_folder();

class TempFile {
public:
    /// How many random names are tried before giving up.
    static constexpr int max_name_tries = 10000;

    /// Creates folder/PREFIX followed by the decimal digits of a random 32-bit number, as a new file
    /// for reading and writing. A name that exists already is tried again with new digits.
    /// Errors: "open PATH: REASON"; after max_name_tries names that all exist, "createtemp
    /// FOLDER/PREFIX*: file already exists".
    static std::pair<std::unique_ptr<TempFile>, Error> create(std::string_view folder,
                                                              std::string_view prefix);

    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    /// Closes the file if it is open and removes it; a file that is gone already is no failure, and a
    /// failure to remove it is ignored.
    ~TempFile();

    /// The full path, as handed to the system.
    const std::string& path() const { return path_; }
    /// Bytes written so far.
    int64_t size() const { return size_; }

    /// Writes all of the bytes at the end. Error: "write PATH: REASON".
    Error write(std::string_view bytes);
    /// Closes the file (it stays on the disk). Error: "close PATH: REASON".
    Error close();

private:
    struct Made {}; ///< lets create() make the object through make_unique
public:
    TempFile(Made, int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

private:
    int fd_ = -1;
    std::string path_;
    int64_t size_ = 0;
};

} // namespace web
