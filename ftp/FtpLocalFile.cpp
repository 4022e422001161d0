/*
 * Reads a local file through one memory block, with both the QFile and this device opened
 * unbuffered so that no second read-ahead is kept. openForReading allocates the block and has to
 * succeed before reading. readData copies from the block, refills it once it is used up, and lets
 * large requests bypass it.
 */
#include "ftp/FtpLocalFile.h"

#include <cstring>

TBufferedFileStream::TBufferedFileStream(const QString &fileName, int shareFlags)
    : m_file(fileName), m_shareFlags(shareFlags)
{
}

bool TBufferedFileStream::openForReading()
{
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        setErrorString(m_file.errorString());
        return false;
    }
    m_buffer.resize(BufferSize);
    return open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 TBufferedFileStream::size() const
{
    return m_file.size();
}

bool TBufferedFileStream::seek(qint64 pos)
{
    // A position past the end is allowed: reading there gives nothing.
    if (pos < 0 || !m_file.seek(pos))
        return false;
    // The block holds bytes from the old position, so it is emptied to make the next read start at
    // the new one.
    m_bufferPos = m_bufferLen = 0;
    return QIODevice::seek(pos);
}

void TBufferedFileStream::close()
{
    QIODevice::close();
    m_file.close();
}

qint64 TBufferedFileStream::readData(char *data, qint64 maxSize)
{
    qint64 done = 0;
    while (done < maxSize) {
        if (m_bufferPos == m_bufferLen) {
            if (maxSize - done >= BufferSize) {
                // A read of a whole buffer or more goes straight to the caller.
                const qint64 n = m_file.read(data + done, maxSize - done);
                if (n < 0) {
                    setErrorString(m_file.errorString());
                    return done > 0 ? done : -1;
                }
                return done + n;
            }
            const qint64 n = m_file.read(m_buffer.data(), BufferSize);
            if (n < 0) {
                setErrorString(m_file.errorString());
                return done > 0 ? done : -1;
            }
            if (n == 0)
                break;
            m_bufferPos = 0;
            m_bufferLen = n;
        }
        // A request can span two fills: with 536 bytes left, a read of 1000 takes 536, refills,
        // then takes 464.
        const qint64 take = qMin(maxSize - done, m_bufferLen - m_bufferPos);
        std::memcpy(data + done, m_buffer.constData() + m_bufferPos, size_t(take));
        m_bufferPos += take;
        done += take;
    }
    return done;
}
