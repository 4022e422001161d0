#include "order/OrderManifest.h"

#include "platform/CodePage.h"

#include <QHostAddress>

namespace {
const QLatin1String crlf("\r\n");

// The host of an ftp:// URL (RFC 3986): an IPv6 address goes in brackets, as "ftp://u@::1/x"
// would be read as a port.
QString UrlHost(const QString &host)
{
    QHostAddress address;
    if (!host.startsWith(u'[') && address.setAddress(host) && address.protocol() == QAbstractSocket::IPv6Protocol)
        return u'[' + host + u']';
    return host;
}
const QLatin1String rule("-------------------------------\r\n");
} // namespace

QString StartManifestText(const StartManifest &m)
{
    QString text;
    text += m.email + crlf;
    text += QStringLiteral("Firma ") + m.company + QStringLiteral(" przesyła pliki do drukarni") + crlf;
    text += crlf;
    text += rule;
    // The login and the shop's own address tell the staff where to look; the password never
    // goes into the file.
    text += QStringLiteral("Pliki znajdują się tu: ftp://") + m.login + QLatin1Char('@')
        + UrlHost(m.internalAddress) + QStringLiteral("/zamowienia/") + m.orderDirName + crlf;
    text += rule;
    text += QStringLiteral("Wykaz plików:") + crlf;
    for (const ManifestEntry &e : m.entries)
        text += e.fileName + QStringLiteral(" (rozmiar: ") + e.sizeText + QLatin1Char(')') + crlf;
    text += rule;
    if (!m.note.isEmpty()) {
        text += crlf;
        text += QStringLiteral("Dodatkowe informacje:") + crlf;
        text += crlf;
        text += m.note;
        text += crlf;
    }
    return text;
}

QString EndMarkerText(const QString &email, const QString &company)
{
    return email + crlf + QStringLiteral("Firma ") + company
        + QStringLiteral(" zakończyła przesyłanie plików") + crlf + crlf;
}

QByteArray ManifestBytes(const QString &text)
{
    return zvp::CodePage::ansi().encode(text);
}

QString NoteTextForManifest(const QString &rawText)
{
    // Only the paragraph breaks become line ends: a no-break space or a line separator is a
    // character of the note like any other (its plain-text form would make them a space and a
    // line end).
    QString note = rawText;
    note.replace(QChar(QChar::ParagraphSeparator), crlf);
    return note;
}
