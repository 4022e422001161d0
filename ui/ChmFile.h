#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

#ifdef Q_OS_WIN
#include <memory>
class QTemporaryFile;
#endif

struct chmFile;

namespace zvp {

// Read-only access to a compiled help file (.chm): its pages, pictures and table of contents.
// Paths inside the file are absolute ("/h00100.htm") and, as in the help viewer the format was
// made for, compared without regard to letter case. Without the chm reader library every
// open() fails, so the help simply stays silent.
class ChmFile
{
public:
    ChmFile() = default;
    ~ChmFile();
    ChmFile(const ChmFile &) = delete;
    ChmFile &operator=(const ChmFile &) = delete;

    // True when the program was built with the chm reader library.
    static bool available();

    // On Windows any path opens, letters outside the ANSI code page included (the reader
    // library itself opens files by ANSI names only).
    bool open(const QString &fileName);
    void close();
    bool isOpen() const { return m_handle != nullptr; }
    QString fileName() const { return m_fileName; }

    // The stored object at `path` ("/h00100.htm"; a missing leading slash is added, "." and
    // ".." are resolved); nothing when the file holds no such object or it cannot be read.
    std::optional<QByteArray> read(const QString &path) const;
    bool contains(const QString &path) const;
    // The paths of all stored pages and pictures (not the format's own bookkeeping objects).
    QStringList entries() const;

    // From the file's system record: the table of contents (.hhc), the page shown first and the
    // title. Empty when the file does not name them.
    QString contentsFile() const { return m_contentsFile; }
    QString defaultTopic() const { return m_defaultTopic; }
    QString title() const { return m_title; }

    // "/a/../b.htm" -> "/b.htm"; "b.htm" -> "/b.htm". Empty when the path leaves the root.
    static QString normalizedPath(const QString &path);

    // A damaged file may claim any length for an object: nothing larger is ever read.
    static constexpr qint64 MaxObjectSize = 64 * 1024 * 1024;

private:
    bool isComplete() const;
    void readSystemRecord();

    struct ::chmFile *m_handle = nullptr;
    QString m_fileName;
    QString m_contentsFile;
    QString m_defaultTopic;
    QString m_title;
#ifdef Q_OS_WIN
    // The copy that the reader has open when the file's own path did not fit its ANSI calls.
    std::shared_ptr<QTemporaryFile> m_copy; // shared: its type is complete in ChmFile.cpp only
#endif
};

} // namespace zvp
