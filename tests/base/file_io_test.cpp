/*
 * Runs the file reads, writes, closes and kernel-side copies against real files in a temporary
 * folder and against a real pipe. The file contents repeat the alphabet, so the byte at any offset
 * can be worked out and a lost or doubled piece shows. A read tells the end of the file as an
 * error of its own kind, and the reading helper relies on that to stop. The copy test passes in
 * its own versions of the system call, which talk to the test through two globals that are set
 * anew for each case.
 */
#include "web/base/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using testing_support::TempDir;
using web::close_fd;
using web::read_some;
using web::read_some_at;
using web::ReadResult;
using web::UniqueFd;
using web::write_all;

namespace {

// Reads with read_some until the end of the file, in pieces of at most `piece` bytes.
std::string read_to_end(int fd, size_t piece, const std::string& path) {
    // The end of the file and a real failure both leave the loop through the error branch; a real
    // failure is recorded there and the bytes read so far are still returned.
    std::string out;
    std::string buf(piece, '\0');
    for (;;) {
        ReadResult r = read_some(fd, buf, path);
        if (r.err) {
            EXPECT_TRUE(r.err.is_eof()) << r.err.message();
            EXPECT_EQ(r.n, 0u);
            return out;
        }
        // Success has to mean progress: the end is told by the error alone, and a read of zero
        // bytes without an error would keep this loop going.
        EXPECT_GT(r.n, 0u);
        out.append(buf, 0, r.n);
    }
}

} // namespace

TEST(FileIoTest, WrittenBytesReadBackWholeAndAtAnOffset) {
    TempDir dir;
    const std::string path = dir / "data";
    std::string content;
    for (int i = 0; i < 100000; ++i)
        content += static_cast<char>('a' + i % 26);

    // Opened for reading and writing because the same descriptor reads the content back, which
    // makes its file offset part of what is tested.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_GE(fd.get(), 0);
    web::WriteResult w = write_all(fd.get(), content, path);
    EXPECT_FALSE(w.err) << w.err.message();
    EXPECT_EQ(w.n, content.size());

    // pread leaves the descriptor's offset at the end, where the write left it.
    char buf[5];
    // Offset 26 * 3 + 2 = 80 lies two letters into the fourth alphabet, so the five bytes start at
    // "c".
    ReadResult r = read_some_at(fd.get(), buf, 26 * 3 + 2, path);
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(std::string(buf, r.n), "cdefg");
    // Reports the end only because the positioned read before it left the shared offset at 100000.
    EXPECT_TRUE(read_some(fd.get(), buf, path).err.is_eof());
    EXPECT_TRUE(read_some_at(fd.get(), buf, static_cast<int64_t>(content.size()), path).err.is_eof());

    // Pieces of 7 do not divide 100000, so the last read is short, with 5 bytes. The largest piece
    // is one byte longer than the file, so even a read that returns everything leaves the buffer
    // partly unfilled.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, content.size() + 1}) {
        ASSERT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
        EXPECT_EQ(read_to_end(fd.get(), piece, path), content) << "pieces of " << piece;
    }
}

TEST(FileIoTest, FailuresReadAsFileErrors) {
    TempDir dir;
    const std::string path = dir / "data";
    // This open creates the file, so it has to come before the read-only one, which has no
    // O_CREAT.
    UniqueFd write_only(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    UniqueFd read_only(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(write_only.get(), 0);
    ASSERT_GE(read_only.get(), 0);

    char buf[8];
    // The path argument serves the message only: it names a file other than the one behind the
    // descriptor, and the error repeats it as given.
    ReadResult r = read_some(write_only.get(), buf, "./uploads/a.png");
    EXPECT_EQ(r.err.message(), "read ./uploads/a.png: bad file descriptor");
    EXPECT_EQ(r.err.sys_errno(), EBADF);
    EXPECT_EQ(r.n, 0u);
    r = read_some_at(write_only.get(), buf, 0, "/tmp/x");
    EXPECT_EQ(r.err.message(), "read /tmp/x: bad file descriptor");

    web::WriteResult w = write_all(read_only.get(), "abc", "./uploads/a.png");
    EXPECT_EQ(w.err.message(), "write ./uploads/a.png: bad file descriptor");
    EXPECT_EQ(w.err.sys_errno(), EBADF);
    EXPECT_EQ(w.n, 0u);
}

// close_fd takes the descriptor by reference and sets it to -1 whether or not the close worked, so
// a second call on the same variable finds nothing to close.
TEST(FileIoTest, CloseFdClosesOnceAndSaysWhyItFailed) {
    TempDir dir;
    const std::string path = dir / "data";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Kept aside because close_fd overwrites fd, and the checks below still need the old number to
    // ask the kernel about it.
    const int number = fd;
    EXPECT_FALSE(close_fd(fd, path));
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(::fcntl(number, F_GETFD), -1); // closed
    EXPECT_FALSE(close_fd(fd, path));        // closed already: nothing to do

    // A descriptor number that is not open fails, and is marked closed all the same.
    int stale = number;
    // Fails with EBADF only while the number is unused, so nothing may open a descriptor between
    // the first close and this call.
    web::Error err = close_fd(stale, "./uploads/a.png");
    EXPECT_EQ(err.message(), "close ./uploads/a.png: bad file descriptor");
    EXPECT_EQ(err.sys_errno(), EBADF);
    EXPECT_EQ(stale, -1);
}

TEST(FileIoTest, UniqueFdClosesItsDescriptor) {
    TempDir dir;
    const std::string path = dir / "data";
    int number = -1;
    {
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        number = fd.get();
        ASSERT_GE(number, 0);
    }
    EXPECT_EQ(::fcntl(number, F_GETFD), -1);

    // No O_CREAT: the file is still there from the block above. Here reset closes the descriptor
    // early, where the block relied on the destructor.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    number = fd.get();
    fd.reset();
    EXPECT_EQ(fd.get(), -1);
    EXPECT_EQ(::fcntl(number, F_GETFD), -1);
}

TEST(FileIoTest, EntriesAreWrittenWholeAndFailuresDropped) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    UniqueFd read_end(fds[0]), write_end(fds[1]);
    // 3000 bytes fit into the buffer of a Linux pipe, so the write below returns although nobody
    // is reading yet.
    const std::string entry(3000, 'x');
    web::write_all_ignoring_failures(write_end.get(), entry);
    // A pipe reports its end only when every write end is closed; without this, read_to_end would
    // take the entry and then block for ever.
    write_end.reset();
    EXPECT_EQ(read_to_end(read_end.get(), 512, "pipe"), entry);

    // A descriptor that cannot be written: nothing happens, and the call returns.
    web::write_all_ignoring_failures(read_end.get(), entry);
}

namespace {

// Kernel copies that stand for what kernels and file systems do: the real one, one that refuses at
// once with an errno, one that copies a few bytes per call and then refuses, one that is interrupted.
int refusal = 0;
// Has the parameters of copy_file_range so that it can take its place, which leaves no room for an
// argument of its own; the errno to report comes from the global.
ssize_t refuses(int, off64_t*, int, off64_t*, size_t, unsigned) {
    errno = refusal;
    return -1;
}
int calls = 0;
// With at most 1000 bytes per call, the first two calls copy up to 2000 bytes and the third is
// refused, so the refusal comes after progress.
ssize_t copies_twice_then_refuses(int in, off64_t* in_off, int out, off64_t* out_off, size_t len,
                                  unsigned f) {
    if (++calls > 2) {
        errno = EXDEV;
        return -1;
    }
    return ::copy_file_range(in, in_off, out, out_off, std::min<size_t>(len, 1000), f);
}
// Odd calls fail with EINTR and copy nothing, even ones copy up to 3000 bytes. A section of 9000
// bytes thus takes six calls, and passes only if an interrupted call is repeated.
ssize_t interrupted_every_other_call(int in, off64_t* in_off, int out, off64_t* out_off, size_t len,
                                     unsigned f) {
    if (++calls % 2 == 1) {
        errno = EINTR;
        return -1;
    }
    return ::copy_file_range(in, in_off, out, out_off, std::min<size_t>(len, 3000), f);
}

} // namespace

TEST(FileIoTest, KernelCopyStopsAtTheEndOrAtTheFirstRefusal) {
    TempDir dir;
    std::string content;
    for (int i = 0; i < 10000; ++i)
        content += static_cast<char>('a' + i % 26);
    const std::string in_path = dir / "in";
    UniqueFd in(::open(in_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_FALSE(write_all(in.get(), content, in_path).err);

    struct Case {
        const char* label;
        web::KernelCopy copy;
        int refusal;
        int64_t offset, length;
        int64_t copied; ///< bytes the kernel copy is expected to have copied
        // True where a given length was copied in full, an empty one included. With length -1 it
        // stays false even when all 10000 bytes were copied, so the caller can't take false to
        // mean that bytes are missing.
        bool finished;
    };
    const Case cases[] = {
        {"whole file", ::copy_file_range, 0, 0, -1, 10000, false},
        {"a section", ::copy_file_range, 0, 123, 4567, 4567, true},
        {"a section up to the end", ::copy_file_range, 0, 9000, 1000, 1000, true},
        {"empty section", ::copy_file_range, 0, 50, 0, 0, true},
        {"refused: other file system", refuses, EXDEV, 0, -1, 0, false},
        {"refused: no such call", refuses, ENOSYS, 0, 500, 0, false},
        {"refused: not supported", refuses, EOPNOTSUPP, 10, -1, 0, false},
        {"refused: invalid argument", refuses, EINVAL, 0, 500, 0, false},
        {"failed: no space", refuses, ENOSPC, 0, -1, 0, false},
        {"cut short", copies_twice_then_refuses, 0, 5, -1, 2000, false},
        {"interrupted", interrupted_every_other_call, 0, 7, 9000, 9000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Both globals outlive a case: a count left over from an earlier one would shift which
        // calls copy and which refuse.
        refusal = c.refusal;
        calls = 0;
        const std::string out_path = dir / "out";
        ::unlink(out_path.c_str());
        // O_EXCL fails if the file of the previous case is still there, hence the unlink. A new
        // file also starts at offset 0, so its offset can be compared with the copied count
        // directly.
        UniqueFd out(::open(out_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        ASSERT_GE(out.get(), 0);
        // A copy, because the call moves it forward. The input descriptor itself still stands at
        // the end of the file after the write, so the start of each section comes from this value
        // alone.
        int64_t offset = c.offset;
        web::KernelCopyResult r = web::copy_in_kernel(in.get(), offset, out.get(), c.length, c.copy);
        EXPECT_EQ(r.copied, c.copied);
        EXPECT_EQ(r.finished, c.finished);
        EXPECT_EQ(offset, c.offset + c.copied) << "the input offset moves past what was copied";
        EXPECT_EQ(::lseek(out.get(), 0, SEEK_CUR), c.copied) << "the output offset too";
        EXPECT_EQ(testing_support::file_bytes(out_path),
                  content.substr(static_cast<size_t>(c.offset), static_cast<size_t>(c.copied)));
    }
}
