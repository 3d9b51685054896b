// What the file system sustains for the ways a stored file can take its name, without the server: N
// threads each make files of S bytes under new names in one folder for T seconds, each file written
// whole before it has its name, by one road:
//   unnamed       open(folder, O_TMPFILE), write, linkat(fd, "", name, AT_EMPTY_PATH)
//   hidden-here   open(folder/.hidden, O_CREAT | O_EXCL), write, rename into the name (one folder)
//   temp-rename   the same with the hidden name in a second folder of the same file system
//   temp-link     the same, then link(hidden, name) and unlink(hidden)
// Prints files/s, p50 and p99 per road: every road in every round, the first road of a round moving
// on by one each round, medians of the rounds. Each road runs in a fresh pair of folders, written out
// (syncfs) and removed before the next, so that no road pays for another's files.
//
// Usage: store_roads [--folder F] [--threads N] [--seconds T] [--bytes S] [--rounds R]
//   (defaults: a folder below $TMPDIR or /tmp, 48 threads, 3 s, 102400 bytes, 3 rounds)

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

enum class Road { unnamed, hidden_here, temp_rename, temp_link };
constexpr Road roads[] = {Road::unnamed, Road::hidden_here, Road::temp_rename, Road::temp_link};

const char* road_name(Road r) {
    switch (r) {
    case Road::unnamed:
        return "unnamed";
    case Road::hidden_here:
        return "hidden-here";
    case Road::temp_rename:
        return "temp-rename";
    default:
        return "temp-link";
    }
}

struct Figures {
    double files_per_second = 0;
    double p50_ms = 0;
    double p99_ms = 0;
};

bool write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

/// One file by the road; false on any failure.
bool store_one(Road road, const std::string& folder, const std::string& temp, const std::string& tag,
               const std::string& content) {
    const std::string name = folder + "/f-" + tag;
    if (road == Road::unnamed) {
        int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd < 0)
            return false;
        bool ok = write_all(fd, content) && ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
        ::close(fd);
        return ok;
    }
    const std::string hidden = (road == Road::hidden_here ? folder : temp) + "/.h-" + tag;
    int fd = ::open(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = write_all(fd, content);
    if (ok && road == Road::temp_link) {
        ok = ::link(hidden.c_str(), name.c_str()) == 0;
        ::unlink(hidden.c_str());
    } else if (ok) {
        ok = ::rename(hidden.c_str(), name.c_str()) == 0;
    }
    ::close(fd);
    return ok;
}

Figures run(Road road, const fs::path& base, int threads, double seconds, const std::string& content) {
    const fs::path folder = base / "stored";
    const fs::path temp = base / "temp";
    fs::create_directories(folder);
    fs::create_directories(temp);
    std::atomic<bool> stop{false};
    std::atomic<long> failures{0};
    std::vector<std::vector<double>> latencies(static_cast<size_t>(threads));
    std::vector<std::thread> workers;
    const auto start = Clock::now();
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (long i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                const auto begin = Clock::now();
                if (!store_one(road, folder.string(), temp.string(),
                               std::to_string(t) + "-" + std::to_string(i), content)) {
                    ++failures;
                }
                latencies[static_cast<size_t>(t)].push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& w : workers)
        w.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (failures > 0)
        std::fprintf(stderr, "%s: %ld files failed\n", road_name(road), failures.load());

    std::vector<double> all;
    for (const auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    Figures f;
    f.files_per_second = static_cast<double>(all.size()) / elapsed;
    if (!all.empty()) {
        f.p50_ms = all[all.size() / 2];
        f.p99_ms = all[all.size() * 99 / 100];
    }
    // Written out and removed before the next road runs.
    int dir = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::syncfs(dir);
        ::close(dir);
    }
    fs::remove_all(folder);
    fs::remove_all(temp);
    dir = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::syncfs(dir);
        ::close(dir);
    }
    return f;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    fs::path base = fs::path(tmp && *tmp ? tmp : "/tmp") / ("store-roads-" + std::to_string(::getpid()));
    int threads = 48;
    double seconds = 3;
    size_t bytes = 102400;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--folder")
            base = fs::path(argv[i + 1]) / ("store-roads-" + std::to_string(::getpid()));
        else if (flag == "--threads")
            threads = std::atoi(argv[i + 1]);
        else if (flag == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (flag == "--bytes")
            bytes = static_cast<size_t>(std::atol(argv[i + 1]));
        else if (flag == "--rounds")
            rounds = std::atoi(argv[i + 1]);
    }
    const std::string content(bytes, 'x');
    constexpr size_t road_count = std::size(roads);
    std::vector<std::vector<Figures>> figures(road_count);
    std::printf("%d threads, files of %zu bytes, %.1f s per road, %d rounds, in %s\n", threads, bytes,
                seconds, rounds, base.c_str());
    for (int r = 0; r < rounds; ++r) {
        for (size_t k = 0; k < road_count; ++k) {
            const size_t which = (k + static_cast<size_t>(r)) % road_count;
            Figures f = run(roads[which], base, threads, seconds, content);
            std::printf("  round %d %-12s %8.0f files/s  p50 %6.2f ms  p99 %7.2f ms\n", r + 1,
                        road_name(roads[which]), f.files_per_second, f.p50_ms, f.p99_ms);
            std::fflush(stdout);
            figures[which].push_back(f);
        }
    }
    fs::remove_all(base);
    std::printf("medians:\n");
    std::vector<double> first;
    for (size_t k = 0; k < road_count; ++k) {
        std::vector<double> rate, p50, p99;
        for (const Figures& f : figures[k]) {
            rate.push_back(f.files_per_second);
            p50.push_back(f.p50_ms);
            p99.push_back(f.p99_ms);
        }
        if (k == 0)
            first = rate;
        std::printf("  %-12s %8.0f files/s (%.2fx unnamed)  p50 %6.2f ms  p99 %7.2f ms\n",
                    road_name(roads[k]), median(rate), median(rate) / median(first), median(p50),
                    median(p99));
    }
}
