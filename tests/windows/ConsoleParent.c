/* console-parent.exe PROGRAM [ARGUMENTS...]: starts PROGRAM as a console starts a GUI program
 * typed at its prompt (no standard handles of its own, the console its parent's), waits for
 * it, says its exit status and ends with it. Under Wine a GUI program started straight from a
 * Unix shell inherits the shell's handles instead, which leaves the console attach untried.
 * Built by scripts/windows-smoke. */
#include <windows.h>
#include <stdio.h>
#include <wchar.h>

int wmain(int argc, wchar_t **argv)
{
    if (argc < 2) {
        fputs("usage: console-parent PROGRAM [ARGUMENTS...]\n", stderr);
        return 125;
    }
    /* Each argument quoted: the test's arguments hold no quotes of their own. */
    wchar_t line[32768] = L"";
    size_t used = 0;
    for (int i = 1; i < argc; ++i) {
        const int n = swprintf(line + used, sizeof line / sizeof line[0] - used, L"%ls\"%ls\"",
                               i > 1 ? L" " : L"", argv[i]);
        if (n < 0) {
            fputs("console-parent: command line too long\n", stderr);
            return 125;
        }
        used += (size_t)n;
    }
    STARTUPINFOW start = {sizeof start};
    start.dwFlags = STARTF_USESTDHANDLES; /* and all three NULL */
    PROCESS_INFORMATION child;
    if (!CreateProcessW(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &start, &child)) {
        fprintf(stderr, "console-parent: cannot start the program (error %lu)\n", GetLastError());
        return 126;
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(child.hProcess, &status);
    printf("console-parent: exit status %lu\n", status);
    return (int)status;
}
