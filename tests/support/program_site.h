#pragma once
// A working folder for the built program in a test: the page "index.html", an empty "editor.md",
// "uploads", and "tmp" for a TMPDIR of its own. Removed with everything in it when the object goes.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "support/raw_client.h"

namespace testing_support {

class ProgramSite {
public:
    /// `prefix`: the start of the folder's name below /tmp, e.g. "editor-kill".
    explicit ProgramSite(const std::string& prefix) {
        std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
        path_ = ::mkdtemp(tmpl.data());
        std::ofstream(path_ / "index.html") << "<p>editor</p>\n";
        std::filesystem::create_directories(path_ / "editor.md");
        std::filesystem::create_directories(path_ / "uploads");
        std::filesystem::create_directories(path_ / "tmp");
    }
    ProgramSite(const ProgramSite&) = delete;
    ProgramSite& operator=(const ProgramSite&) = delete;
    ~ProgramSite() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

/// Whether something accepts connections on port 8080 of the loopback address.
inline bool port_8080_accepts() {
    RawClient c(8080);
    return c.connected();
}

} // namespace testing_support
