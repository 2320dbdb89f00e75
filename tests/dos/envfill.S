/* ENVFILL.COM: runs a program with a long environment.

     ENVFILL hhhh program-path

   hhhh is a number of 64-byte entries (four hexadecimal digits, upper
   case), F0000=xxx... to F0001=xxx... and on. The program is run with an
   environment of those entries followed by all of ENVFILL's own, so that
   the variables set last (COMSPEC, say) lie past them, as they do on DOS
   once a variable is set again on a machine with a long environment. Ends
   with the program's status, 255 when it cannot run it. */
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

        movw    $0x81, %si
        call    skip_blanks
        call    hex_byte
        movb    %al, entries + 1
        call    hex_byte
        movb    %al, entries
        call    take_path

        /* The length of the own environment, both final zeros included. */
        movw    0x2C, %ax
        movw    %ax, own_segment
        movw    %ax, %es
        xorw    %di, %di
1:      cmpw    $0, %es:(%di)
        je      2f
        incw    %di
        jmp     1b
2:      addw    $2, %di
        movw    %di, own_length

        /* The new block: 64 bytes an entry, then the own entries. */
        movw    entries, %bx
        addw    $3, %bx
        shlw    $2, %bx
        movw    own_length, %ax
        shrw    $4, %ax
        addw    %ax, %bx
        movw    $0x4800, %ax
        int     $0x21
        jc      fail
        movw    %ax, exec_block
        movw    %ax, %es
        xorw    %di, %di
        xorw    %bp, %bp
3:      cmpw    entries, %bp
        je      5f
        movb    $'F', %al
        stosb
        movw    %bp, %ax
        movw    $4, %cx
4:      rolw    $4, %ax
        pushw   %ax
        andb    $0x0F, %al
        addb    $'0', %al
        cmpb    $'9', %al
        jbe     6f
        addb    $'A' - '0' - 10, %al
6:      stosb
        popw    %ax
        loop    4b
        movb    $'=', %al
        stosb
        movb    $'x', %al
        movw    $57, %cx
        rep stosb
        xorb    %al, %al
        stosb
        incw    %bp
        jmp     3b
5:      pushw   %ds
        movw    own_segment, %ds
        xorw    %si, %si
        movw    %cs:own_length, %cx
        rep movsb
        popw    %ds

        call    run_program
        jc      fail
        movb    $0x4C, %ah
        int     $0x21

fail:
        movw    $0x4CFF, %ax
        int     $0x21

#include "tool.inc"
entries:        .word   0
own_segment:    .word   0
own_length:     .word   0
        .section .note.GNU-stack, "", @progbits
