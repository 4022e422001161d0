/*
 * Runs one order from the command line to an exit status. Arguments, settings and the list file
 * are checked first, and a problem there ends the run before the sender is started. From then on
 * the sender drives everything through its signals on a local event loop: they become lines on
 * standard error, while its questions are answered at once from the rule given in the arguments.
 * The entries are written back to the same list file they were read from, so that file holds the
 * progress between runs.
 */
#include "cli/SendCommand.h"

#include "order/ListFile.h"
#include "order/OrderSender.h"
#include "order/TransferProgress.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>

#include <cstdio>

namespace {

const QString SendOption = QStringLiteral("--send");
const QString IfExistsOption = QStringLiteral("--if-exists");

void Say(const QString &text)
{
    // The program's texts use CR LF between their lines (as the boxes show them).
    QString line = text;
    // Without this a carriage return would end up in a terminal or log in front of each line feed.
    line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    std::fputs(qPrintable(line + QLatin1Char('\n')), stderr);
    std::fflush(stderr);
}

const QString Usage = QStringLiteral(
    "Użycie: zvp --send ZESTAW.zvk [--if-exists resume|overwrite|skip]\n"
    "  resume     plik krótszy na serwerze jest dosyłany, pozostałe wysyłane od nowa\n"
    "  overwrite  plik istniejący na serwerze jest wysyłany od nowa\n"
    "  skip       plik istniejący na serwerze jest pomijany\n"
    "Bez --if-exists: plik krótszy na serwerze jest dosyłany; przy każdym innym wysyłanie "
    "zostaje zatrzymane.");

// Default and Resume treat a shorter file alike and differ only when the server's file is as long
// or longer: Resume sends it anew, Default stops the order.
enum class IfExists { Default, Resume, Overwrite, Skip };

// Answers the sender's questions from the command line's choice and prints its errors.
class CommandLineQuestions : public TOrderQuestions
{
public:
    // Keeps a reference to the sender, which therefore has to outlive this object.
    CommandLineQuestions(TOrderSender &sender, IfExists rule) : m_sender(sender), m_rule(rule) {}

    // Every path gives the sender exactly one response, an answer or an abort, before returning;
    // nothing waits for a person. Only the sizes are compared, never the contents: 400 bytes on
    // the server against 1000 on disk counts as partial, while 1000 against 1000 does not.
    void AskFileExists(const QString &name, qint64 serverSize, qint64 localSize) override
    {
        const bool shorter = serverSize < localSize;
        switch (m_rule) {
        case IfExists::Overwrite:
            Say(QStringLiteral("Plik %1 jest już na serwerze: wysyłanie od nowa.").arg(name));
            m_sender.AnswerFileExists(ecRestart);
            return;
        case IfExists::Skip:
            Say(QStringLiteral("Plik %1 jest już na serwerze: pominięty.").arg(name));
            m_sender.AnswerFileExists(ecSkip);
            return;
        case IfExists::Resume:
            Say(shorter ? QStringLiteral("Plik %1 jest częściowo na serwerze: dosyłanie reszty.").arg(name)
                        : QStringLiteral("Plik %1 jest na serwerze, nie krótszy niż na dysku: wysyłanie od nowa.").arg(name));
            m_sender.AnswerFileExists(shorter ? ecResume : ecRestart);
            return;
        case IfExists::Default:
            if (shorter) {
                Say(QStringLiteral("Plik %1 jest częściowo na serwerze: dosyłanie reszty.").arg(name));
                m_sender.AnswerFileExists(ecResume);
                return;
            }
            // Nobody is there to decide: nothing on the server is replaced unasked.
            m_stopped = true;
            // The three values go in with one arg() call, so a file name that itself contains "%2"
            // is not taken for a placeholder.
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

private:
    TOrderSender &m_sender;
    IfExists m_rule;
    bool m_stopped = false;
};

// Expects `listFile` to come in empty, since that is how a second --send is recognised and
// refused. A repeated --if-exists is refused because the first one has moved `rule` away from
// Default. An option standing last, without its value, falls through to the refusal as well.
bool ParseArguments(const QStringList &arguments, QString &listFile, IfExists &rule)
{
    rule = IfExists::Default;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        if (arg == SendOption && i + 1 < arguments.size() && listFile.isEmpty()) {
            // The next argument is taken whatever it looks like: in "--send --if-exists skip" the
            // list file becomes "--if-exists", and the leftover "skip" then makes the whole line
            // invalid.
            listFile = arguments[++i];
        } else if (arg == IfExistsOption && i + 1 < arguments.size() && rule == IfExists::Default) {
            const QString value = arguments[++i];
            if (value == QLatin1String("resume"))
                rule = IfExists::Resume;
            else if (value == QLatin1String("overwrite"))
                rule = IfExists::Overwrite;
            else if (value == QLatin1String("skip"))
                rule = IfExists::Skip;
            else
                return false;
        } else {
            return false;
        }
    }
    return !listFile.isEmpty();
}

} // namespace

bool IsSendCommand(const QStringList &arguments)
{
    // Found at any position, so a malformed send command still comes here and gets the usage text.
    return arguments.contains(SendOption);
}

int RunSendCommand(const QStringList &arguments)
{
    QString listFile;
    IfExists rule = IfExists::Default;
    if (!ParseArguments(arguments, listFile, rule)) {
        Say(Usage);
        return 2;
    }

    TSettings settings = TSettings::Defaults();
    // A failed load is reported but does not end the run; the check of the customer details below
    // decides whether the settings suffice.
    const QString settingsError = settings.LoadFromStore();
    if (!settingsError.isEmpty())
        Say(QStringLiteral("Błąd: ") + settingsError);
    if (!settings.HaveCustomerDetails()) {
        Say(QStringLiteral("Brak nazwy firmy lub adresu e-mail w ustawieniach: drukarnia nie wiedziałaby, "
                           "kto wysyła zlecenie.\nProszę je wpisać w oknie „Ustawienia” programu."));
        return 1;
    }

    TOrder order;
    const QString readError = LoadOrder(listFile, order, [](const QString &text) { Say(QStringLiteral("Błąd: ") + text); });
    if (!readError.isEmpty()) {
        Say(QStringLiteral("Błąd: ") + readError);
        return 1;
    }

    // Declared before `questions`, which refers to it and so is destroyed first.
    TOrderSender sender;
    CommandLineQuestions questions(sender, rule);
    sender.setQuestions(&questions);
    sender.InitTotals(order);
    const QString refusal = sender.Refusal(order);
    if (!refusal.isEmpty()) {
        Say(refusal);
        return 1;
    }

    // The list file follows the order: an order killed halfway continues in its directory.
    bool listWritten = true;
    // Writes the sender's entries, not the local `order`, because the states change there. Each
    // call writes the whole list and replaces `listWritten`, so an earlier failure no longer
    // counts once a later write succeeds.
    auto writeList = [&] {
        listWritten = WriteListFile(sender.order().Entries, listFile, sender.OrderDirName());
    };
    QString lastStatus;
    QObject::connect(&sender, &TOrderSender::status, [&](const QString &text) {
        // Only a direct repetition is dropped: the texts A, A, B, A print as A, B, A.
        if (text != lastStatus)
            Say(text);
        lastStatus = text;
    });
    QObject::connect(&sender, &TOrderSender::orderDirEntered, [&](const QString &name) {
        Say(QStringLiteral("Zlecenie: ") + name);
        writeList();
    });
    QObject::connect(&sender, &TOrderSender::fileStarted, [](const QString &name) { Say(QStringLiteral("Plik: ") + name); });
    // A file that goes on its way is not written down at once: the next send finds it as
    // "Przygotowany" just the same (its size on the server decides), and an order of many small
    // files does not rewrite the whole list twice per file. Every end of a file is written.
    QObject::connect(&sender, &TOrderSender::entryChanged, [&](int index) {
        const TOrderEntry &entry = sender.order().Entries[index];
        if (entry.State == stInTransfer)
            return;
        Say(FileNamePart(entry.Path) + QStringLiteral(": ") + FileStateText[entry.State]);
        writeList();
    });
    QElapsedTimer sinceShown;
    sinceShown.start();
    QObject::connect(&sender, &TOrderSender::figuresChanged, [&] {
        // At most one progress line a second, and none in the first. With signals at 400, 900 and
        // 1100 ms only the last prints, and the next line can come at 2100 ms at the earliest.
        if (sinceShown.elapsed() < 1000)
            return;
        sinceShown.restart();
        Say(QStringLiteral("Wysłano %1 z %2, pozostało %3")
                .arg(BytesLabelText(sender.DoneBytes()), BytesLabelText(sender.TotalBytes()),
                     TimeLeftText(sender.SecondsLeft())));
    });

    QEventLoop loop;
    QObject::connect(&sender, &TOrderSender::finished, &loop, &QEventLoop::quit);
    sender.Start(order, settings);
    // The send may already be over when Start returns. The quit from `finished` would then have
    // come before the loop ran and had no effect, and exec() would wait for ever.
    if (!sender.Ended())
        loop.exec();

    // Last write, made however the send ended; its result is the one that counts below.
    writeList();
    if (!listWritten)
        Say(QStringLiteral("Błąd: ") + ListFileWriteErrorText() + QStringLiteral(": ") + listFile);
    const bool complete = sender.outcome() == TOrderSender::Outcome::Completed && listWritten;
    if (complete)
        Say(QStringLiteral("Zlecenie %1 zostało wysłane w całości.").arg(sender.OrderDirName()));
    else
        Say(QStringLiteral("Zlecenie nie zostało wysłane w całości. Ponowne wysłanie tego zestawu "
                           "dokończy je."));
    return complete ? 0 : 1;
}
