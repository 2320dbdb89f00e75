/* KEYFEED.COM: runs a program with its BIOS keyboard served from a file of
   keys, and saves the screen each time the program waits for a key.

     KEYFEED program-path

   D:\KEYS.BIN holds 16-bit BIOS key codes (scan code high, character low);
   FFFFh ends a group. A group becomes "typed" when the program waits for a
   key (INT 16h, 00h or 10h) and none of the last group is left: then the
   screen is saved, and the group's keys are what the program reads and
   peeks (01h, 11h) next. With no group left, a wait is answered Ctrl-C.
   A caller that peeks WAIT_PEEKS times in a row and finds no key is
   waiting as well: a DOS's console driver polls with 01h or 11h until a
   key is there before it reads, where a program's own peeks that find
   nothing are a few.

   Each saved screen is 4004 bytes: the 80 x 25 cells of page 0 (at B800h,
   or B000h in the monochrome mode 7),
   then the cursor's row and column and its start and end scan lines, from
   the BIOS data area. The screens, and a last one after the program has
   ended, go to D:\SCREENS.BIN. KEYFEED ends with the program's status, 255
   when it cannot run it. */
        .code16
        .text

        .equ    RECORD_PARAGRAPHS, 251          /* 4016 bytes a screen */
        .equ    MAX_SCREENS, 48
        .equ    MAX_KEYS, 1024
        .equ    STACK_TOP, 0x2000               /* the block kept: 8 KB */
        .equ    WAIT_PEEKS, 16

        .globl  _start
_start:
        cld
        movw    $STACK_TOP, %sp
        /* Keep 8 KB, then take room for the screens. */
        movw    $0x4A00, %ax
        movw    $STACK_TOP / 16, %bx
        int     $0x21
        jc      fail
        movw    $0x4800, %ax
        movw    $RECORD_PARAGRAPHS * MAX_SCREENS, %bx
        int     $0x21
        jc      fail
        movw    %ax, screens_segment

        /* The keys. */
        movw    $0x3D00, %ax
        movw    $keys_name, %dx
        int     $0x21
        jc      fail
        movw    %ax, %bx
        movw    $0x3F00, %ax
        movw    $MAX_KEYS * 2, %cx
        movw    $keys, %dx
        int     $0x21
        jc      fail
        shrw    $1, %ax
        movw    %ax, key_count
        movw    $0x3E00, %ax
        int     $0x21

        /* The program's path: the command tail. */
        movw    $0x81, %si
        call    take_path

        /* INT 16h taken over. */
        movw    $0x3516, %ax
        int     $0x21
        movw    %bx, old16
        movw    %es, old16 + 2
        movw    $0x2516, %ax
        movw    $keyboard, %dx
        int     $0x21

        /* The program. */
        movb    $255, status
        call    run_program
        jc      3f
        movb    %al, status
3:
        /* The last screen, the vector given back, the screens written. */
        call    save_screen
        pushw   %ds
        movw    $0x2516, %ax
        movw    old16, %dx
        movw    old16 + 2, %ds
        int     $0x21
        popw    %ds
        movw    $0x3C00, %ax
        xorw    %cx, %cx
        movw    $screens_name, %dx
        int     $0x21
        jc      fail
        movw    %ax, %bx
        xorw    %si, %si
4:      cmpw    screen_count, %si
        jae     5f
        movw    %si, %ax
        movw    $RECORD_PARAGRAPHS, %dx
        mulw    %dx
        addw    screens_segment, %ax
        pushw   %ds
        movw    %ax, %ds
        movw    $0x4000, %ax
        movw    $4004, %cx
        xorw    %dx, %dx
        int     $0x21
        popw    %ds
        incw    %si
        jmp     4b
5:      movw    $0x3E00, %ax
        int     $0x21
        movb    status, %al
        movb    $0x4C, %ah
        int     $0x21

fail:
        movw    $0x4CFF, %ax
        int     $0x21

/* Saves the screen and the cursor as the next record (none past the
   last). Keeps every register. */
save_screen:
        pushw   %ax
        pushw   %cx
        pushw   %dx
        pushw   %si
        pushw   %di
        pushw   %ds
        pushw   %es
        movw    %cs:screen_count, %ax
        cmpw    $MAX_SCREENS, %ax
        jae     1f
        incw    %cs:screen_count
        movw    $RECORD_PARAGRAPHS, %dx
        mulw    %dx
        addw    %cs:screens_segment, %ax
        movw    %ax, %es
        xorw    %di, %di
        movw    $0x40, %ax              /* B000h in mode 7, else B800h */
        movw    %ax, %ds
        movw    $0xB800, %ax
        cmpb    $7, 0x49
        jne     2f
        movw    $0xB000, %ax
2:      movw    %ax, %ds
        xorw    %si, %si
        movw    $4000, %cx
        cld
        rep movsb
        movw    $0x40, %ax
        movw    %ax, %ds
        movw    0x50, %ax               /* page 0: column, row */
        movb    %ah, %es:(%di)
        movb    %al, %es:1(%di)
        movw    0x60, %ax               /* shape: end line, start line */
        movb    %ah, %es:2(%di)
        movb    %al, %es:3(%di)
1:      popw    %es
        popw    %ds
        popw    %di
        popw    %si
        popw    %dx
        popw    %cx
        popw    %ax
        ret

/* The INT 16h handler. Functions other than 00h, 01h, 10h and 11h go on
   to the BIOS. */
keyboard:
        cmpb    $0x00, %ah
        je      .Lread
        cmpb    $0x10, %ah
        je      .Lread
        cmpb    $0x01, %ah
        je      .Lpeek
        cmpb    $0x11, %ah
        je      .Lpeek
        ljmp    *%cs:old16

.Lpeek:
        pushw   %bp
        movw    %sp, %bp
        cmpw    $0, %cs:typed
        jne     4f
        incw    %cs:empty_peeks
        cmpw    $WAIT_PEEKS, %cs:empty_peeks
        jb      1f
        call    save_screen
        call    type_group
        cmpw    $0, %cs:typed
        je      1f
4:      movw    $0, %cs:empty_peeks
        pushw   %si
        movw    %cs:next_key, %si
        shlw    $1, %si
        movw    %cs:keys(%si), %ax
        popw    %si
        andw    $0xFFBF, 6(%bp)         /* ZF clear in the flags to return */
        popw    %bp
        iret
1:      orw     $0x0040, 6(%bp)         /* ZF set: no key */
        popw    %bp
        iret

.Lread:
        movw    $0, %cs:empty_peeks
        cmpw    $0, %cs:typed
        jne     2f
        call    save_screen
        call    type_group
        cmpw    $0, %cs:typed
        jne     2f
        movw    $0x2E03, %ax            /* no keys left: Ctrl-C */
        iret
2:      pushw   %si
        movw    %cs:next_key, %si
        shlw    $1, %si
        movw    %cs:keys(%si), %ax
        popw    %si
        incw    %cs:next_key
        decw    %cs:typed
        jnz     3f
        call    skip_separator
3:      iret

/* Makes the next group typed: `typed` becomes the number of its keys. */
type_group:
        pushw   %si
        pushw   %cx
        movw    %cs:next_key, %si
        xorw    %cx, %cx
1:      cmpw    %cs:key_count, %si
        jae     2f
        pushw   %si
        shlw    $1, %si
        cmpw    $0xFFFF, %cs:keys(%si)
        popw    %si
        je      2f
        incw    %si
        incw    %cx
        jmp     1b
2:      movw    %cx, %cs:typed
        cmpw    $0, %cx
        jne     3f
        call    skip_separator          /* an empty group */
3:      popw    %cx
        popw    %si
        ret

/* Steps over the separator that ends the group just read, if any. */
skip_separator:
        pushw   %si
        movw    %cs:next_key, %si
        cmpw    %cs:key_count, %si
        jae     1f
        shlw    $1, %si
        cmpw    $0xFFFF, %cs:keys(%si)
        jne     1f
        incw    %cs:next_key
1:      popw    %si
        ret

keys_name:      .asciz  "D:\\KEYS.BIN"
screens_name:   .asciz  "D:\\SCREENS.BIN"
        .p2align 1
old16:          .long   0
screens_segment: .word  0
screen_count:   .word   0
key_count:      .word   0
next_key:       .word   0
typed:          .word   0
empty_peeks:    .word   0
status:         .byte   0
#include "tool.inc"
        .p2align 1
keys:           .skip   MAX_KEYS * 2
end:
        .section .note.GNU-stack, "", @progbits
