#include "app/HelpLoader.h"

#include "ui/ChmFile.h"
#include "ui/HelpWindow.h"
#include "ui/MessageBoxes.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

#include <algorithm>

#ifdef Q_OS_WIN
#include <QDir>

#include <windows.h>
#endif

namespace {

// The help hook's commands, as the windows send them.
constexpr quint16 HelpCommandContents = 0; // with data 0: "Spis treści"
constexpr quint16 HelpCommandContext = 1;  // data: the help context of the window that asks

// The help viewer's requests.
enum HtmlHelpCommand : uint { HH_DISPLAY_TOPIC = 0x00, HH_DISPLAY_TOC = 0x01, HH_CLOSE_ALL = 0x12 };

// The viewer is looked for once per run, on the first help request, whether it is there or not.
// Without it every help request does nothing and says nothing.
struct HelpViewer
{
    enum { NotLoaded, Loaded, Missing } state = NotLoaded;
    QPointer<zvp::HelpWindow> window;
};

HelpViewer &viewer()
{
    static HelpViewer instance;
    return instance;
}

QString &helpFileSetting()
{
    static QString path;
    return path;
}

void releaseViewer()
{
    delete viewer().window;
}

bool loadViewer()
{
    HelpViewer &v = viewer();
    if (v.state == HelpViewer::NotLoaded) {
        v.state = zvp::ChmFile::available() ? HelpViewer::Loaded : HelpViewer::Missing;
        // The window goes with the application, before the widgets' world is torn down.
        if (v.state == HelpViewer::Loaded)
            qAddPostRoutine(releaseViewer);
    }
    return v.state == HelpViewer::Loaded;
}

#ifdef Q_OS_WIN
// The system's HTML Help (HtmlHelpW of hhctrl.ocx). It is loaded at the first help request and
// only from the system's own folder; nothing links to it, so a Windows without it starts all
// the same and shows the help in the program's own window.
using HtmlHelpFunction = HWND(WINAPI *)(HWND caller, LPCWSTR file, UINT command, DWORD_PTR data);

struct SystemHelp
{
    enum { NotLoaded, Loaded, Missing } state = NotLoaded;
    HtmlHelpFunction function = nullptr;
    bool used = false;
};

SystemHelp &systemHelp()
{
    static SystemHelp instance;
    return instance;
}

void closeSystemHelp()
{
    SystemHelp &help = systemHelp();
    // Its windows run on a thread of the viewer's: they are closed before the program ends.
    if (help.used)
        help.function(nullptr, nullptr, HH_CLOSE_ALL, 0);
    help.used = false;
}

HtmlHelpFunction systemHtmlHelp()
{
    SystemHelp &help = systemHelp();
    if (help.state == SystemHelp::NotLoaded) {
        help.state = SystemHelp::Missing;
        // Never kept unloaded: the viewer's windows and thread live in it until the program ends.
        if (HMODULE library = LoadLibraryExW(L"hhctrl.ocx", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
            help.function = reinterpret_cast<HtmlHelpFunction>(
                reinterpret_cast<void (*)()>(GetProcAddress(library, "HtmlHelpW")));
            if (help.function) {
                help.state = SystemHelp::Loaded;
                qAddPostRoutine(closeSystemHelp);
            }
        }
    }
    return help.function;
}

// "C:/Program Files/ZVP/zvp.chm::/h00100.htm" as the viewer takes it: the file with the system's
// separators, the topic inside it as it is. Empty when the request names no help file that is
// there (the viewer would show its own error box; the program's help stays silent instead).
QString systemHelpName(const QString &fileOrTopic, uint command)
{
    QString file = fileOrTopic;
    QString page;
    if (command == HH_DISPLAY_TOPIC && !zvp::HelpWindow::splitTopic(fileOrTopic, &file, &page))
        return QString();
    const QFileInfo info(file);
    if (!info.isFile())
        return QString();
    const QString native = QDir::toNativeSeparators(info.absoluteFilePath());
    return page.isEmpty() ? native : native + QStringLiteral("::") + page;
}

// True when the system's viewer shows the request (it returns its window).
bool showSystemHelp(const QString &fileOrTopic, uint command)
{
    const HtmlHelpFunction function = systemHtmlHelp();
    const QString name = function ? systemHelpName(fileOrTopic, command) : QString();
    if (name.isEmpty())
        return false;
    // The window that asks owns the viewer's window, so that help asked for from inside a modal
    // window stays usable.
    HWND caller = nullptr;
    if (QGuiApplication::platformName() != QLatin1String("windows"))
        caller = nullptr; // no window of the system's (the offscreen platform of the tests)
    else if (QWidget *asking = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : QApplication::activeWindow())
        caller = reinterpret_cast<HWND>(asking->window()->winId());
    const HWND shown = function(caller, reinterpret_cast<const wchar_t *>(name.utf16()), command, 0);
    if (shown)
        systemHelp().used = true;
    return shown != nullptr;
}
#endif

// The one door to the viewer. Returns 0 when nothing was done.
int HtmlHelp(const QString &fileOrTopic, uint command)
{
    HelpViewer &v = viewer();
#ifdef Q_OS_WIN
    if (command == HH_CLOSE_ALL)
        closeSystemHelp();
    else if (showSystemHelp(fileOrTopic, command))
        return 1;
#endif
    if (command == HH_CLOSE_ALL) {
        if (v.state != HelpViewer::Loaded || !v.window)
            return 0;
        v.window->close();
        delete v.window;
        return 1;
    }
    if (!loadViewer())
        return 0;
    if (!v.window)
        v.window = new zvp::HelpWindow;
    bool shown = false;
    if (command == HH_DISPLAY_TOC)
        shown = v.window->displayContents(fileOrTopic);
    else if (command == HH_DISPLAY_TOPIC)
        shown = v.window->displayTopic(fileOrTopic);
    return shown ? 1 : 0;
}

// F1 anywhere: the help context of the widget that has the key (or of the window it lies in).
class HelpKeyFilter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() != Qt::Key_F1 || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        // The key goes to the focus widget; its window (or the nearest parent that has one)
        // carries the context. Windows without one, like the help window, keep their F1.
        const int context = zvp::helpContextOf(static_cast<QWidget *>(watched));
        if (context == 0)
            return false;
        key->accept();
        AppHelp(HelpCommandContext, context);
        return true;
    }
};

} // namespace

QString HelpFileFor(const QString &executable)
{
    qsizetype nameStart = executable.lastIndexOf(QLatin1Char('/')) + 1;
#ifdef Q_OS_WIN
    nameStart = std::max({nameStart, executable.lastIndexOf(QLatin1Char('\\')) + 1,
                          executable.lastIndexOf(QLatin1Char(':')) + 1});
#endif
    const qsizetype dot = executable.lastIndexOf(QLatin1Char('.'));
    const QString base = dot >= nameStart ? executable.left(dot) : executable;
    return base + QStringLiteral(".chm");
}

QString HelpTopic(const QString &helpFile, qint32 context)
{
    return helpFile + QString::asprintf("::/h%5.5d.htm", int(context));
}

QString HelpFile()
{
    const QString &path = helpFileSetting();
    return path.isEmpty() ? HelpFileFor(QCoreApplication::applicationFilePath()) : path;
}

void SetHelpFile(const QString &path)
{
    helpFileSetting() = path;
}

bool AppHelp(quint16 command, qint32 data, bool &callHelp)
{
    if (command == HelpCommandContents && data == 0)
        HtmlHelp(HelpFile(), HH_DISPLAY_TOC);
    else if (command == HelpCommandContext)
        HtmlHelp(HelpTopic(HelpFile(), data), HH_DISPLAY_TOPIC);
    callHelp = false;
    return true;
}

void InstallHelpKeyFilter()
{
    static QPointer<HelpKeyFilter> filter;
    if (filter || !qApp)
        return;
    filter = new HelpKeyFilter(qApp);
    qApp->installEventFilter(filter);
}

void CloseHelp()
{
    HtmlHelp(QString(), HH_CLOSE_ALL);
}
