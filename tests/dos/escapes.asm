; ESCAPES.COM: prints a terminal title change (ESC ]0;...BEL), a clear-screen (ESC [2J) and
; a last line with no newline, and ends with 0.
        cpu 8086
        org 100h
        mov ah, 40h
        mov bx, 1
        mov cx, text_end - text
        mov dx, text
        int 21h
        mov ax, 4C00h
        int 21h
text:   db 'before', 13, 10
        db 27, ']0;owned title', 7
        db 27, '[2J'
        db 'after', 13, 10
        db 'no newline'
text_end:
