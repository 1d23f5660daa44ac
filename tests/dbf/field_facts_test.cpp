// The field facts kept with each cached image: a lookup by key answers as
// the rule on the descriptors does, on both sides of the keyed limit, and
// the facts are those of the image served, after a change of options, a
// discard and reload, and an eviction that gives the evicted image's
// object to the next table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbf_fixture.h"

namespace torvel::test {
namespace {

// The name of field i of the wide table: F000 to F099, with a few agreeing
// in their first 10 characters on either side of the keyed limit.
std::string wide_name(std::size_t i) {
    switch (i) {
    case 3: return "LONGNAME_AB";
    case 4: return "longname_ab"; // agrees with 3 in 10 characters
    case keyed_field_limit - 1: return "EDGENAME01";
    case keyed_field_limit: return "EdgeName01"; // the first one not keyed
    case keyed_field_limit + 5: return "TAILNAME_XA";
    case keyed_field_limit + 6: return "tailname_xb"; // agrees with 69 in 10
    default: return "F" + std::to_string(1000 + i).substr(1);
    }
}

constexpr std::size_t wide_fields = 100;

bytes wide_table() {
    table_builder b;
    std::vector<std::string> values;
    for (std::size_t i = 0; i < wide_fields; ++i) {
        b.field(wide_name(i).substr(0, 10), 'C', 3);
        values.push_back(std::to_string(i));
    }
    return b.record(values).build();
}

struct key_case {
    const char *name;
    int expected;
};

void PrintTo(const key_case &c, std::ostream *os) { *os << '"' << c.name << '"'; }

const key_case key_cases[] = {
    {"F000", 0},
    {"f002", 2},
    {"F099", 99},
    {"F0990", -1},
    {"F09", -1},
    {"LONGNAME_A", 3}, // the lower of two agreeing in 10
    {"longname_abXYZ", 3}, // 11 and more characters
    {"LONGNAME_Z", -1},
    {"edgename01", keyed_field_limit - 1},
    {"EDGENAME01 and more", keyed_field_limit - 1},
    {"TailName_X", keyed_field_limit + 5}, // past the limit: from the descriptors
    {"tailname_xb", keyed_field_limit + 5},
    {"TAILNAME_Y", -1},
    {"", -1},
};

class FieldKeys : public DbfTest, public ::testing::WithParamInterface<key_case> {};

TEST_P(FieldKeys, AnswerAsTheDescriptorsDo) {
    const std::string path = files.write("wide.dbf", wide_table());
    const std::int16_t slot = dbf_open(path.c_str());
    ASSERT_GE(slot, 0);
    EXPECT_TRUE(dbf_slots[slot].facts.known);
    EXPECT_EQ(dbf_find_field(slot, GetParam().name), GetParam().expected);
    // The same answer from the descriptors alone.
    dbf_slots[slot].facts.known = false;
    EXPECT_EQ(dbf_find_field(slot, GetParam().name), GetParam().expected);
    dbf_slots[slot].facts.known = true;
    dbf_unlock(slot);
    if (GetParam().expected >= 0) {
        char type = 0;
        double number = 0.0;
        char text[value_buffer_size];
        EXPECT_EQ(dbf_project(&type, &number, text, path.c_str(), 1, GetParam().name),
                  static_cast<std::int16_t>(std::to_string(GetParam().expected).size()));
        EXPECT_EQ(std::string(text), std::to_string(GetParam().expected));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FieldKeys, ::testing::ValuesIn(key_cases));

class FieldFacts : public DbfTest {
protected:
    // The text of field `field` of record 1 of path, or "-1" on failure.
    static std::string read(const std::string &path, const char *field) {
        char type = 0;
        double number = 0.0;
        char text[value_buffer_size];
        if (dbf_project(&type, &number, text, path.c_str(), 1, field) < 0) return "-1";
        return text;
    }

    // Two layouts of one record: the same names in another order, other
    // lengths and values.
    static bytes first_layout() {
        return table_builder().field("NAME", 'C', 6).field("CITY", 'C', 8).record({"Smith", "Boston"}).build();
    }
    static bytes second_layout() {
        return table_builder()
            .field("CITY", 'C', 10)
            .field("ZIP", 'C', 5)
            .field("NAME", 'C', 4)
            .record({"Denver", "80202", "Ford"})
            .record({"Austin", "73301", "Hale"})
            .build();
    }

    void expect_second(const std::string &path) {
        EXPECT_EQ(read(path, "name"), "Ford");
        EXPECT_EQ(read(path, "CITY"), "Denver");
        EXPECT_EQ(read(path, "zip"), "80202");
        EXPECT_EQ(dbf_slots[slot_named(path)].facts.record_count, 2u);
    }
};

TEST_F(FieldFacts, ReloadAfterADiscardTakesTheNewFilesFacts) {
    const std::string path = files.write("t.dbf", first_layout());
    EXPECT_EQ(read(path, "NAME"), "Smith");
    EXPECT_EQ(read(path, "ZIP"), "-1");
    files.write("t.dbf", second_layout());
    EXPECT_EQ(read(path, "NAME"), "Smith") << "the image in memory is served";
    ASSERT_TRUE(host::mem_discard(dbf_slots[0].mem_handle));
    expect_second(path);
    expect_nothing_held();
}

TEST_F(FieldFacts, TableLoadedIntoAnEvictedObjectHasItsOwnFacts) {
    // Four tables of one size: the fifth evicts slot 0 and takes its object.
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) paths.push_back(files.write("t" + std::to_string(i) + ".dbf", second_layout()));
    for (const std::string &p : paths) EXPECT_EQ(read(p, "NAME"), "Ford");
    const std::string fifth = files.write("fifth.dbf", first_layout());
    EXPECT_EQ(read(fifth, "NAME"), "Smith");
    EXPECT_EQ(read(fifth, "CITY"), "Boston");
    EXPECT_EQ(read(fifth, "ZIP"), "-1");
    EXPECT_EQ(slot_named(fifth), 0);
    EXPECT_EQ(dbf_slots[0].facts.record_count, 1u);
    expect_second(paths[1]);
    expect_nothing_held();
}

TEST_F(FieldFacts, ChangedOptionsTakeTheFactsAgain) {
    // Stored offsets that put NAME after CITY; derived ones put it first.
    bytes image = table_builder().field("NAME", 'C', 4).field("CITY", 'C', 4).record({"Ford", "Rome"}).build();
    put_u32(image, descriptor_at(0) + 12, 5);
    put_u32(image, descriptor_at(1) + 12, 1);
    const std::string path = files.write("t.dbf", image);
    EXPECT_EQ(read(path, "NAME"), "Rome");
    dbf_set_table_options(table_derive_offsets);
    EXPECT_FALSE(dbf_slots[0].facts.known) << "the cache was emptied";
    EXPECT_EQ(read(path, "NAME"), "Ford");
    dbf_set_table_options(0);
    EXPECT_EQ(read(path, "NAME"), "Rome");
    expect_nothing_held();
}

TEST_F(FieldFacts, ClearedAndFailedSlotsKnowNothing) {
    const std::string path = files.write("t.dbf", first_layout());
    EXPECT_EQ(read(path, "NAME"), "Smith");
    dbf_clear_slot(0);
    EXPECT_FALSE(dbf_slots[0].facts.known);
    bytes bad = first_layout();
    bad[0] = 0x02; // no version this library reads
    files.write("t.dbf", bad);
    EXPECT_EQ(read(path, "NAME"), "-1");
    EXPECT_FALSE(dbf_slots[0].facts.known);
    expect_nothing_held();
}

} // namespace
} // namespace torvel::test
