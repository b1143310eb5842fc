// A key as both programs read it: a byte, or the end of input, which the
// byte type of a command key could not hold. Every key loop reads through
// read_key and ends on ended() as it ends on its own keys.
#pragma once

#include <stdint.h>

struct Key {
    int16_t code;  // 0 to 255, or END_OF_INPUT

    static constexpr int16_t END_OF_INPUT = -1;
    // End of input (or Ctrl-Z): no key can come any more.
    constexpr bool ended() const { return code < 0; }
    constexpr bool is(char character) const {
        return code == static_cast<int16_t>(static_cast<uint8_t>(character));
    }
};

// One keystroke (pc_get_key): after end of input every call gives the ended
// key at once.
Key read_key();
