// Parse time of request heads with many distinct header fields, in ascending and in descending order
// of their names. Each round parses every size in both orders, alternating, and the figures are the
// medians over the rounds. Printed per size: both medians, the time per field, and the ratio of
// descending to ascending; then how the time grows with the size beside the growth of the input.
//
//   head_fields [--rounds N]    (default 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "web/http/request_parser.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t sizes[] = {10'000, 50'000, 170'000};

/// The i-th of the four-letter lower-case names "aaaa", "aaab", ...: ascending in byte order, and
/// still ascending once canonical ("Aaaa", "Aaab", ...). The first letter is never "h", so that no
/// name is "host".
std::string field_name(size_t i) {
    static constexpr std::string_view first = "abcdefgijklmnopqrstuvwxyz";
    std::string name(4, 'a');
    for (size_t k = 4; k-- > 1; i /= 26)
        name[k] = static_cast<char>('a' + i % 26);
    name[0] = first[i % first.size()];
    return name;
}

/// A GET head with `n` distinct fields of 7 bytes each ("aaaa:\r\n"), as in the attack it models.
std::string head_with_fields(size_t n, bool descending) {
    std::string head = "GET / HTTP/1.1\r\nHost: example.com\r\n";
    head.reserve(head.size() + n * 7 + 2);
    for (size_t k = 0; k < n; ++k) {
        head += field_name(descending ? n - 1 - k : k);
        head += ":\r\n";
    }
    head += "\r\n";
    return head;
}

double parse_seconds(const std::string& head) {
    web::http::RequestHeadParser parser;
    const auto start = Clock::now();
    const auto result = parser.parse(head);
    web::http::ParsedHead parsed = parser.take();
    const auto stop = Clock::now();
    if (result.state != web::http::RequestHeadParser::State::complete) {
        std::fprintf(stderr, "head of %zu bytes was not parsed: %s\n", head.size(), result.detail.c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(stop - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N]\n", argv[0]);
            return 2;
        }
    }

    constexpr size_t n_sizes = std::size(sizes);
    std::vector<std::string> ascending, descending;
    for (size_t n : sizes) {
        ascending.push_back(head_with_fields(n, false));
        descending.push_back(head_with_fields(n, true));
    }

    std::vector<std::vector<double>> asc_times(n_sizes), desc_times(n_sizes);
    for (int r = 0; r < rounds; ++r) {
        for (size_t s = 0; s < n_sizes; ++s) {
            // Alternate which order goes first, so neither always runs on a warm cache.
            if (r % 2 == 0) {
                asc_times[s].push_back(parse_seconds(ascending[s]));
                desc_times[s].push_back(parse_seconds(descending[s]));
            } else {
                desc_times[s].push_back(parse_seconds(descending[s]));
                asc_times[s].push_back(parse_seconds(ascending[s]));
            }
        }
    }

    std::printf("head_fields: median of %d rounds, one parse of the whole head each\n", rounds);
    std::printf("%9s %10s %13s %13s %11s %11s %10s\n", "fields", "head bytes", "ascending ms",
                "descending ms", "asc ns/fld", "desc ns/fld", "desc/asc");
    std::vector<double> asc(n_sizes), desc(n_sizes);
    for (size_t s = 0; s < n_sizes; ++s) {
        asc[s] = median(asc_times[s]);
        desc[s] = median(desc_times[s]);
        std::printf("%9zu %10zu %13.2f %13.2f %11.1f %11.1f %9.2fx\n", sizes[s], ascending[s].size(),
                    asc[s] * 1e3, desc[s] * 1e3, asc[s] * 1e9 / double(sizes[s]),
                    desc[s] * 1e9 / double(sizes[s]), desc[s] / asc[s]);
    }
    std::printf("growth from %zu fields (linear would equal the size ratio):\n", sizes[0]);
    std::printf("%9s %11s %15s %16s\n", "fields", "size ratio", "ascending time", "descending time");
    for (size_t s = 1; s < n_sizes; ++s) {
        std::printf("%9zu %10.1fx %14.1fx %15.1fx\n", sizes[s], double(sizes[s]) / double(sizes[0]),
                    asc[s] / asc[0], desc[s] / desc[0]);
    }
    return 0;
}
