// Command "6": batches of timed pulses on pin 1 from the board's delay
// counter until the user types '.', then the crystal measured once more.
#include "board.h"
#include "commands.h"
#include "formatter.h"

namespace {
constexpr uint16_t PULSES_PER_BATCH = 1000;
constexpr uint16_t PULSE_SPACING = 100;  // delay units: 10 ms
constexpr uint16_t FINAL_WAIT = 15000;   // 1.5 s for the user to read the count
constexpr uint16_t PULSED_PIN = 1;
constexpr char KEY_STOP = '.';

DelayOutcome pulse_batch() {
    for (uint16_t pulse = 0; pulse < PULSES_PER_BATCH; ++pulse) {
        const DelayOutcome outcome =
            timed_pulse(PULSE_SPACING, pin_register(PULSED_PIN), PIN_HIGH, PIN_LOW);
        if (outcome == DelayOutcome::timed_out) return outcome;
    }
    return DelayOutcome::answered;
}
}  // namespace

// Reads its keys into the command key, which holds "6" on entry; end of
// input ends the pulsing as '.' would.
void test_programmable_delay(RunState& state) {
    Key& key = state.command_key;
    while (!key.is(KEY_STOP) && !key.ended()) {
        console_print("\r Pulsing pin 1 with 10ms pulse spacing       ");
        if (pulse_batch() == DelayOutcome::timed_out) {
            // A dead counter would make every pulse wait out its bound, and
            // a crystal measurement on it would print a meaningless count.
            report_delay_counter_dead(state);
            port_out(pin_register(PULSED_PIN), PIN_HIGH);
            // As after '.': a "q" that started this batch must not end the run.
            key = Key{KEY_STOP};
            return;
        }
        console_print("\r Enter '.' to stop, any other key to continue");
        key = read_key();
    }
    const CrystalCount count = measure_crystal_ticks();
    console_print("\n\n%d Interrupts counted in 10000 clock cycles",
                  static_cast<int16_t>(count.ticks));
    timed_pulse(FINAL_WAIT, pin_register(PULSED_PIN), PIN_HIGH, PIN_HIGH);
}
