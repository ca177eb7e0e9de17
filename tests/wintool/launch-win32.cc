// A Windows test driver: starts a program as ZELK starts DOSBox, and tells what happened.
//
// launch [--job] [--limit MS] [--dir FOLDER] [--headless] -- PROGRAM [ARGUMENT...]
//
// PROGRAM starts suspended with CreateProcessW, in FOLDER (default: the current one), with the
// command line that CommandLineToArgvW splits back into PROGRAM and the ARGUMENTs. --headless
// adds SDL_VIDEODRIVER=dummy and SDL_AUDIODRIVER=dummy to the environment it inherits. --job
// puts it in a Job Object with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE before it resumes. Then the
// driver waits for it; after --limit MS (default: no limit) it ends the job, or the process
// when there is no job, and waits again.
//
// Standard output gets, each line as it happens, "started PID", then "ended STATUS after MS"
// or "limit: ended after MS" (MS: how long ending it took), and "total MS" from the start.
// Failures of the calls go to standard error with GetLastError's number; the status is then 3.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// One word of a command line, quoted so that CommandLineToArgvW gives it back unchanged.
std::wstring quoted(const std::wstring& word) {
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) return word;
    std::wstring text = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        text += c;
    }
    text.append(backslashes * 2, L'\\');
    return text + L"\"";
}

int failed(const char* call) {
    std::fprintf(stderr, "launch: %s failed: %lu\n", call, static_cast<unsigned long>(GetLastError()));
    return 3;
}

unsigned long long since(ULONGLONG start) { return GetTickCount64() - start; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
    bool job_wanted = false;
    bool headless = false;
    DWORD limit = INFINITE;
    const wchar_t* folder = nullptr;
    int first = 1;
    for (; first < argc; ++first) {
        const std::wstring word = argv[first];
        if (word == L"--job") {
            job_wanted = true;
        } else if (word == L"--headless") {
            headless = true;
        } else if (word == L"--limit" && first + 1 < argc) {
            limit = static_cast<DWORD>(std::wcstoul(argv[++first], nullptr, 10));
        } else if (word == L"--dir" && first + 1 < argc) {
            folder = argv[++first];
        } else if (word == L"--") {
            ++first;
            break;
        } else {
            break;
        }
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: launch [--job] [--limit MS] [--dir FOLDER] [--headless] -- PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    std::wstring line;
    for (int i = first; i < argc; ++i) line += (i > first ? L" " : L"") + quoted(argv[i]);
    if (headless) {
        SetEnvironmentVariableW(L"SDL_VIDEODRIVER", L"dummy");
        SetEnvironmentVariableW(L"SDL_AUDIODRIVER", L"dummy");
    }

    HANDLE job = nullptr;
    if (job_wanted) {
        job = CreateJobObjectW(nullptr, nullptr);
        if (job == nullptr) return failed("CreateJobObjectW");
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            return failed("SetInformationJobObject");
        }
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    const ULONGLONG start = GetTickCount64();
    if (!CreateProcessW(argv[first], &line[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, folder,
                        &startup, &process)) {
        return failed("CreateProcessW");
    }
    if (job != nullptr && !AssignProcessToJobObject(job, process.hProcess)) {
        TerminateProcess(process.hProcess, 1);
        return failed("AssignProcessToJobObject");
    }
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    std::printf("started %lu\n", static_cast<unsigned long>(process.dwProcessId));
    std::fflush(stdout);

    if (WaitForSingleObject(process.hProcess, limit) == WAIT_TIMEOUT) {
        const ULONGLONG stop = GetTickCount64();
        if (job != nullptr) {
            TerminateJobObject(job, 1);
        } else {
            TerminateProcess(process.hProcess, 1);
        }
        WaitForSingleObject(process.hProcess, INFINITE);
        std::printf("limit: ended after %llu\n", since(stop));
    } else {
        DWORD status = 0;
        GetExitCodeProcess(process.hProcess, &status);
        std::printf("ended %lu after %llu\n", static_cast<unsigned long>(status), since(start));
    }
    std::printf("total %llu\n", since(start));
    CloseHandle(process.hProcess);
    if (job != nullptr) CloseHandle(job);
    return 0;
}
