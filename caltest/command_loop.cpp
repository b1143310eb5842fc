// Start-up and the command loop.
#include "command_loop.h"

#include "board.h"
#include "commands/commands.h"
#include "formatter.h"
#include "identify.h"
#include "pc_services.h"
#include "screen.h"

namespace {

constexpr uint16_t STARTUP_WAIT_BOUND = 31000;  // polls of REG_DELAY at start-up
constexpr char KEY_QUIT = 'q';
constexpr uint8_t EXIT_STATUS = 1;

// A key read of the command loop itself: once it meets end of input, no "q"
// can arrive any more, and the next "Enter command " prompt ends the run as
// "q" does.
Key loop_key(RunState& state) {
    const Key key = read_key();
    if (key.ended()) state.input_ended = true;
    return key;
}

void board_warning(RunState& state) {
    console_print("\n Warning: Programming board not installed. Type any key");
    loop_key(state);
    state.fail = true;
}

void draw_menu_screen(const RunState& state) {
    draw_filter_switch_frame();
    draw_box(51, 16, 0, 0);
    print_at(2, 6, "ZOR TREVIK  Calibration/test utility   V2.3");
    for (uint16_t i = 0; i < COMMAND_COUNT; ++i) {
        print_at(static_cast<int16_t>(FIRST_MENU_ROW + i), MENU_COLUMN, COMMANDS[i].menu_text);
    }
    draw_pod_type_digit(state.identification);
    print_at(FIRST_MENU_ROW + COMMAND_COUNT, MENU_COLUMN, "q = exit to DOS");
    draw_filter_switch_texts();
    draw_io_speed_panel(state.identification);
    draw_crystal_panel(state.identification);
}

// "q = exit to DOS": a blank screen, and the program's status.
[[noreturn]] void exit_to_dos() {
    clear_screen();
    pc_exit(EXIT_STATUS);
}

}  // namespace

void reset_run_state(RunState& state) {
    state.fail = false;
    state.command_key = Key{0};
    state.input_ended = false;
    reset_identification(state.identification);
}

void start_up(RunState& state) {
    reset_run_state(state);

    port_out(REG_ZERO, PIN_HIGH);
    port_out(REG_DELAY, DELAY_LOAD_NONE);
    port_out(REG_ZERO, PIN_HIGH);

    // Give the delay counter a bounded time to report run out; a board that
    // never does is left to the checks below and to the panels.
    for (uint16_t wait = 0; wait < STARTUP_WAIT_BOUND; ++wait) {
        if (port_in_bit(REG_DELAY)) break;
    }

    port_out(REG_ZERO, PIN_LOW);
    if (port_in_bit(REG_ZERO)) board_warning(state);
    port_out(REG_ZERO, PIN_HIGH);
    if (!port_in_bit(REG_ZERO)) board_warning(state);

    video_init();
    if (!state.fail) measure_crystal(state.identification);
    detect_pod_type(state.identification, state.fail);
    // The first screen never shows the PASS box.
    state.fail = true;
}

void run_command(RunState& state) {
    for (const Command& command : COMMANDS) {
        if (state.command_key.is(command.key)) {
            command.run(state);
            return;
        }
    }
}

bool command_pass(RunState& state) {
    measure_io_speed(state.identification);
    supplies_off();
    clear_screen();
    if (!state.fail) {
        draw_box(8, 2, 20, 59);
        print_at(21, 60, " PASS ");
    }
    state.fail = false;
    draw_menu_screen(state);
    print_at(18, 2, "Enter command ");
    set_cursor(17, 16);

    // End of input, here or at an earlier key: the run ends as on "q", with
    // nothing more written to the board (the supplies went off at the start
    // of this pass).
    if (state.input_ended) return false;
    state.command_key = loop_key(state);
    if (state.command_key.ended()) return false;
    print_at(21, 60, "      ");
    run_command(state);
    if (state.fail) {
        console_print("\n Enter CR when Ready");
        loop_key(state);
    }
    return !state.command_key.is(KEY_QUIT);
}

[[noreturn]] void run_caltest() {
    // The board's ports, at the base this copy of the program was given,
    // before anything is shown or touched.
    pc_claim_ports(address_block.base_port);
    pc_set_abort_handler(supplies_off);
    RunState state;
    start_up(state);
    while (command_pass(state)) {
    }
    exit_to_dos();
}
