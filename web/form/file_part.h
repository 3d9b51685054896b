#pragma once
// Opening a file part of a form for reading: a stream over its content, in memory or in the
// request's temporary file.

#include <memory>
#include <span>
#include <string_view>

#include "web/base/error.h"
#include "web/base/file_io.h"
#include "web/form/multipart.h"

namespace web::multipart {

/// The content of one file part as a readable stream. It borrows the part (and so the form), and is
/// used by one thread; a stream over the temporary file owns its own descriptor.
class PartStream {
public:
    virtual ~PartStream() = default;
    /// Reads up to buf.size() bytes; Error::eof() at the end of the content. Content in memory never
    /// fails; content in the temporary file fails with "read PATH: REASON".
    virtual ReadResult read(std::span<char> buf) = 0;
    /// Closes what the stream opened ("close PATH: REASON" on failure); done by the destructor too,
    /// with the result ignored.
    virtual Error close() = 0;
    /// Copies the rest of the content to the open file `fd` at its offset, `path` naming it in errors.
    /// Errors: "write PATH: REASON", or the stream's read error; the bytes before the failure have
    /// been written. This form reads pieces of copy_piece_size and writes each whole; content in
    /// memory is written at once, and content in the temporary file is copied by the kernel where
    /// the file systems allow it.
    virtual Error copy_to(int fd, std::string_view path);
};

struct OpenedPart {
    std::unique_ptr<PartStream> stream; ///< null on failure
    Error err;
};

/// Opens the part: a stream over its bytes in memory, which never fails; or the temporary file opened
/// for reading (others may read and write it meanwhile), read from the part's offset for its size, or
/// whole when the part lies alone in it. Error: "open PATH: REASON".
/// `copy` is the kernel copy that the stream's copy_to tries first (tests hand in one that refuses).
OpenedPart open_file_part(const FilePart& part, KernelCopy copy = ::copy_file_range);

} // namespace web::multipart
