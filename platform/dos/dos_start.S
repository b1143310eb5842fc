# Start-up of the MS-DOS programs (small model, 386 or later, real mode).
# The programs hold no x87 instruction: a coprocessor, present or not, is
# left as the BIOS set it up.
#
# DOS has loaded the image: CS is the code segment, SS:SP the stack at the
# top of the data segment (both from the EXE header), DS = ES = the PSP.
# The compiled code uses 32-bit registers and addresses, so the high halves
# of ESP and EBP must be zero before it runs; DOSBox would not fault on a
# stray high half, a real 386 does.

    .code16
    .section .startup, "ax"
    .globl _start
_start:
    # A 386 or later: on an 8086/8088 FLAGS bits 12-15 cannot be cleared, on
    # a 286 in real mode bits 12-14 cannot be set. Only 16-bit instructions
    # up to the check.
    pushfw
    popw %bx                        # the flags as DOS left them
    movw %bx, %ax
    andw $0x0FFF, %ax
    pushw %ax
    popfw
    pushfw
    popw %ax
    andw $0xF000, %ax
    cmpw $0xF000, %ax
    je not_a_386
    movw %bx, %ax
    orw $0x7000, %ax
    pushw %ax
    popfw
    pushfw
    popw %ax
    testw $0x7000, %ax
    jz not_a_386
    pushw %bx
    popfw

    movzwl %sp, %esp
    movzwl %bp, %ebp
    movw %cs, %ax
    addw $__text_paragraphs, %ax    # the data segment follows the code
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %cs:dos_data_segment
    cld

    # Zero the bss, which is not in the file.
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorw %ax, %ax
    rep stosb

    # Our own Ctrl-C / Ctrl-Break handler (interrupt 0x23). DOS restores the
    # previous vector from the PSP when the program ends.
    pushw %ds
    pushw %cs
    popw %ds
    movw $dos_break_entry, %dx
    movw $0x2523, %ax
    int $0x21
    popw %ds

    calll dos_run_program           # never returns: it ends with DOS fn 4Ch

# Interrupt 0x23: DOS calls it on the program's own stack when it has seen
# Ctrl-C or Ctrl-Break. Reload the data segment and let the program leave
# the board safe; dos_break ends the process.
dos_break_entry:
    movw %cs:dos_data_segment, %ax
    movw %ax, %ds
    movw %ax, %es
    movzwl %sp, %esp
    cld
    calll dos_break

dos_data_segment:
    .word 0

not_a_386:
    pushw %bx
    popfw
    pushw %cs
    popw %ds
    movw $not_a_386_text, %dx
    movb $0x09, %ah
    int $0x21
    movw $0x4C02, %ax               # exit status 2
    int $0x21

not_a_386_text:
    .ascii "This program needs a 386 or later.\r\n$"

    .section .note.GNU-stack, "", @progbits
