#pragma once

// The sizes of the files a server lists in a directory, read from the listing's bytes: the
// check before an order's end marker compares them with what was sent. Only what can be read
// for certain is taken; a line that leaves any doubt (another form, a field out of place) is
// left out, and its file is then asked for its size (SIZE) instead of being compared with a
// number that is not its size.
//
// Names are keyed case-folded. A name is read in the code page of the commands and, where its
// bytes are valid UTF-8 that reads otherwise, as UTF-8 too: some servers that take commands in
// a code page list in UTF-8.

#include <QBuffer>
#include <QByteArray>
#include <QHash>
#include <QString>

namespace zvp {
class CodePage;
}

// The regular files of a LIST reply and their sizes. Read: the Unix form ("-rw-r--r--  1 owner
// group  1234 Jan  2 03:03 name"; without the group; with numeric ids; with a year instead of
// the time; with an ACL or extended-attribute mark after the mode; with an ISO date
// "2027-01-02 03:03"), and the MS-DOS form of Windows servers ("01-02-27  03:03AM  1234 name",
// also with a four-digit year and a 24-hour time). The name is what follows the one blank
// after the time (Unix) or the size (MS-DOS), its own leading blanks kept. Left out:
// directories, links, devices, "total" lines, lines of other forms, sizes that do not fit
// qint64.
QHash<QString, qint64> ListedFileSizes(const QByteArray &listing, const zvp::CodePage &page);

// The same from an MLSD reply (RFC 3659): "fact=value;fact=value; name", the facts in any case,
// the name everything after the first blank (blanks and semicolons included). Only entries of
// type "file" with a "size" fact count; directories (cdir, pdir, dir), links (OS.unix=slink)
// and files without a size are left out.
QHash<QString, qint64> MlsdFileSizes(const QByteArray &listing, const zvp::CodePage &page);

// A buffer for a listing that takes at most `cap` bytes: a server that sends more is cut (the
// write fails, and so does the listing's request).
class TCappedListing : public QBuffer
{
public:
    explicit TCappedListing(qint64 cap) : m_cap(cap) {}

protected:
    qint64 writeData(const char *data, qint64 len) override
    {
        if (size() + len > m_cap)
            return -1;
        return QBuffer::writeData(data, len);
    }

private:
    qint64 m_cap;
};
