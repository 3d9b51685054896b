// The chunked body reader on any bytes.
//
// Invariants: it never gives more data bytes than the input holds, nor more than the input minus the
// smallest framing, 3 bytes (an empty size line and the empty line after it), when it ends well; the data,
// the outcome and the bytes left for the next request do not depend on how the input is split into reads or
// on the size of the reads; a read after the end gives the end again.
//
// Largest meaningful input: the per-line and framing limits are 4 KiB and 16 KiB; bodies of some hundreds of
// KiB hold many chunks and reach every limit.
//
// max_len: 262144
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "web/http/body_reader.h"
#include "web/http/buffered_reader.h"

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

// Hands out the input in pieces of at most `piece` bytes.
class Pieces final : public web::http::ByteSource {
public:
    Pieces(std::string_view bytes, size_t piece) : bytes_(bytes), piece_(piece) {}
    web::ReadResult read(std::span<char> buf) override {
        if (bytes_.empty())
            return {0, web::Error::eof()};
        const size_t n = std::min({buf.size(), piece_, bytes_.size()});
        std::memcpy(buf.data(), bytes_.data(), n);
        bytes_.remove_prefix(n);
        return {n, {}};
    }
    std::string_view rest() const { return bytes_; }

private:
    std::string_view bytes_;
    size_t piece_;
};

struct Outcome {
    std::string data;
    std::string error;
    std::string rest;
    bool ended = false;
};

Outcome run(std::string_view in, size_t piece, size_t read_size) {
    Pieces src(in, piece);
    std::vector<char> storage(4096);
    web::http::BufferedReader reader(src, storage);
    auto body = web::http::RequestBody::chunked(reader);
    Outcome o;
    std::vector<char> buf(read_size);
    for (;;) {
        auto r = body.read(buf);
        check(r.n <= buf.size());
        o.data.append(buf.data(), r.n);
        check(o.data.size() <= in.size());
        if (r.err) {
            o.ended = r.err.is_eof();
            if (!o.ended)
                o.error = r.err.message();
            break;
        }
    }
    if (o.ended) {
        check(body.saw_eof());
        check(body.read(buf).err.is_eof());
        o.rest = std::string(reader.buffered_bytes()) + std::string(src.rest());
    }
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const Outcome whole = run(in, size + 1, 4096);
    if (whole.ended)
        check(whole.data.size() + 3 <= in.size());
    const size_t piece = size > 0 ? 1 + data[0] % 7 : 1;
    for (auto [p, n] :
         {std::pair{piece, size_t{4096}}, std::pair{size_t{1}, size_t{3}}, std::pair{size + 1, size_t{1}}}) {
        const Outcome o = run(in, p, n);
        check(o.data == whole.data);
        check(o.error == whole.error);
        check(o.ended == whole.ended);
        check(o.rest == whole.rest);
    }
    return 0;
}
