#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace zvp {

// Per-user protection of small secrets (the stored FTP password): only the same user account can
// unprotect what it protected.
//
// The secret is sealed with a random 32-byte key that lives in a file readable by its owner only
// (mode 0600 from the moment it exists), beside the settings. The key file is made on the first
// protect(), written completely under a temporary name and then linked into place without
// replacing anything: once a key file exists it is never changed, and of two processes that make
// one at the same moment, both end up using the one that got there first.
//
// Protected form: nonce (24 bytes) followed by the authenticated ciphertext.
//
// On Windows the system's own per-user data protection does the work (CryptProtectData, never
// asking anything on screen): the protected form is the system's blob, the key is the user's
// own and kept by Windows, and the key path is not used.
class DataProtect
{
public:
    explicit DataProtect(const QString &keyPath);

    // The protected form of `plain`, or nothing when the key cannot be had.
    std::optional<QByteArray> protect(const QByteArray &plain) const;
    // The plain bytes, or nothing when `sealed` was not protected with this user's key (another
    // user's, damaged, or the key file is gone). Never creates a key.
    std::optional<QByteArray> unprotect(const QByteArray &sealed) const;

    QString keyPath() const { return m_keyPath; }

    // Overwrites the bytes of a plain secret that is no longer needed.
    static void wipe(QByteArray &bytes);

    static constexpr int KeySize = 32;

private:
    QString m_keyPath;
};

} // namespace zvp
