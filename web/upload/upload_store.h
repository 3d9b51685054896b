#pragma once
// Storing an uploaded file under "./uploads": the stored-name rule, and a stored file that takes its
// name only once its whole content has been written.
//
// The content is written into a new file that no one else reaches by the stored name (a hidden name
// made exclusively in the temporary folder where that folder can stand in for the stored one, else an
// unnamed file in the stored folder where the file system has them, else a hidden name made
// exclusively there), and gets the stored name in one step when it is complete: a new name by a link
// (and the hidden name is then removed), an existing one by a rename over it. So a stored file always
// holds one whole upload: concurrent uploads of one name leave the last one to finish, a failed upload
// leaves an earlier file of that name as it was, and a download sees the old file or the new one,
// whole. A process killed meanwhile leaves its hidden file in the temporary folder, where the request's
// own temporary file stays too, and none in the stored folder (where the host has unnamed files).

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "web/base/error.h"
#include "web/form/file_part.h"

namespace web::upload {

/// The folder, relative to the working directory, and the prefix of every stored path.
inline constexpr std::string_view folder = "./uploads";
inline constexpr std::string_view path_prefix = "./uploads/";
/// "./uploads/" and the stored name.
std::string stored_path(std::string_view stored_name);

/// The stored-name rule, applied before anything on disk is touched. Refused, with the file-operation
/// error "open ./uploads/NAME: REASON":
/// - ".", ".." and a single backslash, with "is a directory";
/// - a name that holds ":" or a NUL byte, with "invalid argument";
/// - a name whose base (up to its first "."; trailing blanks removed) is a reserved device name,
///   letters compared without regard to case: CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, COM and
///   LPT with a superscript one, two or three, CONIN$ and CONOUT$; with "invalid argument".
Error check_stored_name(std::string_view stored_name);

/// A stored file being written. Owns its descriptor and, until it is published, its hidden name; used
/// by one thread.
class StoredFile {
public:
    enum class Method {
        /// A hidden name in the temporary folder ($TMPDIR, else /tmp) when it lies in the stored
        /// folder's file system and neither folder hands a group (set-group-ID) or a default ACL to
        /// the files made in it; else as `unnamed`.
        any,
        unnamed,    ///< an unnamed file where the file system has them, else a hidden name
        hidden_name ///< always a hidden name in the stored folder (for hosts and tests without unnamed files)
    };

    /// Applies the stored-name rule and makes the new file for the content. The host's refusals come
    /// as "open ./uploads/NAME: REASON": the folder is missing or is not a folder, a folder of that
    /// name exists ("is a directory"), an existing file of that name may not be written, the name is
    /// too long, or the folder refuses a new file.
    static std::pair<std::unique_ptr<StoredFile>, Error> create(std::string_view stored_name,
                                                                Method method = Method::any);

    StoredFile(const StoredFile&) = delete;
    StoredFile& operator=(const StoredFile&) = delete;
    /// Closes the file; an unpublished one leaves nothing behind.
    ~StoredFile();

    const std::string& path() const { return path_; }
    /// The open descriptor of the content being written.
    int descriptor() const { return fd_; }

    /// Writes all of the bytes. Error: "write ./uploads/NAME: REASON".
    Error write(std::string_view bytes);
    /// Gives the written content the stored name, replacing an earlier file of that name in one step.
    /// Error: "rename ./uploads/NAME: REASON"; the earlier file then stays as it was.
    Error publish();
    /// Closes the descriptor; the result is ignored by callers that have answered already.
    Error close();

private:
    struct Made {};

public:
    StoredFile(Made, int fd, std::string path, std::string hidden_path, bool unnamed, bool replaces);

private:
    int fd_;
    std::string path_;            ///< the stored path
    std::string hidden_path_;     ///< the hidden name while it exists
    bool unnamed_;                ///< made without a name; gets a hidden name only when published
    bool replaces_;               ///< a file of the stored name existed when this one was made
    bool in_temp_folder_ = false; ///< the hidden name lies in the temporary folder
    bool published_ = false;
};

/// Copies the part's content into the stored file (PartStream::copy_to: at once from memory, by the
/// kernel from the temporary file, else in pieces of 32 KiB). Errors: the stored file's write error,
/// "write ./uploads/NAME: REASON", or the part's read error.
Error copy_into(multipart::PartStream& from, StoredFile& to);

} // namespace web::upload
