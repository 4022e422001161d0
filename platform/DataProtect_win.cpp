// The stored password on Windows: the user's own data protection (CryptProtectData), so that only
// the same user account can unprotect it, as the program always did there. Nothing of ours is
// kept beside it: no key file, no extra entropy (which another copy of the program could not
// know), no description (which the blob would carry in clear).
#include "platform/DataProtect.h"

#include <windows.h>
#include <dpapi.h>

namespace zvp {

namespace {

// What the system hands out it allocated with LocalAlloc; the plain bytes are overwritten first.
struct SystemBlob
{
    DATA_BLOB blob{0, nullptr};
    bool secret = false;
    SystemBlob() = default;
    SystemBlob(const SystemBlob &) = delete;
    SystemBlob &operator=(const SystemBlob &) = delete;
    ~SystemBlob()
    {
        if (!blob.pbData)
            return;
        if (secret)
            SecureZeroMemory(blob.pbData, blob.cbData);
        LocalFree(blob.pbData);
    }
    QByteArray bytes() const
    {
        return QByteArray(reinterpret_cast<const char *>(blob.pbData), qsizetype(blob.cbData));
    }
};

DATA_BLOB input(const QByteArray &bytes)
{
    return DATA_BLOB{DWORD(bytes.size()), reinterpret_cast<BYTE *>(const_cast<char *>(bytes.constData()))};
}

} // namespace

DataProtect::DataProtect(const QString &keyPath) : m_keyPath(keyPath) {}

void DataProtect::wipe(QByteArray &bytes)
{
    // Only a copy of our own is overwritten; one shared with others is just let go.
    if (bytes.isDetached())
        SecureZeroMemory(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

std::optional<QByteArray> DataProtect::protect(const QByteArray &plain) const
{
    DATA_BLOB in = input(plain);
    SystemBlob out;
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
        return std::nullopt;
    return out.bytes();
}

std::optional<QByteArray> DataProtect::unprotect(const QByteArray &sealed) const
{
    // Another user's blob, one protected with other entropy, or a damaged one: the system refuses.
    if (sealed.isEmpty())
        return std::nullopt;
    DATA_BLOB in = input(sealed);
    SystemBlob out;
    out.secret = true;
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
        return std::nullopt;
    return out.bytes();
}

} // namespace zvp
