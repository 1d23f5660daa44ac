// torvel project: a value's text, or with --json its type code, number and
// text.
#include "cli_fixture.h"

namespace torvel::test {
namespace {

using ProjectTest = cli_test;

// With --no-memo every value is the library's own answer.
TEST_F(ProjectTest, PrintsTheTextAsTheLibraryGivesIt) {
    const std::string t = people_table();
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"1", "NAME", "Smith"}, // trailing blanks cut
        {"5", "NAME", "Ann Lee"}, // inner blanks kept
        {"1", "AMOUNT", "   12.50"}, // leading blanks kept
        {"4", "AMOUNT", ""}, // all blank
        {"1", "JOINED", "20190314"}, {"1", "NOTES", "Memo"}, // a block reference
        {"2", "NOTES", ""}, // no block
        {"3", "NAME", "Gone"}, // deleted records are read too
        {"2", "city", "Chicago"}, // names match whatever their case
    };
    for (const auto &[record, field, text] : cases) {
        SCOPED_TRACE(record + " " + field);
        const command_result r = run({"project", t, record, field, "--no-memo"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, text + "\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(ProjectTest, JsonGivesTypeNumberAndText) {
    const std::string t = people_table();
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"1", "NAME", R"({"type":"C","text":"Smith"})"},
        {"1", "AMOUNT", R"({"type":"B","number":12.5,"text":"   12.50"})"},
        {"2", "AMOUNT", R"({"type":"B","number":-42.75,"text":"  -42.75"})"},
        {"4", "AMOUNT", R"({"type":"B","number":0,"text":""})"},
        {"1", "NOTES", R"({"type":"C","text":"Memo"})"},
        {"4", "ACTIVE", R"({"type":"C","text":"?"})"},
    };
    for (const auto &[record, field, json] : cases) {
        SCOPED_TRACE(record + " " + field);
        const command_result r = run({"project", t, record, field, "--json", "--no-memo"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, json + "\n");
    }
}

TEST_F(ProjectTest, JsonEscapesWhatAStringCannotHold) {
    table_builder b;
    b.field("TEXT", 'C', 20);
    b.record({"say \"hi\"\\"});
    b.record({"tab\there\x01\x1f\x7f"});
    b.record({"caf\xc3\xa9 ok"}); // UTF-8 passes through
    b.record({"caf\xe9 latin"}); // raw: a lone byte reads as Latin-1
    b.record({"line\r\nbreak"});
    const std::string t = write("text.dbf", b.build());
    const std::vector<std::string> expected = {
        R"("say \"hi\"\\")",  R"("tab\there\u0001\u001f\u007f")", "\"caf\xc3\xa9 ok\"", R"("caf\u00e9 latin")",
        R"("line\r\nbreak")",
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i + 1);
        const command_result r = run({"project", t, std::to_string(i + 1), "TEXT", "--json", "--encoding", "raw"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, R"({"type":"C","text":)" + expected[i] + "}\n");
    }
}

} // namespace
} // namespace torvel::test
