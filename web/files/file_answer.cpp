#include "web/files/file_answer.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "web/files/content_type.h"
#include "web/files/error_text.h"
#include "web/files/folder_listing.h"
#include "web/files/preconditions.h"
#include "web/files/ranges.h"
#include "web/text/http_date.h"

namespace web {

namespace {

constexpr std::string_view index_page = "/index.html";
// File bodies are read and written in pieces of at most this many bytes.
constexpr int64_t copy_piece = 32 * 1024;
// Bodies up to this many bytes are copied through a buffer on the stack.
constexpr size_t small_piece = 4096;
// The content type is sniffed from at most this many leading bytes.
constexpr size_t sniff_sample = 512;

bool ends_with_slash(std::string_view s) {
    return !s.empty() && s.back() == '/';
}

// The last element of a slash path, trailing slashes removed: "/" for slashes alone, "." for "".
std::string_view last_element(std::string_view path) {
    if (path.empty())
        return ".";
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    if (path == "/")
        return path;
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void answer_open_failure(http::ResponseWriter& w, FailureKind kind) {
    switch (kind) {
    case FailureKind::not_exist:
        error_text_answer(w, "404 page not found", 404);
        return;
    case FailureKind::access_denied:
        error_text_answer(w, "403 Forbidden", 403);
        return;
    default:
        error_text_answer(w, "500 Internal Server Error", 500);
        return;
    }
}

void set_last_modified(http::Header& h, const struct timespec& mtime) {
    // RFC 9110 section 8.8.2; a time at the Unix epoch counts as unknown.
    if (is_epoch(mtime))
        return;
    h.set("Last-Modified", text::format_http_date(mtime.tv_sec));
}

void answer_not_modified(http::ResponseWriter& w) {
    // RFC 9110 section 15.4.5: a 304 carries no representation metadata of the body.
    http::Header& h = w.header();
    h.del("Content-Type");
    h.del("Content-Length");
    h.del("Content-Encoding");
    w.write_header(304);
}

// Reads until the buffer is full or the file ends; a read failure ends the sample.
size_t read_sample(OpenItem& file, std::span<char> buf) {
    size_t got = 0;
    while (got < buf.size()) {
        ReadResult r = file.read(buf.subspan(got));
        got += r.n;
        if (r.err)
            break;
    }
    return got;
}

// Copies n bytes from the file's offset to the writer; false when reading or writing stops early.
bool copy_bytes(http::ResponseWriter& w, OpenItem& file, int64_t n, std::span<char> buf) {
    while (n > 0) {
        size_t want = static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(buf.size())));
        ReadResult r = file.read(buf.first(want));
        if (r.n > 0) {
            WriteResult wr = w.write(std::string_view(buf.data(), r.n));
            if (wr.err || wr.n < r.n)
                return false;
            n -= static_cast<int64_t>(r.n);
        }
        if (r.err)
            return false;
    }
    return true;
}

// The multipart/byteranges body, produced as it is sent; the first failure ends it early.
void write_multipart(http::ResponseWriter& w, OpenItem& file, const std::vector<ByteRange>& ranges,
                     int64_t size, std::string_view boundary, std::string_view content_type,
                     std::span<char> buf) {
    for (size_t i = 0; i < ranges.size(); ++i) {
        std::string head = multipart_part_head(i, ranges[i], size, boundary, content_type);
        if (w.write(head).err)
            return;
        if (file.seek(ranges[i].start))
            return;
        if (!copy_bytes(w, file, ranges[i].length, buf))
            return;
    }
    w.write(multipart_closing(boundary));
}

} // namespace

void local_redirect(http::ResponseWriter& w, const FileRequest& r, std::string_view target) {
    std::string location(target);
    if (!r.raw_query.empty()) {
        location += '?';
        location += r.raw_query;
    }
    w.header().set("Location", location);
    w.write_header(301);
}

void serve_file(http::ResponseWriter& w, const FileRequest& r, const FolderSource& source,
                std::string_view name, bool redirect) {
    if (r.path.ends_with(index_page)) {
        local_redirect(w, r, "./");
        return;
    }

    FileFailure failure;
    OpenItem item = source.open(name, failure);
    if (failure) {
        answer_open_failure(w, failure.kind);
        return;
    }
    serve_opened_file(w, r, source, name, redirect, std::move(item));
}

void serve_opened_file(http::ResponseWriter& w, const FileRequest& r, const FolderSource& source,
                       std::string_view name, bool redirect, OpenItem item) {
    if (r.path.ends_with(index_page)) {
        local_redirect(w, r, "./");
        return;
    }

    FileFailure failure;
    ItemStatus st = item.status(failure);
    if (failure) {
        answer_open_failure(w, failure.kind);
        return;
    }

    if (redirect) {
        if (st.is_folder && !ends_with_slash(r.path)) {
            local_redirect(w, r, std::string(last_element(r.path)) + "/");
            return;
        }
        if (!st.is_folder && ends_with_slash(r.path)) {
            local_redirect(w, r, "../" + std::string(last_element(r.path)));
            return;
        }
    }

    // Closed before item, in reverse order of opening.
    OpenItem index;
    if (st.is_folder) {
        if (!ends_with_slash(r.path)) {
            local_redirect(w, r, std::string(last_element(r.path)) + "/");
            return;
        }
        std::string index_name(name);
        if (ends_with_slash(index_name))
            index_name.pop_back();
        index_name += index_page;
        FileFailure index_failure;
        OpenItem candidate = source.open(index_name, index_failure);
        if (!index_failure) {
            ItemStatus index_st = candidate.status(index_failure);
            if (!index_failure) {
                st = std::move(index_st);
                index = std::move(candidate);
            }
        }
    }
    OpenItem& chosen = index.is_open() ? index : item;

    if (st.is_folder) {
        if (check_if_modified_since(r.method, *r.header, st.mtime) == Condition::is_false) {
            answer_not_modified(w);
            return;
        }
        set_last_modified(w.header(), st.mtime);
        answer_folder_listing(w, chosen);
        return;
    }
    content_answer(w, r, st.name, st.mtime, st.size, chosen);
}

void content_answer(http::ResponseWriter& w, const FileRequest& r, std::string_view file_name,
                    const struct timespec& mtime, int64_t size, OpenItem& file) {
    http::Header& h = w.header();
    set_last_modified(h, mtime);

    PreconditionResult pre = evaluate_preconditions(r.method, *r.header, mtime);
    if (pre.outcome == PreconditionOutcome::precondition_failed) {
        w.write_header(412);
        return;
    }
    if (pre.outcome == PreconditionOutcome::not_modified) {
        answer_not_modified(w);
        return;
    }

    std::string content_type;
    if (const std::vector<std::string>* set = h.values("Content-Type")) {
        if (!set->empty())
            content_type = set->front();
    } else {
        content_type = type_by_name(file_name);
        if (content_type.empty()) {
            char sample[sniff_sample];
            size_t n = read_sample(file, sample);
            content_type = sniff_content_type(std::string_view(sample, n));
            if (file.seek(0)) {
                error_text_answer(w, "seeker can't seek", 500);
                return;
            }
        }
        h.set("Content-Type", content_type);
    }

    int status = 200;
    int64_t send_size = size;
    std::vector<ByteRange> ranges;
    std::string boundary;
    if (!pre.range.empty()) {
        RangeParse parsed = parse_range(pre.range, size);
        if (parsed.outcome == RangeOutcome::invalid) {
            error_text_answer(w, "invalid range", 416);
            return;
        }
        if (parsed.outcome == RangeOutcome::no_overlap && size > 0) {
            h.set("Content-Range", unsatisfied_content_range(size));
            error_text_answer(w, "invalid range: failed to overlap", 416);
            return;
        }
        ranges = std::move(parsed.ranges);
        // A client asking for more than the whole file in pieces is better served with the file.
        if (ranges_exceed_size(ranges, size))
            ranges.clear();
        std::optional<int64_t> multipart_size;
        if (ranges.size() > 1) {
            boundary = make_boundary();
            multipart_size = multipart_length(ranges, size, boundary, content_type);
            // A body whose length does not fit in 64 bits cannot be announced: send the file instead.
            if (!multipart_size)
                ranges.clear();
        }
        if (ranges.size() == 1) {
            if (Error err = file.seek(ranges[0].start)) {
                error_text_answer(w, err.message(), 416);
                return;
            }
            send_size = ranges[0].length;
            h.set("Content-Range", content_range(ranges[0], size));
            status = 206;
        } else if (ranges.size() > 1) {
            send_size = *multipart_size;
            h.set("Content-Type", "multipart/byteranges; boundary=" + boundary);
            status = 206;
        }
    }

    h.set("Accept-Ranges", "bytes");
    h.set("Content-Length", std::to_string(send_size));
    w.write_header(status);
    if (r.method == "HEAD" || send_size == 0)
        return;

    // A body longer than one copy piece goes by the kernel as far as the writer takes it; the copy
    // loop sends the rest and meets whatever stopped the kernel (the end of a file that shrank, a
    // failed read, a failed socket) as it would have without it.
    int64_t rest = send_size;
    if (ranges.size() <= 1 && send_size > copy_piece)
        rest -= w.send_file(file.fd(), send_size);
    if (rest == 0)
        return;
    size_t buf_size = static_cast<size_t>(std::min(ranges.size() > 1 ? send_size : rest, copy_piece));
    // A small body is copied through the stack instead of a buffer of its own.
    char small[small_piece];
    std::unique_ptr<char[]> buf;
    if (buf_size > small_piece)
        buf = std::make_unique_for_overwrite<char[]>(buf_size);
    std::span<char> piece(buf ? buf.get() : small, buf_size);
    if (ranges.size() > 1) {
        write_multipart(w, file, ranges, size, boundary, content_type, piece);
    } else {
        copy_bytes(w, file, rest, piece);
    }
}

} // namespace web
