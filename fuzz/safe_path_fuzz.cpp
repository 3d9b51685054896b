// Request names under the safe-path rules: a name that is not refused is rooted and clean (no empty,
// "." or ".." element), passes the rules again unchanged, and joined to a folder never leaves it.
//
// Largest meaningful input: a request name of some hundreds of KiB, with thousands of elements.
// max_len: 262144
#include "web/files/folder_source.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> cleaned = web::safe_name(name);
    if (!cleaned)
        return 0;

    const std::string& c = *cleaned;
    if (c.empty() || c[0] != '/')
        std::abort();
    if (c != "/") {
        if (c.back() == '/')
            std::abort();
        std::size_t pos = 1;
        while (pos <= c.size()) {
            std::size_t slash = c.find('/', pos);
            if (slash == std::string::npos)
                slash = c.size();
            const std::string_view element = std::string_view(c).substr(pos, slash - pos);
            if (element.empty() || element == "." || element == "..")
                std::abort();
            if (element.find_first_of(std::string_view("\0\\:", 3)) != std::string_view::npos)
                std::abort();
            pos = slash + 1;
        }
    }
    if (web::safe_name(c) != cleaned)
        std::abort();

    const std::string joined = web::join_path("root/dir", c);
    if (joined != "root/dir" && joined.rfind("root/dir/", 0) != 0)
        std::abort();
    return 0;
}
