// unit_category_csv.cc - the category CSV reader against file contents (entries
// or the message on standard error) and the writer's lines read back.
#include "category_csv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// Each test gets its own fresh temporary directory, and `path` names a file inside it that `read`
// rewrites for every case.
class CsvFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, so the template must be a writable array; `dir`
        // copies the result before the array goes out of scope.
        char tmpl[] = "/tmp/category-csv-XXXXXX";
        dir = mkdtemp(tmpl);
        path = dir + "/categories.csv";
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    // Reads `content` back; entries as "id|name|description" joined by ';',
    // and what the reader wrote on standard error.
    std::pair<std::string, std::string> read(const std::string &content) {
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the reader opens it; binary mode keeps every CR byte as written.
        std::ofstream(path, std::ios::binary) << content;
        ::testing::internal::CaptureStderr();
        category_entry *list = read_category_csv(path.c_str());
        const std::string err = ::testing::internal::GetCapturedStderr();
        std::string out;
        // The reader returns the last line first, so the joined text lists the lines in reverse
        // file order.
        for (category_entry *e = list; e; e = e->next)
            out += (out.empty() ? "" : ";") + std::to_string(e->id) + "|" + e->name + "|" + e->description;
        category_entries_free(list);
        return {out, err};
    }
    std::string dir, path;
};

TEST_F(CsvFile, ReadsEntriesLastLineFirst) {
    const std::string name2047(2047, 'n');
    // 2048 is exactly CATEGORY_FIELD_SIZE: as a third field the text is cut there and "tail" is
    // dropped, while as a name the scan stops at 2048 with the comma next, so the line still
    // scans.
    const std::string long_name(2048, 'x');
    struct Case {
        const char *what;
        std::string content;
        std::string entries;
    } cases[] = {
        {"two lines", "1,1,Adult\n2,2,News\n", "2|2|News;1|1|Adult"},
        {"last line without newline", "1,1,Adult\n2,2,News", "2|2|News;1|1|Adult"},
        {"blanks and sign before the id", "  -7,x,Neg\n\t+8,y,Pos\n", "8|y|Pos;-7|x|Neg"},
        {"int limits", "2147483647,a,Max\n-2147483648,b,Min\n", "-2147483648|b|Min;2147483647|a|Max"},
        {"comma in the third field keeps the text before it", "3,3,Sex, Education\n", "3|3|Sex"},
        {"blanks inside fields stay", "4, four ,Arts and Culture\n", "4| four |Arts and Culture"},
        {"CRLF: the CR is dropped", "5,5,Games\r\n6,6,Shop\r\n", "6|6|Shop;5|5|Games"},
        {"CR at the end of the file", "5,5,Games\r", "5|5|Games"},
        {"a CR inside the text stays", "5,5,Ga\rmes\n", "5|5|Ga\rmes"},
        {"name of 2047 characters", "9,9," + name2047 + "\n", "9|9|" + name2047},
        {"third field cut at 2048", "9,9," + long_name + "tail\n", "9|9|" + long_name},
        {"name of 2048 characters", "9," + long_name + ",Long\n", "9|" + long_name + "|Long"},
        {"same name twice: both, last line first", "1,dup,First\n2,dup,Second\n", "2|dup|Second;1|dup|First"},
    };
    for (const Case &c : cases) {
        // Standard error must stay empty here because the reader writes there only when it opens
        // no file or refuses a line.
        const auto [entries, err] = read(c.content);
        EXPECT_EQ(entries, c.entries) << c.what;
        EXPECT_EQ(err, "") << c.what;
    }
}

TEST_F(CsvFile, LineThatDoesNotScanFailsTheWholeFile) {
    // With 2049 characters the name scan stops at 2048 with an 'x' next instead of a comma, so
    // scan_line returns 2 and the message shows "line:2".
    const std::string long_name(2049, 'x');
    struct Case {
        const char *what;
        std::string content;
        // The reader prints the line with its own newline and then adds one more, hence the
        // trailing "\n\n"; the number is the count of fields scanned, or -1 for a line of blanks
        // only.
        std::string message;
    } cases[] = {
        {"empty third field", "1,1,Adult\n2,2,\n", "Failed to parse line:2: 2,2,\n\n"},
        {"third field only a CR", "2,2,\r\n", "Failed to parse line:2: 2,2,\r\n\n"},
        {"blank line", "1,1,Adult\n\n2,2,News\n", "Failed to parse line:-1: \n\n"},
        {"blanks only", "   \t\n", "Failed to parse line:-1:    \t\n\n"},
        {"no id", "x,1,Adult\n", "Failed to parse line:0: x,1,Adult\n\n"},
        {"sign without digits", "-,1,Adult\n", "Failed to parse line:0: -,1,Adult\n\n"},
        {"id above int", "2147483648,a,Big\n", "Failed to parse line:0: 2147483648,a,Big\n\n"},
        {"id below int", "-2147483649,a,Small\n", "Failed to parse line:0: -2147483649,a,Small\n\n"},
        {"id far out of range", "99999999999999999999999,a,Huge\n",
         "Failed to parse line:0: 99999999999999999999999,a,Huge\n\n"},
        {"id only", "7\n", "Failed to parse line:1: 7\n\n"},
        {"empty name", "7,,Name\n", "Failed to parse line:1: 7,,Name\n\n"},
        {"two fields", "7,seven\n", "Failed to parse line:2: 7,seven\n\n"},
        {"name longer than 2048", "7," + long_name + ",Name\n", "Failed to parse line:2: 7," + long_name + ",Name\n\n"},
        {"blank before the comma", "7 ,7,Name\n", "Failed to parse line:1: 7 ,7,Name\n\n"},
    };
    for (const Case &c : cases) {
        const auto [entries, err] = read(c.content);
        // A refused line frees everything read so far, so no entries come back even when earlier
        // lines were good.
        EXPECT_EQ(entries, "") << c.what;
        EXPECT_EQ(err, c.message) << c.what;
    }
}

TEST_F(CsvFile, MissingOrEmptyFileGivesNoList) {
    ::testing::internal::CaptureStderr();
    // For a missing file the reader returns null and reports the strerror text of ENOENT.
    EXPECT_EQ(read_category_csv((dir + "/missing.csv").c_str()), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Can't read file: No such file or directory\n");
    // An empty file gives no line to getline, so the list stays null and nothing is reported.
    const auto [entries, err] = read("");
    EXPECT_EQ(entries, "");
    EXPECT_EQ(err, "");
}

TEST_F(CsvFile, WrittenLinesReadBack) {
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(write_category_csv_line(f, 1, "1", "Adult"), 0);
    EXPECT_EQ(write_category_csv_line(f, -3, "-3", "Neg ative"), 0);
    fclose(f);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "1,1,Adult\n-3,-3,Neg ative\n");
    category_entry *list = read_category_csv(path.c_str());
    ASSERT_NE(list, nullptr);
    // The head of the list is the last line written, so its id is -3 and the first line comes
    // next.
    EXPECT_EQ(list->id, -3);
    ASSERT_NE(list->next, nullptr);
    EXPECT_STREQ(list->next->description, "Adult");
    category_entries_free(list);

    FILE *full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    // Unbuffered, the failing write to /dev/full shows up in fprintf's own result rather than only
    // at fclose.
    setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(write_category_csv_line(full, 1, "1", "Adult"), -1);
    fclose(full);

    // A field is refused only for a comma, CR or LF, so the empty string passes this check.
    for (const char *bad : {"a,b", "a\rb", "a\n", ","})
        EXPECT_FALSE(category_csv_field_ok(bad)) << bad;
    for (const char *good : {"", "News and Media", "a;b|c"})
        EXPECT_TRUE(category_csv_field_ok(good)) << good;
}

}  // namespace
