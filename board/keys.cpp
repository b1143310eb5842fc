// The one read of a key.
#include "keys.h"

#include "pc_services.h"

Key read_key() {
    const int16_t code = pc_get_key();
    return Key{code < 0 ? Key::END_OF_INPUT : code};
}
