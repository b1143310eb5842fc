// The virtual PC's text screen: video memory, the video BIOS functions the
// programs use, and the console teletype that writes into the same cells.
// Memory only: nothing here calls out of the screen; the terminal view and
// the console (host_console.cpp) read and write it.
#include <array>
#include <cstring>
#include <string>

#include "host_screen.h"
#include "pc_services.h"

VideoMemory video_memory;

namespace {

constexpr uint8_t VIDEO_MODE_COLOUR_TEXT = 3;
constexpr uint16_t SEGMENT_COLOUR = 0xB800;
constexpr uint16_t SEGMENT_MONOCHROME = 0xB000;
constexpr int SCREEN_CELLS = SCREEN_ROWS * SCREEN_COLUMNS;
constexpr int TAB_WIDTH = 8;

// The adapter's state beside its memory.
struct Adapter {
    uint8_t video_mode = VIDEO_MODE_COLOUR_TEXT;
    uint8_t active_page = 0;
    uint8_t cursor_row = 0;  // the BIOS cursor of page 0
    uint8_t cursor_column = 0;
};
Adapter adapter;

// Code page 437 as Unicode code points. 0x00 is shown as a blank, 0x01 to
// 0x1F and 0x7F as the adapter's graphic glyphs.
constexpr uint16_t CP437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 0x00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 0x10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 0x20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 0x30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 0x40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 0x50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 0x60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 0x70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

using Utf8Table = std::array<std::array<char, 4>, 256>;

constexpr Utf8Table make_utf8_table() {
    Utf8Table table{};
    for (int byte = 0; byte < 256; ++byte) {
        const uint16_t code = CP437[byte];
        auto& out = table[byte];
        if (code < 0x80) {
            out[0] = static_cast<char>(code);
        } else if (code < 0x800) {
            out[0] = static_cast<char>(0xC0 | (code >> 6));
            out[1] = static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out[0] = static_cast<char>(0xE0 | (code >> 12));
            out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out[2] = static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return table;
}

constexpr Utf8Table UTF8 = make_utf8_table();

void blank_row(int row) {
    for (auto& cell : screen_cells[row])
        cell = Cell{' ', ATTRIBUTE_PLAIN};
}

void scroll_up() {
    std::memmove(&screen_cells[0], &screen_cells[1], sizeof(screen_cells[0]) * (SCREEN_ROWS - 1));
    blank_row(SCREEN_ROWS - 1);
}

void line_feed() {
    if (adapter.cursor_row + 1 < SCREEN_ROWS) {
        ++adapter.cursor_row;
    } else {
        scroll_up();
    }
}

// A printable byte at the cursor. The BIOS teletype in text mode keeps the
// attribute the cell already has; only the character changes.
void put_character(uint8_t byte) {
    screen_cells[adapter.cursor_row][adapter.cursor_column].character = byte;
    if (++adapter.cursor_column == SCREEN_COLUMNS) {
        adapter.cursor_column = 0;
        line_feed();
    }
}

}  // namespace

const char* cp437_to_utf8(uint8_t byte) {
    return UTF8[byte].data();
}

void screen_power_on() {
    for (int row = 0; row < SCREEN_ROWS; ++row)
        blank_row(row);
    adapter.cursor_row = 0;
    adapter.cursor_column = 0;
    adapter.video_mode = VIDEO_MODE_COLOUR_TEXT;
    adapter.active_page = 0;
}

void teletype_byte(uint8_t byte) {
    switch (byte) {
        case '\r':
            adapter.cursor_column = 0;
            break;
        case '\n':
            line_feed();
            break;
        case '\b':
            if (adapter.cursor_column > 0) --adapter.cursor_column;
            break;
        case 0x07:  // bell: the console beeps, the screen does not change
            break;
        case '\t':  // DOS expands a tab to the next multiple of 8 columns
            do {
                put_character(' ');
            } while (adapter.cursor_column % TAB_WIDTH != 0);
            break;
        default:
            put_character(byte);
            break;
    }
}

void pc_video_set_mode(uint8_t mode) {
    // Setting a mode clears the screen and homes the cursor, as the BIOS does.
    const uint8_t page = adapter.active_page;
    screen_power_on();
    adapter.active_page = page;
    adapter.video_mode = static_cast<uint8_t>(mode & 0x7F);
}

void pc_video_select_page(uint8_t page) {
    adapter.active_page = page;
}

uint8_t pc_video_get_mode() {
    return adapter.video_mode;
}

// Only page 0 exists in the virtual adapter: calls for another page are
// ignored. Positions beyond the screen are held at its last row and column.
void pc_video_set_cursor(uint8_t page, uint8_t row, uint8_t column) {
    if (page != 0) return;
    adapter.cursor_row = row < SCREEN_ROWS ? row : SCREEN_ROWS - 1;
    adapter.cursor_column = column < SCREEN_COLUMNS ? column : SCREEN_COLUMNS - 1;
}

// Writes count cells from the cursor on, running on into the next rows, and
// stops at the end of the page; the cursor stays where it is.
void pc_video_write_repeat(uint8_t page, uint8_t character, uint8_t attribute, uint16_t count) {
    if (page != 0) return;
    int index = adapter.cursor_row * SCREEN_COLUMNS + adapter.cursor_column;
    for (uint16_t done = 0; done < count && index < SCREEN_CELLS; ++done, ++index) {
        screen_cells[index / SCREEN_COLUMNS][index % SCREEN_COLUMNS] = Cell{character, attribute};
    }
}

// Stores outside the 80 x 25 page (and into other segments) are dropped.
void pc_video_store(uint16_t segment, uint16_t offset, uint8_t character, uint8_t attribute) {
    if (segment != SEGMENT_COLOUR && segment != SEGMENT_MONOCHROME) return;
    const int index = offset / 2;
    if (index >= SCREEN_CELLS) return;
    screen_cells[index / SCREEN_COLUMNS][index % SCREEN_COLUMNS] = Cell{character, attribute};
}

std::string screen_dump_text() {
    std::string text;
    text.reserve(SCREEN_ROWS * (SCREEN_COLUMNS * 3 + 1) + 16);
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        text += screen_row_text(row);
        text += '\n';
    }
    text += "cursor " + std::to_string(adapter.cursor_row) + " " +
            std::to_string(adapter.cursor_column) + "\n";
    return text;
}

std::string screen_row_text(int row) {
    std::string text;
    for (const Cell& cell : screen_cells[row])
        text += cp437_to_utf8(cell.character);
    return text;
}

uint8_t screen_cursor_row() {
    return adapter.cursor_row;
}

uint8_t screen_cursor_column() {
    return adapter.cursor_column;
}
