/* PRNKEEP.COM: keeps what programs write to the printer in a file.

     PRNKEEP path

   Stays resident and takes over INT 21h. DOSBox's own printer device takes
   the bytes of a write to LPT1 or PRN without ever calling the BIOS
   printer service (INT 17h), and its device word (80A0h) is the same as
   AUX's, so the printer is known by the name it was opened by: a handle
   that open (3Dh), create (3Ch, 5Bh) or extended open (6C00h) gives for
   LPT1 or PRN (in any folder, with or without a colon or an extension)
   and whose device word says device is noted, with the program it belongs
   to, until its close (3Eh). What a write (40h) on such a handle has
   given the printer, as many bytes as the write took, is appended to the
   file at `path` (made if missing); the program gets DOS's answer
   unchanged. Handles copied with 45h or 46h and the standard printer
   handle 4 are not followed. */
        .code16
        .text
        .globl  _start
_start:
        jmp     install

old21:          .word   0, 0
caller_psp:     .word   0
own_psp:        .word   0
new_handle:     .word   0
/* The printer handles: (program segment prefix, handle) pairs, 0 free. */
        .set    SLOTS, 8
slots:          .fill   SLOTS * 2, 2, 0
path:           .fill   80, 1, 0

/* The original INT 21h, as an interrupt. */
dos:
        pushf
        lcall   *%cs:old21
        ret

hook21:
        cmpb    $0x40, %ah
        je      on_write
        cmpb    $0x3E, %ah
        je      on_close
        cmpb    $0x3D, %ah
        je      on_open
        cmpb    $0x3C, %ah
        je      on_open
        cmpb    $0x5B, %ah
        je      on_open
        cmpw    $0x6C00, %ax
        je      on_open_extended
        ljmp    *%cs:old21

/* Returns to the program with the flags the original request left. */
answer:
        lret    $2

on_open:
        pushw   %si
        movw    %dx, %si
        call    printer_name
        popw    %si
        jnc     1f
        ljmp    *%cs:old21
1:      call    dos
        jc      answer
        call    note_handle
        clc
        jmp     answer

on_open_extended:
        /* DS:SI names the file; the handle comes back in AX. */
        call    printer_name
        jnc     1b
        ljmp    *%cs:old21

on_close:
        pushw   %di
        pushw   %ax
        movw    %bx, %ax
        call    find_slot
        jc      2f
        movw    $0, %cs:(%di)
        movw    $0, %cs:2(%di)
2:      popw    %ax
        popw    %di
        ljmp    *%cs:old21

on_write:
        pushw   %di
        pushw   %ax
        movw    %bx, %ax
        call    find_slot
        popw    %ax
        popw    %di
        jc      3f
        call    dos
        jc      answer
        pushf
        pushw   %ax
        call    keep
        popw    %ax
        popf
        jmp     answer
3:      ljmp    *%cs:old21

/* Whether DS:SI names LPT1 or PRN: carry clear if it does. The last part
   of the path (after a colon or backslash) counts, up to a dot, a colon or
   its end, in any case. */
printer_name:
        pushw   %ax
        pushw   %bx
        pushw   %si
        movw    %si, %bx
4:      lodsb
        cmpb    $0, %al
        je      5f
        cmpb    $'\\', %al
        je      6f
        cmpb    $'/', %al
        je      6f
        cmpb    $':', %al
        jne     4b
        cmpb    $0, (%si)  /* a colon at the end ends the name */
        je      5f
6:      movw    %si, %bx
        jmp     4b
5:      movw    %bx, %si
        pushw   %di
        movw    $lpt1_name, %di
        call    same_name
        jnc     7f
        movw    $prn_name, %di
        call    same_name
7:      popw    %di
        popw    %si
        popw    %bx
        popw    %ax
        ret

/* DS:SI against the upper-case name at CS:DI (zero-ended): carry clear
   when they are the same up to a dot, a colon or the end of DS:SI. */
same_name:
        pushw   %si
        pushw   %di
8:      lodsb
        cmpb    $'a', %al
        jb      9f
        cmpb    $'z', %al
        ja      9f
        subb    $'a' - 'A', %al
9:      cmpb    $0, %cs:(%di)
        je      10f
        cmpb    %cs:(%di), %al
        jne     11f
        incw    %di
        jmp     8b
10:     cmpb    $0, %al
        je      12f
        cmpb    $'.', %al
        je      12f
        cmpb    $':', %al
        je      12f
11:     stc
        jmp     13f
12:     clc
13:     popw    %di
        popw    %si
        ret

/* The slot of handle AX of the current program at CS:DI; carry set when
   there is none. */
find_slot:
        pushw   %bx
        pushw   %cx
        pushw   %ax
        movb    $0x51, %ah
        call    dos
        popw    %ax
        movw    $slots, %di
        movw    $SLOTS, %cx
14:     cmpw    %bx, %cs:(%di)
        jne     15f
        cmpw    %ax, %cs:2(%di)
        je      16f
15:     addw    $4, %di
        loop    14b
        stc
        jmp     17f
16:     clc
17:     popw    %cx
        popw    %bx
        ret

/* Notes handle AX of the current program when its device word says it is
   a device. Keeps every register. */
note_handle:
        pushw   %ax
        pushw   %bx
        pushw   %cx
        pushw   %dx
        pushw   %di
        movw    %ax, %cs:new_handle
        movw    %ax, %bx
        movw    $0x4400, %ax
        call    dos
        jc      20f
        testb   $0x80, %dl
        jz      20f
        movb    $0x51, %ah
        call    dos
        movw    $slots, %di
        movw    $SLOTS, %cx
18:     cmpw    $0, %cs:(%di)
        je      19f
        addw    $4, %di
        loop    18b
        jmp     20f
19:     movw    %bx, %cs:(%di)
        movw    %cs:new_handle, %ax
        movw    %ax, %cs:2(%di)
20:     popw    %di
        popw    %dx
        popw    %cx
        popw    %bx
        popw    %ax
        ret

/* Appends AX bytes from DS:DX to the file at `path`, as this program (its
   own handle table), then gives the caller back its program segment
   prefix. Keeps every register but AX. */
keep:
        pushw   %bx
        pushw   %cx
        pushw   %dx
        pushw   %ds
        movw    %ax, %cx
        jcxz    23f
        movb    $0x51, %ah
        call    dos
        movw    %bx, %cs:caller_psp
        movb    $0x50, %ah
        movw    %cs:own_psp, %bx
        call    dos
        pushw   %dx
        pushw   %cs
        popw    %ds
        movw    $path, %dx
        movw    $0x3D01, %ax
        call    dos
        jnc     21f
        movw    $0x3C00, %ax
        pushw   %cx
        xorw    %cx, %cx
        call    dos
        popw    %cx
        jc      22f
21:     movw    %ax, %bx
        pushw   %cx
        xorw    %cx, %cx
        xorw    %dx, %dx
        movw    $0x4202, %ax
        call    dos
        popw    %cx
        popw    %dx
        popw    %ds                 /* the caller's DS, pushed last */
        pushw   %ds
        movb    $0x40, %ah
        call    dos
        movb    $0x3E, %ah
        call    dos
        jmp     24f
22:     popw    %dx
24:     movb    $0x50, %ah
        movw    %cs:caller_psp, %bx
        call    dos
23:     popw    %ds
        popw    %dx
        popw    %cx
        popw    %bx
        ret

lpt1_name:      .asciz  "LPT1"
prn_name:       .asciz  "PRN"
resident_end:

install:
        movw    %cs, own_psp
        /* The path from the command tail, after blanks, up to CR. */
        movw    $0x81, %si
        call    skip_blanks
        movw    $path, %di
25:     lodsb
        cmpb    $0x0D, %al
        je      26f
        cmpb    $' ', %al
        je      26f
        movb    %al, (%di)
        incw    %di
        cmpw    $path + 79, %di
        jb      25b
26:     movb    $0, (%di)
        movw    $0x3521, %ax
        int     $0x21
        movw    %bx, old21
        movw    %es, old21 + 2
        movw    $0x2521, %ax
        movw    $hook21, %dx
        int     $0x21
        movw    $resident_end + 15, %dx
        shrw    $4, %dx
        movw    $0x3100, %ax
        int     $0x21

/* Steps %si over blanks. */
skip_blanks:
        cmpb    $' ', (%si)
        jne     27f
        incw    %si
        jmp     skip_blanks
27:     ret
        .section .note.GNU-stack, "", @progbits
