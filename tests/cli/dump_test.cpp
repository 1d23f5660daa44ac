// torvel dump: CSV with RFC 4180 quoting, JSON lines, deleted records only
// when asked, chosen fields in the order given.
#include "cli_fixture.h"

namespace torvel::test {
namespace {

using dump_test = cli_test;

TEST_F(dump_test, csv_of_the_live_records) {
    const command_result r = run({"dump", people_table()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "record,NAME,CITY,AMOUNT,JOINED,ACTIVE,NOTES\r\n"
              "1,Smith,Boston,   12.50,20190314,T,Memo\r\n"
              "2,Jones,Chicago,  -42.75,20200101,F,\r\n"
              "4,Lee,Boston,,,?,\r\n"
              "5,Ann Lee,Dublin,    0.00,20211111,T,\r\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(dump_test, csv_with_deleted_records_marks_them) {
    const command_result r = run({"dump", people_table(), "--deleted", "--fields", "name,CITY", "--csv"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "record,deleted,name,CITY\r\n"
              "1,,Smith,Boston\r\n"
              "2,,Jones,Chicago\r\n"
              "3,*,Gone,Boston\r\n"
              "4,,Lee,Boston\r\n"
              "5,,Ann Lee,Dublin\r\n");
}

TEST_F(dump_test, csv_quotes_commas_quotes_and_line_breaks) {
    table_builder b;
    b.field("TEXT", 'C', 12);
    for (const char *v : {"plain", "a,b", "say \"hi\"", "two\r\nlines", "lf\nonly", "\"", " spaced "})
        b.record({v});
    const command_result r = run({"dump", write("quotes.dbf", b.build())});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "record,TEXT\r\n"
              "1,plain\r\n"
              "2,\"a,b\"\r\n"
              "3,\"say \"\"hi\"\"\"\r\n"
              "4,\"two\r\nlines\"\r\n"
              "5,\"lf\nonly\"\r\n"
              "6,\"\"\"\"\r\n"
              "7, spaced\r\n");
}

TEST_F(dump_test, json_lines) {
    const command_result r = run({"dump", people_table(), "--json", "--fields", "NAME,AMOUNT,NOTES"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, lines({
                         R"({"record":1,"deleted":false,"fields":{"NAME":"Smith","AMOUNT":12.5,"NOTES":"Memo"}})",
                         R"({"record":2,"deleted":false,"fields":{"NAME":"Jones","AMOUNT":-42.75,"NOTES":""}})",
                         R"({"record":4,"deleted":false,"fields":{"NAME":"Lee","AMOUNT":null,"NOTES":""}})",
                         R"({"record":5,"deleted":false,"fields":{"NAME":"Ann Lee","AMOUNT":0,"NOTES":""}})",
                     }));
}

TEST_F(dump_test, json_lines_with_deleted_records) {
    const command_result r = run({"dump", people_table(), "--json", "--deleted", "--fields", "NAME"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, lines({
                         R"({"record":1,"deleted":false,"fields":{"NAME":"Smith"}})",
                         R"({"record":2,"deleted":false,"fields":{"NAME":"Jones"}})",
                         R"({"record":3,"deleted":true,"fields":{"NAME":"Gone"}})",
                         R"({"record":4,"deleted":false,"fields":{"NAME":"Lee"}})",
                         R"({"record":5,"deleted":false,"fields":{"NAME":"Ann Lee"}})",
                     }));
}

TEST_F(dump_test, runs_of_deleted_records_at_either_end) {
    table_builder b;
    b.field("N", 'C', 2);
    b.deleted({"1"}).deleted({"2"}).record({"3"}).deleted({"4"}).record({"5"}).deleted({"6"}).deleted({"7"});
    const std::string t = write("runs.dbf", b.build());
    EXPECT_EQ(run({"dump", t}).out, "record,N\r\n3,3\r\n5,5\r\n");
    EXPECT_EQ(run({"dump", t, "--deleted"}).out,
              "record,deleted,N\r\n1,*,1\r\n2,*,2\r\n3,,3\r\n4,*,4\r\n5,,5\r\n6,*,6\r\n7,*,7\r\n");
}

TEST_F(dump_test, table_without_records) {
    table_builder b;
    b.field("NAME", 'C', 5).field("QTY", 'N', 3);
    const std::string t = write("empty.dbf", b.build());
    const command_result csv = run({"dump", t, "--deleted"});
    EXPECT_EQ(csv.status, 0);
    EXPECT_EQ(csv.out, "record,deleted,NAME,QTY\r\n");
    const command_result json = run({"dump", t, "--json"});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out, "");
}

TEST_F(dump_test, warns_when_two_fields_share_a_name) {
    table_builder b;
    b.field("A", 'C', 1).field("a", 'C', 1);
    b.record({"x", "y"});
    const command_result r = run({"dump", write("twice.dbf", b.build())});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "record,A,a\r\n1,x,x\r\n"); // the library finds the first
    EXPECT_THAT(r.err, ::testing::HasSubstr("two fields named 'a'"));
}

} // namespace
} // namespace torvel::test
