; RESASM: a DOS program in assembly (NASM) that plays music through
; MUSICRES, the resident program, with musicres.inc.
;
;   RESASM file
;
; The same calls at the same song times as RESPLAY (resplay.c), and the
; same lines printed: the song from a DOS block of its own on the OPL3
; when there is one, queried at second 1, the volume changed at second 2,
; a fade begun at second 3, the tempo at second 4, the transposition and a
; message of its own at second 6, the stop at second 8, then the default
; driver.
;
;   nasm -f bin -I PREFIX/include/musiclib/ resasm.asm -o RESASM.COM

        cpu     386
        org     100h

%include "musicres.inc"

start:
        ; The file name: the command tail without its leading blanks.
        mov     si, 81h
        mov     cl, [80h]
        xor     ch, ch
        add     cx, si
.blank: cmp     si, cx
        jae     usage
        cmp     byte [si], ' '
        jne     .name
        inc     si
        jmp     .blank
.name:  mov     [name], si
.scan:  cmp     si, cx
        jae     .ended
        cmp     byte [si], ' '
        jbe     .ended
        inc     si
        jmp     .scan
.ended: mov     byte [si], 0

        call    musicres_find
        jc      not_loaded

        ; The program's memory down to its image and stack, then a 64 KB
        ; block for the song.
        mov     sp, stack_top
        mov     ah, 4Ah
        mov     bx, stack_top + 15
        shr     bx, 4
        int     21h
        mov     ah, 48h
        mov     bx, 1000h
        int     21h
        jc      cannot_read
        mov     [song_segment], ax

        mov     ah, MUSIC_INIT
        call    musicres_call
        mov     ah, MUSIC_LOAD_FILE
        mov     dx, [name]              ; DS:DX the name
        mov     es, [song_segment]      ; ES:DI the buffer
        xor     di, di
        call    musicres_call
        jc      cannot_read
        mov     ah, MUSIC_USE_OPL3      ; the OPL3 when there is one
        call    musicres_call
        mov     si, text_opl3
        jnc     .play
        mov     si, text_default
.play:  mov     [driver], si
        mov     ah, MUSIC_PLAY
        mov     bx, 1
        call    musicres_call           ; ES:DI still the song

        ; second 1: division D tempo T volume V
        mov     bx, 1
        call    second
        mov     si, [driver]
        call    put
        mov     si, text_division
        mov     ah, MUSIC_GET_DIVISION
        call    put_result
        mov     si, text_tempo
        mov     ah, MUSIC_GET_TEMPO
        call    put_result
        mov     si, text_volume
        mov     ah, MUSIC_GET_VOLUME
        call    put_result
        call    print_line

        ; second 2: position P, volume V
        mov     bx, 2
        call    second
        mov     si, text_position
        mov     ah, MUSIC_GET_POSITION
        call    put_result
        mov     si, text_comma_volume
        mov     ah, MUSIC_SET_VOLUME
        mov     bx, 96
        call    put_result
        call    print_line

        ; second 3: fade 0 (a fade to level 80 over 500 ms begun)
        mov     bx, 3
        call    second
        mov     si, text_fade
        mov     ah, MUSIC_FADE
        mov     bx, 80
        mov     cx, 500
        xor     dx, dx
        call    put_result
        call    print_line

        ; second 4: tempo T, U us a tick, tempo T2
        mov     bx, 4
        call    second
        mov     si, text_tempo_4
        mov     ah, MUSIC_GET_TEMPO
        call    put_result
        mov     bx, ax                  ; one and a half times the tempo
        shr     bx, 1
        add     bx, ax
        mov     si, text_comma
        mov     ah, MUSIC_SET_TEMPO
        call    put_result
        mov     si, text_tick_tempo
        mov     ah, MUSIC_GET_TEMPO
        call    put_result
        call    print_line

        ; second 6: transposed 2 semitones down, sent a note on channel 6
        mov     bx, 6
        call    second
        mov     si, text_transposed
        call    put
        mov     ah, MUSIC_SET_TRANSPOSE
        mov     bx, -2
        call    musicres_call
        neg     ax
        call    put_decimal
        mov     si, text_open
        mov     ah, MUSIC_GET_TRANSPOSE
        call    put
        call    musicres_call
        neg     ax
        call    put_decimal
        mov     si, text_down
        call    put
        mov     ah, MUSIC_SEND
        push    ds
        pop     es
        mov     di, message
        call    musicres_call
        mov     si, text_sent
        call    put
        call    print_line

        ; second 8: loops L, marker M, stopped, position P
        mov     bx, 8
        call    second
        mov     si, text_loops
        mov     ah, MUSIC_GET_LOOPS
        call    put_result
        mov     si, text_marker
        call    put
        mov     ah, MUSIC_GET_MARKER
        mov     bx, 32
        push    ds
        pop     es
        mov     di, marker
        call    musicres_call
        call    put_decimal
        mov     si, text_comma
        call    put
        mov     ah, MUSIC_STOP
        call    musicres_call
        mov     si, text_stopped
        mov     ah, MUSIC_GET_POSITION
        call    put_result
        call    print_line
        cmp     word [driver], text_opl3
        jne     .default
        mov     ah, MUSIC_RELEASE_OPL3
        call    musicres_call
.default:
        mov     si, text_default_driver
        mov     ah, MUSIC_USE_DEFAULT
        call    put_result
        call    print_line
        mov     ah, MUSIC_CLOSE
        call    musicres_call

        mov     ah, 49h
        mov     es, [song_segment]
        int     21h
        mov     ax, 4C00h
        int     21h

usage:  mov     dx, text_usage
        jmp     fail
not_loaded:
        mov     dx, text_not_loaded
        jmp     fail
cannot_read:
        mov     dx, text_cannot_read
fail:   mov     ah, 09h
        int     21h
        mov     ax, 4C01h
        int     21h

; Waits until the song has played BX whole seconds, or has ended; then
; puts "second N: ".
second:
.poll:  mov     ah, MUSIC_GET_SECONDS
        call    musicres_call
        cmp     ax, bx
        jae     .now
        mov     ah, MUSIC_GET_POSITION
        call    musicres_call
        test    ax, ax
        jnz     .poll
.now:   mov     si, text_second
        call    put
        mov     ax, bx
        call    put_decimal
        mov     si, text_colon
        jmp     put

; Puts the text at SI, then the result of the function in AH (arguments
; in BX); AX the result.
put_result:
        push    ax
        call    put
        pop     ax
        call    musicres_call
        push    ax
        call    put_decimal
        pop     ax
        ret

; Puts the zero-terminated text at SI into the line.
put:    mov     di, [line_used]
.copy:  lodsb
        test    al, al
        jz      .done
        mov     [di], al
        inc     di
        jmp     .copy
.done:  mov     [line_used], di
        ret

; Puts AX in decimal.
put_decimal:
        push    bx
        push    dx
        mov     bx, 10
        xor     cx, cx
.divide:
        xor     dx, dx
        div     bx
        push    dx
        inc     cx
        test    ax, ax
        jnz     .divide
        mov     di, [line_used]
.digit: pop     ax
        add     al, '0'
        mov     [di], al
        inc     di
        loop    .digit
        mov     [line_used], di
        pop     dx
        pop     bx
        ret

; Prints the line with its CR LF, and starts a new one.
print_line:
        mov     di, [line_used]
        mov     word [di], 0A0Dh
        mov     byte [di + 2], '$'
        mov     ah, 09h
        mov     dx, line
        int     21h
        mov     word [line_used], line
        ret

        MUSICRES_CODE

; Program change to vibraphone, then a note, on channel 6: it sounds until
; the stop.
message:                db 0C5h, 0Bh, 95h, 48h, 64h, 00h
text_opl3:              db "OPL3, ", 0
text_default:           db "default driver, ", 0
text_division:          db "division ", 0
text_tempo:             db " tempo ", 0
text_volume:            db " volume ", 0
text_second:            db "second ", 0
text_colon:             db ": ", 0
text_position:          db "position ", 0
text_comma_volume:      db ", volume ", 0
text_fade:              db "fade ", 0
text_tempo_4:           db "tempo ", 0
text_comma:             db ", ", 0
text_tick_tempo:        db " us a tick, tempo ", 0
text_transposed:        db "transposed ", 0
text_open:              db " (", 0
text_down:              db ") semitones down, ", 0
text_loops:             db "loops ", 0
text_marker:            db ", marker ", 0
text_sent:              db "sent a note on channel 6", 0
text_default_driver:    db "default driver: ", 0
text_stopped:           db "stopped, position ", 0
text_usage:             db "Usage: RESASM file", 13, 10, "$"
text_not_loaded:        db "MUSICRES is not loaded.", 13, 10, "$"
text_cannot_read:       db "Cannot read the song.", 13, 10, "$"
line_used:              dw line

        section .bss
name:                   resw 1
song_segment:           resw 1
driver:                 resw 1
marker:                 resb 32
line:                   resb 96
                        resb 512
stack_top:
