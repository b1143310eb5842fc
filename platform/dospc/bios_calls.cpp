// The BIOS services our programs call: the video functions, the equipment
// list and the tick count, answered on the host platform's screen and
// virtual clock. Anything else stops the run.
#include <cstdint>

#include "bios_calls.h"
#include "cpu.h"
#include "pc_services.h"

namespace {

// Equipment list: a floppy drive, no coprocessor (bit 1 clear: the PC is a
// 386SX or a 486SX), an 80 x 25 colour adapter.
constexpr uint16_t EQUIPMENT = 0x0021;
constexpr uint8_t SCREEN_COLUMNS_REPORTED = 80;

uint8_t video_page = 0;

}  // namespace

void answer_video(uint16_t ax) {
    switch (high_byte(ax)) {
        case 0x00:
            pc_video_set_mode(low_byte(ax));
            video_page = 0;
            return;
        case 0x02: {
            const uint16_t dx = cpu_get(Register::dx);
            pc_video_set_cursor(high_byte(cpu_get(Register::bx)), high_byte(dx), low_byte(dx));
            return;
        }
        case 0x05:
            pc_video_select_page(low_byte(ax));
            video_page = low_byte(ax);
            return;
        case 0x09: {
            const uint16_t bx = cpu_get(Register::bx);
            pc_video_write_repeat(high_byte(bx), low_byte(ax), low_byte(bx), cpu_get(Register::cx));
            return;
        }
        case 0x0F:
            cpu_set(Register::ax,
                    static_cast<uint16_t>(SCREEN_COLUMNS_REPORTED << 8 | pc_video_get_mode()));
            cpu_set(Register::bx,
                    static_cast<uint16_t>(video_page << 8 | low_byte(cpu_get(Register::bx))));
            return;
        default:
            stop_unhandled(INT_VIDEO);
    }
}

void answer_equipment() {
    cpu_set(Register::ax, EQUIPMENT);
}

void answer_time(uint16_t ax) {
    if (high_byte(ax) != 0x00) stop_unhandled(INT_TIME);
    const uint32_t ticks = pc_bios_ticks();
    // AL 0: no midnight passed since the last read.
    cpu_set_ax_cx_dx(static_cast<uint16_t>(ax & 0xFF00), static_cast<uint16_t>(ticks >> 16),
                     static_cast<uint16_t>(ticks));
}
