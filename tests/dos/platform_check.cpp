// PLATCHK.EXE: exercises the DOS PC services under DOSBox, where the
// programs themselves cannot show them (files byte for byte, lines and keys
// from a redirected file, text video memory, the BIOS ticks, the formatter's
// fixed point, Ctrl-C).
// It reports on the console; platform.sh runs it and checks the report and
// the files it leaves.
#include "formatter.h"
#include "pc_services.h"

namespace {

// One word of text video memory, read back through ES as the stores write it.
uint16_t video_load(uint16_t segment, uint16_t offset) {
    uint16_t cell;
    const uint32_t address = offset;
    asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tmovw %%es:(%k2), %w0\n\tpopw %%es"
                 : "=r"(cell)
                 : "r"(segment), "r"(address)
                 : "memory");
    return cell;
}

void check_files() {
    console_print("\nmissing read %d", pc_file_open_read("NOFILE.BIN"));
    console_print("\nmissing write %d", pc_file_open_write("NOFILE.BIN"));

    // Every byte of DATA.BIN, through several buffer fills.
    const int16_t reader = pc_file_open_read("DATA.BIN");
    uint16_t count = 0;
    uint16_t sum = 0;
    for (int16_t byte = pc_file_read_byte(reader); byte >= 0; byte = pc_file_read_byte(reader)) {
        ++count;
        sum = static_cast<uint16_t>(sum * 31 + static_cast<uint16_t>(byte));
    }
    console_print("\nread %d bytes sum %X close %d", count, sum, pc_file_close(reader));

    // Overwrite the first 700 bytes in place.
    const int16_t writer = pc_file_open_write("DATA.BIN");
    int16_t write_result = 0;
    for (uint16_t i = 0; i < 700; ++i) {
        write_result = static_cast<int16_t>(
            write_result | pc_file_write_byte(writer, static_cast<uint8_t>(i * 7)));
    }
    console_print("\nwrote %d close %d", write_result, pc_file_close(writer));
    console_print("\nclosed again %d", pc_file_close(writer));

    // One handle for reading and writing: three reads, two writes where the
    // reads stopped (though the buffer has read far ahead), a read on behind
    // them, then a seek back over the written bytes.
    console_print("\nmissing both %d", pc_file_open_read_write("NOFILE.BIN"));
    const int16_t both = pc_file_open_read_write("DATA.BIN");
    const int16_t first = pc_file_read_byte(both);
    const int16_t second = pc_file_read_byte(both);
    const int16_t third = pc_file_read_byte(both);
    const int16_t wrote =
        static_cast<int16_t>(pc_file_write_byte(both, 'R') | pc_file_write_byte(both, 'W'));
    const int16_t behind = pc_file_read_byte(both);
    const int16_t seek = pc_file_seek(both, 3);
    const int16_t r = pc_file_read_byte(both);
    const int16_t w = pc_file_read_byte(both);
    console_print("\nboth %d %d %d wrote %d behind %d seek %d back %d %d close %d", first, second,
                  third, wrote, behind, seek, r, w, pc_file_close(both));
}

void check_input() {
    char line[10];
    for (uint16_t i = 0; i < 2; ++i) {
        for (char& c : line)
            c = '#';
        const int16_t result = pc_read_line(line, sizeof line);
        console_print("\nline %d [%s]", result, line);
    }
    console_print("\nkey %d", pc_get_key());
    // The byte 0x1A ends the input: the key after it is never read.
    console_print("\nend key %d", pc_get_key());
    console_print("\nend key %d", pc_get_key());
    console_print("\nend key %d", pc_get_key());
    line[0] = '#';
    line[1] = '\0';
    const int16_t result = pc_read_line(line, sizeof line);
    console_print("\nend line %d [%s]", result, line);
}

void check_screen() {
    pc_video_set_mode(3);
    pc_video_select_page(0);
    console_print("\nmode %d", pc_video_get_mode());
    pc_video_set_cursor(0, 0, 0);
    pc_video_write_repeat(0, 0, 0x07, 2000);
    pc_video_store(0xB800, 3 * 160 + 10 * 2, 0xC9, 0x0E);
    console_print("\ncell %X blank %X", video_load(0xB800, 3 * 160 + 10 * 2),
                  video_load(0xB800, 3998));
}

void check_ticks() {
    const uint32_t start = pc_bios_ticks();
    uint32_t now = start;
    for (uint32_t i = 0; i < 2000000 && now == start; ++i)
        now = pc_bios_ticks();
    console_print("\nticks %s", now != start ? "advance" : "stand still");
}

// The formatter's fixed-point output, integer arithmetic only, as the I/O
// speed panel uses it: 10 / 9 in single precision, and an exact tie (0.125)
// that rounds to even.
void check_fixed_point() {
    volatile uint32_t ten_ninths = 0x3F8E38E4;
    volatile uint32_t tie = 0x3E000000;
    console_print("\nfixed %5.2f %5.2f", ten_ninths, tie);
}

void abort_handler() {
    console_print("\nabort handler ran");
}

}  // namespace

void program_main() {
    check_files();
    check_input();
    check_screen();
    check_ticks();
    check_fixed_point();

    // A file left open for writing is flushed by the end of the process.
    const int16_t unflushed = pc_file_open_write("OPEN.BIN");
    for (const char* c = "flushed at exit"; *c != '\0'; ++c) {
        pc_file_write_byte(unflushed, static_cast<uint8_t>(*c));
    }

    // What DOS does on Ctrl-C or Ctrl-Break: interrupt 0x23.
    pc_set_abort_handler(abort_handler);
    console_print("\nbreak");
    asm volatile("int $0x23");
    console_print("\nstill running after the break");
}
