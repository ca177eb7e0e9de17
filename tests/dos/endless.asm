; ENDLESS.COM: prints a numbered line after line on standard output and never ends.
        cpu 8086
        org 100h
.line:  mov ah, 40h
        mov bx, 1
        mov cx, text_end - text
        mov dx, text
        int 21h
        mov si, digits_end - 1  ; counts up in the decimal digits of the line
.carry: inc byte [si]
        cmp byte [si], '9'
        jbe .line
        mov byte [si], '0'
        dec si
        cmp si, digits
        jae .carry
        jmp .line
text:   db 'endless output, line '
digits: db '0000000000'
digits_end:
        db 13, 10
text_end:
