// The multipart form reader, the Content-Disposition parameters, quoted-printable decoding and the
// file-name reduction on any bytes. The input is a boundary, a line feed and a body.
//
// Invariants: the form read from the body does not depend on how the body is split into reads; every
// file part has a reduced name and a size that matches its content; the temporary file is gone once
// the form is; a reduced name is never empty and holds no separator but in "\"; quoted-printable decoding
// does not depend on how the input is split; a parsed media type and its parameter names are in lower case.
//
// Largest meaningful input: a boundary and a body of a few hundred KiB hold long boundaries, header blocks
// near their allowances and hundreds of parts.
//
// max_len: 524288
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "web/form/client_file_name.h"
#include "web/form/multipart.h"
#include "web/form/multipart_headers.h"
#include "web/form/quoted_printable.h"
#include "web/text/media_params.h"

namespace {

class Body final : public web::http::BodyReader {
public:
    Body(std::string_view bytes, size_t piece) : bytes_(bytes), piece_(piece) {}
    web::ReadResult read(std::span<char> buf) override {
        if (bytes_.empty())
            return {0, web::Error::eof()};
        size_t n = std::min({buf.size(), piece_, bytes_.size()});
        std::memcpy(buf.data(), bytes_.data(), n);
        bytes_.remove_prefix(n);
        return {n, {}};
    }
    void close() override {}

private:
    std::string_view bytes_;
    size_t piece_;
};

void check(bool ok) {
    if (!ok)
        std::abort();
}

bool is_lower(std::string_view s) {
    for (char c : s) {
        if (c >= 'A' && c <= 'Z')
            return false;
    }
    return true;
}

std::string describe(const web::multipart::FormResult& r) {
    if (r.err)
        return "error: " + r.err.message();
    std::string out;
    for (const auto& [name, values] : r.form->values) {
        for (const auto& v : values)
            out += "v " + name + "=" + v + "\n";
    }
    for (const auto& [name, parts] : r.form->files) {
        for (const auto& p : parts) {
            check(!p.file_name.empty());
            check(p.file_name == "\\" || p.file_name.find_first_of("/\\") == std::string::npos);
            check(p.content ? p.size == static_cast<int64_t>(p.content->size()) : !p.temp_path.empty());
            if (!p.content) {
                struct stat st {};
                check(::stat(p.temp_path.c_str(), &st) == 0 && p.offset + p.size <= st.st_size);
            }
            out += "f " + name + " " + p.file_name + " " + std::to_string(p.size) + "\n";
        }
    }
    return out;
}

std::string decode_qp(std::string_view in, size_t piece) {
    web::QuotedPrintableDecoder d;
    std::string out;
    while (!in.empty()) {
        size_t n = std::min(piece, in.size());
        if (web::Error err = d.decode(in.substr(0, n), out))
            return "error: " + err.message();
        in.remove_prefix(n);
    }
    if (web::Error err = d.finish(out))
        return "error: " + err.message();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t lf = input.find('\n');
    const std::string_view boundary = lf == std::string_view::npos ? std::string_view() : input.substr(0, lf);
    const std::string_view body = lf == std::string_view::npos ? input : input.substr(lf + 1);

    // A small memory allowance, so that file parts also go to the temporary file.
    constexpr int64_t max_memory = 64;
    std::string temp_path;
    std::string whole;
    {
        Body b(body, SIZE_MAX);
        auto r = web::multipart::read_form(b, std::string(boundary), max_memory, "/tmp");
        whole = describe(r);
        if (r.form && r.form->temp_file)
            temp_path = r.form->temp_file->path();
    }
    if (!temp_path.empty()) {
        struct stat st {};
        check(::stat(temp_path.c_str(), &st) != 0);
    }
    const size_t piece = 1 + (size % 7);
    Body pieces(body, piece);
    check(describe(web::multipart::read_form(pieces, std::string(boundary), max_memory, "/tmp")) == whole);

    if (auto m = web::parse_media_type(input)) {
        check(!m->type.empty() && is_lower(m->type));
        for (const auto& [name, value] : m->params)
            check(!name.empty() && is_lower(name));
    }
    web::http::Header header;
    header.add("Content-Disposition", std::string(input));
    (void)web::multipart::part_names(header);

    const std::string reduced = web::reduce_client_file_name(input);
    check(!reduced.empty() && (reduced == "\\" || reduced.find_first_of("/\\") == std::string::npos));

    check(decode_qp(input, SIZE_MAX) == decode_qp(input, 1));
    return 0;
}
