// The address block lives here, once, as initialised data.
#include "board.h"

volatile AddressBlock address_block = {{'3', '0', '0', 'H', 'E', 'X'}, 0x0300, 0, 0};
