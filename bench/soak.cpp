// Soak run: the whole program (the editor's build, both middleware) in a child process on a free
// port, and many client connections that mix page loads, static files with ranges and conditionals,
// uploads of 1 KiB to 40 MiB (in memory and through the temporary file), downloads, and malformed or
// hostile requests, for a bounded time. Every answer is checked. At the end: no failed check, the
// server's temporary folder is empty, nothing went to its error log, every stored file holds its last
// upload, and the server's resident memory did not grow from the first half of the run to the second.
//
// Usage: soak [--seconds N] [--connections N]      (defaults: 60 s, 64 connections)
// Prints requests per second and the server's peak resident memory; exit status 0 when all holds.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <semaphore>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/app_child.h"
#include "support/editor_app.h"
#include "support/raw_client.h"
#include "web/run_mode.h"
#include "web/server.h"

namespace {

namespace fs = std::filesystem;
using testing_support::AppChild;
using testing_support::start_app_child;
using clock_type = std::chrono::steady_clock;
using testing_support::RawAnswer;
using testing_support::RawClient;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true; // allocators that keep freed memory back: memory is reported, not judged
#else
constexpr bool sanitized = false;
#endif

constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * KiB;
// Sent as it stands in the Content-Type header; upload_body writes it with two more dashes in
// front as the delimiter. Header and body must both take it from here.
const std::string boundary = "----SoakBoundary4f9d2c81e07a";
// Written out as index.html and compared byte for byte in page_load and pipelined.
const std::string page = "<!doctype html>\n<title>editor</title>\n<p>soak run</p>\n";
// Must name the same second as last_modified: write_file stamps the files with this number, while
// the static checks send and expect the text form.
constexpr std::time_t static_mtime = 1700000000; // Tue, 14 Nov 2023 22:13:20 GMT
const std::string last_modified = "Tue, 14 Nov 2023 22:13:20 GMT";

// Deterministic content for a seed: the same bytes whenever they are needed again.
std::string content(int64_t size, uint64_t seed) {
    std::string s(static_cast<size_t>(size), '\0');
    // The + 1 keeps seed 0 from giving a state of 0, from which the three shifts below would
    // produce nothing but zero bytes.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < s.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // The last step may be short: for a size of 13, the first pass copies 8 bytes and the
        // second only the 5 that remain, so nothing is written past the end.
        std::memcpy(s.data() + i, &x, std::min<size_t>(8, s.size() - i));
    }
    return s;
}

// Builds a form body with a single file part. The CRLF before the closing delimiter belongs to the
// delimiter, not to the file, so the stored file must equal bytes exactly. The name goes in
// unescaped and so must hold no quote or line break.
std::string upload_body(const std::string& name, const std::string& bytes) {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"editormd-image-file\"; filename=\"" +
           name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--" + boundary +
           "--\r\n";
}

// Frames the body in chunks of at most piece bytes: 10 bytes with a piece of 4 become chunks of 4,
// 4 and 2, then the closing zero chunk. The piece must be at least 1; with 0 the view would never
// shrink and the loop would not end.
std::string chunked(std::string_view body, size_t piece) {
    std::string out;
    char size[32];
    while (!body.empty()) {
        const size_t n = std::min(piece, body.size());
        // Chunk sizes are hexadecimal, so a chunk of 5000 bytes is announced as 1388.
        std::snprintf(size, sizeof size, "%zx\r\n", n);
        out += size;
        out.append(body.substr(0, n));
        out += "\r\n";
        body.remove_prefix(n);
    }
    return out + "0\r\n\r\n";
}

// ---- the server, in a child process ------------------------------------------------------------

// VmRSS and VmHWM of a process, in bytes.
std::pair<int64_t, int64_t> memory_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // Both figures stay 0 when the status file cannot be read or lacks these lines, so the caller
    // has to ask while the process is still running.
    int64_t rss = 0, hwm = 0;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            rss = std::atoll(line.c_str() + 6) * KiB;
        if (line.rfind("VmHWM:", 0) == 0)
            hwm = std::atoll(line.c_str() + 6) * KiB;
    }
    return {rss, hwm};
}

// ---- the checks ----------------------------------------------------------------------------------

struct Totals {
    // The counters are raised by all client threads at once, hence atomics; only the list of texts
    // needs the mutex.
    std::atomic<int64_t> requests{0};
    std::atomic<int64_t> failures{0};
    std::atomic<int64_t> uploaded_bytes{0};
    std::mutex mutex;
    std::vector<std::string> first_failures;

    // Counts every failure but keeps only the first 20 texts, so a run in which everything fails
    // neither fills memory nor floods the report.
    void fail(const std::string& what) {
        ++failures;
        std::lock_guard lock(mutex);
        if (first_failures.size() < 20)
            first_failures.push_back(what);
    }
};

// The one large upload at a time, all under one stored name: its content goes through the
// temporary file, and the disk holds one such file only.
struct BigUpload {
    // Whoever holds the slot is the only one to write seed and size. The main thread reads them
    // without it, but only after joining the client threads.
    std::binary_semaphore slot{1};
    uint64_t seed = 0;
    int64_t size = 0; ///< 0 until the first one is stored
};

// Holds what the checks expect: the exact Content-Type and the exact body. The bytes must number
// at least 2, because static_ranges asks for one range from each half.
struct StaticFile {
    std::string path; ///< below /public/ or /pub/
    std::string type;
    std::string bytes;
};

// One client connection and its own uploads.
class Client {
public:
    // Files, totals and big are kept as references, so they must outlive the client. Seeding the
    // generator from the id gives each connection its own sequence of draws, and the same one in
    // every run.
    Client(int id, int port, const std::vector<StaticFile>& files, Totals& totals, BigUpload& big)
        : id_(id), port_(port), files_(files), totals_(totals), big_(big),
          random_(static_cast<uint64_t>(id) + 1) {
        host_ = "127.0.0.1:" + std::to_string(port);
    }

    // The deadline is looked at only between steps. A step under way is finished first, so a run
    // can last somewhat longer than asked.
    void run(clock_type::time_point until) {
        while (clock_type::now() < until)
            step();
    }

    // After the run: every own name holds its last upload.
    void verify_stored(const fs::path& uploads) {
        // Reads the files from the server's disk rather than over HTTP, and regenerates the
        // expected bytes from seed and size. A missing file reads as empty and fails too, since
        // each recorded size is at least 1. Call it only once run has returned, as stored_ has no
        // lock.
        for (const auto& [name, seed_size] : stored_) {
            std::ifstream in(uploads / name, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            // The map holds seed first and size second, while content takes the size first; hence
            // the swapped order.
            if (ss.str() != content(seed_size.second, seed_size.first))
                totals_.fail("stored file " + name + " is not its last upload");
        }
    }

private:
    // Gives an index into the weights, each with the probability of its weight over their sum: {3,
    // 1} gives 0 in three of four draws.
    int pick(std::initializer_list<double> weights) {
        std::discrete_distribution<int> d(weights);
        return d(random_);
    }
    // Both ends are included, and lo must not exceed hi.
    int64_t between(int64_t lo, int64_t hi) {
        return std::uniform_int_distribution<int64_t>(lo, hi)(random_);
    }

    // Reuses the kept connection and opens a new one only when there is none or the old one has
    // ended. The reference is good until conn_ is next reset or replaced.
    RawClient& connection() {
        if (!conn_ || !conn_->connected() || conn_->saw_eof())
            conn_ = std::make_unique<RawClient>(port_);
        return *conn_;
    }

    // Sends one request on the kept connection and reads its answer; the connection is dropped when
    // the answer closes it.
    std::optional<RawAnswer> exchange(const std::string& request, bool head = false, int timeout_ms = 60000) {
        ++totals_.requests;
        RawClient& c = connection();
        // A failed send is not repeated. The empty result fails the caller's check, and the next
        // exchange opens a new connection.
        if (!c.send(request)) {
            conn_.reset();
            return std::nullopt;
        }
        auto a = c.read_answer(head, timeout_ms);
        // After a missing answer the connection must go as well: if that answer still came late,
        // it would be taken for the answer to the next request.
        if (!a || RawAnswer::equal_fold(a->get("Connection"), "close"))
            conn_.reset();
        return a;
    }

    void expect(bool ok, const std::string& what) {
        if (!ok)
            totals_.fail("connection " + std::to_string(id_) + ": " + what);
    }

    // The blank line that ends the head follows fields directly, so each field passed in must
    // bring its own CRLF.
    std::string get(const std::string& target, const std::string& fields = "", const char* method = "GET") {
        return std::string(method) + " " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\n" + fields + "\r\n";
    }

    void step() {
        // The position of a weight is the case number below, so the two lists must be changed
        // together. The weights add up to 99: case 6, a small upload, comes up in 14 of 99 steps
        // and case 8, the large one, in 1 of 99.
        switch (pick({12, 14, 8, 4, 10, 4, 14, 3, 1, 12, 3, 6, 3, 2, 3})) {
        case 0:
            page_load();
            break;
        case 1:
            static_whole();
            break;
        case 2:
            static_range();
            break;
        case 3:
            static_ranges();
            break;
        case 4:
            static_conditional();
            break;
        case 5:
            static_head();
            break;
        case 6:
            upload(between(1 * KiB, 64 * KiB));
            break;
        case 7:
            upload(between(64 * KiB, 4 * MiB));
            break;
        case 8:
            big_upload();
            break;
        case 9:
            download();
            break;
        case 10:
            download_missing();
            break;
        case 11:
            malformed();
            break;
        case 12:
            no_route();
            break;
        case 13:
            chunked_with_length();
            break;
        case 14:
            pipelined();
            break;
        }
    }

    void page_load() {
        auto a = exchange(get("/"));
        expect(a && a->status == 200 && a->body == page &&
                   a->get("Content-Type") == "text/html; charset=utf-8",
               "page load");
    }

    // Needs a non-empty list; with no files the upper bound would be -1.
    const StaticFile& any_file() {
        return files_[static_cast<size_t>(between(0, static_cast<int64_t>(files_.size()) - 1))];
    }
    // The same files are expected under both prefixes, so the checks make no difference between
    // them.
    std::string mount() { return between(0, 1) ? "/public/" : "/pub/"; }

    void static_whole() {
        const StaticFile& f = any_file();
        auto a = exchange(get(mount() + f.path));
        expect(a && a->status == 200 && a->body == f.bytes && a->get("Content-Type") == f.type &&
                   a->get("Last-Modified") == last_modified && a->get("Accept-Ranges") == "bytes",
               "static " + f.path);
    }

    void static_range() {
        const StaticFile& f = any_file();
        const auto size = static_cast<int64_t>(f.bytes.size());
        // Drawing last from first upwards keeps the range inside the file and at least one byte
        // long, so 206 is the only right answer. For a file of 4096 bytes, first 100 and last 199
        // must give "bytes 100-199/4096" and 100 bytes of body.
        const int64_t first = between(0, size - 1), last = between(first, size - 1);
        auto a = exchange(get(mount() + f.path,
                              "Range: bytes=" + std::to_string(first) + "-" + std::to_string(last) + "\r\n"));
        expect(a && a->status == 206 &&
                   a->get("Content-Range") == "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                                  "/" + std::to_string(size) &&
                   a->body ==
                       f.bytes.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1)),
               "range of " + f.path);
    }

    void static_ranges() {
        const StaticFile& f = any_file();
        const auto size = static_cast<int64_t>(f.bytes.size());
        // One range from each half keeps the two in ascending order and free of overlap: with 4096
        // bytes, the first lies within 0 to 2047 and the second within 2048 to 4095.
        const int64_t a1 = between(0, size / 2 - 1), b1 = between(a1, size / 2 - 1);
        const int64_t a2 = between(size / 2, size - 1), b2 = between(a2, size - 1);
        auto a =
            exchange(get(mount() + f.path, "Range: bytes=" + std::to_string(a1) + "-" + std::to_string(b1) +
                                               "," + std::to_string(a2) + "-" + std::to_string(b2) + "\r\n"));
        const std::string prefix = "multipart/byteranges; boundary=";
        // Checked ahead of the rest because the expected body cannot be built without the boundary
        // from this header.
        if (!a || a->status != 206 || a->get("Content-Type").rfind(prefix, 0) != 0) {
            expect(false, "ranges of " + f.path);
            return;
        }
        // The server picks the boundary, so it is read from the answer and then used to rebuild
        // the whole body for an exact comparison.
        const std::string b = a->get("Content-Type").substr(prefix.size());
        // Builds a part without the CRLF that precedes later delimiters; the comparison below adds
        // it between the parts and before the closing delimiter.
        auto part = [&](int64_t x, int64_t y) {
            return "--" + b + "\r\nContent-Range: bytes " + std::to_string(x) + "-" + std::to_string(y) +
                   "/" + std::to_string(size) + "\r\nContent-Type: " + f.type + "\r\n\r\n" +
                   f.bytes.substr(static_cast<size_t>(x), static_cast<size_t>(y - x + 1));
        };
        expect(b.size() == 60 && a->body == part(a1, b1) + "\r\n" + part(a2, b2) + "\r\n--" + b + "--\r\n",
               "multipart ranges of " + f.path);
    }

    void static_conditional() {
        const StaticFile& f = any_file();
        const std::string target = mount() + f.path;
        // The expected answers rest on the files keeping the time that write_file gave them and on
        // nobody changing them during the run.
        switch (pick({3, 2, 2, 2, 1, 1})) {
        case 0: {
            // A date equal to the file's own counts as not modified, so the answer is a 304
            // without a body.
            auto a = exchange(get(target, "If-Modified-Since: " + last_modified + "\r\n"));
            expect(a && a->status == 304 && a->body.empty() && a->get("Last-Modified") == last_modified &&
                       !a->has("Content-Length"),
                   "If-Modified-Since");
            break;
        }
        case 1: {
            auto a = exchange(get(target, "If-None-Match: *\r\n"));
            expect(a && a->status == 304, "If-None-Match *");
            break;
        }
        case 2: {
            // The date matches the file's, so the range is honoured and just the first byte comes
            // back.
            auto a = exchange(get(target, "Range: bytes=0-0\r\nIf-Range: " + last_modified + "\r\n"));
            expect(a && a->status == 206 && a->body == f.bytes.substr(0, 1), "If-Range date");
            break;
        }
        case 3: {
            // The validator does not match, so the Range field must be ignored and the whole file
            // sent with 200.
            auto a = exchange(get(target, "Range: bytes=0-0\r\nIf-Range: \"tag\"\r\n"));
            expect(a && a->status == 200 && a->body == f.bytes, "If-Range entity tag");
            break;
        }
        case 4: {
            // The files are stamped 2023, later than this 1994 date, so the precondition fails.
            auto a = exchange(get(target, "If-Unmodified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"));
            expect(a && a->status == 412 && a->body.empty(), "If-Unmodified-Since");
            break;
        }
        case 5: {
            auto a = exchange(get(target, "If-Match: \"tag\"\r\n"));
            expect(a && a->status == 412, "If-Match");
            break;
        }
        }
    }

    void static_head() {
        const StaticFile& f = any_file();
        // The second argument tells the reader that this is the answer to a HEAD: it states the
        // length a GET would have but carries no body.
        auto a = exchange(get(mount() + f.path, "", "HEAD"), true);
        expect(a && a->status == 200 && a->get("Content-Length") == std::to_string(f.bytes.size()) &&
                   a->body.empty(),
               "HEAD " + f.path);
    }

    // The upload answer is compared byte for byte, and its URL repeats the host and port that this
    // client sent in its Host field.
    std::string success(const std::string& name) const {
        return "{\"message\":\"文件上传成功\",\"success\":1,\"url\":\"//" + host_ + "/uploads/" + name +
               "\"}";
    }

    // An upload under one of this connection's three names (replacing what it held), or under the
    // given name. Gives whether it was stored.
    bool upload(int64_t size, std::string name = {}, uint64_t seed = 0) {
        // Without a name, the seed argument is replaced as well. The id fills the upper 32 bits
        // and a counter the lower ones: connection 3 with counter 5 gets 0x300000005. No two
        // connections share a seed, so a file holding another upload's bytes shows up.
        if (name.empty()) {
            name = "c" + std::to_string(id_) + "-" + std::to_string(between(0, 2)) + ".bin";
            seed = (static_cast<uint64_t>(id_) << 32) | next_seed_++;
        }
        const std::string body = upload_body(name, content(size, seed));
        auto a = exchange("POST /upload HTTP/1.1\r\nHost: " + host_ +
                          "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        const bool ok = a && a->status == 200 && a->body == success(name);
        expect(ok, "upload of " + std::to_string(size) + " bytes as " + name +
                       (a ? ": " + a->body.substr(0, 200) : ""));
        if (ok)
            totals_.uploaded_bytes += size;
        // Only names starting with "c" belong to this connection alone. The shared big.bin may be
        // replaced by another client at any time, so BigUpload keeps its record instead.
        if (ok && name.rfind("c", 0) == 0)
            stored_[name] = {seed, size};
        return ok;
    }

    void big_upload() {
        // One at a time; when another connection holds the slot, a medium upload instead.
        if (!big_.slot.try_acquire()) {
            upload(between(64 * KiB, 4 * MiB));
            return;
        }
        // The lower end is one byte above 32 MiB, so every upload made here is larger than that.
        const int64_t size = between(32 * MiB + 1, 40 * MiB);
        const uint64_t seed = (static_cast<uint64_t>(id_) << 32) | next_seed_++;
        if (upload(size, "big.bin", seed)) {
            // Recorded only after a successful answer and before the slot is released, so the pair
            // describes the latest stored upload when main compares the file at the end.
            big_.seed = seed;
            big_.size = size;
            // Read back a piece while no other large upload can replace it.
            const int64_t first = between(0, size - 1),
                          last = std::min(size - 1, first + between(0, 256 * KiB));
            // The piece is at most 256 KiB plus one byte, since both ends count, and last is cut
            // to the final byte of the file.
            auto a = exchange(get("/uploads/big.bin", "Range: bytes=" + std::to_string(first) + "-" +
                                                          std::to_string(last) + "\r\n"));
            expect(a && a->status == 206 &&
                       a->body ==
                           content(size, seed)
                               .substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1)),
                   "range of the large upload");
        }
        // Every path that took the slot must come through here; otherwise all later calls would
        // fall back to medium uploads.
        big_.slot.release();
    }

    void download() {
        // Before its first successful upload a connection has nothing to fetch, so it asks for a
        // missing name instead.
        if (stored_.empty())
            return download_missing();
        auto it = stored_.begin();
        std::advance(it, between(0, static_cast<int64_t>(stored_.size()) - 1));
        const auto [seed, size] = it->second;
        auto a = exchange(get("/uploads/" + it->first));
        expect(a && a->status == 200 && a->body == content(size, seed), "download of " + it->first);
    }

    void download_missing() {
        auto a = exchange(get("/uploads/missing-" + std::to_string(id_) + ".png"));
        // A missing upload is answered with 200 and a JSON error, unlike an unknown route, which
        // gives 404. The third request in pipelined counts on this as well.
        expect(a && a->status == 200 && a->body == "{\"error\":\"File not found\"}",
               "download of a missing name");
    }

    void no_route() {
        auto a = exchange(get("/nothing/here"));
        expect(a && a->status == 404 && a->body == "404 page not found", "no route");
    }

    // Hostile or broken requests on a connection of their own: the exact answer, then the close.
    void malformed() {
        // Starts with the CRLF that ends the status line, so each case supplies only its status
        // line before it and its body after it.
        static const std::string fields =
            "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
        struct Case {
            std::string request, answer;
        };
        // Each answer is the full text up to the close. The case with a NUL byte in a header value
        // passes its length of 35 explicitly, because a plain literal would be cut off at the NUL.
        static const Case cases[] = {
            {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request: missing required Host header" + fields +
                                           "400 Bad Request: missing required Host header"},
            {"POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
             "HTTP/1.1 400 Bad Request" + fields + "400 Bad Request"},
            {"POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
             "HTTP/1.1 501 Not Implemented" + fields + "Unsupported transfer encoding"},
            {"GET / HTTP/2.0\r\nHost: x\r\n\r\n",
             "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version" + fields +
                 "505 HTTP Version Not Supported: unsupported protocol version"},
            {std::string("GET / HTTP/1.1\r\nHost: x\r\nX: a\0b\r\n\r\n", 35),
             "HTTP/1.1 400 Bad Request: invalid header value" + fields +
                 "400 Bad Request: invalid header value"},
            {"GET  / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request" + fields + "400 Bad Request"},
        };
        const Case& c = cases[static_cast<size_t>(between(0, static_cast<int64_t>(std::size(cases)) - 1))];
        ++totals_.requests;
        // A separate connection, because the server is expected to close it; the kept one stays
        // usable for later steps.
        RawClient fresh(port_);
        // A second, valid request follows the broken one. If the server went on to read it, a
        // further answer would arrive and the exact comparison below would fail.
        if (!fresh.send(c.request + "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n"))
            return expect(false, "malformed: send");
        auto all = fresh.read_until_close(30000);
        expect(all && *all == c.answer,
               "malformed request answered " + (all ? all->substr(0, 80) : "nothing"));
    }

    void chunked_with_length() {
        // A fourth name beside the three that upload uses, so the two kinds of upload never
        // replace each other's file.
        const std::string name = "c" + std::to_string(id_) + "-chunked.bin";
        const uint64_t seed = (static_cast<uint64_t>(id_) << 32) | next_seed_++;
        const int64_t size = between(1, 32 * KiB);
        const std::string body = upload_body(name, content(size, seed));
        // The length of 10 contradicts the chunked body, which is always longer. The chunked
        // framing must win: the whole file is stored, and the answer must announce the close, upon
        // which exchange drops the connection.
        auto a = exchange("POST /upload HTTP/1.1\r\nHost: " + host_ +
                          "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                          "\r\nContent-Length: 10\r\nTransfer-Encoding: chunked\r\n\r\n" +
                          chunked(body, static_cast<size_t>(between(1, 5000))));
        const bool ok = a && a->status == 200 && a->body == success(name) && a->get("Connection") == "close";
        expect(ok, "chunked upload with a Content-Length");
        if (ok)
            stored_[name] = {seed, size};
    }

    void pipelined() {
        const StaticFile& f = any_file();
        ++totals_.requests;
        RawClient& c = connection();
        // All three requests go out in one send before anything is read, and the answers must come
        // back in the order of the requests.
        if (!c.send(get("/") + get(mount() + f.path) + get("/uploads/none"))) {
            conn_.reset();
            return;
        }
        auto a1 = c.read_answer(false, 30000);
        auto a2 = c.read_answer(false, 30000);
        auto a3 = c.read_answer(false, 30000);
        // Added after the reads, so a send that fails counts as one request rather than three.
        totals_.requests += 2;
        expect(a1 && a1->body == page && a2 && a2->body == f.bytes && a3 && a3->status == 200,
               "pipelined requests");
        // Answers still outstanding would otherwise be read as those of the next request on this
        // connection.
        if (!a3)
            conn_.reset();
    }

    int id_;
    int port_;
    std::string host_;
    const std::vector<StaticFile>& files_;
    Totals& totals_;
    BigUpload& big_;
    std::mt19937_64 random_;
    std::unique_ptr<RawClient> conn_;
    std::map<std::string, std::pair<uint64_t, int64_t>> stored_; ///< name: seed and size of its last upload
    uint32_t next_seed_ = 0;
};

void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary that is flushed and closed at the end of this statement. The time
    // must be set after that, or the write would move it on again.
    std::ofstream(p, std::ios::binary) << bytes;
    struct timespec times[2] = {{static_mtime, 0}, {static_mtime, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

} // namespace

int main(int argc, char** argv) {
    int seconds = 60;
    int connections = 64;
    // Options are read in pairs: an unknown name is skipped with its value, and a last argument
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--connections") == 0)
            connections = std::atoi(argv[i + 1]);
    }
    ::signal(SIGPIPE, SIG_IGN);

    // Must be a writable array, since mkdtemp puts the chosen name into it.
    char tmpl[] = "/tmp/editor-soak-XXXXXX";
    const fs::path site = ::mkdtemp(tmpl);
    write_file(site / "index.html", page);
    fs::create_directories(site / "uploads");
    fs::create_directories(site / "tmp");
    // Declared before the clients, like totals and big, so that it is destroyed after them; they
    // hold references to it.
    std::vector<StaticFile> files = {
        {"css/style.css", "text/css; charset=utf-8", content(4 * KiB, 1)},
        {"js/editormd.min.js", "text/javascript; charset=utf-8", content(300 * KiB, 2)},
        {"images/loading.png", "image/png", "\x89PNG\r\n\x1a\n" + content(20 * KiB, 3)},
        {"images/icons.svg", "image/svg+xml", content(60 * KiB, 4)},
    };
    for (const auto& f : files)
        write_file(site / "editor.md" / f.path, f.bytes);

    const AppChild server = start_app_child(site, "soak", site / "tmp", site / "server.stderr");
    Totals totals;
    BigUpload big;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < connections; ++i)
        clients.push_back(std::make_unique<Client>(i, server.port, files, totals, big));

    const auto start = clock_type::now();
    const auto until = start + std::chrono::seconds(seconds);
    // Only the sampler thread touches this until it is joined; afterwards main reads it without a
    // lock.
    std::vector<std::pair<double, int64_t>> samples; // seconds since start, resident bytes
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
        while (sampling) {
            const double t = std::chrono::duration<double>(clock_type::now() - start).count();
            samples.emplace_back(t, memory_of(server.pid).first);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    std::vector<std::thread> threads;
    // The captured reference is to the element of clients, not to a copy, so the vector must not
    // change while the threads run.
    for (auto& c : clients)
        threads.emplace_back([&c, until] { c->run(until); });
    for (auto& t : threads)
        t.join();
    // Taken after the joins, so it includes the time by which the last steps overran the deadline.
    // Both the request rate and the split into halves use it.
    const double elapsed = std::chrono::duration<double>(clock_type::now() - start).count();
    sampling = false;
    sampler.join();

    // The temporary folder empties once the last answers are out.
    bool temp_empty = false;
    // Waits at most 500 times 20 ms, about 10 seconds, before the folder is reported as not empty.
    for (int i = 0; i < 500 && !temp_empty; ++i) {
        temp_empty = fs::is_empty(site / "tmp");
        if (!temp_empty)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (auto& c : clients)
        c->verify_stored(site / "uploads");
    // A size of 0 means that no large upload was stored, so there is no file to compare.
    if (big.size > 0) {
        std::ifstream in(site / "uploads/big.bin", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        if (ss.str() != content(big.size, big.seed))
            totals.fail("big.bin is not its last upload");
    }
    // Has to come before the kill, as an ended process no longer reports its memory.
    const auto [rss_end, peak] = memory_of(server.pid);
    ::kill(server.pid, SIGKILL);
    int status = 0;
    ::waitpid(server.pid, &status, 0);

    // Read only after the wait above, when the server has ended and can add nothing more to its
    // log.
    std::ifstream err_in(site / "server.stderr");
    std::stringstream err_text;
    err_text << err_in.rdbuf();

    // Resident memory: the highest sample of each half, the first tenth left out as warm-up.
    int64_t first_half = 0, second_half = 0;
    for (const auto& [t, rss] : samples) {
        // In a run of 60 s, samples before 6 s are dropped, those up to 30 s go to the first half
        // and the rest to the second.
        if (t < elapsed * 0.1)
            continue;
        (t < elapsed / 2 ? first_half : second_half) =
            std::max(t < elapsed / 2 ? first_half : second_half, rss);
    }
    // The second half may exceed the first by a quarter plus 16 MiB: a peak of 200 MiB allows up
    // to 266 MiB. The fixed part keeps small figures from failing on ordinary variation.
    const bool memory_steady = second_half <= first_half + first_half / 4 + 16 * MiB;

    std::printf("soak: %d connections for %.1f s\n", connections, elapsed);
    std::printf("  requests          %" PRId64 " (%.0f requests/s), %.1f MiB uploaded\n",
                totals.requests.load(), static_cast<double>(totals.requests.load()) / elapsed,
                static_cast<double>(totals.uploaded_bytes.load()) / MiB);
    std::printf("  failed checks     %" PRId64 "\n", totals.failures.load());
    std::printf(
        "  server memory     peak %.1f MiB; highest in the first half %.1f MiB, in the second %.1f MiB, "
        "at the end %.1f MiB%s\n",
        static_cast<double>(peak) / MiB, static_cast<double>(first_half) / MiB,
        static_cast<double>(second_half) / MiB, static_cast<double>(rss_end) / MiB,
        sanitized ? " (sanitizer build: not judged)" : "");
    std::printf("  resident memory  ");
    // Prints roughly ten samples spread over the run: 300 samples give a step of 30. The minimum
    // of 1 keeps the loop moving when there are fewer than ten.
    for (size_t i = 0, step = std::max<size_t>(1, samples.size() / 10); i < samples.size(); i += step)
        std::printf(" %.0fs:%.0f", samples[i].first, static_cast<double>(samples[i].second) / MiB);
    std::printf(" (MiB)\n");
    std::printf("  temporary folder  %s\n", temp_empty ? "empty" : "NOT EMPTY");
    std::printf("  error log         %s\n", err_text.str().empty() ? "empty" : "NOT EMPTY");
    for (const auto& f : totals.first_failures)
        std::printf("  failure: %s\n", f.c_str());
    if (!err_text.str().empty())
        std::printf("%s\n", err_text.str().substr(0, 4000).c_str());

    std::error_code ec;
    // With an error code, a failed clean-up does not throw and so cannot change the verdict.
    fs::remove_all(site, ec);
    // The last condition fails a run that sent no request at all, which would otherwise pass with
    // nothing checked.
    const bool ok = totals.failures == 0 && temp_empty && err_text.str().empty() &&
                    (sanitized || memory_steady) && totals.requests > 0;
    std::printf("soak: %s\n", ok ? "passed" : "FAILED");
    return ok ? 0 : 1;
}
