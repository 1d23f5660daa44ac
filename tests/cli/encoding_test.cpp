// --encoding: the table's bytes converted to UTF-8 on output, search values
// converted from UTF-8; without it bytes pass through as stored.
#include "cli_fixture.h"

namespace torvel::test {
namespace {

using ::testing::HasSubstr;

// "Müller" and "Café" in code page 1252 and in code page 437, and as UTF-8.
const std::string muller_1252 = "M\xFCller", cafe_1252 = "Caf\xE9";
const std::string muller_437 = "M\x81ller", cafe_437 = "Caf\x82";
const std::string muller_utf8 = "M\xC3\xBCller", cafe_utf8 = "Caf\xC3\xA9";

class encoding_test : public cli_test {
protected:
    std::string table(const std::string &name, const std::string &first, const std::string &second) {
        table_builder b;
        b.field("NAME", 'C', 10);
        b.record({first}).record({second}).record({"Plain"});
        return write(name, b.build());
    }
};

TEST_F(encoding_test, project_converts_the_text) {
    const std::string cp1252 = table("cp1252.dbf", muller_1252, cafe_1252);
    const std::string cp437 = table("cp437.dbf", muller_437, cafe_437);
    EXPECT_EQ(run({"project", cp1252, "1", "NAME", "--encoding", "CP1252"}).out, muller_utf8 + "\n");
    EXPECT_EQ(run({"project", cp437, "2", "NAME", "--encoding", "CP437"}).out, cafe_utf8 + "\n");
    EXPECT_EQ(run({"project", cp1252, "2", "NAME", "--json", "--encoding", "cp1252"}).out,
              R"({"type":"C","text":")" + cafe_utf8 + "\"}\n");
}

TEST_F(encoding_test, without_it_bytes_pass_through) {
    const std::string t = table("cp1252.dbf", muller_1252, cafe_1252);
    EXPECT_EQ(run({"project", t, "1", "NAME"}).out, muller_1252 + "\n");
    EXPECT_EQ(run({"dump", t}).out, "record,NAME\r\n1," + muller_1252 + "\r\n2," + cafe_1252 + "\r\n3,Plain\r\n");
    // JSON must be Unicode: a byte that is not UTF-8 reads as Latin-1.
    EXPECT_EQ(run({"dump", t, "--json"}).out,
              lines({R"({"record":1,"deleted":false,"fields":{"NAME":"M\u00fcller"}})",
                     R"({"record":2,"deleted":false,"fields":{"NAME":"Caf\u00e9"}})",
                     R"({"record":3,"deleted":false,"fields":{"NAME":"Plain"}})"}));
}

TEST_F(encoding_test, dump_converts_every_value) {
    const std::string t = table("cp437.dbf", muller_437, cafe_437);
    EXPECT_EQ(run({"dump", t, "--encoding", "CP437"}).out,
              "record,NAME\r\n1," + muller_utf8 + "\r\n2," + cafe_utf8 + "\r\n3,Plain\r\n");
    EXPECT_EQ(run({"dump", t, "--json", "--encoding", "CP437"}).out,
              lines({R"({"record":1,"deleted":false,"fields":{"NAME":")" + muller_utf8 + "\"}}",
                     R"({"record":2,"deleted":false,"fields":{"NAME":")" + cafe_utf8 + "\"}}",
                     R"({"record":3,"deleted":false,"fields":{"NAME":"Plain"}})"}));
}

TEST_F(encoding_test, select_converts_the_search_value) {
    const std::string cp1252 = table("cp1252.dbf", muller_1252, cafe_1252);
    const std::string cp437 = table("cp437.dbf", muller_437, cafe_437);
    EXPECT_EQ(run({"select", cp1252, "NAME", muller_utf8, "--encoding", "CP1252"}).out, "1\n");
    EXPECT_EQ(run({"select", cp437, "NAME", cafe_utf8, "--encoding", "CP437"}).out, "2\n");
    // The same value in the wrong code page, or unconverted, finds nothing.
    EXPECT_EQ(run({"select", cp437, "NAME", muller_utf8, "--encoding", "CP1252"}).status, 1);
    EXPECT_EQ(run({"select", cp1252, "NAME", muller_utf8}).status, 1);
    EXPECT_EQ(run({"select", cp1252, "NAME", muller_1252}).out, "1\n");
}

TEST_F(encoding_test, a_value_the_code_page_cannot_hold_is_a_usage_error) {
    const std::string t = table("cp437.dbf", muller_437, cafe_437);
    const command_result euro = run({"select", t, "NAME", "\xE2\x82\xAC", "--encoding", "CP437"});
    EXPECT_EQ(euro.status, 2);
    EXPECT_THAT(euro.err, HasSubstr("VALUE cannot be written in CP437"));
    const command_result not_utf8 = run({"select", t, "NAME", "\xFF", "--encoding", "CP437"});
    EXPECT_EQ(not_utf8.status, 2);
}

TEST_F(encoding_test, bytes_the_code_page_lacks_become_the_replacement_character) {
    const std::string t = table("holes.dbf", "a\x81z", "b");
    EXPECT_EQ(run({"project", t, "1", "NAME", "--encoding", "CP1252"}).out, "a\xEF\xBF\xBDz\n");
}

} // namespace
} // namespace torvel::test
