#pragma once
// Helpers for the multipart tests: a text that describes a form read from bytes in memory, so that a
// form or an error compares as one string whatever the splitting, and the pieces of a form body.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "support/byte_pieces.h"
#include "support/feedings.h"
#include "web/base/error.h"
#include "web/form/multipart.h"
#include "web/http/request.h"

namespace testing_support {

/// One line per value and per file part, in field order, then body order:
///   value NAME=[TEXT]
///   file NAME: FILE_NAME size=N memory=[CONTENT] | temp@OFFSET [shared] ; headers: Name=value, ...
/// or "error: TEXT".
inline std::string describe(const web::multipart::FormResult& r) {
    if (r.err)
        return "error: " + r.err.message();
    std::string out;
    for (const auto& [name, values] : r.form->values) {
        for (const auto& v : values)
            out += "value " + name + "=[" + v + "]\n";
    }
    for (const auto& [name, parts] : r.form->files) {
        for (const auto& p : parts) {
            out += "file " + name + ": " + p.file_name + " size=" + std::to_string(p.size);
            if (p.content)
                out += " memory=[" + *p.content + "]";
            else
                out += " temp@" + std::to_string(p.offset);
            if (p.shared)
                out += " shared";
            std::string headers;
            for (const auto& e : p.header.entries()) {
                if (e.name == "Content-Disposition")
                    continue;
                for (const auto& v : e.values)
                    headers += (headers.empty() ? "" : ", ") + e.name + "=" + v;
            }
            if (!headers.empty())
                out += " ; " + headers;
            out += "\n";
        }
    }
    return out;
}

/// Reads a form from the bytes, fed with the given cuts, with the boundary and describes it.
inline std::string read_described(const std::string& raw, const std::string& boundary,
                                  const std::vector<size_t>& cuts, int64_t max_memory,
                                  const std::string& temp_dir) {
    MemoryBody body(raw, SIZE_MAX, cuts);
    return describe(web::multipart::read_form(body, boundary, max_memory, temp_dir));
}

/// Expects the same description when the body comes whole, split at every byte position, and byte by
/// byte; of the splits, only the first that differs is reported.
inline void expect_form(const std::string& raw, const std::string& expected, const std::string& label,
                        const std::string& boundary = "b", int64_t max_memory = 32 << 20,
                        const std::string& temp_dir = "/tmp") {
    SCOPED_TRACE(label);
    bool split_failed = false;
    for (const Feeding& f : feedings(raw.size())) {
        const bool split = f.label.starts_with("split");
        if (split && split_failed)
            continue;
        const std::string got = read_described(raw, boundary, f.cuts, max_memory, temp_dir);
        if (!split) {
            EXPECT_EQ(got, expected) << f.label;
        } else if (got != expected) {
            ADD_FAILURE() << f.label << ": " << got;
            split_failed = true;
        }
    }
}

/// A form part: the delimiter line, the header lines, the empty line and the content, with CR LF.
inline std::string part(const std::string& headers, const std::string& content,
                        const std::string& boundary = "b") {
    return "--" + boundary + "\r\n" + headers + "\r\n" + content + "\r\n";
}
inline std::string closing(const std::string& boundary = "b") {
    return "--" + boundary + "--\r\n";
}
inline std::string disposition(const std::string& params) {
    return "Content-Disposition: form-data; " + params + "\r\n";
}

} // namespace testing_support
