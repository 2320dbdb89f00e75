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
        call    skip_blanks
        movw    %si, program_path
3:      cmpb    $0x0D, (%si)
        je      4f
        incw    %si
        jmp     3b
4:      movb    $0, (%si)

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

        /* The program. */
        movw    %cs, %ax
        movw    %ax, block + 4
        movw    %ax, block + 8
        movw    %ax, block + 12
        movw    %sp, saved_sp
        movw    $0x4B00, %ax
        movw    program_path, %dx
        movw    %cs, %bx
        movw    %bx, %es
        movw    $block, %bx
        int     $0x21
        movw    %cs, %bx
        movw    %bx, %ds
        movw    %bx, %es
        cli
        movw    %bx, %ss
        movw    saved_sp, %sp
        sti
        jc      fail
        movb    $0x4D, %ah
        int     $0x21
        movb    $0x4C, %ah
        int     $0x21

fail:
        movw    $0x4CFF, %ax
        int     $0x21

skip_blanks:
        cmpb    $' ', (%si)
        jne     1f
        incw    %si
        jmp     skip_blanks
1:      ret

        .p2align 1
wanted:         .word   0
program_path:   .word   0
saved_sp:       .word   0
/* Load-and-execute: environment 0 (a copy of this one), an empty tail,
   the two control blocks of this program segment prefix. */
block:          .word   0, empty_tail, 0, 0x5C, 0, 0x6C, 0
empty_tail:     .byte   0, 0x0D
        .section .note.GNU-stack, "", @progbits
