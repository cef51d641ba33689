// The entries MUSICRES's vectors point to, and DOS's vector services.
//
// The software interrupt of the register interface, the two program ends
// of interrupt 21h and the program end of interrupt 20h run C++ of the
// resident: the entry saves every
// register on the caller's stack, moves to the resident's own stack (the
// program stack of its image, free once the command line has ended)
// unless it is already on it, loads DS = ES = CS and calls C++ with the
// caller's register frame as a far address, so that the service reads its
// arguments from it and writes its results into it. The processor's
// interrupt flag is set while the service runs: the song's timer interrupt
// comes in as it would in the caller (on the same stack, below the
// service, as lib/platform/dos/timer_vector.cpp does for a nested tick).
//
// The multiplex interrupt's installation check is answered in assembly.
#include "vectors.h"

#include "musicres_functions.h"

extern "C" {
FarCode musicres_previous_multiplex;
FarCode musicres_previous_dos;
FarCode musicres_previous_terminate;
uint8_t resident_id;
uint8_t resident_vector;
const char musicres_signature[8] = {'M', 'U', 'S', 'I', 'C', 'R', 'E', 'S'};
}

#define STRINGIFY2(x) #x
#define STRINGIFY(x) STRINGIFY2(x)

asm(R"(
        .macro  resident_call function
        enter_interrupt __stack_top
        sti
        movzwl  %cx, %ecx
        movzwl  %dx, %edx
        pushl   %ecx
        pushl   %edx
        calll   \function
        addl    $8, %esp
        leave_interrupt
        .endm

        .text
        .globl  musicres_service_entry
musicres_service_entry:
        resident_call musicres_service
        iretw

        .globl  musicres_dos_entry
musicres_dos_entry:
        cmpb    $0x4C, %ah
        je      2f
        testb   %ah, %ah
        je      2f
        ljmpw   *%cs:musicres_previous_dos
2:      resident_call musicres_program_ends
        ljmpw   *%cs:musicres_previous_dos

        .globl  musicres_terminate_entry
musicres_terminate_entry:
        resident_call musicres_program_ends
        ljmpw   *%cs:musicres_previous_terminate

        .globl  musicres_multiplex_entry
musicres_multiplex_entry:
        cmpb    %cs:resident_id, %ah
        je      3f
        ljmpw   *%cs:musicres_previous_multiplex
3:      testb   %al, %al
        jne     4f
        movb    $0xFF, %al
        movb    %cs:resident_vector, %bl
        movb    $0, %bh
        movw    $)" STRINGIFY(MUSICRES_VERSION) R"(, %cx
        movw    $)" STRINGIFY(MUSICRES_ENTRY_POINTS) R"(, %dx
        pushw   %cs
        popw    %es
        movw    $musicres_signature, %di
4:      iretw
)");

FarCode get_vector(uint8_t number) { return dos_get_vector(number); }

void set_vector(uint8_t number, FarCode handler) { dos_set_vector(number, handler); }
