// Command "6": batches of timed pulses on pin 1 from the board's delay
// counter until the user types '.', then the crystal measured once more.
#include "board.h"
#include "commands.h"
#include "console.h"
#include "pc_services.h"

namespace {
constexpr uint16_t PULSES_PER_BATCH = 1000;
constexpr uint16_t PULSE_SPACING = 100;  // delay units: 10 ms
constexpr uint16_t FINAL_WAIT = 15000;   // 1.5 s for the user to read the count
constexpr uint16_t PULSED_PIN = 1;
constexpr uint8_t KEY_STOP = '.';

// Returns 0 when the delay counter stopped reporting the end of a pulse.
uint16_t pulse_batch() {
    for (uint16_t pulse = 0; pulse < PULSES_PER_BATCH; ++pulse) {
        timed_pulse(PULSE_SPACING, PULSED_PIN, PIN_HIGH, PIN_LOW);
        if (delay_timed_out) return 0;
    }
    return 1;
}
}  // namespace

void test_programmable_delay(uint8_t& command_key, uint8_t& fail_flag) {
    delay_timed_out = 0;
    // Once get_key has reported end of input no '.' can arrive any more: the
    // pulsing then ends as '.' would end it.
    bool input_ended = false;
    while (command_key != KEY_STOP && !input_ended) {
        console_print("\r Pulsing pin 1 with 10ms pulse spacing       ");
        if (!pulse_batch()) {
            // A dead counter would make every pulse wait out its bound, and
            // a crystal measurement on it would print a meaningless count.
            report_delay_counter_dead(fail_flag);
            port_out(PULSED_PIN, PIN_HIGH);
            // As after '.': a "q" that started this batch must not end the run.
            command_key = KEY_STOP;
            return;
        }
        console_print("\r Enter '.' to stop, any other key to continue");
        const int16_t key = pc_get_key();
        if (key < 0) input_ended = true;
        command_key = static_cast<uint8_t>(key & 0xFF);
    }
    const int16_t ticks = static_cast<int16_t>(measure_crystal_ticks());
    console_print("\n\n%d Interrupts counted in 10000 clock cycles", ticks);
    timed_pulse(FINAL_WAIT, PULSED_PIN, PIN_HIGH, PIN_HIGH);
}
