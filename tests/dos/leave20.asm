; LEAVE20: plays SHORT.MID through MUSICRES and ends with INT 20h, without
; stopping the song: the program end that does not pass through DOS's
; function 4Ch or 00h. MUSICRES must stop the song before DOS frees the
; program's memory, which holds the song.
        cpu     386
        org     100h

%include "musicres.inc"

start:
        call    musicres_find
        jc      .end
        mov     ah, MUSIC_INIT
        call    musicres_call
        mov     ah, MUSIC_LOAD_FILE
        mov     dx, name                ; DS:DX the name
        push    ds
        pop     es
        mov     di, song                ; ES:DI the buffer, in the program
        call    musicres_call
        jc      .end
        mov     ah, MUSIC_PLAY
        mov     bx, 1
        call    musicres_call
        mov     ah, 09h
        mov     dx, left
        int     21h
.end:   int     20h

        MUSICRES_CODE

name:   db "SHORT.MID", 0
left:   db "Left playing.", 13, 10, "$"
; The song (the short song is far smaller than this).
song:
