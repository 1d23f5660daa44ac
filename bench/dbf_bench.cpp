// Table access beside its baselines and peers, in one run, on generated
// tables (generate_table.h) written to a temporary directory at start and
// removed at exit: people.dbf of 1,000,000 records of 64 bytes, small.dbf of
// 10,000, and two fillers of 64, so that every query finds its name among
// four cached tables. The run ends with the ratios of each method to its
// baseline, measured in that same run (ratio_reporter.h); on a busy machine
// --benchmark_repetitions=5 --benchmark_report_aggregates_only=true makes
// them ratios of medians.
//
//   pass_memchr/T, pass_read_warm
//       the baselines: one memchr over table T's record bytes for a byte
//       that none holds (T: 0 the 1M table, 1 the 10k one); open, fstat,
//       one read() of people.dbf into a buffer kept from run to run, close.
//   text_scan/T, number_scan/T
//       list every live record whose NAME equals the planted name, or whose
//       AMOUNT equals the planted amount (a handful each): DBFSELECT called
//       again with each result as the start until it gives 0; the plain loop
//       that compares each live record's raw field bytes with the value as
//       stored (dbf_plain.h); on the 1M table, shapelib on the same bytes in
//       memory (dbf_shapelib.h). One iteration is one full listing.
//   project/mix/spread
//       1,000,000 reads of a random field of a random record, drawn once:
//       DBFPROJECT (the export, which takes the library lock), dbf_project
//       (the same without the lock), plain_project (the lookups written
//       straight) and copy_trim (the field's bytes copied from a known
//       address and trimmed: nothing else). mix 0 draws from NAME, CITY and
//       DATE, 1 from all five fields; spread 0 draws records from the whole
//       table (nearly every read misses the caches), 1 from its first 4,096
//       records only (what is left is the cost of the call itself).
//   load_first_load, load_read_fresh
//       the first load of people.dbf into a new memory object (its slot
//       emptied while the clock is stopped) and one DBFPROJECT; against
//       open, fstat, malloc and one read() into that fresh buffer.
//   load_reload_after_eviction
//       people.dbf cached under three names, and two more names taking turns
//       in the fourth slot, so that every query evicts the other's image and
//       reads the file into its memory object: the case of five tables
//       queried round robin. Against pass_read_warm.
//
//   project_paired/mix/spread, load_reload_paired
//       the point reads and the reload, each timed in turns with its
//       baseline (the floor of the reads, a warm read()) within every
//       iteration, so that a busy machine slows both alike; the summary's
//       goals are judged on these.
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
#include <chrono>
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
#include "ratio_reporter.h"
#include "torvel.h"

namespace {

using torvel_bench::generated_table;

constexpr std::uint32_t big_records = 1'000'000;
constexpr std::uint32_t big_seed = 20240517;
constexpr std::uint32_t small_records = 10'000;
constexpr std::uint32_t small_seed = 99;
constexpr std::uint32_t filler_records = 64;
constexpr std::size_t filler_count = 2;
constexpr std::size_t draw_count = 1'000'000;
constexpr std::size_t checked_draws = 100'000;
constexpr std::uint32_t hot_records = 4096;
constexpr std::uint32_t draw_seed = 7;
constexpr std::size_t text_size = torvel::value_buffer_size;
// No generated table holds this byte: memchr passes over all of them.
constexpr int absent_byte = 0xFF;

// ---- The tables --------------------------------------------------------------------

struct bench_table {
    generated_table data;
    std::string path;
    std::string stored_name; // the planted values as their fields store them
    std::string stored_amount;

    std::span<const std::uint8_t> records() const {
        const torvel::byte_span image(data.bytes.data(), data.bytes.size());
        return {data.bytes.data() + torvel::dbf_header_length(image),
                std::size_t{data.record_count} * torvel::dbf_record_length(image)};
    }
};

// The temporary directory with its tables, and every reader's view of them;
// the directory goes with everything in it when the object goes.
class table_set {
public:
    table_set() {
        std::string pattern = (std::filesystem::temp_directory_path() / "torvel-dbf-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory");
        dir_ = pattern;
        make(tables[0], "people.dbf", big_records, big_seed);
        make(tables[1], "small.dbf", small_records, small_seed);
        for (std::size_t i = 0; i < filler_count; ++i) {
            filler[i] = torvel_bench::generate_table(filler_records, static_cast<std::uint32_t>(i + 1));
            filler_path[i] = (dir_ / ("filler" + std::to_string(i) + ".dbf")).string();
            torvel_bench::write_table_file(filler_path[i], filler[i].bytes);
        }
        // The order of the cache's slots while the scans and reads run: the
        // 1M table last, so that its name is looked for among all four.
        cache_order = {filler_path[0].c_str(), filler_path[1].c_str(), tables[1].path.c_str(), tables[0].path.c_str()};
        const std::array<const std::uint8_t *, 4> images = {filler[0].bytes.data(), filler[1].bytes.data(),
                                                            tables[1].data.bytes.data(), tables[0].data.bytes.data()};
        for (std::size_t i = 0; i < torvel_bench::catalog_size; ++i) {
            catalog.names[i] = cache_order[i];
            catalog.images[i] = images[i];
        }
        // Five names of people.dbf: the file through "./" steps.
        std::string dotted = (dir_ / "people.dbf").string();
        for (std::string &name : big_names) {
            name = dotted;
            dotted = (dir_ / ".").string() + dotted.substr(dir_.string().size());
        }
    }
    ~table_set() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    table_set(const table_set &) = delete;
    table_set &operator=(const table_set &) = delete;

    std::array<bench_table, 2> tables; // 0: 1M records, 1: 10k
    std::array<generated_table, filler_count> filler;
    std::array<std::string, filler_count> filler_path;
    std::array<const char *, torvel::slot_count> cache_order{};
    std::array<std::string, 5> big_names; // [0] is tables[0].path
    torvel_bench::plain_catalog catalog{};

private:
    void make(bench_table &t, const char *name, std::uint32_t records, std::uint32_t seed) {
        t.data = torvel_bench::generate_table(records, seed);
        t.path = (dir_ / name).string();
        torvel_bench::write_table_file(t.path, t.data.bytes);
        char amount[32];
        std::snprintf(amount, sizeof amount, "%.2f", t.data.rare_amount);
        t.stored_name = torvel_bench::plain_stored_text(t.data.bytes.data(), "NAME", t.data.rare_name);
        t.stored_amount = torvel_bench::plain_stored_text(t.data.bytes.data(), "AMOUNT", amount);
    }

    std::filesystem::path dir_;
};

const table_set *tables = nullptr;
const torvel_bench::shapelib_table *shapelib = nullptr;

const bench_table &table_of(const benchmark::State &state) {
    return tables->tables[static_cast<std::size_t>(state.range(0))];
}

std::int16_t slot_of(const std::string &path) {
    for (std::size_t i = 0; i < torvel::slot_count; ++i) {
        const torvel::dbf_slot &s = torvel::dbf_slots[i];
        if (s.mem_handle != 0 && path == s.cached_name) return static_cast<std::int16_t>(i);
    }
    return -1;
}

bool project_first(const char *path) {
    char type = 0;
    double number = 0.0;
    char text[text_size];
    return DBFPROJECT(&type, &number, text, path, 1, "ID") >= 0;
}

// Puts the names into slots 0, 1, ... in order, reading them afresh unless
// they are there already.
bool cache_holds(std::span<const char *const> names) {
    bool in_place = true;
    for (std::size_t i = 0; i < names.size(); ++i) in_place &= slot_of(names[i]) == static_cast<std::int16_t>(i);
    if (in_place) return true;
    for (std::int16_t i = 0; i < static_cast<std::int16_t>(torvel::slot_count); ++i) torvel::dbf_clear_slot(i);
    for (const char *name : names)
        if (!project_first(name)) return false;
    return true;
}

bool standard_cache() { return cache_holds(tables->cache_order); }

benchmark::Counter per_item(std::size_t items) {
    return benchmark::Counter(static_cast<double>(items),
                              benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ---- Baselines ---------------------------------------------------------------------

void pass_memchr(benchmark::State &state) {
    const std::span<const std::uint8_t> records = table_of(state).records();
    for (auto _ : state) {
        const void *found = std::memchr(records.data(), absent_byte, records.size());
        benchmark::DoNotOptimize(found);
    }
    state.counters["per_record"] = per_item(table_of(state).data.record_count);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(records.size()));
}

// open, fstat, read() into buffer (resized to the file, which is then
// touched already unless the buffer is new), close: the bytes read, or -1.
std::int64_t read_file(const char *path, std::vector<char> &buffer) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    buffer.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer.data() + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return done == size ? static_cast<std::int64_t>(done) : -1;
}

void pass_read_warm(benchmark::State &state) {
    const bench_table &t = tables->tables[0];
    std::vector<char> buffer(t.data.bytes.size(), 1); // touched once, before the clock
    for (auto _ : state) {
        if (read_file(t.path.c_str(), buffer) < 0) {
            state.SkipWithError("cannot read the table");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(t.data.bytes.size()));
}

BENCHMARK(pass_memchr)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(pass_read_warm)->Unit(benchmark::kMillisecond);

// ---- Scans -------------------------------------------------------------------------

using lister = void (*)(const bench_table &, std::vector<std::int32_t> &);

void list_dbfselect_text(const bench_table &t, std::vector<std::int32_t> &out) {
    out.clear();
    const char *path = t.path.c_str();
    const char *name = t.data.rare_name.c_str();
    for (std::int32_t r = 0; (r = DBFSELECT(path, r, "NAME", 'C', 0.0, name)) > 0;) out.push_back(r);
}

void list_dbfselect_number(const bench_table &t, std::vector<std::int32_t> &out) {
    out.clear();
    const char *path = t.path.c_str();
    const double amount = t.data.rare_amount;
    for (std::int32_t r = 0; (r = DBFSELECT(path, r, "AMOUNT", 'N', amount, nullptr)) > 0;) out.push_back(r);
}

void list_shapelib_text(const bench_table &t, std::vector<std::int32_t> &out) {
    shapelib->list_text("NAME", t.data.rare_name.c_str(), out);
}

void list_shapelib_number(const bench_table &t, std::vector<std::int32_t> &out) {
    shapelib->list_number("AMOUNT", t.data.rare_amount, out);
}

void list_raw_text(const bench_table &t, std::vector<std::int32_t> &out) {
    torvel_bench::plain_list_equal(t.data.bytes.data(), "NAME", t.stored_name, out);
}

void list_raw_number(const bench_table &t, std::vector<std::int32_t> &out) {
    torvel_bench::plain_list_equal(t.data.bytes.data(), "AMOUNT", t.stored_amount, out);
}

void scan(benchmark::State &state, lister list, bool by_name) {
    const bench_table &t = table_of(state);
    const std::vector<std::int32_t> &expected = by_name ? t.data.rare_name_records : t.data.rare_amount_records;
    if (!standard_cache()) {
        state.SkipWithError("the tables did not load");
        return;
    }
    std::vector<std::int32_t> found;
    found.reserve(expected.size() * 2);
    for (auto _ : state) {
        list(t, found);
        benchmark::DoNotOptimize(found.data());
    }
    if (found != expected) state.SkipWithError("wrong records found");
    state.counters["matches"] = static_cast<double>(found.size());
    state.counters["per_record"] = per_item(t.data.record_count);
}

void text_scan_DBFSELECT(benchmark::State &state) { scan(state, list_dbfselect_text, true); }
void text_scan_raw_loop(benchmark::State &state) { scan(state, list_raw_text, true); }
void text_scan_shapelib(benchmark::State &state) { scan(state, list_shapelib_text, true); }
void number_scan_DBFSELECT(benchmark::State &state) { scan(state, list_dbfselect_number, false); }
void number_scan_raw_loop(benchmark::State &state) { scan(state, list_raw_number, false); }
void number_scan_shapelib(benchmark::State &state) { scan(state, list_shapelib_number, false); }
BENCHMARK(text_scan_DBFSELECT)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(text_scan_raw_loop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(text_scan_shapelib)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(number_scan_DBFSELECT)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(number_scan_raw_loop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(number_scan_shapelib)->Arg(0)->Unit(benchmark::kMillisecond);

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
        for (draw &d : out) d = {static_cast<std::int32_t>(random() % records + 1), fields[random() % fields.size()]};
        return out;
    };
    static const std::vector<draw> sets[2][2] = {{make(text_fields, big_records), make(text_fields, hot_records)},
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
    const char *path = tables->tables[0].path.c_str();
    if (!standard_cache()) {
        state.SkipWithError("the tables did not load");
        return;
    }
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

// The floor of a point read: each draw's field bytes, at an address worked
// out before the clock starts, copied out with memcpy, given their NUL and
// trimmed byte by byte.
void project_copy_trim(benchmark::State &state) {
    const std::vector<draw> &all = draws(state.range(0), state.range(1));
    const std::uint8_t *image = tables->tables[0].data.bytes.data();
    const torvel::byte_span span(image, tables->tables[0].data.bytes.size());
    struct place {
        const std::uint8_t *value;
        std::uint8_t length;
    };
    std::vector<place> places;
    places.reserve(all.size());
    for (const draw &d : all) {
        std::uint32_t index = 0;
        while (std::strcmp(all_fields[index], d.field) != 0) ++index;
        const torvel::dbf_field_info f = torvel::dbf_field_of(span, index);
        places.push_back(
            {image + torvel::dbf_value_address(span, static_cast<std::uint32_t>(d.record), f.offset), f.length});
    }
    char text[text_size];
    for (auto _ : state) {
        std::int64_t total = 0;
        for (const place &p : places) {
            std::memcpy(text, p.value, p.length);
            text[p.length] = '\0';
            std::size_t kept = p.length;
            for (; kept > 0 && text[kept - 1] == ' '; --kept) text[kept - 1] = '\0';
            total += static_cast<std::int64_t>(kept);
        }
        benchmark::DoNotOptimize(total);
        benchmark::DoNotOptimize(text);
    }
    state.counters["per_read"] = per_item(all.size());
}

void project_DBFPROJECT(benchmark::State &state) { project(state, DBFPROJECT); }
void project_dbf_project_unlocked(benchmark::State &state) { project(state, torvel::dbf_project); }
void project_plain_loop(benchmark::State &state) { project(state, plain_project); }
BENCHMARK(project_DBFPROJECT)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(project_dbf_project_unlocked)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(project_plain_loop)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(project_copy_trim)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// DBFPROJECT and its floor measured in turns, one pass of each per
// iteration, so that both see the machine in the same state: the time is
// that of DBFPROJECT, the counter copy_trim_s that of the floor. The floor
// reads the very image DBFPROJECT reads (its slot locked meanwhile), finds
// each value from the record number and the field's place as a plain
// reader would, copies exactly the field's bytes, terminates and trims
// them; nothing is worked out for it before the clock.
void project_paired(benchmark::State &state) {
    const std::vector<draw> &all = draws(state.range(0), state.range(1));
    const char *path = tables->tables[0].path.c_str();
    if (!standard_cache()) {
        state.SkipWithError("the tables did not load");
        return;
    }
    const std::int16_t slot = slot_of(tables->tables[0].path);
    struct wanted {
        std::uint32_t record;
        std::uint32_t offset;
        std::uint8_t length;
    };
    std::vector<wanted> places;
    places.reserve(all.size());
    std::uint16_t header_length = 0;
    std::uint16_t record_length = 0;
    {
        torvel::dbf_lock(slot);
        const torvel::byte_span image = torvel::dbf_image(slot);
        header_length = torvel::dbf_header_length(image);
        record_length = torvel::dbf_record_length(image);
        for (const draw &d : all) {
            std::uint32_t index = 0;
            while (std::strcmp(all_fields[index], d.field) != 0) ++index;
            const torvel::dbf_field_info f = torvel::dbf_field_of(image, index);
            places.push_back({static_cast<std::uint32_t>(d.record), f.offset, f.length});
        }
        torvel::dbf_unlock(slot);
    }
    char type = 0;
    double number = 0.0;
    char text[text_size];
    double floor_seconds = 0.0;
    using clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto start = clock::now();
        torvel::dbf_lock(slot);
        const std::uint8_t *image = torvel::dbf_slots[static_cast<std::size_t>(slot)].image;
        std::int64_t kept_total = 0;
        for (const wanted &w : places) {
            const std::uint8_t *value = image + header_length + std::size_t{w.record - 1} * record_length + w.offset;
            std::memcpy(text, value, w.length);
            text[w.length] = '\0';
            std::size_t kept = w.length;
            for (; kept > 0 && text[kept - 1] == ' '; --kept) text[kept - 1] = '\0';
            kept_total += static_cast<std::int64_t>(kept);
        }
        torvel::dbf_unlock(slot);
        benchmark::DoNotOptimize(kept_total);
        benchmark::DoNotOptimize(text);
        const auto between = clock::now();
        std::int64_t total = 0;
        for (const draw &d : all) total += DBFPROJECT(&type, &number, text, path, d.record, d.field);
        benchmark::DoNotOptimize(total);
        benchmark::DoNotOptimize(number);
        const auto end = clock::now();
        floor_seconds += std::chrono::duration<double>(between - start).count();
        state.SetIterationTime(std::chrono::duration<double>(end - between).count());
    }
    state.counters["copy_trim_s"] = benchmark::Counter(floor_seconds, benchmark::Counter::kAvgIterations);
    state.counters["per_read"] = per_item(all.size());
}
BENCHMARK(project_paired)->ArgsProduct({{0, 1}, {0, 1}})->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- Loads -------------------------------------------------------------------------

void load_first_load(benchmark::State &state) {
    const bench_table &t = tables->tables[0];
    if (!standard_cache()) {
        state.SkipWithError("the tables did not load");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        const std::int16_t slot = slot_of(t.path);
        if (slot >= 0) torvel::dbf_clear_slot(slot);
        state.ResumeTiming();
        if (slot < 0 || !project_first(t.path.c_str())) {
            state.SkipWithError("the table did not load");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(t.data.bytes.size()));
}

void load_read_fresh(benchmark::State &state) {
    const bench_table &t = tables->tables[0];
    for (auto _ : state) {
        std::vector<char> buffer; // new pages every time
        if (read_file(t.path.c_str(), buffer) < 0) {
            state.SkipWithError("cannot read the table");
            break;
        }
        state.PauseTiming();
        benchmark::DoNotOptimize(buffer.data());
        buffer = {};
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(t.data.bytes.size()));
}

void load_reload_after_eviction(benchmark::State &state) {
    const auto &names = tables->big_names;
    // Slot 0 first, then three names that stay: all four images are of one
    // size, so the lowest slot, 0, is the one evicted every time.
    const std::array<const char *, torvel::slot_count> order = {names[3].c_str(), names[0].c_str(), names[1].c_str(),
                                                                names[2].c_str()};
    if (!cache_holds(order)) {
        state.SkipWithError("the tables did not load");
        return;
    }
    std::size_t turn = 4;
    for (auto _ : state) {
        if (!project_first(names[turn].c_str())) {
            state.SkipWithError("the table did not load");
            break;
        }
        turn = turn == 4 ? 3 : 4;
    }
    if (slot_of(names[turn == 4 ? 3 : 4]) != 0) state.SkipWithError("the reloads did not take turns in slot 0");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(tables->tables[0].data.bytes.size()));
}

// A reload after eviction and a warm read() of the same file in turns, the
// order swapped every iteration: the time is the reload's, the counter
// warm_read_s the read's, taken at the same moments.
void load_reload_paired(benchmark::State &state) {
    const auto &names = tables->big_names;
    const bench_table &t = tables->tables[0];
    const std::array<const char *, torvel::slot_count> order = {names[3].c_str(), names[0].c_str(), names[1].c_str(),
                                                                names[2].c_str()};
    if (!cache_holds(order)) {
        state.SkipWithError("the tables did not load");
        return;
    }
    std::vector<char> buffer(t.data.bytes.size(), 1);
    using clock = std::chrono::steady_clock;
    double read_seconds = 0.0;
    std::size_t turn = 4;
    bool read_first = true;
    for (auto _ : state) {
        double reload = 0.0;
        for (int step = 0; step < 2; ++step) {
            const auto start = clock::now();
            if ((step == 0) == read_first) {
                if (read_file(t.path.c_str(), buffer) < 0) state.SkipWithError("cannot read the table");
                benchmark::DoNotOptimize(buffer.data());
                read_seconds += std::chrono::duration<double>(clock::now() - start).count();
            } else {
                if (!project_first(names[turn].c_str())) state.SkipWithError("the table did not load");
                reload = std::chrono::duration<double>(clock::now() - start).count();
                turn = turn == 4 ? 3 : 4;
            }
        }
        read_first = !read_first;
        state.SetIterationTime(reload);
    }
    if (slot_of(names[turn == 4 ? 3 : 4]) != 0) state.SkipWithError("the reloads did not take turns in slot 0");
    state.counters["warm_read_s"] = benchmark::Counter(read_seconds, benchmark::Counter::kAvgIterations);
}

BENCHMARK(load_first_load)->Unit(benchmark::kMillisecond);
BENCHMARK(load_read_fresh)->Unit(benchmark::kMillisecond);
BENCHMARK(load_reload_after_eviction)->Unit(benchmark::kMillisecond);
BENCHMARK(load_reload_paired)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- Set-up, checks and the summary ------------------------------------------------

bool check_listing(const char *what, lister list, const bench_table &t, const std::vector<std::int32_t> &expected) {
    std::vector<std::int32_t> found;
    list(t, found);
    if (found == expected) return true;
    std::fprintf(stderr, "%s on %s: found %zu records, expected %zu\n", what, t.path.c_str(), found.size(),
                 expected.size());
    return false;
}

bool check_projection(std::int64_t mix) {
    const char *path = tables->tables[0].path.c_str();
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

// Loads the tables into their slots, then checks that every method gives
// the planted answer.
bool prepare() {
    if (!standard_cache()) return false;
    bool ok = true;
    for (const bench_table &t : tables->tables) {
        const generated_table &g = t.data;
        ok = ok && check_listing("DBFSELECT by text", list_dbfselect_text, t, g.rare_name_records) &&
             check_listing("raw loop by text", list_raw_text, t, g.rare_name_records) &&
             check_listing("DBFSELECT by number", list_dbfselect_number, t, g.rare_amount_records) &&
             check_listing("raw loop by number", list_raw_number, t, g.rare_amount_records);
    }
    const bench_table &big = tables->tables[0];
    return ok && check_listing("shapelib by text", list_shapelib_text, big, big.data.rare_name_records) &&
           check_listing("shapelib by number", list_shapelib_number, big, big.data.rare_amount_records) &&
           check_projection(0) && check_projection(1);
}

const std::vector<torvel_bench::ratio> summary = {
    {"text scan, 1M records / memchr pass", "text_scan_DBFSELECT/0", "pass_memchr/0", 1.3},
    {"text scan, 10k records / memchr pass", "text_scan_DBFSELECT/1", "pass_memchr/1", 2.0},
    {"numeric scan, 1M records / memchr pass", "number_scan_DBFSELECT/0", "pass_memchr/0", 2.0},
    {"numeric scan, 10k records / memchr pass", "number_scan_DBFSELECT/1", "pass_memchr/1", 0},
    {"raw text loop, 1M records / memchr pass", "text_scan_raw_loop/0", "pass_memchr/0", 0},
    {"raw text loop, 10k records / memchr pass", "text_scan_raw_loop/1", "pass_memchr/1", 0},
    {"reload after eviction / warm read()", "load_reload_after_eviction", "pass_read_warm", 0},
    {"reload after eviction / warm read(), in turns", "load_reload_paired/manual_time",
     "load_reload_paired/manual_time:warm_read_s", 1.3},
    {"first load / read() into a fresh buffer", "load_first_load", "load_read_fresh", 0},
    {"DBFPROJECT text fields, whole table / copy+trim", "project_DBFPROJECT/0/0", "project_copy_trim/0/0", 0},
    {"DBFPROJECT text fields, hot records / copy+trim", "project_DBFPROJECT/0/1", "project_copy_trim/0/1", 0},
    {"DBFPROJECT all fields, whole table / copy+trim", "project_DBFPROJECT/1/0", "project_copy_trim/1/0", 0},
    {"DBFPROJECT all fields, hot records / copy+trim", "project_DBFPROJECT/1/1", "project_copy_trim/1/1", 0},
    {"DBFPROJECT text, whole table / floor, in turns", "project_paired/0/0/manual_time",
     "project_paired/0/0/manual_time:copy_trim_s", 1.5},
    {"DBFPROJECT text, hot records / floor, in turns", "project_paired/0/1/manual_time",
     "project_paired/0/1/manual_time:copy_trim_s", 1.5},
    {"DBFPROJECT all, whole table / floor, in turns", "project_paired/1/0/manual_time",
     "project_paired/1/0/manual_time:copy_trim_s", 1.5},
    {"DBFPROJECT all, hot records / floor, in turns", "project_paired/1/1/manual_time",
     "project_paired/1/1/manual_time:copy_trim_s", 1.5},
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    try {
        const table_set set;
        tables = &set;
        const torvel_bench::shapelib_table opened(set.tables[0].path, set.tables[0].data.bytes);
        shapelib = &opened;
        if (!prepare()) {
            std::fprintf(stderr, "dbf_bench: the methods disagree; nothing timed\n");
            return 1;
        }
        torvel_bench::ratio_reporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.print(summary);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "dbf_bench: %s\n", e.what());
        return 1;
    }
    benchmark::Shutdown();
    return 0;
}
