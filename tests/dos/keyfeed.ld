/* KEYFEED.COM: one segment from 100h. */
OUTPUT_FORMAT("elf32-i386")
ENTRY(_start)
SECTIONS
{
  . = 0x100;
  .text : { *(.text) }
  /DISCARD/ : { *(.note.*) *(.comment) }
}
ASSERT(. <= 0x1C00, "KEYFEED.COM must end below its stack")
