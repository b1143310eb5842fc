/* Small-model MS-DOS .EXE: a 32-byte header, the code segment (text at
   offset 0, start-up first), then the data segment (read-only data and data
   from offset 16, the bss after them, the stack at the top of its 64 KiB).
   DS = ES = SS = the data segment, CS = the code segment. The header needs
   no relocations: start-up computes the data segment from CS. */

ENTRY(_start)

STACK_MINIMUM = 2048;   /* bytes the stack may grow below its top, at least */
__stack_top = 0xFFFC;  /* a multiple of 4: 32-bit pushes stay aligned */

SECTIONS
{
  .header 0 : AT(0)
  {
    SHORT(0x5A4D)                               /* "MZ" */
    SHORT(__file_size % 512)                    /* bytes in the last page */
    SHORT((__file_size + 511) / 512)            /* pages of 512 bytes */
    SHORT(0)                                    /* relocations */
    SHORT(2)                                    /* header paragraphs */
    SHORT(__min_alloc)                          /* paragraphs beyond the image */
    SHORT(0xFFFF)                               /* at most */
    SHORT(__text_paragraphs)                    /* SS, relative to the image */
    SHORT(__stack_top)                          /* SP */
    SHORT(0)                                    /* checksum */
    SHORT(_start)                               /* IP */
    SHORT(0)                                    /* CS, relative to the image */
    SHORT(0x1C)                                 /* relocation table */
    SHORT(0)                                    /* overlay */
    LONG(0)
  }

  .text 0 : AT(0x20)
  {
    KEEP(*(.startup))
    *(.text.startup .text.startup.*)
    *(.text .text.*)
    /* The data segment starts on a 4 KiB page of its own when the image is
       loaded at a page, as dospc loads it: its emulator then never finds a
       store of the program's data or stack in a page that holds code. */
    . = ALIGN(4096);
  }
  __text_paragraphs = SIZEOF(.text) / 16;

  .data 0 : AT(0x20 + SIZEOF(.text))
  {
    /* No object at offset 0, where a null pointer points. */
    . = 16;
    *(.rodata .rodata.*)
    *(.data .data.*)
    . = ALIGN(2);
  }
  __data_file_size = SIZEOF(.data);

  .bss (NOLOAD) : AT(0x20 + SIZEOF(.text) + SIZEOF(.data))
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    __bss_end = .;
  }

  /* Static constructors would need start-up to call them; the core has none. */
  .init_array (NOLOAD) : { *(.init_array .init_array.* .ctors .ctors.*) }
  ASSERT(SIZEOF(.init_array) == 0, "static constructors are not supported")

  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.fini_array*) }

  __file_size = 0x20 + SIZEOF(.text) + SIZEOF(.data);
  __min_alloc = (0x10000 - SIZEOF(.data) + 15) / 16;
  ASSERT(SIZEOF(.text) <= 0x10000, "code does not fit in one 64 KiB segment")
  ASSERT(__file_size <= 0x8000, "the program file is larger than 32 KiB")
  ASSERT(__bss_end + STACK_MINIMUM <= __stack_top, "data, bss and stack do not fit in 64 KiB")
}
