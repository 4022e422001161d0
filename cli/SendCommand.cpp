#include "cli/SendCommand.h"

#include "cli/CommandLine.h"

#include "order/ListFile.h"
#include "order/OrderSender.h"
#include "order/TransferProgress.h"
#include "platform/Console.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>

namespace {


// Everything the send says goes to standard error. On a terminal the running upload's figures
// stand on one line that is rewritten in place, and that line is ended before anything else is
// said; --quiet keeps only the errors and the last line.
bool ProgressLineOpen = false;
qsizetype ProgressLineWidth = 0;
bool Quiet = false;

void EndProgressLine()
{
    if (!ProgressLineOpen)
        return;
    zvp::WriteStandard(zvp::StandardStream::Error, QStringLiteral("\n"));
    ProgressLineOpen = false;
    ProgressLineWidth = 0;
}

// An error, a refusal or the last line: said even with --quiet.
void Say(const QString &text)
{
    EndProgressLine();
    // The program's texts use CR LF between their lines (as the boxes show them).
    QString line = text;
    line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    zvp::WriteStandard(zvp::StandardStream::Error, line + QLatin1Char('\n'));
}

// What the send is doing: not said with --quiet.
void Tell(const QString &text)
{
    if (!Quiet)
        Say(text);
}

// The figures of the running upload, as the transfer dialog reckons them: the file, the percent
// of the order, the bytes sent of the order's, the speed of this session, the time left.
QString ProgressText(const TOrderSender &sender, const QString &file)
{
    const qint64 total = sender.TotalBytes();
    const qint64 done = sender.DoneBytes();
    const qint64 ms = sender.StartTime().msecsTo(QDateTime::currentDateTime());
    const qint64 moved = done - sender.SentAtStart();
    const QString speed = ms > 0 && moved > 0 ? PolishLocale().formattedDataSize(moved * 1000 / ms) + QStringLiteral("/s")
                                              : QStringLiteral("-");
    return QStringLiteral("%1  %2%  %3 z %4  %5  pozostało %6")
        .arg(file)
        .arg(OrderPercent(done, total))
        .arg(FormatSize(done), BytesLabelText(total), speed, TimeLeftText(sender.SecondsLeft()));
}

// On a terminal the line in place (padded over a longer one before it); elsewhere a line of its
// own.
void ShowProgress(const QString &text, bool terminal)
{
    if (Quiet)
        return;
    if (!terminal) {
        Say(text);
        return;
    }
    QString line = QLatin1Char('\r') + text;
    if (text.size() < ProgressLineWidth)
        line += QString(ProgressLineWidth - text.size(), u' ');
    zvp::WriteStandard(zvp::StandardStream::Error, line);
    ProgressLineOpen = true;
    ProgressLineWidth = text.size();
}

// The exit statuses (75 is EX_TEMPFAIL of sysexits.h: "try again later", as mail and job
// schedulers read it).
constexpr int ExitComplete = 0;
constexpr int ExitPersonMustAct = 1;
constexpr int ExitArguments = 2;
constexpr int ExitLaterRunMayFinish = 75;

// Default and Resume treat a shorter file alike and differ only when the server's file is as long
// or longer: Resume sends it anew, Default stops the order.
enum class IfExists { Default, Resume, Overwrite, Skip };

// Answers the sender's questions from the command line's choice and prints its errors.
class CommandLineQuestions : public TOrderQuestions
{
public:
    // Keeps a reference to the sender, which therefore has to outlive this object.
    CommandLineQuestions(TOrderSender &sender, IfExists rule) : m_sender(sender), m_rule(rule) {}

    void AskFileExists(const QString &name, qint64 serverSize, qint64 localSize) override
    {
        const bool shorter = serverSize < localSize;
        m_resumeSaid = false;
        // A copy this order made from the file as it is now is continued without a question. Any
        // other copy is never appended to unasked: its start may be another version of the file.
        if (m_sender.AskingAboutOtherCopy() && (m_rule == IfExists::Default || m_rule == IfExists::Resume)) {
            m_stopped = true;
            Say(QStringLiteral("Plik %1 na serwerze (%2 bajtów) nie jest kopią pliku z dysku w obecnej postaci "
                               "(%3 bajtów): plik zmienił się od czasu wysłania albo na serwerze jest inna wersja.\n"
                               "Wysyłanie zostało zatrzymane. Aby go wysłać od nowa, proszę użyć "
                               "--if-exists overwrite, aby go pominąć: --if-exists skip.")
                    .arg(name, FormatSize(serverSize), FormatSize(localSize)));
            m_sender.Abort();
            return;
        }
        switch (m_rule) {
        case IfExists::Overwrite:
            Tell(QStringLiteral("Plik %1 jest już na serwerze: wysyłanie od nowa.").arg(name));
            m_sender.AnswerFileExists(ecRestart);
            return;
        case IfExists::Skip:
            // Skipped is only a copy that is there whole: a shorter one is continued, as the
            // dialog's first choice does (never one of a file that changed since it was sent: that
            // one is left out, and the order stays incomplete).
            if (shorter && !m_sender.AskingAboutOtherCopy()) {
                Tell(QStringLiteral("Plik %1 jest częściowo na serwerze: dosyłanie reszty.").arg(name));
                m_resumeSaid = true;
                m_sender.AnswerFileExists(ecResume);
                return;
            }
            if (!shorter)
                Tell(QStringLiteral("Plik %1 jest już na serwerze: pominięty.").arg(name));
            m_sender.AnswerFileExists(ecSkip);
            return;
        case IfExists::Resume:
            Tell(shorter ? QStringLiteral("Plik %1 jest częściowo na serwerze: dosyłanie reszty.").arg(name)
                        : QStringLiteral("Plik %1 jest na serwerze, nie krótszy niż na dysku: wysyłanie od nowa.").arg(name));
            m_resumeSaid = shorter;
            m_sender.AnswerFileExists(shorter ? ecResume : ecRestart);
            return;
        case IfExists::Default:
            // Nobody is there to decide: nothing on the server is replaced unasked, and nothing that
            // this order did not put there is appended to (a copy it made itself is continued
            // without a question).
            m_stopped = true;
            Say(QStringLiteral("Plik %1 jest już na serwerze (%2 bajtów na serwerze, %3 bajtów na dysku).\n"
                               "Wysyłanie zostało zatrzymane. Aby go wysłać od nowa, proszę użyć "
                               "--if-exists overwrite, aby go pominąć: --if-exists skip.")
                    .arg(name, FormatSize(serverSize), FormatSize(localSize)));
            m_sender.Abort();
            return;
        }
    }

    // There is no box to close here, so the error is acknowledged as soon as it is printed.
    void ShowError(const QString &text) override
    {
        Say(QStringLiteral("Błąd: ") + text);
        m_sender.ErrorShown();
    }

    bool stopped() const { return m_stopped; }
    // The line "dosyłanie reszty" was said for the upload that starts now.
    bool resumeSaid() const { return m_resumeSaid; }

private:
    bool m_resumeSaid = false;
    TOrderSender &m_sender;
    IfExists m_rule;
    bool m_stopped = false;
};

} // namespace

namespace {

// A row of the list file: the entry as the order sends it (`index` into the sender's order), or
// one that is left out of this send (refused when the list was read) and written back as it was.
struct ListRow
{
    TOrderEntry entry;
    int index = -1;
};

// Reads the list file into `order` by the list's rules. An entry that the rules refuse stays a
// row of the list (the next run, once the customer has fixed it, sends it) and is named on the
// terminal; a second copy of an entry already in the list is the same file and goes once. Two
// entries that the server would hold under one name go to `clashes` ("first" and "second").
QString ReadOrder(const QString &listFile, TOrder &order, QList<ListRow> &rows, QStringList &clashes)
{
    QString dirName;
    TEntryIndex index;
    qint64 total = 0;
    const QString error = ReadListFile(listFile, dirName, [&](const QString &path, TFileState state) {
        ListRow row;
        row.entry.Path = path;
        row.entry.State = state;
        const QFileInfo info(path);
        const QString cleaned = CleanListPath(path);
        QString refusal;
        const auto isOnList = [&](const QString &p) { return index.Contains(p); };
        const auto nameHolder = [&](const QString &p) { return index.NameHolder(p); };
        if (info.isFile() && !info.isReadable()) {
            refusal = QStringLiteral("nie można go odczytać z dysku (brak uprawnień).");
        } else if (const std::optional<TOrderEntry> entry = CheckFileForList(path, state, total, isOnList, nameHolder, refusal)) {
            order.Entries.append(*entry);
            index.Add(entry->Path);
            total += entry->Size;
            row.index = int(order.Entries.size()) - 1;
        } else if (index.Contains(path)) {
            Tell(QStringLiteral("Plik %1 występuje w zestawie więcej niż raz: zostanie wysłany raz.").arg(path));
            return;
        } else if (const QString holder = nameHolder(cleaned); !holder.isEmpty() && info.isFile()) {
            clashes << QStringLiteral("„%1” i „%2”").arg(holder, cleaned);
        } else if (refusal.isEmpty()) {
            refusal = QStringLiteral("nie ma go na dysku.");
        }
        if (refusal.startsWith(cleaned + QStringLiteral(":\r\n")))
            refusal.remove(0, cleaned.size() + 3); // the line names the file already
        if (row.index < 0)
            Say(QStringLiteral("Plik %1 nie zostanie wysłany: %2").arg(path, refusal));
        rows.append(row);
    });
    order.OrderDirName = dirName;
    // The note saved with the list goes with it.
    if (error.isEmpty())
        order.Note = ReadListNote(listFile);
    return error;
}

} // namespace

int RunSendCommand(const CommandLine &line)
{
    Quiet = line.quiet;
    const QString listFile = line.listFile;
    const IfExists rule = line.ifExists == QLatin1String("resume")      ? IfExists::Resume
                          : line.ifExists == QLatin1String("overwrite") ? IfExists::Overwrite
                          : line.ifExists == QLatin1String("skip")      ? IfExists::Skip
                                                                        : IfExists::Default;

    TSettings settings = TSettings::Defaults();
    const QString settingsError = settings.LoadFromStore();
    if (!settingsError.isEmpty())
        Say(QStringLiteral("Błąd: ") + settingsError);
    if (!settings.HaveCustomerDetails()) {
        Say(QStringLiteral("Brak nazwy firmy lub adresu e-mail w ustawieniach: drukarnia nie wiedziałaby, "
                           "kto wysyła zlecenie.\nProszę je wpisać w oknie „Ustawienia” programu."));
        return ExitPersonMustAct;
    }

    TOrder order;
    QList<ListRow> rows;
    QStringList clashes;
    const QString readError = ReadOrder(listFile, order, rows, clashes);
    if (!readError.isEmpty()) {
        Say(QStringLiteral("Błąd: ") + readError);
        return ExitPersonMustAct;
    }
    if (!clashes.isEmpty()) {
        // Either order of the two would leave one of them on the server: nothing is sent until the
        // customer has told them apart.
        Say(QStringLiteral("Zlecenie nie zostało wysłane: w zestawie są pliki, które na serwerze drukarni "
                           "miałyby tę samą nazwę: %1.\nProszę zmienić nazwę jednego z plików każdej pary "
                           "(np. dopisać do niej nazwę folderu), poprawić zestaw i wysłać go ponownie.")
                .arg(clashes.join(QStringLiteral(", "))));
        return ExitPersonMustAct;
    }
    const int leftOutAtStart = int(std::count_if(rows.cbegin(), rows.cend(), [](const ListRow &r) { return r.index < 0; }));

    TOrderSender sender;
    CommandLineQuestions questions(sender, rule);
    TStoredOwedEndMarkers owedEndMarkers;
    sender.setQuestions(&questions);
    sender.setOwedEndMarkers(&owedEndMarkers);
    sender.setKeepGoing(true);
    sender.setEntriesLeftOut(leftOutAtStart);

    // The list file follows the order: an order killed halfway continues in its directory. Rows
    // left out of this send are written as they were read.
    bool listWritten = true;
    QString listNotWritten; // why
    auto writeList = [&] {
        QList<TOrderEntry> entries;
        for (const ListRow &row : std::as_const(rows))
            entries.append(row.index >= 0 ? order.Entries[row.index] : row.entry);
        listWritten = WriteListFile(entries, listFile, order.OrderDirName, &listNotWritten);
    };
    QString lastStatus;
    QObject::connect(&sender, &TOrderSender::status, [&](const QString &text) {
        // A reconnection's countdown is said once, by `retrying`; the end, by the last line.
        if (sender.CurrentState() == TOrderSender::State::WaitingToRetry || sender.OutcomeKnown())
            return;
        if (text != lastStatus)
            Tell(text);
        lastStatus = text;
    });
    QObject::connect(&sender, &TOrderSender::retrying, [&](const QString &reason, int waitMs, int attempt, int attempts) {
        lastStatus.clear();
        Tell(QStringLiteral("%1 Ponowna próba za %2 s (%3 z %4).")
                .arg(reason)
                .arg((waitMs + 999) / 1000)
                .arg(attempt)
                .arg(attempts));
    });
    QObject::connect(&sender, &TOrderSender::orderDirEntered, [&](const QString &name) {
        Tell(QStringLiteral("Zlecenie: ") + name);
        writeList();
    });
    QObject::connect(&sender, &TOrderSender::fileStarted, [](const QString &name) {
        if (!name.isEmpty())
            Tell(QStringLiteral("Plik: ") + name);
    });
    QObject::connect(&sender, &TOrderSender::uploadStarted, [&](qint64, qint64 resumeAt) {
        // This order's own copy, cut on its way, is continued without a question: said all the same.
        if (resumeAt > 0 && !questions.resumeSaid() && sender.CurrentFile() >= 0)
            Tell(QStringLiteral("Plik %1 jest częściowo na serwerze: dosyłanie reszty.")
                     .arg(FileNamePart(order.Entries[sender.CurrentFile()].Path)));
    });
    QObject::connect(&sender, &TOrderSender::entryLeftOut, [&](int index, const QString &reason) {
        Say(QStringLiteral("Plik %1 nie został wysłany: %2").arg(order.Entries[index].Path, reason));
    });
    // The running upload's figures: on a terminal a few times a second in place, elsewhere (cron,
    // a log) a line every 30 s of a long file.
    const bool terminal = zvp::IsTerminal(zvp::StandardStream::Error);
    const qint64 progressEvery = terminal ? 250 : 30000;
    QString fileShown;
    QElapsedTimer sinceShown;
    QObject::connect(&sender, &TOrderSender::fileStarted, [&](const QString &name) {
        fileShown = name;
        sinceShown.start();
    });
    QObject::connect(&sender, &TOrderSender::figuresChanged, [&] {
        if (fileShown.isEmpty() || !sinceShown.isValid() || sinceShown.elapsed() < progressEvery)
            return;
        sinceShown.restart();
        ShowProgress(ProgressText(sender, fileShown), terminal);
    });

    // A file that goes on its way is not written down at once: the next send finds it as
    // "Przygotowany" just the same (its size on the server decides), and an order of many small
    // files does not rewrite the whole list twice per file. Every end of a file is written. The
    // list file holds no sizes: an entry whose size alone changed is neither said nor written.
    QList<TFileState> statesSaid;
    for (const TOrderEntry &entry : std::as_const(order.Entries))
        statesSaid.append(entry.State);
    QObject::connect(&sender, &TOrderSender::entryChanged, [&](int index) {
        const TOrderEntry &entry = order.Entries[index];
        if (entry.State == statesSaid[index])
            return;
        statesSaid[index] = entry.State;
        if (entry.State == stInTransfer)
            return;
        // The line in place ends with the file's own last figures, before its end is said.
        if (ProgressLineOpen)
            ShowProgress(ProgressText(sender, fileShown), terminal);
        Tell(FileNamePart(entry.Path) + QStringLiteral(": ") + FileStateText[entry.State]);
        writeList();
    });
    // The sender works on `order` until it has finished: the loop below outlives the send.
    QEventLoop loop;
    QObject::connect(&sender, &TOrderSender::finished, &loop, &QEventLoop::quit);
    const QString refusal = sender.Send(order, settings);
    if (!refusal.isEmpty()) {
        Say(refusal);
        return ExitPersonMustAct;
    }
    if (!sender.Ended())
        loop.exec();

    writeList();
    // The last line says what became of the order and what can finish it.
    const TOrderSender::Outcome outcome = sender.EndedAs();
    if (!sender.Unconfirmed().isEmpty())
        Say(QStringLiteral("Uwaga: serwer drukarni nie potwierdził rozmiaru plików %1; zostały uznane za "
                           "wysłane na podstawie jego odpowiedzi.")
                .arg(sender.Unconfirmed().join(QStringLiteral(", "))));
    if (!listWritten && outcome == TOrderSender::Outcome::Completed) {
        // The order is whole on the server: a person must fix the list before it goes again, or
        // it would go as a new order.
        Say(ListFileNotWrittenText(listFile, listNotWritten, order.OrderDirName));
        return ExitPersonMustAct;
    }
    if (!listWritten)
        Say(QStringLiteral("Błąd: ") + ListFileNotWrittenText(listFile, listNotWritten));
    if (outcome == TOrderSender::Outcome::Completed) {
        Say(QStringLiteral("Zlecenie %1 zostało wysłane w całości.").arg(order.OrderDirName));
        return ExitComplete;
    }
    if (outcome == TOrderSender::Outcome::Incomplete) {
        Say(QStringLiteral("Zlecenie nie zostało wysłane w całości: pliki wymienione wyżej nie zostały "
                           "wysłane. Gdy będą gotowe, ponowne wysłanie tego zestawu dokończy zlecenie."));
        return ExitPersonMustAct;
    }
    if (questions.stopped()) {
        Say(QStringLiteral("Zlecenie nie zostało wysłane w całości: trzeba zdecydować o pliku, który jest "
                           "już na serwerze (--if-exists), i wysłać zestaw ponownie."));
        return ExitPersonMustAct;
    }
    if (outcome != TOrderSender::Outcome::Completed && sender.LaterRunMayFinish()) {
        Say(QStringLiteral("Zlecenie nie zostało wysłane w całości z powodu połączenia z serwerem drukarni. "
                           "Ponowne wysłanie tego zestawu później dokończy je."));
        return ExitLaterRunMayFinish;
    }
    Say(QStringLiteral("Zlecenie nie zostało wysłane w całości. Przed ponownym wysłaniem tego zestawu "
                       "trzeba usunąć przyczynę błędu opisaną wyżej."));
    return ExitPersonMustAct;
}
