// Board identification and the status panels.
#include "identify.h"

#include "board.h"
#include "commands/commands.h"
#include "formatter.h"
#include "io_speed.h"
#include "screen.h"

namespace {
// Before any measurement the crystal panel shows the 5 MHz crystal the board
// is delivered with, which is also what the timing routines assume while
// fast_crystal is 0 (no measurement is taken when the board did not answer).
constexpr int16_t CRYSTAL_TICKS_UNMEASURED = 18;
}  // namespace

void reset_identification(Identification& identification) {
    identification.crystal_ticks = CRYSTAL_TICKS_UNMEASURED;
    identification.pod_type = 2;
    identification.reference_count = 0;
    // 0 until measured: a first pass whose delay counter does not answer
    // shows "Timer failure".
    identification.speed_count = 0;
    identification.io_speed = io_speed_of_count(0);
}

void measure_crystal(Identification& identification) {
    const CrystalCount count = measure_crystal_ticks();
    // A dead delay counter gives no figure: the panel keeps the unmeasured one.
    if (count.outcome == DelayOutcome::answered) {
        identification.crystal_ticks = static_cast<int16_t>(count.ticks);
    }
}

void detect_pod_type(Identification& identification, bool fail) {
    const RegisterOffset sense = pin_register(POD_SENSE_PIN);
    port_out(pin_register(1), PIN_LOW);
    port_out(pin_register(2), PIN_LOW);
    if (pin_reads_low(sense)) {
        port_out(REG_ZERO, PIN_LOW);
        if (pin_reads_low(sense)) {
            // stays 2
        } else {
            port_out(pin_register(1), PIN_HIGH);
            if (pin_reads_low(sense)) {
                identification.pod_type = 3;
            } else {
                port_out(pin_register(1), PIN_LOW);
                port_out(pin_register(2), PIN_HIGH);
                if (pin_reads_low(sense)) identification.pod_type = 4;
            }
        }
        port_out(REG_ZERO, PIN_HIGH);
    } else if (!fail) {
        port_out(REG_ZERO, PIN_LOW);
        timed_pulse(1000, pin_register(1), PIN_LOW, PIN_LOW);
        identification.pod_type = pin_reads_low(sense) ? 5 : 1;
        // Register 0 stays 0.
    }
}

void measure_io_speed(Identification& identification) {
    if (port_in_bit(REG_DELAY)) {
        identification.reference_count = measure_poll_count();
        for (uint16_t i = 0; i < 10; ++i) {
            identification.speed_count = measure_poll_count();
            if (identification.speed_count < identification.reference_count) {
                identification.speed_count = identification.reference_count;
            }
        }
    }
    identification.io_speed = io_speed_of_count(identification.speed_count);
}

void draw_filter_switch_frame() {
    draw_box(11, 3, 15, 58);
}

void draw_filter_switch_texts() {
    static const char block[] = {static_cast<char>(0xDB), '\0'};
    static const char blocks[] = {static_cast<char>(0xDB), ' ', static_cast<char>(0xDB), ' ',
                                  static_cast<char>(0xDB), ' ', static_cast<char>(0xDB), '\0'};
    print_at(13, 60, "Filter");
    print_at(14, 59, "1 2 3 4 5");
    print_at(16, 56, "on");
    print_at(17, 55, "off");
    print_at(16, 67, block);
    print_at(17, 59, blocks);
}

void draw_pod_type_digit(const Identification& identification) {
    const char digit[] = {static_cast<char>('0' + identification.pod_type), '\0'};
    // On the POD test's menu line, right after its text.
    for (uint16_t i = 0; i < COMMAND_COUNT; ++i) {
        if (COMMANDS[i].key != POD_COMMAND_KEY) continue;
        int16_t column = MENU_COLUMN;
        for (const char* text = COMMANDS[i].menu_text; *text != '\0'; ++text)
            ++column;
        print_at(static_cast<int16_t>(FIRST_MENU_ROW + i), column, digit);
    }
}

void draw_io_speed_panel(const Identification& identification) {
    if (io_speed_above_threshold(identification.io_speed)) {
        draw_box(8, 2, 5, 59);
        print_at(3, 59, "Computer");
        print_at(4, 58, "I/O  Speed");
        set_cursor(5, 60);
        console_print("%5.2f", identification.io_speed);
    } else {
        print_at(6, 63, "Timer failure");
    }
}

void draw_crystal_panel(const Identification& identification) {
    draw_box(8, 2, 10, 59);
    print_at(9, 58, "  Crystal ");
    print_at(11, 60, identification.crystal_ticks > 16 ? " 5 MHz" : "10 Mhz");
}
