/* POWEROFF.COM: ends the session of a PC under qemu. DOS's buffers are
   written to the disks first (0Dh), so that what the programs before it
   wrote is on the disk images when qemu has gone; then a write of 20h to
   the port of qemu's exit device (isa-debug-exit at F4h) ends qemu, with
   status 41h (the value doubled, plus one): not 1, which qemu also ends
   with when it cannot start. Where no such device is, it ends as a
   program does. */
        .code16
        .text
        .globl  _start
_start:
        movb    $0x0D, %ah
        int     $0x21
        movb    $0x20, %al
        outb    %al, $0xF4
        movw    $0x4C00, %ax
        int     $0x21
        .section .note.GNU-stack, "", @progbits
