/* A DOS stand-in for DeHackEd and DeuSF, built with bcc -Md into a .COM image. */
/*
 * The tests install the same image as dehacked.exe and as deusf.exe in a game directory
 * and run it through DOSBox, where the game directory is C:\ and the current directory.
 *
 * Modes, chosen by the arguments (as DOS hands them to the program):
 *   . -load P1 P2 ...   every patch must open (else errorlevel 3); appends each patch's
 *                       bytes to DOOMHACK.EXE, which is first made from DOOM2.EXE (or
 *                       DOOM.EXE) when it does not exist yet
 *   -join TARGET IN     both must open (else 3); appends IN's bytes to TARGET
 *   -append TARGET      TARGET must open (else 3); appends "APPEND\n"
 *   anything else       errorlevel 2
 *
 * Every call first appends its command tail, as DOS gives it (PSP offset 80h), and a
 * "\n" to DOSLOG.TXT. It then writes "DOS TOOL:TAIL\r\n" to standard output (TOOL being
 * dehacked or deusf by the mode) and "DOS stderr\r\n" to handle 2.
 *
 * Chosen errorlevels: each line "N S" of DOSRULE.TXT makes call N (counted by the lines
 * of DOSLOG.TXT, this call's included) end with errorlevel S after logging, doing no
 * work; S given as H makes that call never return, and as L makes it write a hundred
 * kilobytes more to standard output before it does its work.
 *
 * K&R C for bcc; its stdio cannot append, so files are written with open and lseek.
 */
#include <bios.h>
#include <dos.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define LOG_FILE "DOSLOG.TXT"
#define RULE_FILE "DOSRULE.TXT"

char buffer[512];

put(fd, text) int fd; char *text; {
    write(fd, text, strlen(text));
}

/* Appends count bytes at data to the open file fd. */
int append_bytes(fd, data, count) int fd; char *data; int count; {
    if (lseek(fd, 0L, 2) < 0L) return 0;
    return write(fd, data, count) == count;
}

/* Appends the whole of the file from to the file to; 0 when either fails. */
int append_file(to, from) char *to; char *from; {
    int in, out, got, ok;
    in = open(from, O_RDONLY);
    if (in < 0) return 0;
    out = open(to, O_RDWR);
    if (out < 0) {
        close(in);
        return 0;
    }
    ok = 1;
    while (ok && (got = read(in, buffer, sizeof buffer)) > 0) ok = append_bytes(out, buffer, got);
    if (got < 0) ok = 0;
    close(in);
    close(out);
    return ok;
}

int can_open(name) char *name; {
    int fd;
    fd = open(name, O_RDONLY);
    if (fd < 0) return 0;
    close(fd);
    return 1;
}

/* Records the tail in the log and gives this call's number. */
int log_call(tail, length) char *tail; int length; {
    int fd, got, i, calls;
    fd = open(LOG_FILE, O_RDWR);
    if (fd < 0) fd = open(LOG_FILE, O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 0;
    calls = 1;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        for (i = 0; i < got; i++)
            if (buffer[i] == '\n') calls++;
    }
    append_bytes(fd, tail, length);
    append_bytes(fd, "\n", 1);
    close(fd);
    return calls;
}

/* The rule for this call: -1 for none, -2 for never returning, -3 for much output, else
 * the errorlevel. */
int rule_for(call) int call; {
    int fd, got, i, number, status, field;
    char c;
    fd = open(RULE_FILE, O_RDONLY);
    if (fd < 0) return -1;
    got = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (got <= 0) return -1;
    buffer[got] = '\n';
    number = 0;
    status = 0;
    field = 0;
    for (i = 0; i <= got; i++) {
        c = buffer[i];
        if (c >= '0' && c <= '9') {
            if (field == 0) number = number * 10 + (c - '0');
            else status = status * 10 + (c - '0');
        } else if (c == 'H' && field == 1) {
            status = -2;
        } else if (c == 'L' && field == 1) {
            status = -3;
        } else if (c == ' ' && field == 0) {
            field = 1;
        } else if (c == '\n') {
            if (field == 1 && number == call) return status;
            number = 0;
            status = 0;
            field = 0;
        }
    }
    return -1;
}

int run_patch(argc, argv) int argc; char **argv; {
    int i, fd;
    for (i = 3; i < argc; i++)
        if (!can_open(argv[i])) return 3;
    if (!can_open("DOOMHACK.EXE")) {
        fd = open("DOOMHACK.EXE", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return 4;
        close(fd);
        if (can_open("DOOM2.EXE")) {
            if (!append_file("DOOMHACK.EXE", "DOOM2.EXE")) return 4;
        } else if (can_open("DOOM.EXE")) {
            if (!append_file("DOOMHACK.EXE", "DOOM.EXE")) return 4;
        }
    }
    for (i = 3; i < argc; i++)
        if (!append_file("DOOMHACK.EXE", argv[i])) return 4;
    return 0;
}

int run_wad(argc, argv) int argc; char **argv; {
    int fd, ok;
    if (!can_open(argv[2])) return 3;
    if (argc == 4) {
        if (!can_open(argv[3])) return 3;
        return append_file(argv[2], argv[3]) ? 0 : 4;
    }
    fd = open(argv[2], O_RDWR);
    if (fd < 0) return 4;
    ok = append_bytes(fd, "APPEND\n", 7);
    close(fd);
    return ok ? 0 : 4;
}

int main(argc, argv) int argc; char **argv; {
    char tail[128];
    char *tool;
    int i, length, patch, wad, rule;
    /* The tail lies in the program's PSP: its length at 80h, its bytes after. */
    __set_es(__psp);
    length = __peek_es(0x80) & 0xff;
    if (length > 126) length = 126;
    for (i = 0; i < length; i++) tail[i] = __peek_es(0x81 + i);
    tail[length] = '\0';

    patch = argc >= 3 && strcmp(argv[1], ".") == 0 && strcmp(argv[2], "-load") == 0;
    wad = (argc == 4 && strcmp(argv[1], "-join") == 0) ||
          (argc == 3 && strcmp(argv[1], "-append") == 0);
    tool = patch ? "dehacked" : wad ? "deusf" : "unknown";

    rule = rule_for(log_call(tail, length));
    put(1, "DOS ");
    put(1, tool);
    put(1, ":");
    put(1, tail);
    put(1, "\r\n");
    put(2, "DOS stderr\r\n");
    if (rule == -2)
        for (;;) {
        }
    if (rule == -3)
        for (i = 0; i < 2000; i++) put(1, "DOS output that fills a pipe many times over, line after line\r\n");
    if (rule >= 0) return rule;
    if (patch) return run_patch(argc, argv);
    if (wad) return run_wad(argc, argv);
    return 2;
}
