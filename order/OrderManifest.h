#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The two small text files of every order directory: start.txt (who sends the order, where its
// files lie on the server, the list of files and the note) and koniec.txt (the customer has
// finished sending). Both are CR LF text in the program's 8-bit code page, without a byte-order
// mark, built in memory and uploaded from a memory stream.

struct ManifestEntry
{
    QString fileName; // the file-name part of the entry's path
    QString sizeText; // the size as the list shows it
};

struct StartManifest
{
    QString email;
    QString company;
    QString login;
    QString internalAddress; // the server's address inside the print shop
    QString orderDirName;
    QList<ManifestEntry> entries; // in the list's display order, whatever their state
    QString note;                 // the note as typed, lines separated by CR LF
};

QString StartManifestText(const StartManifest &manifest);
QString EndMarkerText(const QString &email, const QString &company);

// The bytes that go to the server: the text in the program's code page (a character the page
// cannot hold becomes '?').
QByteArray ManifestBytes(const QString &text);

// The note as it goes into start.txt: the text exactly as the note field's document holds it
// (its raw text), with the breaks between its paragraphs as CR LF.
QString NoteTextForManifest(const QString &rawText);
