/* The test programs KEYFEED.COM, MEMLEFT.COM, FAULT21.COM and ENVFILL.COM:
   one segment from 100h, below the stack each sets up at 1000h or higher. */
OUTPUT_FORMAT("elf32-i386")
ENTRY(_start)
SECTIONS
{
  . = 0x100;
  .text : { *(.text) }
  /DISCARD/ : { *(.note.*) *(.comment) }
}
ASSERT(. <= 0x0F00, "the program must end below its stack")
