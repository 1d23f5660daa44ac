// torvel dump FILE: every record as CSV or JSON lines, each field read by
// its position in the record, so that fields sharing a name each show
// their own values.
//
// The library judges the table first (under derived offsets, or the
// default rules with --strict); the records are then streamed from the
// file with the same layout, a few megabytes at a time, each piece
// formatted by several threads and written in record order.
//
// CSV: a heading row (with -n "record", with --deleted "deleted", then the
// field names; a name already used, in any letter case, gets _2, _3 ...;
// none with --no-header), then one row a record: with -n its number, with
// --deleted "*" for a deleted record and nothing for a live one, then each
// field's cell (cells.h); null cells are empty. Comma separated (a tab with
// --tsv, any character with --delimiter), LF line ends (CR LF with --crlf).
// JSON lines: one object a record, {"record":N,"deleted":false,"fields":{...}},
// numbers as numbers, logicals as true/false, null cells as null, every
// other cell a string.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <charconv>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/cells.h"
#include "cli/command.h"
#include "cli/csv.h"
#include "cli/diagnose.h"
#include "cli/encoding.h"
#include "cli/json.h"
#include "cli/library.h"
#include "cli/memo.h"
#include "cli/progress.h"
#include "cli/table_input.h"
#include "cli/table_reader.h"

namespace torvel::cli {
namespace {

constexpr std::size_t flush_bytes = 1 << 16;
// Records are read, and formatted on several threads, this many bytes at a
// time: dump's memory is this and the output of one piece, whatever the
// table's size.
constexpr std::size_t dump_piece_bytes = 4 << 20;

struct dump_options {
    std::string file;
    std::vector<std::string> fields;
    bool csv = false;
    bool json = false;
    bool deleted = false;
    bool strict = false;
    bool no_memo = false;
    bool record_numbers = false;
    bool no_header = false;
    bool tsv = false;
    bool crlf = false;
    std::string delimiter = ",";
    std::string encoding;

    csv_format format() const {
        return {tsv ? '\t' : delimiter.front(), crlf ? std::string_view("\r\n") : std::string_view("\n")};
    }
};

// A field to dump and its heading.
struct column {
    table_column field;
    std::string heading; // UTF-8
};

bool same_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_fold(a[i]) != ascii_fold(b[i])) return false;
    return true;
}

// Every field in order, headed by its name, made unique by a suffix.
std::vector<column> all_columns(const table_reader &table, code_page &page) {
    std::vector<column> columns;
    const auto taken = [&](const std::string &h) {
        for (const column &c : columns)
            if (same_folded(c.heading, h)) return true;
        return false;
    };
    for (const table_column &f : table.columns()) {
        const std::string name = page.to_utf8(f.name);
        std::string heading = name;
        for (int n = 2; taken(heading); ++n) heading = name + "_" + std::to_string(n);
        columns.push_back({f, heading});
    }
    return columns;
}

// The column a name given on the command line means: a heading exactly,
// else the first field the library would find by that name (ten
// characters, ASCII case ignored).
const column *find_column(const std::vector<column> &columns, const std::string &name) {
    for (const column &c : columns)
        if (c.heading == name) return &c;
    for (const column &c : columns)
        if (same_folded(c.heading, name)) return &c;
    const std::string_view wanted = std::string_view(name).substr(0, field_name_width);
    for (const column &c : columns)
        if (same_folded(std::string_view(c.field.name).substr(0, field_name_width), wanted)) return &c;
    return nullptr;
}

std::vector<column> chosen_columns(const dump_options &o, const std::vector<column> &all, code_page &page) {
    std::vector<column> columns;
    for (const std::string &name : o.fields) {
        if (name.empty()) throw usage_error("--fields holds an empty name");
        const column *c = find_column(all, name);
        if (!c) {
            const std::optional<std::string> stored = page.from_utf8(name);
            if (stored) c = find_column(all, *stored);
        }
        if (!c) throw usage_error(shown_name(o.file) + " has no field named '" + shown_name(name) + "'");
        columns.push_back({c->field, name});
    }
    return columns;
}

// Formats records into its own buffer, with its own code page converter
// (iconv's are not shared between threads) and cell reader.
class record_writer {
public:
    record_writer(const dump_options &o, const std::string &encoding, const memo_file *memo, bool memo_expected,
                  std::atomic<bool> &warned, const std::vector<column> &columns)
        : o_(o), page_(encoding), cells_(page_, memo, memo_expected, shown_name(o.file), &warned), columns_(columns),
          format_(o.format()) {
        out.reserve(2 * flush_bytes);
    }
    record_writer(const record_writer &) = delete;
    record_writer &operator=(const record_writer &) = delete;

    void heading() {
        if (o_.json || o_.no_header) return;
        std::vector<std::string> row;
        if (o_.record_numbers) row.emplace_back("record");
        if (o_.deleted) row.emplace_back("deleted");
        for (const column &c : columns_) row.push_back(c.heading);
        append_csv_record(out, row, format_);
    }

    // The records of a piece, the first numbered `first`.
    void records(std::uint32_t first, std::span<const std::uint8_t> piece, std::size_t length) {
        for (std::size_t at = 0; at < piece.size(); at += length, ++first) {
            const auto bytes = piece.subspan(at, length);
            const bool deleted = bytes[0] != flag_live;
            if (deleted && !o_.deleted) continue;
            if (o_.json) json_line(first, bytes, deleted);
            else csv_row(first, bytes, deleted);
        }
    }

    void flush() {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
    }

    std::string out;

private:
    cell_view cell(const column &c, std::span<const std::uint8_t> bytes) {
        return cells_.read(c.field.type, table_reader::field_bytes(bytes, c.field), o_.json);
    }

    void append_number(std::uint32_t number) {
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
        out.append(digits, end);
    }

    void csv_row(std::uint32_t number, std::span<const std::uint8_t> bytes, bool deleted) {
        const std::size_t start = out.size();
        bool first = true;
        const auto separate = [&] {
            if (!first) out.push_back(format_.delimiter);
            first = false;
        };
        if (o_.record_numbers) {
            append_number(number);
            first = false;
        }
        if (o_.deleted) {
            separate();
            if (deleted) out.push_back('*');
        }
        for (const column &c : columns_) {
            separate();
            const cell_view v = cell(c, bytes);
            if (v.kind != cell_kind::null) append_csv_field(out, v.text, format_);
        }
        // A lone empty cell is quoted: as an empty line, readers would take
        // it for no record at all.
        if (out.size() == start) out += "\"\"";
        out += format_.line_end;
    }

    void json_line(std::uint32_t number, std::span<const std::uint8_t> bytes, bool deleted) {
        out += "{\"record\":";
        append_number(number);
        out += deleted ? ",\"deleted\":true" : ",\"deleted\":false";
        out += ",\"fields\":{";
        bool first = true;
        for (const column &c : columns_) {
            if (!first) out += ',';
            first = false;
            append_json_string(out, c.heading);
            out += ':';
            const cell_view v = cell(c, bytes);
            switch (v.kind) {
            case cell_kind::null: out += "null"; break;
            case cell_kind::number: out += v.json_number; break;
            case cell_kind::boolean: out += v.truth ? "true" : "false"; break;
            case cell_kind::text: append_json_string(out, v.text); break;
            }
        }
        out += "}}\n";
    }

    const dump_options &o_;
    code_page page_;
    cell_reader cells_;
    const std::vector<column> &columns_;
    const csv_format format_;
};

// A barrier for a fixed number of threads, used again and again. Not
// std::barrier: in GCC 12's library, where there is no futex (MinGW), its
// waiters can miss the last arrival, and dump hung after its first piece.
class phase_barrier {
public:
    explicit phase_barrier(std::ptrdiff_t count) : count_(count), left_(count) {}

    void arrive_and_wait() {
        std::unique_lock lock(mutex_);
        const std::uint64_t phase = phase_;
        if (--left_ == 0) {
            left_ = count_;
            ++phase_;
            lock.unlock();
            changed_.notify_all();
            return;
        }
        changed_.wait(lock, [&] { return phase_ != phase; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    const std::ptrdiff_t count_;
    std::ptrdiff_t left_; // arrivals still awaited in this phase
    std::uint64_t phase_ = 0; // counts the phases completed
};

// Threads that stay for the whole dump: run() has slice i of a piece done
// by thread i (slice 0 by the caller) and returns when all are done.
class slice_pool {
public:
    using work = std::function<void(std::size_t, std::uint32_t, std::span<const std::uint8_t>)>;

    slice_pool(std::size_t threads, work w)
        : work_(std::move(w)), start_(static_cast<std::ptrdiff_t>(threads)),
          done_(static_cast<std::ptrdiff_t>(threads)) {
        for (std::size_t i = 1; i < threads; ++i)
            helpers_.emplace_back([this, i] {
                for (;;) {
                    start_.arrive_and_wait();
                    if (stop_) return;
                    work_(i, first_, piece_);
                    done_.arrive_and_wait();
                }
            });
    }
    ~slice_pool() {
        stop_ = true;
        start_.arrive_and_wait();
    }
    slice_pool(const slice_pool &) = delete;
    slice_pool &operator=(const slice_pool &) = delete;

    void run(std::uint32_t first, std::span<const std::uint8_t> piece) {
        first_ = first;
        piece_ = piece;
        start_.arrive_and_wait();
        work_(0, first_, piece_);
        done_.arrive_and_wait();
    }

private:
    work work_;
    phase_barrier start_;
    phase_barrier done_;
    std::uint32_t first_ = 0;
    std::span<const std::uint8_t> piece_;
    bool stop_ = false; // written before a barrier, read after it
    std::vector<std::jthread> helpers_; // last: joined before the rest goes
};

// How many threads format a piece: one for a small table, else one a core
// up to max_threads.
unsigned thread_count(const table_header &h) {
    constexpr unsigned max_threads = 8;
    if (std::uint64_t{h.record_count} * h.record_length < 2 * dump_piece_bytes) return 1;
    return std::clamp(std::thread::hardware_concurrency(), 1u, max_threads);
}

int run_dump(const dump_options &o) {
    const std::uint32_t options = use_table_rules(o.strict);
    if (!table_accepted(o.file)) fail_on_table(o.file);
    const table_reader table(o.file, options);
    const encoding_choice encoding = choose_encoding(o.file, table.header().code_page, o.encoding);
    code_page page(encoding.name);

    const std::vector<column> all = all_columns(table, page);
    const std::vector<column> columns = o.fields.empty() ? all : chosen_columns(o, all, page);
    bool has_memo = false;
    for (const column &c : columns) has_memo |= c.field.type == type_memo;
    std::optional<memo_file> memo;
    if (has_memo && !o.no_memo) memo.emplace(o.file, table.header().version);

    // Each piece of records is cut in one slice a thread; the slices'
    // output is written in record order.
    std::atomic<bool> warned{false};
    std::vector<std::unique_ptr<record_writer>> writers;
    for (unsigned i = 0; i < thread_count(table.header()); ++i)
        writers.push_back(std::make_unique<record_writer>(o, encoding.name, memo ? &*memo : nullptr, memo.has_value(),
                                                          warned, columns));
    writers[0]->heading();
    const std::size_t length = table.header().record_length;
    progress shown(table.header().record_count);
    slice_pool pool(writers.size(), [&](std::size_t i, std::uint32_t first, std::span<const std::uint8_t> piece) {
        const std::size_t records = piece.size() / length;
        const std::size_t per_slice = (records + writers.size() - 1) / writers.size();
        const std::size_t from = std::min(records, i * per_slice);
        const std::size_t to = std::min(records, from + per_slice);
        writers[i]->records(first + static_cast<std::uint32_t>(from),
                            piece.subspan(from * length, (to - from) * length), length);
    });
    table.for_each_piece(dump_piece_bytes, [&](std::uint32_t first, std::span<const std::uint8_t> piece) {
        pool.run(first, piece);
        for (const auto &w : writers) w->flush();
        shown.at(first + static_cast<std::uint32_t>(piece.size() / length) - 1);
    });
    writers[0]->flush(); // the heading of a table without records
    return exit_success;
}

} // namespace

command add_dump_command(CLI::App &app) {
    auto o = std::make_shared<dump_options>();
    CLI::App *sub = app.add_subcommand("dump", "Write the records as CSV or JSON lines.");
    accept_standard_input(sub->add_option("FILE", o->file, "the table file; - reads it from standard input"))
        ->required();
    sub->add_option("-c,--columns,--fields", o->fields,
                    "the fields to write, comma separated, by name or heading (default: all, in order)")
        ->delimiter(',');
    CLI::Option *csv = sub->add_flag("--csv", o->csv, "write CSV with RFC 4180 quoting (the default)");
    CLI::Option *json = sub->add_flag("--json", o->json, "write one JSON object a line");
    csv->excludes(json);
    sub->add_flag("--deleted", o->deleted, "include deleted records, marked as such");
    sub->add_flag("--strict", o->strict, strict_help);
    sub->add_flag("--no-memo", o->no_memo, no_memo_help);
    sub->add_flag("-n,--record-numbers", o->record_numbers, "CSV: begin each row with the record's number");
    CLI::Option *no_header = sub->add_flag("--no-header", o->no_header, "CSV: leave out the row of field names");
    CLI::Option *delimiter =
        sub->add_option("--delimiter", o->delimiter, "CSV: separate fields with this character (default ,)")
            ->check(CLI::Validator(
                [](const std::string &d) {
                    return d.size() == 1 && d != "\"" && d != "\r" && d != "\n"
                               ? std::string()
                               : std::string("--delimiter takes one character other than a quote or a line end");
                },
                "CHAR", "one character"));
    CLI::Option *tsv = sub->add_flag("--tsv", o->tsv, "CSV separated by tabs");
    CLI::Option *crlf = sub->add_flag("--crlf", o->crlf, "CSV: end lines with CR LF, not LF");
    tsv->excludes(delimiter);
    for (CLI::Option *csv_only : {no_header, delimiter, tsv, crlf}) csv_only->excludes(json);
    sub->add_option("-e,--encoding", o->encoding, encoding_help);
    return {sub, [o] { return run_dump(*o); }};
}

} // namespace torvel::cli
