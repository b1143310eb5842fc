// The virtual PC's text screen (host_screen.cpp): video memory and the BIOS
// cursor, written by the video services and the console teletype, read by
// the terminal view and the screen dump. Memory only: it calls nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int SCREEN_ROWS = 25;
constexpr int SCREEN_COLUMNS = 80;
constexpr uint8_t ATTRIBUTE_PLAIN = 0x07;  // light grey on black

struct Cell {
    uint8_t character;
    uint8_t attribute;
};

// Text video memory (segments 0xB800 and 0xB000 both land here): one page
// of 4 KiB aligned to its size, the 80 x 25 cells at its start, so that an
// emulated CPU can have it for its own video memory (dospc maps it, and
// neither side copies it).
constexpr size_t VIDEO_MEMORY_BYTES = 4096;
struct alignas(VIDEO_MEMORY_BYTES) VideoMemory {
    Cell cells[SCREEN_ROWS][SCREEN_COLUMNS];
    uint8_t beyond_the_screen[VIDEO_MEMORY_BYTES - sizeof(Cell) * SCREEN_ROWS * SCREEN_COLUMNS];
};
static_assert(sizeof(VideoMemory) == VIDEO_MEMORY_BYTES);
extern VideoMemory video_memory;
inline constexpr Cell (&screen_cells)[SCREEN_ROWS][SCREEN_COLUMNS] = video_memory.cells;
// The BIOS cursor of page 0.
uint8_t screen_cursor_row();
uint8_t screen_cursor_column();

// Power-on screen: blanks in attribute 0x07, mode 3, cursor at the top left.
void screen_power_on();
// The console teletype: one byte at the BIOS cursor.
void teletype_byte(uint8_t byte);
// One row as UTF-8, code page 437 mapped as in the terminal view, NUL as a
// blank: always 80 characters.
std::string screen_row_text(int row);
// The 25 rows as UTF-8 text and a line "cursor ROW COL".
std::string screen_dump_text();
// The character of code page 437 byte b as UTF-8 (NUL as a blank).
const char* cp437_to_utf8(uint8_t byte);
