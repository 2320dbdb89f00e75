/* A .COM program: one segment, loaded at offset 100h behind the program
   segment prefix, CS = DS = ES = SS. Code, read-only data, data, the zeroed
   data and the stack follow one another; the whole image with its stack
   must end below FFF0h so that the segment holds it. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

/* The stack: 16 KB. The deepest run of KELM.COM measured in DOSBox took
   about 11.5 KB of it (the services with their file buffers are most of
   that), KELMCMD.COM about 4 KB; interrupts also run on it. */
STACK_SIZE = 0x4000;

SECTIONS
{
  . = 0x100;
  .text : {
    KEEP(*(.start))
    *(.text .text.*)
  }
  .rodata : {
    *(.rodata .rodata.*)
  }
  .init_array : {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array .ctors))
    __init_array_end = .;
  }
  .data : {
    *(.data .data.*)
  }
  __file_end = .;
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  }
  .stack (NOLOAD) : {
    . += STACK_SIZE;
    . = ALIGN(16);
    __stack_top = .;
  }
  __image_end = .;
  __image_paragraphs = __image_end / 16;
  /DISCARD/ : {
    *(.comment .note .note.* .eh_frame .eh_frame_hdr .fini_array .dtors .gnu.*)
  }
}
ASSERT(__image_end <= 0xFFF0, "the program and its stack do not fit below FFF0h")
