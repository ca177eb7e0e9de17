// The DOS name rules: one table a rule, with the edge cases that decide each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dosname.h"

namespace {

// Blanks only separate, so a run of them makes no empty word. A quote just switches that splitting
// off and on: a"b c"d stays one word, ab cd. An empty pair of quotes still counts as a word, and
// an unclosed one runs to the end.
TEST(DosName, LineSplitsAtBlanksAndKeepsQuotedStretches) {
    struct row {
        std::string line;
        std::vector<std::string> words;
    };
    // The NUL row passes its length, 3, because a string built from the bare literal would stop at
    // the NUL and never test that the b is dropped.
    const row rows[] = {
        {"", {}},
        {" \t\n", {}},
        {"copy a b", {"copy", "a", "b"}},
        {"  deusf.exe\t-join  x.wad\n", {"deusf.exe", "-join", "x.wad"}},
        {"\"a b\" c", {"a b", "c"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\"", {""}},
        {"x \"open to the end", {"x", "open to the end"}},
        {std::string("a\0b", 3), {"a"}},
    };
    for (const row& r : rows) EXPECT_EQ(dos_split_line(r.line), r.words) << r.line;
}

TEST(DosName, PathPartsDrivesAndPathWords) {
    EXPECT_EQ(dos_path_parts("\\\\MOD//A.WAD\\"), (std::vector<std::string>{"MOD", "A.WAD"}));
    EXPECT_EQ(dos_path_parts(""), std::vector<std::string>{});
    struct row {
        const char* name;
        char drive;
        bool path_word;
        bool on_c;
        const char* from_c;
    };
    // A path from C: comes back relative, with forward slashes and dots resolved: c:/mod/../x
    // loses mod and leaves x. In A\..\..\B the first .. cancels A and the second climbs above the
    // root, so it is refused. A digit is no drive letter, which leaves 1:x a plain name.
    const row rows[] = {
        {"C:\\MOD\\A.WAD", 'C', true, true, "MOD/A.WAD"},
        {"c:/mod/../x", 'c', true, true, "x"},
        {"C:", 'C', true, true, ""},
        {"D:\\A", 'D', true, false, ""},
        {"\\MOD\\.\\A", 0, true, true, "MOD/A"},
        {"mod/a.wad", 0, false, true, "mod/a.wad"},
        {"..\\A", 0, true, false, ""},
        {"A\\..\\..\\B", 0, true, false, ""},
        {"1:x", 0, false, true, "1:x"},
        {"-join", 0, false, true, "-join"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(dos_drive_letter(r.name), r.drive);
        EXPECT_EQ(dos_is_path_word(r.name), r.path_word);
        // The marker shows that a success really writes its result, even the empty one for C:
        // alone. After a refusal the value is not checked, so callers should not count on it.
        std::string from_c = "unset";
        EXPECT_EQ(dos_path_on_drive_c(r.name, &from_c), r.on_c);
        if (r.on_c) {
            EXPECT_EQ(from_c, r.from_c);
        }
    }
    EXPECT_TRUE(dos_leads_outside(".."));
    // Depth goes 1, 0, -1 here, and the b after it cannot make up for having left.
    EXPECT_TRUE(dos_leads_outside("a\\..\\..\\b"));
    EXPECT_FALSE(dos_leads_outside("a\\..\\b\\."));
}

TEST(DosName, CaseAndNameOrder) {
    // Only a to z change: { and } lie just past z, and bytes above ASCII stay as they are.
    EXPECT_EQ(dos_upper("abc-xyz{}\xe4Z"), "ABC-XYZ{}\xe4Z");
    EXPECT_TRUE(dos_same_text_ignoring_case("Deusf.Exe", "DEUSF.EXE"));
    EXPECT_FALSE(dos_same_text_ignoring_case("a", "ab"));
    EXPECT_FALSE(dos_same_text_ignoring_case("\xe4", "\xc4"));
    // The name before the last full stop decides first, then the extension, both upper-cased
    // ('_' lies between 'Z' and 'a'), then the bytes: A.WAD before A-B.WAD before AB.WAD.
    struct row {
        const char* first;
        const char* second;
    };
    // The pair \x7f and \x80 needs bytes compared as unsigned; as signed chars \x80 would be
    // negative and come first.
    const row rows[] = {{"a", "B"}, {"Z", "_"}, {"B", "b"}, {"ab", "abc"}, {"MAP01.WAD", "map02.wad"}, {"\x7f", "\x80"},
                      {"A.WAD", "A-B.WAD"}, {"A-B.WAD", "AB.WAD"}, {"A.DEH", "a.wad"}, {"A.WAD", "A.B.WAD"}};
    for (const row& r : rows) {
        EXPECT_TRUE(dos_comes_first_in_name_order(r.first, r.second)) << r.first << " " << r.second;
        // Both directions and the equal pair below are checked because a sort needs a strict
        // order.
        EXPECT_FALSE(dos_comes_first_in_name_order(r.second, r.first)) << r.first << " " << r.second;
    }
    EXPECT_FALSE(dos_comes_first_in_name_order("same", "same"));
}

TEST(DosName, EightThreeNamesDevicesAndShellCommands) {
    struct row {
        const char* name;
        bool is_83;
    };
    // The row of punctuation fills both limits exactly, eight characters and then three.
    const row names[] = {
        {"A", true},          {"DEUSF.EXE", true},  {"12345678.123", true}, {"{~}!#$&'.()@", true},
        {"", false},          {".WAD", false},      {"A.", false},          {"123456789", false},
        {"A.WADS", false},    {"A.B.C", false},     {"A B.WAD", false},     {"A+B", false},
    };
    for (const row& r : names) EXPECT_EQ(dos_is_83_name(r.name), r.is_83) << r.name;
    // Case and extension do not matter, but the name before the extension must match whole, so
    // NULL and CON1 are plain.
    for (const char* device : {"NUL", "nul.txt", "Com1.wad", "EMMXXXX0", "mscd001.x"}) EXPECT_TRUE(dos_is_device(device)) << device;
    for (const char* plain : {"COM3", "LPT2", "CLOCK$", "NULL", "CON1", ""}) EXPECT_FALSE(dos_is_device(plain)) << plain;
    for (const char* command : {"copy", "REM", "Rescan", "ver"}) EXPECT_TRUE(dos_is_shell_command(command)) << command;
    for (const char* program : {"DEUSF", "COPY2", "DIRS", ""}) EXPECT_FALSE(dos_is_shell_command(program)) << program;
}

TEST(DosName, AliasesDosboxMayGiveLongNames) {
    EXPECT_TRUE(dos_looks_like_alias("LONGNA~1.WAD"));
    EXPECT_TRUE(dos_looks_like_alias("A~12"));
    // The form needs digits after the tilde, up to the end of the name part; a tilde in the
    // extension does not count.
    EXPECT_FALSE(dos_looks_like_alias("A~.WAD"));
    EXPECT_FALSE(dos_looks_like_alias("A~1B.WAD"));
    EXPECT_FALSE(dos_looks_like_alias("A.W~1"));
    // Leading full stops and blanks go, but the extension stays in the stem. The extension alone
    // is cut to three: w a d s becomes WADS, then WAD.
    EXPECT_EQ(dos_alias_stem("..long name.wad"), "LONGNAME.WAD");
    EXPECT_EQ(dos_alias_extension("..long name.w a d s"), "WAD");
    EXPECT_EQ(dos_alias_extension(".profile"), "");
    struct row {
        const char* alias;
        const char* long_name;
        bool may_be;
    };
    // What stands before the tilde must begin the long name's stem, as LONGNA begins
    // LONGNAMEFILE.WAD, and the extensions must agree. The number is not held against the long
    // name, so a yes means only that it is possible.
    const row rows[] = {
        {"LONGNA~1.WAD", "longname file.wad", true},
        {"longna~2.wad", "LongNameFile.Wad", true},
        {"LONGNA~1.WAD", "longname.txt.wad", true},
        {"LONGNA~1.WAD", "longname file.deh", false},
        {"LONGNA~1.WAD", "LONGNA.WAD", false},  // an 8.3 name keeps its own name
        {"OTHERN~1.WAD", "longname file.wad", false},
        {"LONGNAME.WAD", "longname file.wad", false},  // no alias in form
    };
    for (const row& r : rows) EXPECT_EQ(dos_may_be_alias_of(r.alias, r.long_name), r.may_be) << r.alias << " " << r.long_name;
}

TEST(DosName, CharactersTheShellReadsAndLinesCannotCarry) {
    for (char c : std::string("<>|%\x01\x1f\x7f\t\n", 9)) {
        EXPECT_TRUE(dos_shell_reads(c)) << int(c);
        EXPECT_TRUE(dos_line_unsafe(c)) << int(c);
    }
    // These pass the shell's check yet still cannot go on a line, so the two checks are not
    // interchangeable.
    for (char c : std::string("\"&^")) {
        EXPECT_FALSE(dos_shell_reads(c)) << c;
        EXPECT_TRUE(dos_line_unsafe(c)) << c;
    }
    for (char c : std::string("aZ09 .\\/:-_~!")) EXPECT_FALSE(dos_line_unsafe(c)) << c;
    EXPECT_EQ(DOS_LINE_LIMIT, 80u);
    EXPECT_STREQ(ZELK_DIR, "zelk_dir");
}

// Only names of the exact form count as a killed run's leftovers, which start-up removes.
TEST(DosName, NamesARunMakesForItself) {
    // The six X are the part that mkstemp and mkdtemp replace, so they must end the pattern.
    EXPECT_EQ(made_name_pattern(COPY_TEMP_PREFIX), ".zelk-copy-XXXXXX");
    EXPECT_EQ(made_name_pattern(DOS_SCRATCH_PREFIX), ".zelk-dos-XXXXXX");
    struct row {
        const char* name;
        bool copy;
        bool scratch;
    };
    // Exactly six letters or digits must follow the prefix, whose own case counts. A looser match
    // would let start-up delete files that no run made.
    const row rows[] = {
        {".zelk-copy-Ab12Cd", true, false}, {".zelk-dos-Ab12Cd", false, true}, {".zelk-dos-Ab12C", false, false},
        {".zelk-dos-Ab12Cde", false, false}, {".zelk-dos-Ab_2Cd", false, false}, {"zelk-dos-Ab12Cd", false, false},
        {".zelk-copy-", false, false},       {".ZELK-DOS-AB12CD", false, false},
    };
    for (const row& r : rows) {
        EXPECT_EQ(is_made_name(r.name, COPY_TEMP_PREFIX), r.copy) << r.name;
        EXPECT_EQ(is_made_name(r.name, DOS_SCRATCH_PREFIX), r.scratch) << r.name;
    }
}

}  // namespace
