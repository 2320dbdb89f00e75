/* MEMLEFT.COM: runs a program with only about so much memory left for it.

     MEMLEFT hhhh program-path

   hhhh is a number of paragraphs in four hexadecimal digits (upper case).
   MEMLEFT keeps 4 KB for itself, takes all free memory but hhhh paragraphs,
   and runs the program with an empty command tail and a copy of its
   environment, which DOS places in what is left. Ends with the program's
   status, 255 when it cannot run it. */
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

        /* The paragraphs to leave, then the program's path. */
        movw    $0x81, %si
        call    skip_blanks
        xorw    %dx, %dx
        movw    $4, %cx
1:      lodsb
        subb    $'0', %al
        cmpb    $9, %al
        jbe     2f
        subb    $'A' - '0' - 10, %al
2:      shlw    $4, %dx
        movzbw  %al, %ax
        orw     %ax, %dx
        loop    1b
        movw    %dx, wanted
        call    take_path

        /* All free memory but `wanted` paragraphs taken. */
        movw    $0x4800, %ax
        movw    $0xFFFF, %bx
        int     $0x21
        movw    %bx, %ax
        subw    wanted, %ax
        jbe     fail
        movw    %ax, %bx
        movw    $0x4800, %ax
        int     $0x21
        jc      fail

        call    run_program
        jc      fail
        movb    $0x4C, %ah
        int     $0x21

fail:
        movw    $0x4CFF, %ax
        int     $0x21

#include "tool.inc"
wanted:         .word   0
        .section .note.GNU-stack, "", @progbits
