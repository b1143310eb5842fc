// The text screen: the menu, frames and panels are stored straight into text
// video memory at 1-based rows and columns; the BIOS cursor (0-based) decides
// where console output lands.
#pragma once

#include <stdint.h>

extern uint16_t video_segment;  // 0xB800 colour, 0xB000 monochrome; 0 until video_init
extern uint16_t video_page;     // display page handed to the BIOS, always 0

void video_init();
void clear_screen();
void print_at(int16_t row, int16_t column, const char* text);
void draw_box(int16_t width, int16_t height, int16_t row, int16_t column);
void set_cursor(int16_t row, int16_t column);
