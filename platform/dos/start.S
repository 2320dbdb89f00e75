/* The start of a .COM program and the few places where the program meets
   the machine directly: the interrupt gates of its requests, reads and
   writes of memory outside its segment, and its own entries for the vectors
   00h, 04h and 24h.

   The C++ code is compiled for 16-bit real mode with 32-bit operands: it
   calls with CALLL (a 4-byte return address), takes its arguments on the
   stack from 4(%esp), returns in %eax, keeps %ebx, %esi, %edi and %ebp, and
   needs DS = ES = SS, the upper half of %esp zero and the direction flag
   clear. */
        .code16

        .section .start, "ax"
        .globl  _start
_start:
        /* DOS enters a .COM at 100h with CS = DS = ES = SS = the program
           segment prefix. The stack goes at the end of the image, which
           needs the block to reach that far (PSP:0002 is the segment just
           above the block). */
        cld
        movw    %cs, %ax
        movw    0x0002, %dx
        subw    %ax, %dx
        cmpw    $__image_paragraphs, %dx
        jb      .Lno_room
        movw    %ax, %ss
        movw    $__stack_top, %sp
        movzwl  %sp, %esp
        movw    %ax, kelm_program_segment
        /* The zeroed data. */
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        /* The static constructors. */
        movw    $__init_array_start, %si
1:      cmpw    $__init_array_end, %si
        jae     2f
        calll   *(%si)
        addw    $4, %si
        jmp     1b
2:      xorl    %ebp, %ebp
        calll   kelm_dos_main
        movw    $0x4CFF, %ax
        int     $0x21
.Lno_room:
        /* The block does not hold the image with its stack: the start-up
           report "Out of memory" (line end, message, line end; no
           location, no pause), the first check of the start, before
           anything is taken over; under DOS 1 the start's silent end
           instead. DOS may leave little more than the file below the stack
           it gave, and the file ends with the program's data, so the
           report makes its requests from here, on a stack of its own in
           the program segment prefix: over the file control blocks and the
           command tail (5Ch to FFh), which this program never reads. */
        movw    $0x0100, %sp
        movzwl  %sp, %esp
        movb    $0x30, %ah
        int     $0x21
        cmpb    $2, %al
        jae     1f
        int     $0x20
1:      movw    $.Lline_end, %si
        call    .Lout
        calll   kelm_dos_no_room_text
        movw    %ax, %si
        call    .Lout
        movw    $.Lline_end, %si
        call    .Lout
        movb    kelm_dos_no_room_status, %al
        movb    $0x4C, %ah
        int     $0x21
/* Writes the text at %si, up to its zero byte, to standard output
   (function 06h). */
.Lout:
        lodsb
        testb   %al, %al
        jz      2f
        movb    %al, %dl
        movb    $0x06, %ah
        int     $0x21
        jmp     .Lout
2:      ret
.Lline_end:
        .asciz  "\r\n"

        .text

/* The register block of a request (platform/dos/gates.h):
   ax 0, bx 2, cx 4, dx 6, si 8, di 10, bp 12, ds 14, es 16, flags 18. */
        .macro  GATE name, vector
        .globl  \name
\name:
        pushal
        pushw   %ds
        pushw   %es
        movl    40(%esp), %ebx
        movb    $\vector, %al
        jmp     kelm_gate_common
        .endm

        GATE    kelm_int10, 0x10
        GATE    kelm_int15, 0x15
        GATE    kelm_int16, 0x16
        GATE    kelm_int20, 0x20
        GATE    kelm_int21, 0x21

/* %bx: the register block, %al: the vector. Load-and-execute under DOS 2
   returns with every register but CS:IP destroyed, so the stack pointer
   is kept in the code segment and everything is reloaded from there. */
kelm_gate_common:
        movb    %al, %cs:.Lvector
        jmp     1f              /* the changed instruction is fetched anew */
1:      movw    %bx, %cs:.Lblock
        movw    %sp, %cs:.Lstack
        movw    0(%bx), %ax
        movw    4(%bx), %cx
        movw    6(%bx), %dx
        movw    8(%bx), %si
        movw    10(%bx), %di
        movw    12(%bx), %bp
        movw    16(%bx), %es
        pushw   14(%bx)
        movw    2(%bx), %bx
        popw    %ds
        .byte   0xCD            /* INT n */
.Lvector:
        .byte   0x21
        movw    %ax, %cs:.Lout_ax
        lahf
        movb    %ah, %cs:.Lout_flags
        movw    %bx, %cs:.Lout_bx
        movw    %ds, %cs:.Lout_ds
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %ss
        movw    .Lstack, %sp
        movzwl  %sp, %esp
        movw    .Lblock, %bx
        movw    .Lout_ax, %ax
        movw    %ax, 0(%bx)
        movw    .Lout_bx, %ax
        movw    %ax, 2(%bx)
        movw    %cx, 4(%bx)
        movw    %dx, 6(%bx)
        movw    %si, 8(%bx)
        movw    %di, 10(%bx)
        movw    %bp, 12(%bx)
        movw    .Lout_ds, %ax
        movw    %ax, 14(%bx)
        movw    %es, 16(%bx)
        movb    .Lout_flags, %al
        movb    %al, 18(%bx)
        cld
        popw    %es
        popw    %ds
        popal
        retl

/* uint8_t kelm_peek_byte(uint32_t segment, uint32_t offset) */
        .globl  kelm_peek_byte
kelm_peek_byte:
        movw    4(%esp), %fs
        movl    8(%esp), %eax
        movzwl  %ax, %eax
        movzbl  %fs:(%eax), %eax
        retl

/* uint16_t kelm_peek_word(uint32_t segment, uint32_t offset) */
        .globl  kelm_peek_word
kelm_peek_word:
        movw    4(%esp), %fs
        movl    8(%esp), %eax
        movzwl  %ax, %eax
        movzwl  %fs:(%eax), %eax
        retl

/* void kelm_poke_word(uint32_t segment, uint32_t offset, uint32_t value) */
        .globl  kelm_poke_word
kelm_poke_word:
        movw    4(%esp), %fs
        movl    8(%esp), %eax
        movzwl  %ax, %eax
        movl    12(%esp), %edx
        movw    %dx, %fs:(%eax)
        retl

/* void kelm_halt(void): waits for the next interrupt. */
        .globl  kelm_halt
kelm_halt:
        sti
        hlt
        retl

/* The program's entries for the divide-error (00h) and overflow (04h)
   traps: the place of the trap goes to the program's handler, on the
   program's own stack, with interrupts enabled again. Neither returns. */
        .globl  kelm_divide_entry
kelm_divide_entry:
        movl    $kelm_dos_divide_trap, %ecx
        jmp     .Ltrap
        .globl  kelm_overflow_entry
kelm_overflow_entry:
        movl    $kelm_dos_overflow_trap, %ecx
.Ltrap:
        popw    %ax             /* IP */
        popw    %dx             /* CS */
        popw    %bx             /* flags */
        movw    %cs, %bx
        movw    %bx, %ds
        movw    %bx, %es
        movw    %bx, %ss
        movzwl  %sp, %esp
        sti
        cld
        shll    $16, %edx
        movw    %ax, %dx
        pushl   %edx
        calll   *%ecx
        movw    $0x4CFF, %ax
        int     $0x21

/* The program's entry for the critical error (24h). DOS calls it from
   inside a request, where the program may not make requests of its own: it
   notes the fault for the gate that made the request and answers with
   kelm_critical_answer (fail from DOS 3 on). The gate enters the program's
   handler once DOS has returned. AH: bit 7 set for a fault that is not a
   disk's, bit 0 set for a write; AL: the drive; low byte of DI: the
   driver's fault code. From DOS 3 on (the answer fail), the one request a
   critical-error handler may make that tells more is made here: the
   extended error (59h), which says what DOS refused (a sharing violation
   comes as a general failure with extended error 32) and which, once DOS
   has returned, is only "fail on INT 24h". */
        .globl  kelm_critical_entry
kelm_critical_entry:
        movw    %ax, %cs:kelm_critical_ax
        movw    %di, %cs:kelm_critical_di
        movb    $1, %cs:kelm_critical_pending
        movw    $0, %cs:kelm_critical_extended
        cmpb    $3, %cs:kelm_critical_answer
        jne     1f
        pushw   %bx
        pushw   %cx
        pushw   %dx
        pushw   %si
        pushw   %di
        pushw   %bp
        pushw   %ds
        pushw   %es
        movb    $0x59, %ah
        xorw    %bx, %bx
        int     $0x21
        movw    %ax, %cs:kelm_critical_extended
        popw    %es
        popw    %ds
        popw    %bp
        popw    %di
        popw    %si
        popw    %dx
        popw    %cx
        popw    %bx
1:      movb    %cs:kelm_critical_answer, %al
        iret

        .data
        .globl  kelm_program_segment, kelm_critical_ax, kelm_critical_di
        .globl  kelm_critical_extended, kelm_critical_pending, kelm_critical_answer
kelm_program_segment:   .word 0
kelm_critical_ax:       .word 0
kelm_critical_di:       .word 0
kelm_critical_extended: .word 0
kelm_critical_pending:  .byte 0
kelm_critical_answer:   .byte 3
        .p2align 1
.Lblock:        .word 0
.Lstack:        .word 0
.Lout_ax:       .word 0
.Lout_bx:       .word 0
.Lout_ds:       .word 0
.Lout_flags:    .byte 0

        .section .note.GNU-stack, "", @progbits
