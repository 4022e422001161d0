#pragma once

#include <QByteArray>
#include <QString>

// The program's settings as one value: what the customer and the print shop have set (the user's
// settings store, with the deployment file's values as defaults) and the deployment file's own
// keys. The settings dialog edits it; whoever sends an order is handed a copy.
struct TSettings
{
    // The rows of the user's settings store, in their order.
    enum Row { RowFirma, RowEmail, RowFtp1, RowFtp2, RowLogin, RowPass, RowDebug, RowPort, RowCount };

    QString Company;   // "Firma"
    QString Email;     // "Email"
    QString Ftp1;      // primary FTP host
    QString Ftp2;      // secondary FTP host
    QString Login;
    QString Password;
    bool Trace = false; // "Podgląd poleceń FTP"
    QString Port;

    // From the deployment file only (see platform/Deployment.h).
    QString InternalAddress;
    bool TlsRequired = false;
    QByteArray TlsFingerprint;
    bool TlsFingerprintValid = true;
    bool Pipelining = true;  // a command may go together with PASV
    int Retries = 5;         // reconnections in a row without progress
    int RetryWaitMs = 5000;  // the first wait before one

    // The settings before anything is read from the store: the deployment file's values and the
    // program's defaults.
    static TSettings Defaults();

    // A row's value as the store holds it ("1"/"0" for the trace switch), and its name there.
    QString text(Row row) const;
    void setText(Row row, const QString &text);
    static QString ValueName(Row row);
    // The text of a row when the store has no value for it (the deployment file's servers and
    // password, "klient", "0", "20021").
    static QString DefaultText(Row row);

    // Reads every row from the user's settings store: a missing value takes the row's default.
    // A value of the wrong type ends the reading at its row and returns the error text (the rows
    // after it keep what they held); an empty text when all went well or the store cannot be
    // opened (then nothing changes).
    QString LoadFromStore();
    // Writes "Debug" always, and every other row only when it differs from its default; the
    // password only in its protected form (when it cannot be protected, the stored value stays).
    void SaveToStore() const;

    // A company and an e-mail address: the print shop can tell who sends an order.
    bool HaveCustomerDetails() const { return !Company.isEmpty() && !Email.isEmpty(); }
};
