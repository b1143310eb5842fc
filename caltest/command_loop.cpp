// Start-up and the command loop.
#include "command_loop.h"

#include "board.h"
#include "commands.h"
#include "console.h"
#include "identify.h"
#include "pc_services.h"
#include "screen.h"

uint8_t command_key = 0;
uint8_t fail_flag = 0;

namespace {

constexpr uint16_t STARTUP_WAIT_BOUND = 31000;  // polls of REG_DELAY at start-up
constexpr uint8_t KEY_QUIT = 'q';
constexpr uint8_t EXIT_STATUS = 1;

// Set once get_key has reported end of input (or Ctrl-Z): no "q" can arrive
// any more, so the next "Enter command " prompt ends the run as "q" does.
bool input_ended = false;

int16_t read_key() {
    const int16_t key = pc_get_key();
    if (key < 0) input_ended = true;
    return key;
}

void board_warning() {
    console_print("\n Warning: Programming board not installed. Type any key");
    read_key();
    fail_flag = 1;
}

void draw_menu_screen() {
    draw_filter_switch_frame();
    draw_box(51, 16, 0, 0);
    print_at(2, 6, "ZOR TREVIK  Calibration/test utility   V2.3");
    print_at(5, 3, "1 = test all inputs for shorts, functionality");
    print_at(6, 3, "2 = set Vcc voltage");
    print_at(7, 3, "3 = set Vpp voltage");
    print_at(8, 3, "4 = pulse all outputs");
    print_at(9, 3, "5 = test Vcc drivers");
    print_at(10, 3, "6 = test programmable delay");
    print_at(11, 3, "7 = test POD functions, type ");
    draw_pod_type_digit();
    print_at(12, 3, "q = exit to DOS");
    draw_filter_switch_texts();
    draw_io_speed_panel();
    draw_crystal_panel();
}

[[noreturn]] void end_run() {
    clear_screen();
    pc_exit(EXIT_STATUS);
}

}  // namespace

void supplies_off() {
    port_out(REG_VCC_LEVEL, 0);
    port_out(REG_VPP_LEVEL, 0);
}

void start_up() {
    command_key = 0;
    fail_flag = 0;
    input_ended = false;
    reset_identification();

    port_out(REG_ZERO, PIN_HIGH);
    port_out(REG_DELAY, 0xFF);
    port_out(REG_ZERO, PIN_HIGH);

    // Give the delay counter a bounded time to report run out; a board that
    // never does is left to the checks below and to the panels.
    for (uint16_t wait = 0; wait < STARTUP_WAIT_BOUND; ++wait) {
        if (port_in_bit(REG_DELAY) == 1) break;
    }

    port_out(REG_ZERO, PIN_LOW);
    if (port_in_bit(REG_ZERO) != 0) board_warning();
    port_out(REG_ZERO, PIN_HIGH);
    if (port_in_bit(REG_ZERO) != 1) board_warning();

    video_init();
    if (fail_flag == 0) measure_crystal();
    detect_pod_type(fail_flag);
    // The first screen never shows the PASS box.
    fail_flag = 1;
}

void run_command(uint8_t key) {
    switch (key) {
        case '1':
            test_all_inputs(fail_flag);
            break;
        case '2':
            set_vcc_voltage();
            break;
        case '3':
            set_vpp_voltage();
            break;
        case '4':
            pulse_all_outputs();
            break;
        case '5':
            test_vcc_drivers(command_key);
            break;
        case '6':
            test_programmable_delay(command_key, fail_flag);
            break;
        case '7':
            test_pod_functions(pod_type, fail_flag);
            break;
        default:
            break;
    }
}

uint16_t command_pass() {
    measure_io_speed();
    supplies_off();
    clear_screen();
    if (fail_flag == 0) {
        draw_box(8, 2, 20, 59);
        print_at(21, 60, " PASS ");
    }
    fail_flag = 0;
    draw_menu_screen();
    print_at(18, 2, "Enter command ");
    set_cursor(17, 16);

    // End of input, here or at an earlier key: the run ends as on "q", with
    // nothing more written to the board (the supplies went off at the start
    // of this pass).
    const int16_t key = input_ended ? -1 : read_key();
    if (key < 0) return 0;
    command_key = static_cast<uint8_t>(key & 0xFF);
    print_at(21, 60, "      ");
    run_command(command_key);
    if (fail_flag == 1) {
        console_print("\n Enter CR when Ready");
        read_key();
    }
    return command_key == KEY_QUIT ? 0 : 1;
}

[[noreturn]] void run_caltest() {
    pc_set_abort_handler(supplies_off);
    start_up();
    while (command_pass() != 0) {
    }
    end_run();
}
