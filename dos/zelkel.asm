; ZELKEL.COM: writes its command tail, a blank and the errorlevel of the program run before
; it in decimal, then CRLF, into a new D:\R.TMP, and ends with that same errorlevel, so that
; the batch's errorlevel stays what it was. The command file runs it right after a line's
; program with "n token" as its tail; it takes the place of 256 IF ERRORLEVEL tests, which
; cost a DOSBox under Wine far more time. It makes the file itself, not through a '>': a
; ZELKEL that cannot start then leaves no file, and the command file sees that.
; Built with: nasm -f bin -o ZELKEL.COM zelkel.asm (zelkel.inc holds the same bytes).
        cpu 8086
        org 100h

start:  mov ah, 4Dh             ; AL = the return code of the last program
        int 21h
        mov [level], al
        mov ah, 3Ch             ; D:\R.TMP made anew, its handle kept in BP
        xor cx, cx
        mov dx, result
        int 21h
        jc .end
        mov bp, ax
        mov si, 81h             ; the command tail, its length at 80h
        mov cl, [80h]
        xor ch, ch
.lead:  jcxz .trail             ; blanks before it dropped
        cmp byte [si], ' '
        jne .trail
        inc si
        dec cx
        jmp .lead
.trail: jcxz .write             ; and blanks after it
        mov bx, si
        add bx, cx
        cmp byte [bx-1], ' '
        jne .write
        dec cx
        jmp .trail
.write: mov dx, si
        mov bx, bp
        mov ah, 40h
        int 21h
        mov di, digits          ; the level in decimal, backwards before the CRLF
        mov al, [level]
        mov bl, 10
.digit: xor ah, ah
        div bl
        add ah, '0'
        dec di
        mov [di], ah
        test al, al
        jnz .digit
        dec di
        mov byte [di], ' '
        mov dx, di
        mov cx, line_end
        sub cx, di
        mov bx, bp
        mov ah, 40h
        int 21h
        mov ah, 3Eh
        int 21h
.end:   mov al, [level]
        mov ah, 4Ch
        int 21h

result: db 'D:\R.TMP', 0
level:  db 0
        db '    '               ; room for the blank and three digits
digits: db 13, 10
line_end:
