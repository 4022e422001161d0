#pragma once

#include <QFile>
#include <QIODevice>

#include <memory>

// A local file read through a 65536-byte buffer (one read from the disk serves two blocks of
// the send loop). Opened for reading only; the sharing flags of the component are kept with it
// (the platform has no mandatory sharing modes).
class TBufferedFileStream : public QIODevice
{
public:
    static constexpr qint64 BufferSize = 65536;

    TBufferedFileStream(const QString &fileName, int shareFlags);

    // Opens the file; false with errorString() set.
    bool openForReading();
    int shareFlags() const { return m_shareFlags; }

    bool isSequential() const override { return false; }
    qint64 size() const override;
    bool seek(qint64 pos) override;
    void close() override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QFile m_file;
    int m_shareFlags;
    QByteArray m_buffer;
    qint64 m_bufferPos = 0;   // next unread byte in m_buffer
    qint64 m_bufferLen = 0;   // bytes in m_buffer
};
