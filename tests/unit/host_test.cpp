// The host platform's virtual PC: the teletype and the video BIOS on the
// screen cells, the code page 437 table, keys and lines from a queue and from
// a real pipe on stdin, files, exit and the signal path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_testing.h"
#include "pc_services.h"
#include "run_end.h"

namespace {

class HostTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(host_reset("sim", "")); }
};

void console(const std::string& text) {
    pc_console_write(text.data(), static_cast<uint16_t>(text.size()));
}

std::string row_prefix(int row, int length) {
    std::string text;
    for (int column = 0; column < length; ++column) {
        text += static_cast<char>(host_screen_char(row, column));
    }
    return text;
}

size_t utf8_characters(const std::string& text) {
    size_t count = 0;
    for (const char byte : text)
        count += (static_cast<uint8_t>(byte) & 0xC0) != 0x80;
    return count;
}

// ---- console teletype ----

TEST_F(HostTest, TeletypeMovesOnCarriageReturnLineFeedAndBackspace) {
    console("AB\r\nC");
    EXPECT_EQ(row_prefix(0, 2), "AB");
    EXPECT_EQ(host_screen_char(1, 0), 'C');
    EXPECT_EQ(host_cursor_row(), 1);
    EXPECT_EQ(host_cursor_column(), 1);

    console("\b\bX");  // back one column, not past column 0
    EXPECT_EQ(host_screen_char(1, 0), 'X');
    EXPECT_EQ(host_cursor_column(), 1);

    console("\rY\n");  // CR alone to column 0; LF alone keeps the column
    EXPECT_EQ(host_screen_char(1, 0), 'Y');
    EXPECT_EQ(host_cursor_row(), 2);
    EXPECT_EQ(host_cursor_column(), 1);
    EXPECT_EQ(host_console_output(), "AB\r\nC\b\bX\rY\n");
}

TEST_F(HostTest, TeletypeWrapsAtColumn80) {
    pc_video_set_cursor(0, 3, 78);
    console("abc");
    EXPECT_EQ(host_screen_char(3, 78), 'a');
    EXPECT_EQ(host_screen_char(3, 79), 'b');
    EXPECT_EQ(host_screen_char(4, 0), 'c');
    EXPECT_EQ(host_cursor_row(), 4);
    EXPECT_EQ(host_cursor_column(), 1);
}

TEST_F(HostTest, TeletypeScrollsAtTheBottomWithABlankPlainRow) {
    pc_video_write_repeat(0, 'T', 0x0E, 80);  // row 0, to be scrolled away
    pc_video_set_cursor(0, 1, 0);
    console("second");
    pc_video_set_cursor(0, 24, 0);
    pc_video_write_repeat(0, 'B', 0x4F, 80);
    console("bottom\r\n");
    EXPECT_EQ(row_prefix(0, 6), "second");
    EXPECT_EQ(row_prefix(23, 6), "bottom");
    EXPECT_EQ(host_screen_attribute(23, 0), 0x4F);
    for (int column = 0; column < 80; ++column) {
        EXPECT_EQ(host_screen_char(24, column), ' ');
        EXPECT_EQ(host_screen_attribute(24, column), 0x07);
    }
    EXPECT_EQ(host_cursor_row(), 24);
    EXPECT_EQ(host_cursor_column(), 0);
}

TEST_F(HostTest, TeletypeWritingTheLastCellOfTheScreenScrolls) {
    pc_video_set_cursor(0, 24, 79);
    console("Z");
    EXPECT_EQ(host_screen_char(23, 79), 'Z');
    EXPECT_EQ(host_cursor_row(), 24);
    EXPECT_EQ(host_cursor_column(), 0);
}

TEST_F(HostTest, TeletypeKeepsTheAttributeOfTheCell) {
    pc_video_store(0xB800, 3 * 160 + 5 * 2, 'o', 0x0E);
    pc_video_set_cursor(0, 3, 5);
    console("n");
    EXPECT_EQ(host_screen_char(3, 5), 'n');
    EXPECT_EQ(host_screen_attribute(3, 5), 0x0E);
}

// ---- video BIOS and video memory ----

TEST_F(HostTest, SetModeClearsHomesAndReportsMode3) {
    pc_video_set_cursor(0, 10, 10);
    console("text");
    pc_video_set_mode(3);
    EXPECT_EQ(pc_video_get_mode(), 3);
    EXPECT_EQ(host_cursor_row(), 0);
    EXPECT_EQ(host_cursor_column(), 0);
    EXPECT_EQ(host_screen_char(10, 10), ' ');
    EXPECT_EQ(host_screen_attribute(10, 10), 0x07);
}

TEST_F(HostTest, WriteRepeatRunsAlongRowsStopsAtTheEndAndLeavesTheCursor) {
    pc_video_set_cursor(0, 0, 78);
    pc_video_write_repeat(0, 0xDB, 0x04, 4);
    EXPECT_EQ(host_screen_char(0, 77), ' ');
    for (const auto& [row, column] : {std::pair{0, 78}, {0, 79}, {1, 0}, {1, 1}}) {
        EXPECT_EQ(host_screen_char(row, column), 0xDB);
        EXPECT_EQ(host_screen_attribute(row, column), 0x04);
    }
    EXPECT_EQ(host_screen_char(1, 2), ' ');
    EXPECT_EQ(host_cursor_row(), 0);
    EXPECT_EQ(host_cursor_column(), 78);

    // The whole screen from the top left, as clear_screen does it, and more
    // than the page holds from near its end: nothing outside the page.
    pc_video_set_cursor(0, 0, 0);
    pc_video_write_repeat(0, 0, 0x07, 2000);
    for (int row = 0; row < 25; ++row)
        EXPECT_EQ(host_screen_char(row, 79), 0);
    pc_video_set_cursor(0, 24, 75);
    pc_video_write_repeat(0, 'e', 0x07, 0xFFFF);
    EXPECT_EQ(host_screen_char(24, 79), 'e');
    EXPECT_EQ(host_screen_char(24, 74), 0);
}

TEST_F(HostTest, BothVideoSegmentsAddressTheSameCells) {
    pc_video_store(0xB800, 17 * 160 + 16 * 2, 'c', 0x0E);
    pc_video_store(0xB000, 24 * 160 + 79 * 2, 'm', 0x07);
    pc_video_store(0xB800, 4000, 'x', 0x07);  // beyond the page: dropped
    EXPECT_EQ(host_screen_char(17, 16), 'c');
    EXPECT_EQ(host_screen_attribute(17, 16), 0x0E);
    EXPECT_EQ(host_screen_char(24, 79), 'm');
    EXPECT_EQ(host_cursor_row(), 0);  // video stores never move the cursor
}

TEST_F(HostTest, CursorOfAnotherPageIsIgnored) {
    pc_video_set_cursor(0, 5, 7);
    pc_video_set_cursor(1, 9, 9);
    EXPECT_EQ(host_cursor_row(), 5);
    EXPECT_EQ(host_cursor_column(), 7);
}

// ---- code page 437 and the screen dump ----

TEST(HostCodePage, AgreesWithIconvForEveryPrintableByte) {
    std::vector<uint8_t> bytes;
    for (int byte = 0x20; byte <= 0xFF; ++byte) {
        if (byte != 0x7F) bytes.push_back(static_cast<uint8_t>(byte));
    }
    const std::string input = testing::TempDir() + "cp437_bytes";
    {
        std::ofstream out(input, std::ios::binary);
        for (const uint8_t byte : bytes)
            out << static_cast<char>(byte) << '\n';
    }
    const std::string command = "iconv -f CP437 -t UTF-8 < " + input + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string converted;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        converted.append(chunk, got);
    if (pclose(pipe) != 0 && converted.empty()) GTEST_SKIP() << "iconv with CP437 not available";

    std::istringstream lines(converted);
    std::string expected;
    for (const uint8_t byte : bytes) {
        ASSERT_TRUE(std::getline(lines, expected)) << "iconv output ends before byte " << +byte;
        if (byte == 0xFF && std::string(cp437_to_utf8(byte)) == " ") continue;
        EXPECT_EQ(cp437_to_utf8(byte), expected) << "byte 0x" << std::hex << +byte;
    }
    EXPECT_STREQ(cp437_to_utf8(0x00), " ");  // NUL shows as a blank
}

TEST_F(HostTest, ScreenDumpHas25RowsOf80CharactersAndTheCursor) {
    pc_video_set_cursor(0, 0, 0);
    pc_video_write_repeat(0, 0, 0x07, 2000);  // NUL everywhere
    pc_video_store(0xB800, 0, 0xC9, 0x04);
    pc_video_store(0xB800, 2, 0xCD, 0x04);
    pc_video_store(0xB800, 160 * 16 + 66 * 2, 0xDB, 0x0E);
    pc_video_set_cursor(0, 17, 16);
    std::istringstream dump(host_screen_dump());
    std::string line;
    for (int row = 0; row < 25; ++row) {
        ASSERT_TRUE(std::getline(dump, line));
        EXPECT_EQ(utf8_characters(line), 80u) << "row " << row;
        EXPECT_EQ(line, host_screen_row_text(row));
    }
    EXPECT_EQ(host_screen_row_text(0).substr(0, 7), "╔═ ");
    EXPECT_NE(host_screen_row_text(16).find("█"), std::string::npos);
    ASSERT_TRUE(std::getline(dump, line));
    EXPECT_EQ(line, "cursor 17 16");
    EXPECT_FALSE(std::getline(dump, line));
}

// ---- keys and lines ----

TEST_F(HostTest, QueuedKeysThenEndOfInputGiveMinusOneForEver) {
    ASSERT_TRUE(host_reset("sim", "a\xFF"));
    EXPECT_EQ(host_keys_remaining(), 2u);
    EXPECT_EQ(pc_get_key(), 'a');
    EXPECT_EQ(pc_get_key(), 0xFF);
    EXPECT_EQ(host_keys_remaining(), 0u);
    for (int call = 0; call < 3; ++call)
        EXPECT_EQ(pc_get_key(), -1);
    EXPECT_EQ(host_console_output(), "");  // keys are not echoed

    // Ctrl-Z ends the input: the keys after it are never read.
    ASSERT_TRUE(host_reset("sim",
                           "a\x1A"
                           "b"));
    EXPECT_EQ(pc_get_key(), 'a');
    EXPECT_EQ(pc_get_key(), -1);
    EXPECT_EQ(pc_get_key(), -1);
    EXPECT_EQ(host_keys_remaining(), 1u);
}

// Puts a pipe holding the given bytes on fd 0 for one test; the writing end
// is closed, so the bytes are followed by end of input.
class PipedStdin {
  public:
    explicit PipedStdin(const std::string& bytes) {
        saved_ = dup(STDIN_FILENO);
        put(bytes);
    }
    ~PipedStdin() {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }
    void put(const std::string& bytes) {
        int ends[2];
        if (pipe(ends) != 0) std::abort();
        if (write(ends[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            std::abort();
        }
        close(ends[1]);
        dup2(ends[0], STDIN_FILENO);
        close(ends[0]);
    }
    std::string unread() {
        std::string rest;
        char byte;
        while (read(STDIN_FILENO, &byte, 1) == 1)
            rest += byte;
        return rest;
    }

  private:
    int saved_;
};

TEST_F(HostTest, KeysFromAPipeAreOneByteEachAndEndOfInputSticks) {
    PipedStdin input(std::string("1\r\0q\xFF", 5));
    host_keys_from_stdin();
    EXPECT_EQ(pc_get_key(), '1');
    EXPECT_EQ(pc_get_key(), '\r');
    EXPECT_EQ(pc_get_key(), 0);
    EXPECT_EQ(pc_get_key(), 'q');
    EXPECT_EQ(pc_get_key(), 0xFF);
    EXPECT_EQ(pc_get_key(), -1);
    // After end of input stdin is not read again, even if it has bytes now.
    input.put("z");
    EXPECT_EQ(pc_get_key(), -1);
    EXPECT_EQ(pc_get_key(), -1);
    EXPECT_EQ(input.unread(), "z");
}

TEST_F(HostTest, LinesFromAPipe) {
    PipedStdin input("310\r\nabcdefgh\nxy");
    host_keys_from_stdin();
    char line[5];
    ASSERT_EQ(pc_read_line(line, sizeof line), 0);
    EXPECT_STREQ(line, "310");
    ASSERT_EQ(pc_read_line(line, sizeof line), 0);
    EXPECT_STREQ(line, "abcd");  // the rest of the long line is dropped
    ASSERT_EQ(pc_read_line(line, sizeof line), 0);
    EXPECT_STREQ(line, "xy");  // a last line without its line end
    std::strcpy(line, "keep");
    EXPECT_EQ(pc_read_line(line, sizeof line), -1);
    EXPECT_STREQ(line, "keep");
    EXPECT_EQ(pc_get_key(), -1);
}

TEST_F(HostTest, LineInputCases) {
    struct Case {
        const char* input;
        uint16_t capacity;
        int16_t result;
        const char* line;  // what the buffer holds afterwards
    };
    const Case cases[] = {
        {"abc\n", 16, 0, "abc"},
        {"abc\r\n", 16, 0, "abc"},
        {"a\rb\n", 16, 0, "a\rb"},  // a CR inside the line is kept
        {"abc\r\n", 4, 0, "abc"},   // exactly full: the CR before LF still goes
        {"abcd\r\n", 4, 0, "abc"},
        {"\n", 16, 0, ""},
        {"", 16, -1, "untouched"},  // end of input before any byte
        {"\x1A"
         "abc\n",
         16, -1, "untouched"},  // Ctrl-Z is end of input
        {"ab\x1A"
         "c\n",
         16, 0, "ab"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(host_reset("sim", c.input));
        char buffer[16] = "untouched";
        EXPECT_EQ(pc_read_line(buffer, c.capacity), c.result) << c.input;
        EXPECT_STREQ(buffer, c.line) << c.input;
    }
}

TEST_F(HostTest, LineInputEchoesIntoTheScreenOnly) {
    ASSERT_TRUE(host_reset("sim", "310\n"));
    console(" Address: ");
    char line[8];
    ASSERT_EQ(pc_read_line(line, sizeof line), 0);
    EXPECT_EQ(row_prefix(0, 13), " Address: 310");
    EXPECT_EQ(host_cursor_column(), 0);  // Enter is echoed as CR
    EXPECT_EQ(host_console_output(), " Address: ");
}

// ---- files ----

class HostFileTest : public HostTest {
  protected:
    void SetUp() override {
        HostTest::SetUp();
        directory_ =
            std::filesystem::path(testing::TempDir()) / ("host_files_" + std::to_string(getpid()));
        std::filesystem::remove_all(directory_);
        std::filesystem::create_directories(directory_);
        // The files are named as DOS names them, in the folder the program
        // runs in.
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(directory_);
    }
    void TearDown() override {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(directory_);
    }

    std::string path(const char* name) { return name; }
    void make(const char* name, const std::string& bytes) {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::string contents(const char* name) {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path directory_;
    std::filesystem::path previous_;
};

TEST_F(HostFileTest, MissingFilesAreRefusedAndNeverCreated) {
    EXPECT_EQ(pc_file_open_read(path("none.exe").c_str()), -1);
    EXPECT_EQ(pc_file_open_write(path("none.exe").c_str()), -1);
    EXPECT_FALSE(std::filesystem::exists(path("none.exe")));
}

// A name with a dot and no extension is the name alone, as DOS reads it:
// "INSIDE." is the folder's "inside", and "plain" its "plain.".
TEST_F(HostFileTest, ATrailingDotIsNoPartOfTheName) {
    make("inside", "i");
    make("plain.", "p");
    const struct {
        const char* name;
        char first_byte;
    } cases[] = {{"INSIDE.", 'i'}, {"inside", 'i'}, {"PLAIN", 'p'}, {"plain.", 'p'}};
    for (const auto& c : cases) {
        const int16_t handle = pc_file_open_read(c.name);
        ASSERT_GE(handle, 0) << c.name;
        EXPECT_EQ(pc_file_read_byte(handle), c.first_byte) << c.name;
        EXPECT_EQ(pc_file_close(handle), 0) << c.name;
    }
}

// Only regular files open: a directory would read as an empty file, a FIFO
// could block the open, a device could deliver bytes for ever.
TEST_F(HostFileTest, NamesThatAreNoRegularFileAreRefused) {
    std::filesystem::create_directory(path("dir.exe"));
    ASSERT_EQ(::mkfifo(path("fifo.exe").c_str(), 0600), 0);
    // Both ends held open here, so that an open of it would not block.
    const int fifo_ends = ::open(path("fifo.exe").c_str(), O_RDWR);
    ASSERT_GE(fifo_ends, 0);
    std::filesystem::create_symlink("/dev/zero", path("zero.exe"));
    for (const char* name : {"dir.exe", "fifo.exe", "zero.exe"}) {
        EXPECT_EQ(pc_file_open_read(path(name).c_str()), -1) << name;
        EXPECT_EQ(pc_file_open_write(path(name).c_str()), -1) << name;
    }
    ::close(fifo_ends);
}

TEST_F(HostFileTest, ReadsEveryByteUntranslatedThenMinusOne) {
    const std::string bytes("A\r\n\x1A\x00\xFF", 6);
    make("in.exe", bytes + std::string(1000, 'z'));
    const int16_t handle = pc_file_open_read(path("in.exe").c_str());
    ASSERT_GE(handle, 0);
    for (const char byte : bytes)
        EXPECT_EQ(pc_file_read_byte(handle), static_cast<uint8_t>(byte));
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(pc_file_read_byte(handle), 'z');
    EXPECT_EQ(pc_file_read_byte(handle), -1);
    EXPECT_EQ(pc_file_read_byte(handle), -1);
    EXPECT_EQ(pc_file_close(handle), 0);
    EXPECT_EQ(pc_file_read_byte(handle), -1);  // closed handle
}

TEST_F(HostFileTest, WritesOverwriteInPlaceWithoutTruncating) {
    make("out.exe", std::string(1500, '.') + "tail");
    const int16_t handle = pc_file_open_write(path("out.exe").c_str());
    ASSERT_GE(handle, 0);
    EXPECT_EQ(pc_file_read_byte(handle), -1);  // write-only
    for (int i = 0; i < 1200; ++i)
        ASSERT_EQ(pc_file_write_byte(handle, 'w'), 0);
    EXPECT_EQ(pc_file_close(handle), 0);
    EXPECT_EQ(contents("out.exe"), std::string(1200, 'w') + std::string(300, '.') + "tail");
}

// One handle for reading and writing: a write goes where the reads stopped,
// though the buffer has read far ahead; a read goes on behind the writes.
TEST_F(HostFileTest, ReadWriteHandleKeepsOnePosition) {
    make("both.exe", std::string(1500, '.') + "tail");
    EXPECT_EQ(pc_file_open_read_write(path("none.exe").c_str()), -1);
    EXPECT_FALSE(std::filesystem::exists(path("none.exe")));
    const int16_t handle = pc_file_open_read_write(path("both.exe").c_str());
    ASSERT_GE(handle, 0);
    for (int i = 0; i < 600; ++i)  // past the first buffer's worth
        ASSERT_EQ(pc_file_read_byte(handle), '.');
    EXPECT_EQ(pc_file_write_byte(handle, 'W'), 0);
    EXPECT_EQ(pc_file_write_byte(handle, 'X'), 0);
    EXPECT_EQ(pc_file_read_byte(handle), '.');
    EXPECT_EQ(pc_file_seek(handle, 600), 0);
    EXPECT_EQ(pc_file_read_byte(handle), 'W');
    EXPECT_EQ(pc_file_seek(handle, 1500), 0);
    EXPECT_EQ(pc_file_write_byte(handle, 'T'), 0);
    EXPECT_EQ(pc_file_close(handle), 0);
    EXPECT_EQ(contents("both.exe"), std::string(600, '.') + "WX" + std::string(898, '.') + "Tail");
}

// A failed write is reported by the seek that writes it out; the next seek
// moves the position, so what the file holds can be read back; the close
// reports the failure again.
TEST_F(HostFileTest, AfterAFailedWriteTheFileCanBeReadBack) {
    make("full.exe", "abcdef");
    const int16_t handle = pc_file_open_read_write(path("full.exe").c_str());
    ASSERT_GE(handle, 0);
    host_inject_write_failure(1);
    EXPECT_EQ(pc_file_seek(handle, 2), 0);
    EXPECT_EQ(pc_file_write_byte(handle, 'X'), 0);
    EXPECT_EQ(pc_file_write_byte(handle, 'Y'), 0);
    EXPECT_EQ(pc_file_seek(handle, 2), -1);
    EXPECT_EQ(pc_file_write_byte(handle, 'Z'), -1);
    EXPECT_EQ(pc_file_seek(handle, 2), 0);
    EXPECT_EQ(pc_file_read_byte(handle), 'X');
    EXPECT_EQ(pc_file_read_byte(handle), 'd');
    EXPECT_EQ(pc_file_close(handle), -1);
    EXPECT_EQ(contents("full.exe"), "abXdef");
}

TEST_F(HostFileTest, InjectedWriteFailureSurfacesAtTheWriteOrTheClose) {
    make("small.exe", std::string(100, '.'));
    // Fails inside the final flush: only the close can report it.
    host_inject_write_failure(10);
    int16_t handle = pc_file_open_write(path("small.exe").c_str());
    ASSERT_GE(handle, 0);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(pc_file_write_byte(handle, 'w'), 0);
    EXPECT_EQ(pc_file_close(handle), -1);
    EXPECT_EQ(contents("small.exe"), std::string(10, 'w') + std::string(90, '.'));

    // Fails on a flush while writing: that write and every later one fail.
    make("big.exe", std::string(3000, '.'));
    host_inject_write_failure(700);
    handle = pc_file_open_write(path("big.exe").c_str());
    ASSERT_GE(handle, 0);
    int first_failure = -1;
    for (int i = 0; i < 3000; ++i) {
        const int16_t result = pc_file_write_byte(handle, 'w');
        if (result != 0 && first_failure < 0) first_failure = i;
        if (first_failure >= 0) {
            EXPECT_EQ(result, -1) << "write " << i;
        }
    }
    EXPECT_EQ(first_failure, 1024);  // the second buffer flush is cut short
    EXPECT_EQ(pc_file_close(handle), -1);

    host_inject_write_failure(-1);
    handle = pc_file_open_write(path("small.exe").c_str());
    ASSERT_GE(handle, 0);
    EXPECT_EQ(pc_file_write_byte(handle, 'k'), 0);
    EXPECT_EQ(pc_file_close(handle), 0);
    EXPECT_EQ(contents("small.exe")[0], 'k');
}

TEST_F(HostFileTest, HandleTableIsSmallAndFixed) {
    make("f.exe", "x");
    std::vector<int16_t> handles;
    for (int16_t handle; (handle = pc_file_open_read(path("f.exe").c_str())) >= 0;) {
        handles.push_back(handle);
        ASSERT_LT(handles.size(), 100u);
    }
    EXPECT_GE(handles.size(), 4u);
    EXPECT_EQ(pc_file_close(handles.back()), 0);
    EXPECT_EQ(pc_file_close(handles.back()), -1);  // already closed
    EXPECT_EQ(pc_file_open_read(path("f.exe").c_str()), handles.back());
    EXPECT_EQ(pc_file_close(-1), -1);
    EXPECT_EQ(pc_file_write_byte(1000, 0), -1);
}

// ---- exit and signals ----

TEST_F(HostFileTest, ExitFlushesOpenFilesAndCarriesTheStatus) {
    make("exit.exe", "....");
    const int16_t handle = pc_file_open_write(path("exit.exe").c_str());
    ASSERT_GE(handle, 0);
    pc_file_write_byte(handle, 'E');
    try {
        pc_exit(1);
        FAIL() << "pc_exit returned";
    } catch (const HostExit& exit) {
        EXPECT_EQ(exit.status, 1);
    }
    EXPECT_EQ(contents("exit.exe"), "E...");
}

// What the buffer still holds at the end, or the close, fails: the file is
// named on stderr, with the reason, and the run ends with the status of a
// failed output whatever the program chose.
TEST_F(HostFileTest, ExitReportsAFileThatCannotBeWrittenInFull) {
    struct Case {
        const char* what;
        void (*fault)();
        const char* reason;
    };
    const Case cases[] = {
        {"write", [] { host_inject_write_failure(0); }, "No space left on device"},
        {"close", [] { host_inject_close_failure(); }, "Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(host_reset("sim", ""));
        make("exit.exe", "....");
        const int16_t handle = pc_file_open_write(path("exit.exe").c_str());
        ASSERT_GE(handle, 0);
        pc_file_write_byte(handle, 'E');
        c.fault();
        testing::internal::CaptureStderr();
        try {
            pc_exit(0);
            FAIL() << "pc_exit returned";
        } catch (const HostExit& exit) {
            EXPECT_EQ(exit.status, STATUS_FAILED);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string(program_invocation_short_name) +
                      ": 'exit.exe' could not be written in full: " + c.reason + "\n");
    }
}

int abort_calls = 0;
void count_abort_and_touch_the_board() {
    ++abort_calls;
    pc_port_out(0x31E, 0);  // a port access must not re-enter the signal path
}

TEST_F(HostTest, PendingSignalRunsTheAbortHandlerOnceAndExits128PlusSignal) {
    struct Case {
        int signal_number;
        void (*trigger)();
    };
    const Case cases[] = {
        {SIGINT, [] { pc_port_in(0x300); }},
        {SIGTERM, [] { console("x"); }},
        {SIGHUP, [] { run_safe_point(); }},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(host_reset("sim", ""));
        abort_calls = 0;
        pc_set_abort_handler(count_abort_and_touch_the_board);
        run_signal_note(c.signal_number);
        try {
            c.trigger();
            FAIL() << "signal " << c.signal_number << " not acted on";
        } catch (const HostExit& exit) {
            EXPECT_EQ(exit.status, 128 + c.signal_number);
        }
        EXPECT_EQ(abort_calls, 1);
        EXPECT_EQ(run_signal_pending(), 0);
    }
}

TEST_F(HostTest, ResetClearsTheAbortHandler) {
    abort_calls = 0;
    pc_set_abort_handler(count_abort_and_touch_the_board);
    ASSERT_TRUE(host_reset("sim", ""));
    run_signal_note(SIGTERM);
    EXPECT_THROW(run_safe_point(), HostExit);
    EXPECT_EQ(abort_calls, 0);
}

}  // namespace
