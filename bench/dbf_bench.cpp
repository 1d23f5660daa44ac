// Table access beside its peers, in the same run, on one generated table of
// 1,000,000 records (generate_table.h), written with three small tables to a
// temporary directory at start and removed at exit. The small tables fill
// the other three cache slots, so that every query finds its name among
// four; the big table sits in the last slot.
//
//   text_scan, number_scan
//       list every live record whose NAME equals the planted name, or whose
//       AMOUNT equals the planted amount (a handful each): DBFSELECT called
//       again with each result as the start until it gives 0; shapelib on
//       the same bytes in memory (dbf_shapelib.h); and the plain loop that
//       compares each live record's raw field bytes with the value as
//       stored (dbf_plain.h), the limit of a linear scan. One iteration is
//       one full listing.
//   project
//       1,000,000 reads of a random field of a random record, drawn once:
//       DBFPROJECT (the export, which takes the library lock), dbf_project
//       (the same without the lock), and plain_project. First argument 0
//       draws from NAME, CITY and DATE, 1 from all five fields; second
//       argument 0 draws records from the whole table (the goal's case:
//       nearly every read misses the caches), 1 from its first 4,096
//       records only (held in the caches: what is left is the cost of the
//       call itself). One iteration is the million reads.
//   load
//       the first load of the big table (status query, allocation, one
//       read, validation), forced each iteration by emptying its slot with
//       dbf_clear_slot while the clock is stopped, then one DBFPROJECT;
//       against open, fstat, malloc and one read() of the file into that
//       fresh buffer. Both free their buffer while the clock is stopped.
//
// Before anything is timed, every method's listing is checked against the
// records the generator planted, and plain_project against DBFPROJECT on
// 100,000 draws of each mix.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbf/dbf.h"
#include "dbf_plain.h"
#include "dbf_shapelib.h"
#include "generate_table.h"
#include "torvel.h"

namespace {

using torvel_bench::generated_table;

constexpr std::uint32_t big_records = 1'000'000;
constexpr std::uint32_t big_seed = 20240517;
constexpr std::uint32_t filler_records = 64;
constexpr std::size_t filler_count = torvel::slot_count - 1;
static_assert(torvel_bench::catalog_size == torvel::slot_count);
constexpr std::size_t draw_count = 1'000'000;
constexpr std::size_t checked_draws = 100'000;
constexpr std::uint32_t hot_records = 4096;
constexpr std::uint32_t draw_seed = 7;
constexpr std::size_t text_size = torvel::value_buffer_size;

// ---- The tables --------------------------------------------------------------------

// The temporary directory with its four tables, and every reader's view of
// them; the directory goes with everything in it when the object goes.
class table_set {
public:
    table_set() {
        std::string pattern = (std::filesystem::temp_directory_path() / "torvel-dbf-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory");
        dir_ = pattern;
        big = torvel_bench::generate_table(big_records, big_seed);
        big_path = (dir_ / "people.dbf").string();
        torvel_bench::write_table_file(big_path, big.bytes);
        for (std::size_t i = 0; i < filler_count; ++i) {
            filler[i] = torvel_bench::generate_table(filler_records, static_cast<std::uint32_t>(i + 1));
            filler_path[i] = (dir_ / ("small" + std::to_string(i) + ".dbf")).string();
            torvel_bench::write_table_file(filler_path[i], filler[i].bytes);
            catalog.names[i] = filler_path[i].c_str();
            catalog.images[i] = filler[i].bytes.data();
        }
        catalog.names[filler_count] = big_path.c_str();
        catalog.images[filler_count] = big.bytes.data();
        char amount[32];
        std::snprintf(amount, sizeof amount, "%.2f", big.rare_amount);
        stored_name = torvel_bench::plain_stored_text(big.bytes.data(), "NAME", big.rare_name);
        stored_amount = torvel_bench::plain_stored_text(big.bytes.data(), "AMOUNT", amount);
    }
    ~table_set() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    table_set(const table_set &) = delete;
    table_set &operator=(const table_set &) = delete;

    generated_table big;
    std::string big_path;
    std::array<generated_table, filler_count> filler;
    std::array<std::string, filler_count> filler_path;
    torvel_bench::plain_catalog catalog{};
    std::string stored_name;   // the planted values as their fields store them
    std::string stored_amount;

private:
    std::filesystem::path dir_;
};

const table_set *tables = nullptr;
const torvel_bench::shapelib_table *shapelib = nullptr;

// ---- Scans -------------------------------------------------------------------------

using lister = void (*)(std::vector<std::int32_t> &);

void list_dbfselect_text(std::vector<std::int32_t> &out) {
    out.clear();
    const char *path = tables->big_path.c_str();
    const char *name = tables->big.rare_name.c_str();
    for (std::int32_t r = 0; (r = DBFSELECT(path, r, "NAME", 'C', 0.0, name)) > 0;) out.push_back(r);
}

void list_dbfselect_number(std::vector<std::int32_t> &out) {
    out.clear();
    const char *path = tables->big_path.c_str();
    const double amount = tables->big.rare_amount;
    for (std::int32_t r = 0; (r = DBFSELECT(path, r, "AMOUNT", 'N', amount, nullptr)) > 0;) out.push_back(r);
}

void list_shapelib_text(std::vector<std::int32_t> &out) {
    shapelib->list_text("NAME", tables->big.rare_name.c_str(), out);
}

void list_shapelib_number(std::vector<std::int32_t> &out) {
    shapelib->list_number("AMOUNT", tables->big.rare_amount, out);
}

void list_raw_text(std::vector<std::int32_t> &out) {
    torvel_bench::plain_list_equal(tables->big.bytes.data(), "NAME", tables->stored_name, out);
}

void list_raw_number(std::vector<std::int32_t> &out) {
    torvel_bench::plain_list_equal(tables->big.bytes.data(), "AMOUNT", tables->stored_amount, out);
}

benchmark::Counter per_item(std::size_t items) {
    return benchmark::Counter(static_cast<double>(items),
                              benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void scan(benchmark::State &state, lister list, const std::vector<std::int32_t> &expected) {
    std::vector<std::int32_t> found;
    found.reserve(expected.size() * 2);
    for (auto _ : state) {
        list(found);
        benchmark::DoNotOptimize(found.data());
    }
    if (found != expected) state.SkipWithError("wrong records found");
    state.counters["matches"] = static_cast<double>(found.size());
    state.counters["per_record"] = per_item(tables->big.record_count);
}

void text_scan_DBFSELECT(benchmark::State &state) { scan(state, list_dbfselect_text, tables->big.rare_name_records); }
void text_scan_shapelib(benchmark::State &state) { scan(state, list_shapelib_text, tables->big.rare_name_records); }
void text_scan_raw_loop(benchmark::State &state) { scan(state, list_raw_text, tables->big.rare_name_records); }
void number_scan_DBFSELECT(benchmark::State &state) {
    scan(state, list_dbfselect_number, tables->big.rare_amount_records);
}
void number_scan_shapelib(benchmark::State &state) {
    scan(state, list_shapelib_number, tables->big.rare_amount_records);
}
void number_scan_raw_loop(benchmark::State &state) {
    scan(state, list_raw_number, tables->big.rare_amount_records);
}
BENCHMARK(text_scan_DBFSELECT)->Unit(benchmark::kMillisecond);
BENCHMARK(text_scan_shapelib)->Unit(benchmark::kMillisecond);
BENCHMARK(text_scan_raw_loop)->Unit(benchmark::kMillisecond);
BENCHMARK(number_scan_DBFSELECT)->Unit(benchmark::kMillisecond);
BENCHMARK(number_scan_shapelib)->Unit(benchmark::kMillisecond);
BENCHMARK(number_scan_raw_loop)->Unit(benchmark::kMillisecond);

// ---- Random projections ------------------------------------------------------------

constexpr std::array<const char *, 3> text_fields = {"NAME", "CITY", "DATE"};
constexpr std::array<const char *, 5> all_fields = {"ID", "NAME", "CITY", "AMOUNT", "DATE"};

struct draw {
    std::int32_t record;
    const char *field;
};

// The same million draws for every method: mix 0 or 1, spread 0 (whole
// table) or 1 (hot records only).
const std::vector<draw> &draws(std::int64_t mix, std::int64_t spread) {
    static const auto make = [](std::span<const char *const> fields, std::uint32_t records) {
        std::mt19937 random(draw_seed);
        std::vector<draw> out(draw_count);
        for (draw &d : out)
            d = {static_cast<std::int32_t>(random() % records + 1), fields[random() % fields.size()]};
        return out;
    };
    static const std::vector<draw> sets[2][2] = {
        {make(text_fields, big_records), make(text_fields, hot_records)},
        {make(all_fields, big_records), make(all_fields, hot_records)}};
    return sets[mix][spread];
}

std::int16_t plain_project(char *type_out, double *number_out, char *text_out, const char *file_name,
                           std::int32_t record_number, const char *field_name) {
    return torvel_bench::plain_project(tables->catalog, type_out, number_out, text_out, file_name, record_number,
                                       field_name);
}

using projector = std::int16_t (*)(char *, double *, char *, const char *, std::int32_t, const char *);

void project(benchmark::State &state, projector read) {
    const std::vector<draw> &all = draws(state.range(0), state.range(1));
    const char *path = tables->big_path.c_str();
    char type = 0;
    double number = 0.0;
    char text[text_size];
    for (auto _ : state) {
        std::int64_t total = 0;
        for (const draw &d : all) total += read(&type, &number, text, path, d.record, d.field);
        benchmark::DoNotOptimize(total);
        benchmark::DoNotOptimize(number);
    }
    state.counters["per_read"] = per_item(all.size());
    state.SetLabel(std::string(state.range(0) == 0 ? "NAME CITY DATE" : "all five fields") +
                   (state.range(1) == 0 ? ", whole table" : ", hot records"));
}

void project_DBFPROJECT(benchmark::State &state) { project(state, DBFPROJECT); }
void project_dbf_project_unlocked(benchmark::State &state) { project(state, torvel::dbf_project); }
void project_plain_loop(benchmark::State &state) { project(state, plain_project); }
BENCHMARK(project_DBFPROJECT)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(project_dbf_project_unlocked)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(project_plain_loop)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// ---- First load --------------------------------------------------------------------

std::int16_t slot_of(const std::string &path) {
    for (std::size_t i = 0; i < torvel::slot_count; ++i) {
        const torvel::dbf_slot &s = torvel::dbf_slots[i];
        if (s.mem_handle != 0 && path == s.cached_name) return static_cast<std::int16_t>(i);
    }
    return -1;
}

void load_first_load(benchmark::State &state) {
    const char *path = tables->big_path.c_str();
    char type = 0;
    double number = 0.0;
    char text[text_size];
    for (auto _ : state) {
        state.PauseTiming();
        const std::int16_t slot = slot_of(tables->big_path);
        if (slot >= 0) torvel::dbf_clear_slot(slot);
        state.ResumeTiming();
        if (slot < 0 || DBFPROJECT(&type, &number, text, path, 1, "ID") < 0) {
            state.SkipWithError("the table did not load");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(tables->big.bytes.size()));
}

void load_plain_read(benchmark::State &state) {
    const char *path = tables->big_path.c_str();
    for (auto _ : state) {
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            state.SkipWithError("cannot open the table");
            break;
        }
        const auto size = static_cast<std::size_t>(st.st_size);
        auto *buffer = static_cast<char *>(std::malloc(size));
        std::size_t done = 0;
        while (buffer && done < size) {
            const ssize_t n = ::read(fd, buffer + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        state.PauseTiming();
        benchmark::DoNotOptimize(buffer);
        std::free(buffer);
        state.ResumeTiming();
        if (done != size) {
            state.SkipWithError("short read");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(tables->big.bytes.size()));
}

BENCHMARK(load_first_load)->Unit(benchmark::kMillisecond);
BENCHMARK(load_plain_read)->Unit(benchmark::kMillisecond);

// ---- Set-up and checks -------------------------------------------------------------

bool check_listing(const char *what, lister list, const std::vector<std::int32_t> &expected) {
    std::vector<std::int32_t> found;
    list(found);
    if (found == expected) return true;
    std::fprintf(stderr, "%s: found %zu records, expected %zu\n", what, found.size(), expected.size());
    return false;
}

bool check_projection(std::int64_t mix) {
    const char *path = tables->big_path.c_str();
    const std::vector<draw> &all = draws(mix, 0);
    for (std::size_t i = 0; i < checked_draws; ++i) {
        char type = 0, plain_type = 0;
        double number = 0.0, plain_number = 0.0;
        char text[text_size], plain_text[text_size];
        const std::int16_t n = DBFPROJECT(&type, &number, text, path, all[i].record, all[i].field);
        const std::int16_t m = plain_project(&plain_type, &plain_number, plain_text, path, all[i].record, all[i].field);
        if (n < 0 || n != m || type != plain_type || std::strcmp(text, plain_text) != 0 || number != plain_number) {
            std::fprintf(stderr, "projection %zu of mix %lld differs\n", i, static_cast<long long>(mix));
            return false;
        }
    }
    return true;
}

// Loads the small tables into slots 0 to 2 and the big one into slot 3,
// then checks that every method gives the planted answer.
bool prepare() {
    char type = 0;
    double number = 0.0;
    char text[text_size];
    for (const std::string &path : tables->filler_path)
        if (DBFPROJECT(&type, &number, text, path.c_str(), 1, "NAME") < 0) return false;
    if (DBFPROJECT(&type, &number, text, tables->big_path.c_str(), 1, "NAME") < 0) return false;
    if (slot_of(tables->big_path) != static_cast<std::int16_t>(filler_count)) return false;
    const generated_table &t = tables->big;
    return check_listing("DBFSELECT by text", list_dbfselect_text, t.rare_name_records) &&
           check_listing("shapelib by text", list_shapelib_text, t.rare_name_records) &&
           check_listing("raw loop by text", list_raw_text, t.rare_name_records) &&
           check_listing("DBFSELECT by number", list_dbfselect_number, t.rare_amount_records) &&
           check_listing("shapelib by number", list_shapelib_number, t.rare_amount_records) &&
           check_listing("raw loop by number", list_raw_number, t.rare_amount_records) &&
           check_projection(0) && check_projection(1);
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    try {
        const table_set set;
        tables = &set;
        const torvel_bench::shapelib_table opened(set.big_path, set.big.bytes);
        shapelib = &opened;
        if (!prepare()) {
            std::fprintf(stderr, "dbf_bench: the methods disagree; nothing timed\n");
            return 1;
        }
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "dbf_bench: %s\n", e.what());
        return 1;
    }
    benchmark::Shutdown();
    return 0;
}
