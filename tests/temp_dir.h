#pragma once
// A fresh folder below the system's temporary folder, removed with everything in it at the end of
// the test, with helpers to make files and folders and to set modification times.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

namespace testing_support {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "editor-test-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    /// Writes a file (parent folders are made as needed).
    void write(const std::string& name, const std::string& content) const {
        std::filesystem::path p = std::filesystem::path(path_) / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    void mkdir(const std::string& name) const { std::filesystem::create_directories(*this / name); }
    /// Sets the modification time of a file or folder.
    void set_mtime(const std::string& name, time_t sec, long nsec = 0) const {
        struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
        ::utimensat(AT_FDCWD, (*this / name).c_str(), times, 0);
    }

private:
    std::string path_;
};

/// Changes the working directory for the life of the object and changes it back afterwards.
class WorkingDir {
public:
    explicit WorkingDir(const std::string& path) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~WorkingDir() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
    }
    WorkingDir(const WorkingDir&) = delete;
    WorkingDir& operator=(const WorkingDir&) = delete;

private:
    std::filesystem::path old_;
};

} // namespace testing_support
