// Poll loops: recognised from what each instruction does, whatever bytes
// the compiler chose for it, and run a pass at a time on a copy of the
// registers. Only instructions whose whole effect is known here are taken:
// a port read into AL, TEST, ADD and CMP of a register with an immediate,
// a load of a register from DS, and jumps. None of them stores.
#include "poll_loop.h"

#include "instruction_decode.h"

namespace {

constexpr uint8_t PREFIX_OPERAND_SIZE = 0x66;
constexpr uint8_t REG_AX = 0;
constexpr uint8_t REG_DX = 2;
constexpr uint8_t REG_SP = 4;
constexpr uint8_t REG_BP = 5;
constexpr uint8_t JMP = 0xFF;

int8_t signed_byte(uint8_t byte) {
    return static_cast<int8_t>(byte);
}

// The step of the instruction at b, and its length; length 0 when it is
// none that a poll loop may hold.
struct Parsed {
    PollStep step;
    uint8_t length;
    int32_t jump;  // a jump's displacement
};

Parsed parse(const uint8_t* b) {
    const bool wide = b[0] == PREFIX_OPERAND_SIZE;
    const uint8_t p = wide ? 1 : 0;
    const uint8_t op = b[p];
    const uint8_t modrm = b[p + 1];
    const uint8_t width = wide ? 32 : 16;
    const uint8_t rm = modrm & 7;
    const uint8_t field = (modrm >> 3) & 7;
    Parsed none{{}, 0, 0};
    if (op == 0xEC && !wide) return {{PollOp::in_al_dx, REG_AX, 8, 0, 0}, 1, 0};
    if (op == 0xA8 && !wide) return {{PollOp::test_imm, REG_AX, 8, 0, b[1]}, 2, 0};
    if (op == 0xF6 && !wide && (modrm & 0xFC) == 0xC0)  // TEST AL, CL, DL or BL
        return {{PollOp::test_imm, rm, 8, 0, b[2]}, 3, 0};
    if ((op == 0x83 || op == 0x81) && (modrm & 0xC0) == 0xC0 && (field == 0 || field == 7)) {
        const PollOp kind = field == 0 ? PollOp::add_imm : PollOp::cmp_imm;
        if (op == 0x83) {
            const auto extended =
                static_cast<uint32_t>(static_cast<int32_t>(signed_byte(b[p + 2])));
            return {{kind, rm, width, 0, extended}, static_cast<uint8_t>(p + 3), 0};
        }
        uint32_t imm = b[p + 2] | static_cast<uint32_t>(b[p + 3]) << 8;
        if (wide)
            imm |= static_cast<uint32_t>(b[p + 4]) << 16 | static_cast<uint32_t>(b[p + 5]) << 24;
        return {{kind, rm, width, 0, imm}, static_cast<uint8_t>(p + 2 + (wide ? 4 : 2)), 0};
    }
    if (op == 0x8B && (modrm & 0xC7) == 0x06) {  // MOV r, [disp16]
        const uint32_t offset = b[p + 2] | static_cast<uint32_t>(b[p + 3]) << 8;
        if (offset + width / 8 > 0x10000) return none;
        return {{PollOp::load, field, width, 0, offset}, static_cast<uint8_t>(p + 4), 0};
    }
    if (wide) return none;
    if (op >= 0x70 && op < 0x80)
        return {
            {PollOp::exit_jump, 0, 0, static_cast<uint8_t>(op & 0x0F), 0}, 2, signed_byte(b[1])};
    if (op == 0x0F && modrm >= 0x80 && modrm < 0x90) {
        const auto displacement = static_cast<int16_t>(b[2] | b[3] << 8);
        return {{PollOp::exit_jump, 0, 0, static_cast<uint8_t>(modrm & 0x0F), 0}, 4, displacement};
    }
    if (op == 0xEB) return {{PollOp::back_jump, 0, 0, JMP, 0}, 2, signed_byte(b[1])};
    return none;
}

bool writes_register(const PollStep& step) {
    return step.op == PollOp::in_al_dx || step.op == PollOp::add_imm || step.op == PollOp::load;
}

bool reads_flags(const PollStep& step) {
    return (step.op == PollOp::exit_jump || step.op == PollOp::back_jump) && step.cond != JMP;
}

bool sets_flags(const PollStep& step) {
    return step.op == PollOp::test_imm || step.op == PollOp::add_imm || step.op == PollOp::cmp_imm;
}

uint32_t mask_of(uint8_t width) {
    return width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}

// The last instruction that set the flags, kept as its operands and result
// (the flags are worked out only where a jump looks at them).
struct FlagSource {
    PollOp op;
    uint32_t a;
    uint32_t b;
    uint32_t result;
    uint32_t sign;
};

bool condition(const FlagSource& f, uint8_t cond) {
    bool carry = false;
    bool overflow = false;
    if (f.op == PollOp::add_imm) {
        carry = f.result < f.a;
        overflow = ((f.a ^ f.result) & (f.b ^ f.result) & f.sign) != 0;
    } else if (f.op == PollOp::cmp_imm) {
        carry = f.a < f.b;
        overflow = ((f.a ^ f.b) & (f.a ^ f.result) & f.sign) != 0;
    }
    const bool zero = f.result == 0;
    const bool sign = (f.result & f.sign) != 0;
    bool holds = false;
    switch (cond >> 1) {
        case 0:
            holds = overflow;
            break;
        case 1:
            holds = carry;
            break;
        case 2:
            holds = zero;
            break;
        case 3:
            holds = carry || zero;
            break;
        case 4:
            holds = sign;
            break;
        case 5:
            holds = (__builtin_popcount(f.result & 0xFF) & 1) == 0;
            break;
        case 6:
            holds = sign != overflow;
            break;
        default:
            holds = zero || sign != overflow;
            break;
    }
    return (cond & 1) ? !holds : holds;
}

// Runs the steps up to (not including) the first read, or the whole pass;
// false where the pass leaves the loop or reads another port.
bool run_steps(const PollLoop& loop, PollRegisters& registers, bool to_first_read, uint16_t port,
               uint8_t value, const uint32_t* loaded) {
    FlagSource flags{};
    for (uint8_t i = 0; i < loop.count; ++i) {
        const PollStep& step = loop.steps[i];
        const uint32_t mask = mask_of(step.width);
        uint32_t& reg = registers.r[step.reg];
        switch (step.op) {
            case PollOp::in_al_dx:
                if (to_first_read) return true;
                if ((registers.r[REG_DX] & 0xFFFF) != port) return false;
                registers.r[REG_AX] = (registers.r[REG_AX] & ~0xFFu) | value;
                break;
            case PollOp::test_imm:
                flags = {PollOp::test_imm, 0, 0, reg & step.operand & 0xFF, 0x80};
                break;
            case PollOp::add_imm: {
                const uint32_t a = reg & mask;
                const uint32_t result = (a + step.operand) & mask;
                flags = {PollOp::add_imm, a, step.operand & mask, result, (mask >> 1) + 1};
                reg = (reg & ~mask) | result;
                break;
            }
            case PollOp::cmp_imm: {
                const uint32_t a = reg & mask;
                flags = {PollOp::cmp_imm, a, step.operand & mask, (a - step.operand) & mask,
                         (mask >> 1) + 1};
                break;
            }
            case PollOp::load:
                reg = (reg & ~mask) | (loaded[i] & mask);
                break;
            case PollOp::exit_jump:
                if (condition(flags, step.cond)) return false;
                break;
            case PollOp::back_jump:
                if (step.cond != JMP && !condition(flags, step.cond)) return false;
                break;
        }
    }
    return true;
}

}  // namespace

bool poll_loop_decode(const uint8_t* bytes, uint16_t ip, PollLoop& loop) {
    loop = PollLoop{};
    uint32_t at = 0;
    bool flags_set = false;
    while (loop.count < POLL_LOOP_MAX_INSTRUCTIONS && at < POLL_LOOP_MAX_BYTES) {
        const DecodedInstruction decoded = decode_instruction(bytes + at);
        const Parsed parsed = parse(bytes + at);
        if (parsed.length == 0 || decoded.length != parsed.length) return false;
        PollStep step = parsed.step;
        if (writes_register(step) && (step.reg == REG_SP || step.reg == REG_BP)) return false;
        if (reads_flags(step) && !flags_set) return false;
        if (sets_flags(step)) flags_set = true;
        at += parsed.length;
        const bool jump = step.op == PollOp::exit_jump || step.op == PollOp::back_jump;
        if (jump) {
            ++loop.jumps;
            const auto target = static_cast<uint16_t>(ip + at + static_cast<uint32_t>(parsed.jump));
            if (target == ip) {
                step.op = PollOp::back_jump;
            } else if (step.op == PollOp::back_jump) {
                return false;  // a JMP elsewhere
            }
        }
        if (step.op == PollOp::in_al_dx) ++loop.reads;
        loop.steps[loop.count++] = step;
        if (step.op == PollOp::back_jump) return loop.reads > 0;
    }
    return false;
}

void poll_loop_load(const PollLoop& loop, uint32_t (*load)(uint16_t offset, uint8_t width),
                    PollLoads& loads) {
    for (uint8_t i = 0; i < loop.count; ++i) {
        const PollStep& step = loop.steps[i];
        loads.value[i] =
            step.op == PollOp::load ? load(static_cast<uint16_t>(step.operand), step.width) : 0;
    }
}

bool poll_loop_pass(const PollLoop& loop, PollRegisters& registers, uint16_t port, uint8_t value,
                    const PollLoads& loads) {
    PollRegisters after = registers;
    if (!run_steps(loop, after, false, port, value, loads.value)) return false;
    registers = after;
    return true;
}

namespace {

// Whether the pass at which the compared value is x keeps to the loop at
// the jump (cmp of x with imm, width's mask and sign bit).
bool stays_at(const PollStep& jump, uint32_t x, uint32_t imm, uint32_t mask) {
    const FlagSource flags{PollOp::cmp_imm, x, imm, (x - imm) & mask, (mask >> 1) + 1};
    const bool holds = condition(flags, jump.cond);
    return jump.op == PollOp::back_jump ? holds : !holds;
}

}  // namespace

uint64_t poll_loop_run(const PollLoop& loop, PollRegisters& registers, uint16_t port, uint8_t value,
                       const PollLoads& loads, uint64_t most) {
    if (most == 0) return 0;
    PollRegisters first = registers;
    if (!run_steps(loop, first, false, port, value, loads.value)) return 0;
    registers = first;
    if (most == 1) return 1;
    PollRegisters second = first;
    if (!run_steps(loop, second, false, port, value, loads.value)) return 1;
    registers = second;
    if (most == 2) return 2;
    // Induction registers: written by ADDs of one width alone, so that each
    // pass adds the same amount. Every other register the loop writes
    // depends on itself and on what is the same in every pass only (the
    // loads, the port's value): where the second pass left it as the first
    // did, every later pass leaves it so too.
    uint8_t width[8] = {};
    uint32_t step_of[8] = {};
    bool other[8] = {};
    for (uint8_t i = 0; i < loop.count; ++i) {
        const PollStep& step = loop.steps[i];
        if (step.op == PollOp::add_imm && !other[step.reg] &&
            (width[step.reg] == 0 || width[step.reg] == step.width)) {
            width[step.reg] = step.width;
            step_of[step.reg] += step.operand;
        } else if (step.op == PollOp::add_imm || step.op == PollOp::load) {
            other[step.reg] = true;
        } else if (step.op == PollOp::in_al_dx) {
            other[REG_AX] = true;
        }
    }
    for (uint8_t r = 0; r < 8; ++r) {
        if (other[r]) width[r] = 0;
        if (other[r] && first.r[r] != second.r[r]) return 2;
    }
    // Each jump whose flags come from an induction register must come from
    // a CMP with an immediate, the compared value moving by the same step
    // each pass without wrapping, and an ordered condition (or equality):
    // then the jump's outcome changes at most once over the passes. The
    // passes are cut short before it changes.
    uint64_t passes = most;
    PollRegisters at = first;  // the registers as the second pass goes along
    const PollStep* source = nullptr;
    uint32_t source_value = 0;
    for (uint8_t i = 0; i < loop.count; ++i) {
        const PollStep& step = loop.steps[i];
        if (step.op == PollOp::test_imm || step.op == PollOp::add_imm ||
            step.op == PollOp::cmp_imm) {
            source = &step;
            source_value = at.r[step.reg] & mask_of(step.width);
        }
        const bool jump =
            step.op == PollOp::exit_jump || (step.op == PollOp::back_jump && step.cond != JMP);
        if (jump && source != nullptr && width[source->reg] != 0) {
            // A CMP wider than the ADDs would see the counted part wrap alone.
            if (source->op != PollOp::cmp_imm || source->width > width[source->reg]) return 2;
            const uint8_t w = source->width;
            const uint32_t mask = mask_of(w);
            const uint32_t imm = source->operand & mask;
            const uint8_t kind = step.cond >> 1;
            if (kind == 0 || kind == 4 || kind == 5) return 2;  // overflow, sign, parity
            // The step as a signed number of w bits.
            const int64_t signed_step = static_cast<int64_t>(
                static_cast<int32_t>((step_of[source->reg] & mask) << (32 - w)) >> (32 - w));
            const int64_t v2 = source_value;
            const int64_t half = int64_t{1} << (w - 1);
            const int64_t sv2 = v2 >= half ? v2 - 2 * half : v2;
            // The compared value in pass k (2 <= k <= passes) is v2 + (k - 2) * step.
            auto value_in = [&](uint64_t k) { return static_cast<int64_t>(k - 2) * signed_step; };
            // Cut to the passes over which neither the unsigned nor the signed value wraps.
            while (passes > 2) {
                const int64_t u = v2 + value_in(passes);
                const int64_t sv = sv2 + value_in(passes);
                if (u >= 0 && u < 2 * half && sv >= -half && sv < half) break;
                passes = 2 + (passes - 2) / 2;
            }
            const auto x_in = [&](uint64_t k) {
                return static_cast<uint32_t>(v2 + value_in(k)) & mask;
            };
            if (kind == 2) {  // equal or not equal: true at one pass at most
                if (signed_step != 0) {
                    const int64_t distance = static_cast<int64_t>(imm) - v2;
                    if (!stays_at(step, x_in(3), imm, mask) && passes >= 3) passes = 2;
                    if (distance % signed_step == 0 && distance / signed_step > 0) {
                        const uint64_t hit = 2 + static_cast<uint64_t>(distance / signed_step);
                        if (hit <= passes && !stays_at(step, imm, imm, mask)) passes = hit - 1;
                    }
                }
            } else if (!stays_at(step, x_in(passes), imm, mask)) {
                // Ordered: kept at pass 2, so the last pass that keeps is found by halving.
                uint64_t low = 2;
                uint64_t high = passes;  // does not keep
                while (high - low > 1) {
                    const uint64_t mid = low + (high - low) / 2;
                    if (stays_at(step, x_in(mid), imm, mask))
                        low = mid;
                    else
                        high = mid;
                }
                passes = low;
            }
        }
        if (step.op == PollOp::add_imm) {
            const uint32_t mask = mask_of(step.width);
            at.r[step.reg] = (at.r[step.reg] & ~mask) | ((at.r[step.reg] + step.operand) & mask);
        }
    }
    for (uint8_t r = 0; r < 8; ++r) {
        if (width[r] == 0) continue;
        const uint32_t mask = mask_of(width[r]);
        const auto extra = static_cast<uint32_t>(passes - 2);
        registers.r[r] = (second.r[r] & ~mask) | ((second.r[r] + extra * step_of[r]) & mask);
    }
    return passes;
}

uint16_t poll_loop_port(const PollLoop& loop, const PollRegisters& registers,
                        const PollLoads& loads) {
    PollRegisters before = registers;
    run_steps(loop, before, true, 0, 0, loads.value);
    return static_cast<uint16_t>(before.r[REG_DX] & 0xFFFF);
}
