/* HOLDOPEN.COM: keeps a file open for the rest of the session, for reading
   and writing and denying every other opening of it, as another program
   would that holds it (SHARE enforces the denial).

     HOLDOPEN file-path

   Stays resident with its handle open; ends with status 255 when the file
   cannot be opened so. */
        .code16
        .text
        .globl  _start
_start:
        cld
        movw    $0x81, %si
        call    take_path
        movw    $0x3D12, %ax
        movw    program_path, %dx
        int     $0x21
        jc      fail
        movw    $0x3100, %ax
        movw    $(end - _start + 0x100 + 15) / 16, %dx
        int     $0x21

fail:
        movw    $0x4CFF, %ax
        int     $0x21

#include "tool.inc"
end:
        .section .note.GNU-stack, "", @progbits
