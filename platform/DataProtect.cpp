#include "platform/DataProtect.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstdio>

// Linux (and other POSIX systems). Windows has its own: platform/DataProtect_win.cpp.
#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zvp {

static_assert(DataProtect::KeySize == crypto_secretbox_KEYBYTES);

namespace {

// Key material that wipes itself when it goes out of scope.
struct Key
{
    std::array<unsigned char, crypto_secretbox_KEYBYTES> bytes{};
    Key() = default;
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

enum class LoadResult { Loaded, Missing, Unusable };

#ifndef Q_OS_WIN

bool writeAll(int fd, const unsigned char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

LoadResult loadKey(const QString &path, Key &key)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT ? LoadResult::Missing : LoadResult::Unusable;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == off_t(key.bytes.size());
    size_t got = 0;
    while (ok && got < key.bytes.size()) {
        const ssize_t n = ::read(fd, key.bytes.data() + got, key.bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            got += size_t(n);
    }
    ::close(fd);
    return ok ? LoadResult::Loaded : LoadResult::Unusable;
}

void syncFolder(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Puts a new random key in place unless a key file already exists. The key is written whole
// into a private temporary file (0600 from its creation), flushed to disk, and then hard-linked
// to the final name, which fails if that name exists: nobody ever sees a partial key file, and
// an existing one (perhaps made by another instance a moment ago) is never replaced.
bool createKeyFile(const QString &path)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    const QByteArray target = QFile::encodeName(path);
    QByteArray temp = target + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC); // mkostemp creates the file with mode 0600
    if (fd < 0)
        return false;
    Key key;
    randombytes_buf(key.bytes.data(), key.bytes.size());
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAll(fd, key.bytes.data(), key.bytes.size())
        && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok) {
        if (::link(temp.constData(), target.constData()) != 0) {
            const int linkError = errno;
            if (linkError == EEXIST) {
                // Another instance was first; its key is the one to use.
            } else if (::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, target.constData(),
                                   RENAME_NOREPLACE)
                       != 0) {
                // No hard links on this file system: the no-replace rename is the same promise.
                ok = errno == EEXIST;
            }
        }
    }
    ::unlink(temp.constData());
    if (ok)
        syncFolder(QFile::encodeName(info.absolutePath()));
    return ok;
}

#endif

} // namespace

DataProtect::DataProtect(const QString &keyPath) : m_keyPath(keyPath) {}

void DataProtect::wipe(QByteArray &bytes)
{
    // Only a copy of our own is overwritten; one shared with others is just let go.
    if (bytes.isDetached())
        sodium_memzero(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

std::optional<QByteArray> DataProtect::protect(const QByteArray &plain) const
{
    if (!sodiumReady() || m_keyPath.isEmpty())
        return std::nullopt;
    Key key;
    LoadResult r = loadKey(m_keyPath, key);
    if (r == LoadResult::Missing && createKeyFile(m_keyPath))
        r = loadKey(m_keyPath, key);
    if (r != LoadResult::Loaded)
        return std::nullopt;

    QByteArray sealed(qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) + plain.size(),
                      Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(sealed.data());
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char *>(plain.constData()),
                          size_t(plain.size()), out, key.bytes.data());
    return sealed;
}

std::optional<QByteArray> DataProtect::unprotect(const QByteArray &sealed) const
{
    constexpr qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    if (!sodiumReady() || m_keyPath.isEmpty() || sealed.size() < overhead)
        return std::nullopt;
    Key key;
    if (loadKey(m_keyPath, key) != LoadResult::Loaded)
        return std::nullopt;

    const auto *in = reinterpret_cast<const unsigned char *>(sealed.constData());
    QByteArray plain(sealed.size() - overhead, Qt::Uninitialized);
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(plain.data()),
                                   in + crypto_secretbox_NONCEBYTES,
                                   size_t(sealed.size() - crypto_secretbox_NONCEBYTES), in,
                                   key.bytes.data())
        != 0)
        return std::nullopt;
    return plain;
}

} // namespace zvp
