// Table access: read-only queries on dBASE table files held whole in memory.
//
// Glossary
//   image          the bytes of a table file exactly as stored, read whole
//                  into one host memory object. Positions are byte offsets
//                  from its first byte; numbers are little-endian.
//   header         bytes 0 to 31: version, date of last update, record count,
//                  header length, record length.
//   descriptor     32 bytes per field, one after another from offset 32, in
//                  field order; (header length - 33) / 32 of them, then the
//                  terminator byte 0x0D at header length - 1.
//   record         record length bytes, one after another from offset
//                  header length, numbered from 1; byte 0 is the deletion
//                  flag (blank: live, '*': deleted).
//   value address  header length + (r - 1) x record length + field offset:
//                  the first byte of a field's value in record r.
//   slot           one of the four cache entries; holds one image under the
//                  file name it was first requested by.
//   value          type code ('C' text, 'B' text and number, 'N' number),
//                  a double and a text of at most 255 characters.
//
// Invariants
//   A slot is used exactly when mem_handle != 0; image_size is then the
//   size of its memory object.
//   image != null only between a successful dbf_lock and the matching
//   dbf_unlock, both within one exported call.
//   No two used slots hold names equal under ASCII case folding.
//   A validated image holds its header, record count x record length bytes
//   of records after it, and every field's bytes within each record:
//   field offset + field length <= record length.
#pragma once

#include <array>
#include <cstdint>

#include "dbf/bytes.h"
#include "frame/host/host.h"

namespace torvel {

// ---- Image layout -----------------------------------------------------------

// Header.
inline constexpr std::uint32_t hdr_version = 0;
inline constexpr std::uint32_t hdr_month = 2;
inline constexpr std::uint32_t hdr_day = 3;
inline constexpr std::uint32_t hdr_record_count = 4;  // 32-bit
inline constexpr std::uint32_t hdr_header_length = 8; // 16-bit
inline constexpr std::uint32_t hdr_record_length = 10; // 16-bit
inline constexpr std::uint32_t header_size = 32;

// Field descriptor, offsets within it.
inline constexpr std::uint32_t descriptor_size = 32;
inline constexpr std::uint32_t desc_name = 0;
inline constexpr std::uint32_t field_name_width = 10;
inline constexpr std::uint32_t desc_name_terminator = 10;
inline constexpr std::uint32_t desc_type = 11;
inline constexpr std::uint32_t desc_field_offset = 12; // 32-bit
inline constexpr std::uint32_t desc_field_length = 16;
inline constexpr std::uint32_t desc_decimal_count = 17;

// The header length counts the header, the descriptors and this one byte.
inline constexpr std::uint32_t header_terminator_size = 1;
inline constexpr std::uint8_t header_terminator_mark = 0x0D;

inline constexpr std::int32_t min_image_size = 65;
inline constexpr std::uint16_t min_header_length = 65;
// The header length is 1 more than a multiple of the descriptor size.
inline constexpr std::uint16_t header_length_residue_mask = descriptor_size - 1;
inline constexpr std::uint16_t header_length_residue = header_terminator_size;
inline constexpr std::uint16_t min_record_length = 2;

inline constexpr std::uint8_t version_plain = 0x03;
inline constexpr std::uint8_t version_memo = 0x83;
inline constexpr std::uint8_t version_memo_dbase4 = 0x8B;
inline constexpr std::uint8_t version_memo_smt = 0xF5;
inline constexpr std::uint8_t max_month = 12;
inline constexpr std::uint8_t max_day = 31;

inline constexpr std::uint8_t flag_live = 0x20;
inline constexpr std::uint8_t flag_deleted = 0x2A;
inline constexpr char blank = ' ';

// Field types.
inline constexpr char field_types[] = "CNLMGDFP";
inline constexpr char type_numeric = 'N';
inline constexpr char type_float = 'F';
inline constexpr char type_memo = 'M';

// Value type codes.
inline constexpr char value_text = 'C';
inline constexpr char value_both = 'B';
inline constexpr char value_number = 'N';

// What a memo field's text becomes when it holds a block reference.
inline constexpr char memo_text[] = "Memo";
inline constexpr std::int16_t memo_text_length = sizeof memo_text - 1;

// The longest value text, and a buffer that holds it with its NUL.
inline constexpr std::uint32_t max_value_length = 255;
inline constexpr std::uint32_t value_buffer_size = max_value_length + 1;

constexpr std::uint32_t dbf_descriptor_at(std::uint32_t index) {
    return header_size + descriptor_size * index;
}

constexpr bool dbf_is_numeric(char type) { return type == type_numeric || type == type_float; }

// A field descriptor, as the queries use it.
struct dbf_field_info {
    char type = 0;
    std::uint32_t offset = 0; // within the record; the flag is byte 0
    std::uint8_t length = 0;
    std::uint8_t decimals = 0;
};

inline std::uint32_t dbf_record_count(const byte_span &image) { return image.u32(hdr_record_count); }
inline std::uint16_t dbf_header_length(const byte_span &image) { return image.u16(hdr_header_length); }
inline std::uint16_t dbf_record_length(const byte_span &image) { return image.u16(hdr_record_length); }

// Number of descriptors of a header of this length (16-bit arithmetic, as
// the lookup counts them).
constexpr std::uint16_t dbf_field_count(std::uint16_t header_length) {
    return static_cast<std::uint16_t>((header_length - header_size - header_terminator_size) /
                                      descriptor_size);
}

inline dbf_field_info dbf_field_of(const byte_span &image, std::uint32_t index) {
    const std::uint32_t at = dbf_descriptor_at(index);
    return {static_cast<char>(image.u8(at + desc_type)), image.u32(at + desc_field_offset),
            image.u8(at + desc_field_length), image.u8(at + desc_decimal_count)};
}

// The value address of a field in record r (from 1), in 32-bit unsigned
// arithmetic.
inline std::uint32_t dbf_value_address(const byte_span &image, std::uint32_t record,
                                       std::uint32_t field_offset) {
    return dbf_header_length(image) + (record - 1) * dbf_record_length(image) + field_offset;
}

// ---- Validation (validate.cpp) ----------------------------------------------

// The rules an image must pass, in the order they are applied: the nine
// tests, the last with one entry per descriptor check, then the bounds of
// the header, the records and the fields.
enum class dbf_rule : std::uint8_t {
    accepted,
    image_size,        // at least 65 bytes
    version,           // 0x03, 0x83, 0xF5 or 0x8B
    month,             // 1 to 12
    day,               // 1 to 31
    header_length,     // at least 65, and 1 more than a multiple of 32
    record_length,     // at least 2
    header_terminator, // 0x0D at header length - 1
    name_terminator,   // byte 10 of a descriptor is 0
    field_type,        // one of "CNLMGDFP"
    field_offset,      // not 0
    field_length,      // not 0
    decimal_count,     // 0, or for N and F below the field length
    deletion_flag,     // blank or '*'
    header_extent,     // header length <= image size
    record_extent,     // header length + record count x record length <= image size
    field_extent,      // field offset + field length <= record length
};

// Why an image was refused: the rule, the position of the byte or number
// that broke it and the value found there. For the three extent rules the
// position is that of the stored number that reaches too far (header
// length, record count, field length) and the value is the end it implies.
// A test that would have to read past the image fails with the extent rule
// that the read would break. An accepted image gives {accepted, 0, 0}.
struct dbf_finding {
    dbf_rule rule = dbf_rule::accepted;
    std::uint32_t offset = 0;
    std::int64_t value = 0;
    bool operator==(const dbf_finding &) const = default;
};

dbf_finding dbf_diagnose(const std::uint8_t *image, std::int32_t image_size);
// 1 if the image is a table this library accepts, else 0. Reads nothing
// outside the image and changes nothing.
std::int16_t dbf_validate(const std::uint8_t *image, std::int32_t image_size);

// ---- Table cache (cache.cpp) ------------------------------------------------

inline constexpr std::size_t slot_count = 4;
inline constexpr std::size_t cached_name_size = 255;
inline constexpr std::size_t max_name_length = cached_name_size - 1;
inline constexpr std::uint16_t image_flags =
    host::gmem_moveable | host::gmem_discardable | host::gmem_ddeshare;

struct dbf_slot {
    host::mem_handle mem_handle = 0; // 0: the slot is free
    std::int32_t image_size = 0;     // the file's size when it was last read
    std::uint8_t *image = nullptr;   // while locked
    char cached_name[cached_name_size] = {}; // as first requested, NUL-terminated
};

extern std::array<dbf_slot, slot_count> dbf_slots;

// The cache as at load: every slot free (any image still held is freed).
void dbf_init();

// The slot (0 to 3) holding the table of file_name, its image present,
// valid and locked; or -1. A null name, or one longer than max_name_length,
// gives -1 and touches no slot.
std::int16_t dbf_open(const char *file_name);
// Unlocks the slot if it is locked.
void dbf_unlock(std::int16_t slot);
// Makes the slot's image present and locked, reading its file if needed: 1,
// or 0 with the slot left as the failure table of the cache says.
std::int16_t dbf_load(std::int16_t slot);
std::int16_t dbf_lock(std::int16_t slot);
std::int16_t dbf_alloc(std::int16_t slot);
void dbf_clear_slot(std::int16_t slot);
// The image of a locked slot; empty when it is not locked.
byte_span dbf_image(std::int16_t slot);

// ---- Field lookup and values (field.cpp, value.cpp) --------------------------

// Index of the first descriptor whose name matches on at most 10
// characters under ASCII case folding, or -1 (also for a null name).
std::int16_t dbf_find_field(std::int16_t slot, const char *name);
// Replaces the trailing blanks of text[0, length) by NULs: the length left.
std::int16_t dbf_trim(char *text, std::uint8_t length);
// Copies field_length bytes of source into text (which holds field_length
// + 1 bytes, and at least 5 for type 'M'), trims them and converts them by
// field_type. Writes *number_out only for types 'N' and 'F'. The text's
// length.
std::int16_t dbf_get_value(char *type_out, double *number_out, char *text,
                           const std::uint8_t *source, char field_type, std::uint8_t field_length);

// ---- Queries (project.cpp, select.cpp) --------------------------------------

inline constexpr const char *dbf_caption = "DBF Interface Error Message";
inline constexpr std::uint16_t buffer_flags = host::gmem_moveable | host::gmem_zeroinit;

std::int16_t dbf_project(char *type_out, double *number_out, char *text_out,
                         const char *file_name, std::int32_t record_number, const char *field_name);
std::int32_t dbf_select(const char *file_name, std::int32_t start_record, const char *field_name,
                        std::uint16_t value_type, double number_value, const char *text_value);

// A zero-filled value buffer from a locked host memory object, or null.
char *dbf_obtain_buffer();
// Releases a buffer of dbf_obtain_buffer(); null is ignored.
void dbf_release_buffer(char *buffer);

} // namespace torvel
