/* RUNSTAT.COM: runs a program and keeps its exit status in a file.

     RUNSTAT file-path program-path

   The program runs with an empty command tail, a copy of this program's
   environment and its handles, so that what the command line redirects
   reaches it. Its status (0 to 255, 255 when it cannot be run) then goes
   into the file as decimal digits and CR LF, where COMMAND.COM's batch
   files find it only with IF ERRORLEVEL, one line read from the disk at a
   time. Ends with the same status. */
        .code16
        .text
        .globl  _start
_start:
        cld
        movw    $0x1000, %sp
        movw    $0x4A00, %ax
        movw    $0x0100, %bx
        int     $0x21
        jc      fail

        /* The file's path, up to a blank; then the program's. */
        movw    $0x81, %si
        call    skip_blanks
        movw    %si, file_path
1:      cmpb    $0x0D, (%si)
        je      fail
        cmpb    $' ', (%si)
        je      2f
        incw    %si
        jmp     1b
2:      movb    $0, (%si)
        incw    %si
        call    take_path

        movb    $255, status
        call    run_program
        jc      3f
        movb    %al, status

        /* The digits, from the last one back, then CR LF. */
3:      movw    $digits_end, %di
        movzbw  status, %ax
        movw    $10, %cx
4:      xorw    %dx, %dx
        divw    %cx
        addb    $'0', %dl
        decw    %di
        movb    %dl, (%di)
        testw   %ax, %ax
        jnz     4b
        movw    $0x3C00, %ax
        xorw    %cx, %cx
        movw    file_path, %dx
        int     $0x21
        jc      fail
        movw    %ax, %bx
        movw    $0x4000, %ax
        movw    $digits_end + 2, %cx
        subw    %di, %cx
        movw    %di, %dx
        int     $0x21
        movw    $0x3E00, %ax
        int     $0x21
        movb    status, %al
        movb    $0x4C, %ah
        int     $0x21

fail:
        movw    $0x4CFF, %ax
        int     $0x21

#include "tool.inc"
file_path:      .word   0
status:         .byte   0
digits:         .skip   3
digits_end:     .byte   0x0D, 0x0A
        .section .note.GNU-stack, "", @progbits
