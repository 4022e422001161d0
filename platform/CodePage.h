#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <array>
#include <memory>

namespace zvp {

// An 8-bit code page (one byte per character), or UTF-8. Text is converted at the edges of the
// program (files, the wire); QString is used inside. A character that the code page cannot hold
// becomes '?'.
class CodePage
{
public:
    // The program's "ANSI" code page: the CodePage value of the deployment file.
    static const CodePage &ansi();

    // "windows-1250", "cp1250", "1250", "iso-8859-2", "utf-8", ... An unknown name gives
    // windows-1250.
    static CodePage fromName(const QString &name);
    // Windows code page numbers: 1250, 28592, 65001 (UTF-8), ...; 0 gives ansi().
    static CodePage fromNumber(quint32 number);

    QString name() const { return m_name; }
    quint32 number() const { return m_number; }
    bool isUtf8() const { return m_utf8; }

    // `lossless`, when given, is set to false if some character had to become '?'.
    QByteArray encode(QStringView text, bool *lossless = nullptr) const;
    QString decode(QByteArrayView bytes) const;
    bool canEncode(QStringView text) const;

    struct Tables; // the byte <-> character tables of an 8-bit page

private:
    CodePage() = default;

    QString m_name;
    quint32 m_number = 0;
    bool m_utf8 = false;
    std::shared_ptr<const Tables> m_tables; // null for UTF-8
};

} // namespace zvp
