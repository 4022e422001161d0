/*
 * Turns the program's argument list into a CommandLine: an action (windows, send, help, version or
 * error) with the list file and switches that go with it. ParseCommandLine first passes the
 * arguments through WithoutQtOptions, lets QCommandLineParser split the rest, then checks which
 * options may stand together. Nothing is printed and the process is not ended here; a refusal
 * comes back as Action::Error with a Polish text in error. UsageText is written by hand, so a
 * change to the options has to be made there as well.
 */
#include "cli/CommandLine.h"

#include <QCommandLineParser>

namespace {

// Compared exactly, case included. The values are spelled out again in UsageText and in the error
// text for an unknown value, so the three places change together.
const QStringList IfExistsValues{QStringLiteral("resume"), QStringLiteral("overwrite"), QStringLiteral("skip")};

// Qt's own options of a program with windows (-platform offscreen, -style Fusion, ...), which
// QApplication takes out of the arguments: they are no error of the program's command line.
const QStringList QtOptionsWithValue{
    QStringLiteral("platform"), QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
    QStringLiteral("plugin"), QStringLiteral("qwindowgeometry"), QStringLiteral("qwindowicon"),
    QStringLiteral("qwindowtitle"), QStringLiteral("session"), QStringLiteral("style"),
    QStringLiteral("stylesheet"), QStringLiteral("display"), QStringLiteral("geometry"),
    QStringLiteral("title"), QStringLiteral("name"), QStringLiteral("visual")};
// These stand alone: the argument after one of them is kept, unlike after the names above.
const QStringList QtFlags{QStringLiteral("reverse"), QStringLiteral("widgetcount"), QStringLiteral("nograb"),
                          QStringLiteral("dograb"), QStringLiteral("sync")};

// Works on names without their leading dashes, so -style and --style are treated alike. For
// example, "zvp -platform offscreen --send a.zvk" becomes "zvp --send a.zvk". Argument 0, the
// program name, stays because QCommandLineParser skips the first element.
QStringList WithoutQtOptions(const QStringList &arguments)
{
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        QString name = arg;
        while (name.startsWith(u'-'))
            name.remove(0, 1);
        if (i > 0 && arg.startsWith(u'-') && name.size() < arg.size()) {
            const QString bare = name.section(u'=', 0, 0);
            if (QtFlags.contains(bare))
                continue;
            if (QtOptionsWithValue.contains(bare)) {
                // "-style=Fusion" carries its value and is dropped alone; "-style Fusion" takes
                // the next argument with it, which would otherwise be read as a list file.
                if (!name.contains(u'=') && i + 1 < arguments.size())
                    ++i; // its value
                continue;
            }
        }
        kept << arg;
    }
    return kept;
}

} // namespace

QString UsageText()
{
    return QStringLiteral(
        "Użycie: zvp --send ZESTAW.zvk [--if-exists resume|overwrite|skip] [--quiet]\n"
        "        zvp [ZESTAW.zvk]\n"
        "        zvp --help | --version\n"
        "Bez opcji zvp otwiera okno zlecenia (z zestawem plików ZESTAW.zvk, gdy jest podany).\n"
        "  --send ZESTAW.zvk  wysyła zapisany zestaw plików bez okien (np. w nocy, ze skryptu);\n"
        "                     postęp na standardowym wyjściu błędów\n"
        "  -q, --quiet        z --send: tylko błędy i ostatni wiersz\n"
        "  --if-exists resume     plik krótszy na serwerze jest dosyłany (nie plik zmieniony od\n"
        "                         czasu wysłania), pozostałe wysyłane od nowa\n"
        "  --if-exists overwrite  plik istniejący na serwerze jest wysyłany od nowa\n"
        "  --if-exists skip       plik istniejący na serwerze w całości jest pomijany, krótszy\n"
        "                         dosyłany\n"
        "Bez --if-exists: plik przerwany przez to zlecenie jest dosyłany; przy każdym innym pliku "
        "na serwerze wysyłanie zostaje zatrzymane.\n"
        "  -h, --help         wypisuje ten opis\n"
        "  --version          wypisuje wersję programu\n"
        "Kod wyjścia:\n"
        "  0   zlecenie zostało wysłane w całości\n"
        "  1   zlecenie nie zostało wysłane w całości i trzeba usunąć przyczynę (np. odrzucone hasło,\n"
        "      brakujący lub odrzucony plik, plik już na serwerze, dwa pliki o jednej nazwie); także\n"
        "      zlecenie wysłane w całości, którego zestawu nie można było zapisać\n"
        "  2   błędne argumenty\n"
        "  75  zlecenie nie zostało wysłane w całości z powodu połączenia; ponowne wysłanie zestawu\n"
        "      później może je dokończyć");
}

// The first failing check decides the message, so the order of the checks matters. Arguments that
// cannot be parsed are an error even beside --help, while --help and --version win over the checks
// on combinations below them.
CommandLine ParseCommandLine(const QStringList &arguments)
{
    CommandLine line;
    QCommandLineParser parser;
    // "-send" is no short-option cluster: single-dash words are read as the long options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Descriptions are left empty because UsageText supplies the help. An option given a value
    // name (send, ifExists) requires a value; the others are plain switches.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version(QStringLiteral("version"), QString());
    const QCommandLineOption send(QStringLiteral("send"), QString(), QStringLiteral("ZESTAW.zvk"));
    const QCommandLineOption ifExists(QStringLiteral("if-exists"), QString(), QStringLiteral("WYBÓR"));
    const QCommandLineOption quiet({QStringLiteral("q"), QStringLiteral("quiet")}, QString());
    parser.addOptions({help, version, send, ifExists, quiet});
    parser.addPositionalArgument(QStringLiteral("ZESTAW.zvk"), QString());

    // Returns a copy of line, so fields filled before the failure, such as ifExists, stay set in
    // the result; callers must look at action first.
    const auto fail = [&line](const QString &why) {
        line.action = CommandLine::Action::Error;
        line.error = why;
        return line;
    };
    // parse() only reports failure, whereas process() would print Qt's message and exit by itself.
    if (!parser.parse(WithoutQtOptions(arguments))) {
        // Qt's own texts are English: the reason is said again in the program's words.
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            return fail(QStringLiteral("Nieznana opcja: %1%2")
                            .arg(unknown.first().size() == 1 ? QStringLiteral("-") : QStringLiteral("--"),
                                 unknown.first()));
        // A value can be missing only when its option comes last, since otherwise the next
        // argument is taken as the value. The added dash makes "-send" match "--send".
        QString last = arguments.size() > 1 ? arguments.last() : QString();
        if (!last.startsWith(QLatin1String("--")))
            last.prepend(u'-');
        if (last == QLatin1String("--send") || last == QLatin1String("--if-exists"))
            return fail(QStringLiteral("Opcja %1 wymaga wartości.").arg(last));
        return fail(QStringLiteral("Nie można odczytać argumentów: %1").arg(arguments.mid(1).join(u' ')));
    }
    if (parser.isSet(help)) {
        line.action = CommandLine::Action::Help;
        return line;
    }
    if (parser.isSet(version)) {
        line.action = CommandLine::Action::Version;
        return line;
    }
    const QStringList lists = parser.positionalArguments();
    // value() would silently use the last of several, so repeats are refused.
    if (parser.values(send).size() > 1 || parser.values(ifExists).size() > 1)
        return fail(QStringLiteral("Opcje --send i --if-exists mogą wystąpić tylko raz."));
    if (parser.isSet(ifExists)) {
        line.ifExists = parser.value(ifExists);
        if (!IfExistsValues.contains(line.ifExists))
            return fail(QStringLiteral("Nieznana wartość --if-exists: %1 (dozwolone: resume, overwrite, skip).")
                            .arg(line.ifExists));
        if (!parser.isSet(send))
            return fail(QStringLiteral("Opcja --if-exists dotyczy tylko wysyłania bez okien (--send)."));
    }
    line.quiet = parser.isSet(quiet);
    if (line.quiet && !parser.isSet(send))
        return fail(QStringLiteral("Opcja --quiet dotyczy tylko wysyłania bez okien (--send)."));
    if (parser.isSet(send)) {
        if (!lists.isEmpty())
            return fail(QStringLiteral("Z opcją --send podaje się jeden zestaw plików: %1").arg(lists.join(u' ')));
        line.listFile = parser.value(send);
        // Reached with an empty argument, as in --send "", which the parser accepts as a value.
        if (line.listFile.isEmpty())
            return fail(QStringLiteral("Opcja --send wymaga nazwy zestawu plików."));
        line.action = CommandLine::Action::Send;
        return line;
    }
    if (lists.size() > 1)
        return fail(QStringLiteral("Można otworzyć tylko jeden zestaw plików naraz."));
    // value(0) gives an empty string when no list was named, which means windows without a list.
    line.listFile = lists.value(0);
    line.action = CommandLine::Action::Windows;
    return line;
}
