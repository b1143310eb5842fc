// addrchg against the simulated board in-process: the typed address, the
// probe and its question, and the patcher on files made in a scratch folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "address_change.h"
#include "address_entry.h"
#include "host_testing.h"
#include "patch_file.h"
#include "sim.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The console stream as a redirected stdout gets it: "\n" goes out as CR LF.
std::string crlf(const std::string& text) {
    std::string out;
    for (char character : text) {
        if (character == '\n') out += '\r';
        out += character;
    }
    return out;
}

const std::string BANNER = crlf(
    "\n ZOR I/O address change utility  V2.0 "
    "\n Use this program only if you have other boards in your system that use"
    "\n the address space 300 to 31F Hex"
    "\n\n Enter new address (in HEX) ");

const char* const TARGETS[] = {"bexu.exe", "wim .exe", "fadl.exe", "zor .exe"};

const Bytes MARKER = {'3', '0', '0', 'H', 'E', 'X'};

// Filler that holds no marker but the bytes a text-mode stream would mangle:
// CR LF pairs, lone LFs, 0x1A and NUL.
Bytes filler(size_t length) {
    Bytes bytes(length);
    uint32_t state = 12345;
    for (size_t at = 0; at < length; ++at) {
        state = state * 1103515245u + 12345u;
        bytes[at] = static_cast<uint8_t>(state >> 16);
        if (at % 97 == 10) bytes[at] = 0x1A;
        if (at % 89 == 20) bytes[at] = 0x0D;
        if (at % 89 == 21) bytes[at] = 0x0A;
    }
    return bytes;
}

// Filler with the address block's marker and an old word 0x0300 at offset.
Bytes with_block(Bytes bytes, size_t offset, uint16_t old_word = 0x0300) {
    const Bytes block = {'3',
                         '0',
                         '0',
                         'H',
                         'E',
                         'X',
                         static_cast<uint8_t>(old_word),
                         static_cast<uint8_t>(old_word >> 8)};
    for (size_t at = 0; at < block.size() && offset + at < bytes.size(); ++at) {
        bytes[offset + at] = block[at];
    }
    return bytes;
}

void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes with the word at offset replaced by the port, low byte first.
Bytes patched(Bytes bytes, size_t word_offset, uint16_t port) {
    bytes[word_offset] = static_cast<uint8_t>(port);
    bytes[word_offset + 1] = static_cast<uint8_t>(port >> 8);
    return bytes;
}

// A scratch folder, made the current directory for the test.
class ScratchFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/addrchg_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        previous_ = fs::current_path();
        fs::current_path(folder_);
        ASSERT_TRUE(host_reset("sim", ""));
    }
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(folder_);
    }
    fs::path folder_;
    fs::path previous_;
};

struct PortAccess {
    std::string direction;  // "in" or "out"
    unsigned port;
    unsigned value;
};

struct FlowRun {
    int status = -1;
    std::string output;
    std::vector<PortAccess> accesses;
    size_t keys_left = 0;
};

// One run of addrchg's main flow with the board and the keys given.
FlowRun run_addrchg_with(const fs::path& folder, const char* board, const std::string& keys) {
    FlowRun run;
    EXPECT_TRUE(host_reset(board, keys.c_str())) << board;
    const fs::path trace = folder / "trace.txt";
    std::string error;
    EXPECT_TRUE(sim_trace_open(trace.c_str(), error)) << error;
    try {
        run_addrchg();
    } catch (const HostExit& exit) {
        run.status = exit.status;
    }
    sim_trace_close(nullptr);
    run.output = host_console_output();
    run.keys_left = host_keys_remaining();
    // Port lines only: "out 2FD FF" or "in 2E0 01", maybe folded (" xN");
    // the POD's LED lines ("# LED ...") are not port accesses.
    std::ifstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string direction;
        std::string port;
        std::string value;
        fields >> direction >> port >> value;
        if (direction != "in" && direction != "out") continue;
        run.accesses.push_back({direction, static_cast<unsigned>(std::stoul(port, nullptr, 16)),
                                static_cast<unsigned>(std::stoul(value, nullptr, 16))});
    }
    fs::remove(trace);
    return run;
}

// --- The typed address ----------------------------------------------------

struct EntryCase {
    const char* line;
    uint16_t converted;
    bool accepted;
};

const EntryCase ENTRY_CASES[] = {
    {"300", 0x300, true},    {"200", 0x200, true},
    {"3E0", 0x3E0, true},    {"2e0", 0x2E0, true},
    {" 0x2E0", 0x2E0, true}, {"2E0H", 0x2E0, true},
    {"102E0", 0x2E0, true},  {"\t+0X3a0", 0x3A0, true},
    {"1E0", 0x1E0, false},   {"400", 0x400, false},
    {"310", 0x310, false},   {"3FF", 0x3FF, false},
    {"0", 0, false},         {"", 0, false},
    {"XYZ", 0, false},       {"-2E0", 0xFD20, false},
    {"0x", 0, false},        {"FFFFF300", 0xF300, false},
};

TEST(AddressEntry, ConversionAndRangeTable) {
    for (const EntryCase& entry : ENTRY_CASES) {
        EXPECT_EQ(convert_address(entry.line), entry.converted) << '"' << entry.line << '"';
        EXPECT_EQ(address_possible(entry.converted), entry.accepted) << '"' << entry.line << '"';
    }
}

TEST(AddressEntry, EverySixteenthAddressFrom200To3E0IsPossible) {
    int possible = 0;
    for (uint32_t address = 0; address <= 0xFFFF; ++address) {
        const bool expected = address >= 0x200 && address <= 0x3E0 && address % 32 == 0;
        ASSERT_EQ(address_possible(static_cast<uint16_t>(address)), expected) << address;
        possible += expected;
    }
    EXPECT_EQ(possible, 16);
}

using AddrchgFlow = ScratchFolder;

// The same table through the whole program: an accepted address reaches the
// board at that address only and the patcher; a refused one ends with the
// error and status 0 before any port or file is touched.
TEST_F(AddrchgFlow, TypedAddressIsAcceptedOrRefusedBeforeAnyPortAccess) {
    for (const char* name : TARGETS)
        write_file(folder_ / name, with_block(filler(300), 40));
    const Bytes untouched = with_block(filler(300), 40);
    for (const EntryCase& entry : ENTRY_CASES) {
        SCOPED_TRACE(std::string("line \"") + entry.line + "\"");
        char board[32];
        std::snprintf(board, sizeof board, "sim:at=0x%X", entry.accepted ? entry.converted : 0x300);
        const FlowRun run = run_addrchg_with(folder_, board, std::string(entry.line) + "\n");
        EXPECT_EQ(run.status, 0);
        if (entry.accepted) {
            EXPECT_EQ(run.output.find("Warning"), std::string::npos);
            EXPECT_NE(run.output.find(crlf("\nAddress change done")), std::string::npos);
            ASSERT_FALSE(run.accesses.empty());
            for (const PortAccess& access : run.accesses) {
                EXPECT_GE(access.port, entry.converted);
                EXPECT_LE(access.port, entry.converted + 0x1Fu);
            }
            for (const char* name : TARGETS) {
                EXPECT_EQ(read_file(folder_ / name), patched(untouched, 46, entry.converted));
                write_file(folder_ / name, untouched);
            }
        } else {
            EXPECT_EQ(run.output, BANNER + crlf("\n\n ERROR: Address not possible "));
            EXPECT_TRUE(run.accesses.empty());
            for (const char* name : TARGETS)
                EXPECT_EQ(read_file(folder_ / name), untouched);
        }
    }
}

// Only the first 9 characters of a longer line count: all of this one would
// be 0x2E0123, whose low 16 bits 0x0123 are refused.
TEST_F(AddrchgFlow, LineLongerThanNineCharactersCountsItsFirstNine) {
    write_file(folder_ / "bexu.exe", with_block(filler(100), 0));
    const FlowRun run = run_addrchg_with(folder_, "sim:at=0x2E0", "0000002E0123\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find(crlf("\n Changing file bexu.exe  at location 6 ")),
              std::string::npos);
    EXPECT_EQ(read_file(folder_ / "bexu.exe"), patched(with_block(filler(100), 0), 6, 0x2E0));
}

TEST_F(AddrchgFlow, EndOfInputBeforeALineEndsWithStatusOneAndTouchesNothing) {
    const Bytes original = with_block(filler(100), 0);
    for (const char* name : TARGETS)
        write_file(folder_ / name, original);
    const FlowRun run = run_addrchg_with(folder_, "sim", "");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, BANNER + crlf("\n\n ERROR: No address entered "));
    EXPECT_TRUE(run.accesses.empty());
    for (const char* name : TARGETS)
        EXPECT_EQ(read_file(folder_ / name), original);
}

// --- The probe and the question --------------------------------------------

TEST_F(AddrchgFlow, ProbeWritesDelayPinFourteenAndReadsRegisterZeroBackTwice) {
    const FlowRun run = run_addrchg_with(folder_, "sim:at=0x2E0", "2E0\n");
    ASSERT_EQ(run.accesses.size(), 6u);
    const PortAccess expected[] = {{"out", 0x2FD, 0xFF}, {"out", 0x2EE, 0x01}, {"out", 0x2E0, 0x00},
                                   {"in", 0x2E0, 0x00},  {"out", 0x2E0, 0x01}, {"in", 0x2E0, 0x01}};
    for (size_t at = 0; at < 6; ++at) {
        EXPECT_EQ(run.accesses[at].direction, expected[at].direction) << at;
        EXPECT_EQ(run.accesses[at].port, expected[at].port) << at;
        // The values read are the board's; bit 0 is what the probe tests.
        const unsigned mask = expected[at].direction == "in" ? 1u : 0xFFu;
        EXPECT_EQ(run.accesses[at].value & mask, expected[at].value) << at;
    }
}

struct ProbeCase {
    const char* board;
    const char* keys;  // the line and the key at the question
    bool question;     // the warning and the question are shown
    int status;
    bool patched;
};

const ProbeCase PROBE_CASES[] = {
    {"sim:at=0x2E0", "2E0\n", false, 0, true},          // answers: no question, no key read
    {"sim:at=0x2E0", "2E0\nN", false, 0, true},         // ... and the key stays unread
    {"sim:at=0x2E0,open=0", "2E0\nY", true, 0, true},   // reads 1 after 0
    {"sim:at=0x2E0,stuck=0", "2E0\nY", true, 0, true},  // reads 0 after 1
    {"sim:at=0x300", "2E0\nY", true, 0, true},          // board elsewhere
    {"none", "2E0\nY", true, 0, true},
    {"none", "2E0\ny", true, 1, false},
    {"none", "2E0\nN", true, 1, false},
    {"none", "2E0\n\r", true, 1, false},  // Enter at a terminal
    {"none", "2E0\n\n", true, 1, false},  // Enter from a pipe
    {"none", "2E0\n", true, 1, false},    // end of input at the question
    {"sim:at=0x2E0,stuck=0", "2E0\ny", true, 1, false},
    {"sim:at=0x2E0,open=0", "2E0\nN", true, 1, false},
};

TEST_F(AddrchgFlow, ProbeAndQuestionTable) {
    const Bytes original = with_block(filler(500), 100);
    for (const ProbeCase& probe : PROBE_CASES) {
        SCOPED_TRACE(std::string(probe.board) + " keys \"" + probe.keys + "\"");
        for (const char* name : TARGETS)
            write_file(folder_ / name, original);
        const FlowRun run = run_addrchg_with(folder_, probe.board, probe.keys);
        EXPECT_EQ(run.status, probe.status);
        // The key at the question is read only when the question is asked.
        EXPECT_EQ(run.keys_left, probe.question ? 0 : std::string(probe.keys).size() - 4);
        // Both read-backs are made whatever the first one gave.
        int reads = 0;
        for (const PortAccess& access : run.accesses)
            reads += access.direction == "in";
        EXPECT_EQ(reads, 2);
        const std::string question = crlf(
            "\n Warning: board not found at selected address!"
            "\n\n Type Y if you wish to change addresses to 2E0");
        const std::string after =
            crlf("\n\n Warning: the modified programs will not work until the hardware is changed");
        std::string expected = BANNER;
        if (probe.question) expected += question;
        if (probe.patched) {
            if (probe.question) expected += after;
            for (const char* name : TARGETS) {
                expected += crlf(std::string("\n Changing file ") + name + "  at location 6A ");
            }
            expected += crlf("\nAddress change done");
        }
        EXPECT_EQ(run.output, expected);
        for (const char* name : TARGETS) {
            EXPECT_EQ(read_file(folder_ / name),
                      probe.patched ? patched(original, 106, 0x2E0) : original)
                << name;
        }
    }
}

TEST_F(AddrchgFlow, MissingFilesAreEachReportedAndTheRunEndsDone) {
    write_file(folder_ / "fadl.exe", with_block(filler(50), 10));
    const FlowRun run = run_addrchg_with(folder_, "sim:at=0x3E0", "3e0\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, BANNER + crlf("\n Changing file bexu.exe \nFile not found"
                                        "\n Changing file wim .exe \nFile not found"
                                        "\n Changing file fadl.exe  at location 10 "
                                        "\n Changing file zor .exe \nFile not found"
                                        "\nAddress change done"));
    EXPECT_EQ(read_file(folder_ / "fadl.exe"), patched(with_block(filler(50), 10), 16, 0x3E0));
}

// Each name is found as DOS finds it: case-blind, the padding blank not
// part of it, only among files whose own names are DOS names. A name two
// files have is opened by neither, and told on stderr at the end.
TEST_F(AddrchgFlow, FilesAreFoundByTheirDosNames) {
    const Bytes original = with_block(filler(200), 100);
    for (const char* name : {"BEXU.EXE", "bexu.exe", "WIM.EXE", "fadl.exe~", "Zor.Exe"})
        write_file(folder_ / name, original);
    testing::internal::CaptureStderr();
    const FlowRun run = run_addrchg_with(folder_, "sim:at=0x2E0", "2E0\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string(program_invocation_short_name) +
                  ": 'bexu.exe' is the name of two files here, 'BEXU.EXE' and 'bexu.exe': neither "
                  "is opened\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, BANNER + crlf("\n Changing file bexu.exe \nFile not found"
                                        "\n Changing file wim .exe  at location 6A "
                                        "\n Changing file fadl.exe \nFile not found"
                                        "\n Changing file zor .exe  at location 6A "
                                        "\nAddress change done"));
    EXPECT_EQ(read_file(folder_ / "BEXU.EXE"), original);
    EXPECT_EQ(read_file(folder_ / "bexu.exe"), original);
    EXPECT_EQ(read_file(folder_ / "WIM.EXE"), patched(original, 106, 0x2E0));
    EXPECT_EQ(read_file(folder_ / "fadl.exe~"), original);
    EXPECT_EQ(read_file(folder_ / "Zor.Exe"), patched(original, 106, 0x2E0));
}

// The message names both files of an ambiguous name, in byte order, whichever
// of the two the directory lists first. Which order a directory lists two
// names in is the file system's to decide (by creation on some, by a hash of
// the name on others), so the pairs are many spellings of "bexu.exe", made in
// alternate orders, and the test sees to it that both orders came up.
TEST_F(AddrchgFlow, AnAmbiguousNameIsToldWithBothFilesInEitherListingOrder) {
    std::vector<std::string> spellings;
    for (int upper = 0; upper < 32; ++upper) {
        std::string name = "bexu.exe";
        for (int letter = 0; letter < 5; ++letter) {
            const size_t at = letter < 4 ? letter : 5;  // the extension's first letter
            if ((upper >> letter & 1) != 0) name[at] = static_cast<char>(name[at] - 'a' + 'A');
        }
        spellings.push_back(name);
    }
    bool listed_in_byte_order = false;
    bool listed_in_reverse = false;
    for (size_t pair = 0; pair + 1 < spellings.size(); pair += 2) {
        const Bytes original = with_block(filler(100), 10);
        const std::string& made_first = spellings[pair + (pair / 2) % 2];
        const std::string& made_second = spellings[pair + 1 - (pair / 2) % 2];
        write_file(folder_ / made_first, original);
        write_file(folder_ / made_second, original);
        std::vector<std::string> listed;
        for (const auto& entry : fs::directory_iterator(folder_))
            listed.push_back(entry.path().filename().string());
        ASSERT_EQ(listed.size(), 2u);
        (listed[0] < listed[1] ? listed_in_byte_order : listed_in_reverse) = true;
        SCOPED_TRACE("listed '" + listed[0] + "', then '" + listed[1] + "'");
        const std::string& lower = std::min(listed[0], listed[1]);
        const std::string& higher = std::max(listed[0], listed[1]);
        testing::internal::CaptureStderr();
        const FlowRun run = run_addrchg_with(folder_, "sim:at=0x2E0", "2E0\n");
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string(program_invocation_short_name) +
                      ": 'bexu.exe' is the name of two files here, '" + lower + "' and '" + higher +
                      "': neither is opened\n");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(read_file(folder_ / made_first), original);
        EXPECT_EQ(read_file(folder_ / made_second), original);
        fs::remove(folder_ / made_first);
        fs::remove(folder_ / made_second);
    }
    EXPECT_TRUE(listed_in_byte_order && listed_in_reverse)
        << "the directory listed every pair in one order";
}

// --- The patcher ------------------------------------------------------------

using PatchFile = ScratchFolder;

struct PatchCase {
    const char* what;
    Bytes before;
    PatchResult result;
    std::string output;  // after "\n Changing file t.exe "
    Bytes after;
};

Bytes text(const char* characters) {
    return Bytes(characters, characters + std::char_traits<char>::length(characters));
}

Bytes concatenated(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::vector<PatchCase> patch_cases() {
    const Bytes at_f0e = with_block(filler(5000), 0x0F0E, 0x1234);
    const Bytes two = with_block(with_block(filler(400), 300), 20);
    const Bytes near_misses = concatenated({filler(40), text("300hex"), filler(40), text("300 HEX"),
                                            text("300HE"), text("00HEX"), text("30HEX")});
    const std::string none = "\n address not found in file t.exe";
    const std::string incomplete = "\n no complete address block in file t.exe";
    constexpr PatchResult changed = PatchResult::changed;
    constexpr PatchResult no_address = PatchResult::no_address;
    return {
        {"marker at 0x0F0E", at_f0e, changed, " at location F14 ", patched(at_f0e, 0x0F14, 0x02E0)},
        {"marker at 0", with_block(filler(20), 0), changed, " at location 6 ",
         patched(with_block(filler(20), 0), 6, 0x02E0)},
        {"two markers", two, changed, " at location 1A ", patched(two, 26, 0x02E0)},
        {"3300HEX", concatenated({text("A3300HEX"), Bytes{0, 3, 0xAA}}), changed, " at location 8 ",
         concatenated({text("A3300HEX"), Bytes{0xE0, 2, 0xAA}})},
        {"near misses only", near_misses, no_address, none, near_misses},
        {"empty file", {}, no_address, none, {}},
        {"marker alone", MARKER, no_address, incomplete, MARKER},
        {"marker at the very end", concatenated({filler(30), MARKER}), no_address, incomplete,
         concatenated({filler(30), MARKER})},
        {"marker ends at the next-to-last byte", concatenated({filler(30), MARKER, Bytes{3}}),
         no_address, incomplete, concatenated({filler(30), MARKER, Bytes{3}})},
        {"word is the last two bytes", concatenated({filler(30), MARKER, Bytes{0, 3}}), changed,
         " at location 24 ", concatenated({filler(30), MARKER, Bytes{0xE0, 2}})},
    };
}

TEST_F(PatchFile, SmallFilesTable) {
    for (const PatchCase& patch : patch_cases()) {
        SCOPED_TRACE(patch.what);
        write_file("t.exe", patch.before);
        ASSERT_TRUE(host_reset("sim", ""));
        EXPECT_EQ(patch_file("t.exe", 0x02E0), patch.result);
        EXPECT_EQ(host_console_output(), crlf("\n Changing file t.exe " + patch.output));
        EXPECT_EQ(read_file("t.exe"), patch.after);
    }
}

TEST_F(PatchFile, MissingFileIsNotFound) {
    EXPECT_EQ(patch_file("bexu.exe", 0x2E0), PatchResult::not_found);
    EXPECT_EQ(host_console_output(), crlf("\n Changing file bexu.exe \nFile not found"));
    EXPECT_FALSE(fs::exists("bexu.exe"));
}

// Root may write any file whatever its mode, so the refusal is made real by
// opening the file as an ordinary user, which has no right to write it.
TEST_F(PatchFile, FileThatCannotBeOpenedForWritingIsLeftAlone) {
    const Bytes original = with_block(filler(200), 50);
    write_file("t.exe", original);
    fs::permissions("t.exe",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    const bool as_root = geteuid() == 0;
    if (as_root) {
        ASSERT_EQ(seteuid(65534), 0);
    }
    const PatchResult result = patch_file("t.exe", 0x2E0);
    if (as_root) {
        ASSERT_EQ(seteuid(0), 0);
    }
    EXPECT_EQ(result, PatchResult::not_writable);
    EXPECT_EQ(host_console_output(),
              crlf("\n Changing file t.exe  at location 38 \n Cannot open file"));
    EXPECT_EQ(read_file("t.exe"), original);
}

// Past the array the file is searched in windows; the word is written back
// wherever it lies, and no other byte changes.
TEST_F(PatchFile, FilesLongerThanTheArray) {
    struct LongCase {
        size_t length;
        size_t marker;
        const char* location;
    };
    const LongCase cases[] = {
        {200000, 150000, "249F6"},                                // in a later window
        {200000, 100, "6A"},                                      // in the first window
        {FILE_IMAGE_SIZE + 10, FILE_IMAGE_SIZE - 3, "EA63"},      // marker across windows
        {FILE_IMAGE_SIZE + 10, FILE_IMAGE_SIZE - 7, "EA5F"},      // word across windows
        {FILE_IMAGE_SIZE * 3, FILE_IMAGE_SIZE * 3 - 8, "2BF1E"},  // word at the very end
        {FILE_IMAGE_SIZE, FILE_IMAGE_SIZE - 8, "EA5E"},           // exactly the array's size
    };
    for (const LongCase& entry : cases) {
        SCOPED_TRACE(entry.location);
        const Bytes original = with_block(filler(entry.length), entry.marker);
        write_file("long.exe", original);
        ASSERT_TRUE(host_reset("sim", ""));
        EXPECT_EQ(patch_file("long.exe", 0x2E0), PatchResult::changed);
        EXPECT_EQ(
            host_console_output(),
            crlf(std::string("\n Changing file long.exe  at location ") + entry.location + " "));
        EXPECT_EQ(read_file("long.exe"), patched(original, entry.marker + 6, 0x2E0));
    }
}

TEST_F(PatchFile, LongFileWithoutCompleteBlockIsNotChanged) {
    for (const Bytes& original :
         {filler(150000), concatenated({filler(130000), MARKER, Bytes{0x00}})}) {
        write_file("long.exe", original);
        ASSERT_TRUE(host_reset("sim", ""));
        EXPECT_EQ(patch_file("long.exe", 0x2E0), PatchResult::no_address);
        const std::string message = original.size() == 150000
                                        ? "\n address not found in file long.exe"
                                        : "\n no complete address block in file long.exe";
        EXPECT_EQ(host_console_output(), crlf("\n Changing file long.exe " + message));
        EXPECT_EQ(read_file("long.exe"), original);
    }
}

// The file's faults, each at its point: the word's two bytes are the only
// ones written, after the marker has been read again; a failure leaves the
// file as it was, or says that the word is half written. Every byte of the
// file is checked, as the patcher left it.
enum class Word { old, patched, half };

struct FaultCase {
    const char* what;
    size_t length;
    size_t marker;
    std::function<void()> fault;  // set up after the file is made
    PatchResult result;
    const char* message;  // after " at location N "
    Word word;
};

// What another process does to t.exe while the patcher has it open.
void at_writer_open(std::function<void()> change) {
    host_set_file_open_hook([change](const char*, bool for_writing) {
        if (for_writing) change();
    });
}

// Overwrites bytes of t.exe at offset, as another process would.
void overwrite(size_t offset, const Bytes& bytes) {
    std::fstream file("t.exe", std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

std::vector<FaultCase> fault_cases() {
    const long small = 4000;  // bytes the search reads
    return {
        {"the first byte's write fails", 4000, 3000, [] { host_inject_write_failure(0); },
         PatchResult::not_written, "\n Cannot write file", Word::old},
        {"the second byte's write fails", 4000, 3000, [] { host_inject_write_failure(1); },
         PatchResult::half_written,
         "\n Cannot write file: only one byte of the address was written", Word::half},
        {"a long file's second byte fails", 200000, 150000, [] { host_inject_write_failure(1); },
         PatchResult::half_written,
         "\n Cannot write file: only one byte of the address was written", Word::half},
        {"the writer's seek fails", 4000, 3000, [] { host_inject_seek_failure(1); },
         PatchResult::not_written, "\n Cannot write file", Word::old},
        {"the seek after the write fails, the bytes written", 4000, 3000,
         [] { host_inject_seek_failure(2); }, PatchResult::changed, "", Word::patched},
        {"the close fails after the write", 4000, 3000, [] { host_inject_close_failure(); },
         PatchResult::changed, "", Word::patched},
        {"the write fails and the word cannot be read back", 4000, 3000,
         [] {
             host_inject_write_failure(0);
             host_inject_read_failure(small + 8);
         },
         PatchResult::may_be_half_written,
         "\n Cannot write file, and the address in it may be half written", Word::old},
        {"the second reading's seek fails", 4000, 3000, [] { host_inject_seek_failure(0); },
         PatchResult::recheck_failed, "\n Cannot read file again", Word::old},
        {"the second reading fails", 4000, 3000, [] { host_inject_read_failure(small + 3); },
         PatchResult::recheck_failed, "\n Cannot read file again", Word::old},
        {"a read error during the search", 4000, 100, [] { host_inject_read_failure(2000); },
         PatchResult::recheck_failed, "\n Cannot read file again", Word::old},
    };
}

TEST_F(PatchFile, FileFaultsTable) {
    for (const FaultCase& entry : fault_cases()) {
        SCOPED_TRACE(entry.what);
        const Bytes original = with_block(filler(entry.length), entry.marker);
        write_file("t.exe", original);
        ASSERT_TRUE(host_reset("sim", ""));
        entry.fault();
        EXPECT_EQ(patch_file("t.exe", 0x2E0), entry.result);
        char location[16];
        std::snprintf(location, sizeof location, "%zX", entry.marker + 6);
        EXPECT_EQ(host_console_output(), crlf(std::string("\n Changing file t.exe  at location ") +
                                              location + " " + entry.message));
        Bytes expected = original;
        if (entry.word != Word::old) expected[entry.marker + 6] = 0xE0;
        if (entry.word == Word::patched) expected[entry.marker + 7] = 0x02;
        const Bytes after = read_file("t.exe");
        ASSERT_EQ(after.size(), expected.size());
        for (size_t at = 0; at < after.size(); ++at)
            ASSERT_EQ(after[at], expected[at]) << "offset " << at;
        ASSERT_TRUE(host_reset("sim", ""));
    }
}

// Another process at work on the file between the search and the write: a
// marker that is no longer there or a file now too short is not written; a
// change elsewhere in the file stays, since only the word's bytes are written.
TEST_F(PatchFile, FileChangedMeanwhile) {
    struct ChangeCase {
        const char* what;
        std::function<void()> change;
        PatchResult result;
        const char* message;
        std::function<Bytes(Bytes)> expected;  // from the file as changed
    };
    const size_t marker = 3000;
    const ChangeCase cases[] = {
        {"the marker is overwritten", [] { overwrite(3000, text("300hex")); },
         PatchResult::recheck_failed, "\n address not found in file t.exe",
         [](Bytes b) { return b; }},
        {"the file is cut before the word", [] { fs::resize_file("t.exe", 3007); },
         PatchResult::recheck_failed, "\n Cannot read file again", [](Bytes b) { return b; }},
        {"another byte is changed", [] { overwrite(10, text("zz")); }, PatchResult::changed, "",
         [](Bytes b) { return patched(b, 3006, 0x2E0); }},
    };
    for (const ChangeCase& entry : cases) {
        SCOPED_TRACE(entry.what);
        write_file("t.exe", with_block(filler(4000), marker));
        ASSERT_TRUE(host_reset("sim", ""));
        Bytes changed;
        at_writer_open([&] {
            entry.change();
            changed = read_file("t.exe");
        });
        EXPECT_EQ(patch_file("t.exe", 0x2E0), entry.result);
        EXPECT_EQ(host_console_output(),
                  crlf(std::string("\n Changing file t.exe  at location BBE ") + entry.message));
        EXPECT_EQ(read_file("t.exe"), entry.expected(changed));
    }
}

}  // namespace
