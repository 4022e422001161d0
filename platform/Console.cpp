#include "platform/Console.h"

#include <QByteArray>

#ifdef Q_OS_WIN
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#else
#include <cstdio>

#include <unistd.h>
#endif

namespace zvp {

#ifdef Q_OS_WIN

namespace {

DWORD HandleNumber(StandardStream stream)
{
    return stream == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
}

bool Usable(HANDLE handle)
{
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

bool IsConsoleHandle(HANDLE handle)
{
    DWORD mode = 0;
    return Usable(handle) && GetConsoleMode(handle, &mode) != 0;
}

// All of `bytes` through WriteFile, which may take them in parts. Bounded: a handle that takes
// nothing ends it.
void WriteAll(HANDLE handle, const char *bytes, qsizetype size)
{
    while (size > 0) {
        DWORD written = 0;
        const DWORD part = DWORD(qMin<qsizetype>(size, 1 << 20));
        if (!WriteFile(handle, bytes, part, &written, nullptr) || written == 0)
            return;
        bytes += written;
        size -= written;
    }
}

} // namespace

void AttachParentConsole()
{
    const bool outGiven = Usable(GetStdHandle(STD_OUTPUT_HANDLE));
    const bool errGiven = Usable(GetStdHandle(STD_ERROR_HANDLE));
    if (outGiven && errGiven)
        return;
    // ERROR_ACCESS_DENIED: attached already (Wine attaches a GUI program started from a
    // console by itself). Any other failure: the parent has no console (a double click).
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED)
        return;
    // The streams without a handle of their own go to the console; the C runtime's (which Qt's
    // messages use) as well.
    const auto attach = [](DWORD number, FILE *runtime) {
        if (!IsConsoleHandle(GetStdHandle(number))) {
            HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
            if (!Usable(console))
                return;
            SetStdHandle(number, console);
        }
        std::freopen("CONOUT$", "w", runtime);
    };
    if (!outGiven)
        attach(STD_OUTPUT_HANDLE, stdout);
    if (!errGiven)
        attach(STD_ERROR_HANDLE, stderr);
}

void SendMessagesToStandardError()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &message) {
        WriteStandard(StandardStream::Error, qFormatLogMessage(type, context, message) + QLatin1Char('\n'));
    });
}

void WriteStandard(StandardStream stream, const QString &text)
{
    HANDLE handle = GetStdHandle(HandleNumber(stream));
    if (!Usable(handle))
        return;
    if (IsConsoleHandle(handle)) {
        const auto *chars = reinterpret_cast<const wchar_t *>(text.utf16());
        qsizetype left = text.size();
        while (left > 0) {
            DWORD written = 0;
            const DWORD part = DWORD(qMin<qsizetype>(left, 8192));
            if (!WriteConsoleW(handle, chars, part, &written, nullptr) || written == 0)
                return;
            chars += written;
            left -= written;
        }
        return;
    }
    // A file or a pipe: Windows' text convention, CR LF (a lone CR of a progress line is only
    // written to a console).
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    const QByteArray bytes = lines.toUtf8();
    WriteAll(handle, bytes.constData(), bytes.size());
}

bool IsTerminal(StandardStream stream)
{
    return IsConsoleHandle(GetStdHandle(HandleNumber(stream)));
}

QStringList ProgramArguments(int argc, char *argv[])
{
    int count = 0;
    wchar_t **words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!words) {
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        return arguments;
    }
    QStringList arguments;
    for (int i = 0; i < count; ++i)
        arguments << QString::fromWCharArray(words[i]);
    LocalFree(words);
    return arguments;
}

#else

void AttachParentConsole()
{
}

void SendMessagesToStandardError()
{
}

void WriteStandard(StandardStream stream, const QString &text)
{
    FILE *file = stream == StandardStream::Output ? stdout : stderr;
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), file);
    std::fflush(file);
}

bool IsTerminal(StandardStream stream)
{
    return isatty(fileno(stream == StandardStream::Output ? stdout : stderr)) == 1;
}

QStringList ProgramArguments(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

#endif

} // namespace zvp
