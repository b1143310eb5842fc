// The text screen routines.
#include "screen.h"

#include "pc_services.h"

// Writes text and frames as character and attribute pairs at computed offsets in video memory.
// video_init has to come first, because the segment it picks is where later stores go and also
// decides whether drawing uses colour. print_at and draw_box each settle one attribute up front,
// then hand their cells one by one to store_cell.
uint16_t video_segment = 0;
uint16_t video_page = 0;

namespace {

constexpr uint8_t VIDEO_MODE_COLOUR_TEXT = 3;  // 80 x 25 colour text
constexpr uint16_t VIDEO_STATUS_PORT = 0x3DA;  // colour adapter status
constexpr uint8_t STATUS_RETRACE = 0x08;       // bit 3: vertical retrace
constexpr uint8_t ATTRIBUTE_PLAIN = 0x07;
constexpr uint8_t ATTRIBUTE_TEXT = 0x0E;   // yellow on black
constexpr uint8_t ATTRIBUTE_FRAME = 0x04;  // red on black

constexpr uint8_t FRAME_TOP_LEFT = 0xC9;
constexpr uint8_t FRAME_HORIZONTAL = 0xCD;
constexpr uint8_t FRAME_TOP_RIGHT = 0xBB;
constexpr uint8_t FRAME_VERTICAL = 0xBA;
constexpr uint8_t FRAME_BOTTOM_RIGHT = 0xBC;
constexpr uint8_t FRAME_BOTTOM_LEFT = 0xC8;

// Plain attribute on the monochrome path; on the colour path wait once for
// vertical retrace (so the stores do not flicker) and use the colour.
uint8_t choose_attribute(uint8_t colour) {
    // The high byte is enough to tell the segments apart: 0xB800 gives 0xB8, while 0xB000 and the
    // initial 0 both fall to the plain attribute without touching the status port.
    if ((video_segment >> 8) != 0xB8) return ATTRIBUTE_PLAIN;
    while ((pc_port_in(VIDEO_STATUS_PORT) & STATUS_RETRACE) == 0) {
    }
    return colour;
}

void store_cell(int16_t row, int16_t column, uint8_t character, uint8_t attribute) {
    // A row is 80 cells of two bytes, so row 3, column 59 gives 2 * 160 + 58 * 2 = 436. Nothing is
    // range-checked here: column 81 would land in column 1 of the next row.
    const uint16_t offset = static_cast<uint16_t>((row - 1) * 160 + (column - 1) * 2);
    pc_video_store(video_segment, offset, character, attribute);
}

}  // namespace

void clear_screen() {
    pc_video_set_cursor(0, 0, 0);
    pc_video_write_repeat(0, 0, ATTRIBUTE_PLAIN, 80 * 25);
    pc_video_set_cursor(0, 0, 0);
}

void video_init() {
    pc_video_set_mode(VIDEO_MODE_COLOUR_TEXT);
    pc_video_select_page(0);
    clear_screen();
    // The mode is read back after being set, so an adapter that did not take mode 3 gets the
    // monochrome segment.
    video_segment = (pc_video_get_mode() == VIDEO_MODE_COLOUR_TEXT) ? 0xB800 : 0xB000;
}

void set_cursor(int16_t row, int16_t column) {
    pc_video_set_cursor(static_cast<uint8_t>(video_page & 0xFF), static_cast<uint8_t>(row & 0xFF),
                        static_cast<uint8_t>(column & 0xFF));
}

void print_at(int16_t row, int16_t column, const char* text) {
    if (row == 0) row = 1;
    if (column == 0) column = 1;
    // Column 60 leaves 21 cells; longer text is cut off there instead of wrapping.
    int16_t budget = static_cast<int16_t>(81 - column);  // cells up to column 80
    const uint8_t attribute = choose_attribute(ATTRIBUTE_TEXT);
    // The first character is written before anything is tested.
    do {
        store_cell(row, column, static_cast<uint8_t>(*text), attribute);
        ++column;
        ++text;
        --budget;
    } while (budget != 0 && *text != '\0');
}

void draw_box(int16_t width, int16_t height, int16_t row, int16_t column) {
    const int16_t y = (row == 0) ? 1 : row;
    const int16_t x = (column == 0) ? 1 : column;
    // Width counts both corners, so 11 at column 58 gives 9 bars and a right edge at 68. Width 2
    // still gets one bar and comes out three columns wide.
    const int16_t bars = (width == 2) ? 1 : static_cast<int16_t>(width - 2);
    const int16_t right = static_cast<int16_t>(x + bars + 1);
    // Height counts the rows below the top edge: 3 at row 15 puts the bottom at 18, with rows 16
    // and 17 inside.
    const int16_t bottom = static_cast<int16_t>(y + height);
    const uint8_t attribute = choose_attribute(ATTRIBUTE_FRAME);

    store_cell(y, x, FRAME_TOP_LEFT, attribute);
    for (int16_t c = static_cast<int16_t>(x + 1); c <= x + bars; ++c) {
        store_cell(y, c, FRAME_HORIZONTAL, attribute);
    }
    store_cell(y, right, FRAME_TOP_RIGHT, attribute);
    for (int16_t r = static_cast<int16_t>(y + 1); r < bottom; ++r) {
        store_cell(r, right, FRAME_VERTICAL, attribute);
    }
    store_cell(bottom, right, FRAME_BOTTOM_RIGHT, attribute);
    for (int16_t c = static_cast<int16_t>(x + bars); c > x; --c) {
        store_cell(bottom, c, FRAME_HORIZONTAL, attribute);
    }
    store_cell(bottom, x, FRAME_BOTTOM_LEFT, attribute);
    for (int16_t r = static_cast<int16_t>(y + 1); r < bottom; ++r) {
        store_cell(r, x, FRAME_VERTICAL, attribute);
    }
}
