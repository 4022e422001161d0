/* trust-root.exe CERT.der: adds the certificate to the machine's trusted root authorities
 * ("Root" of the local machine), where Schannel looks when it checks a server's chain, as a
 * print shop's administrator installs the shop's own authority. For a test prefix only.
 * Built by scripts/windows-smoke. */
#include <windows.h>
#include <wincrypt.h>
#include <stdio.h>

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2) {
        fputs("usage: trust-root CERT.der\n", stderr);
        return 2;
    }
    HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "trust-root: cannot open the certificate (error %lu)\n", GetLastError());
        return 1;
    }
    BYTE der[16384];
    DWORD length = 0;
    const BOOL read = ReadFile(file, der, sizeof der, &length, NULL);
    CloseHandle(file);
    if (!read || length == 0 || length == sizeof der) {
        fputs("trust-root: the certificate cannot be read\n", stderr);
        return 1;
    }
    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (!root) {
        fprintf(stderr, "trust-root: cannot open the Root store (error %lu)\n", GetLastError());
        return 1;
    }
    const BOOL added = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der, length,
                                                        CERT_STORE_ADD_REPLACE_EXISTING, NULL);
    const DWORD error = GetLastError();
    CertCloseStore(root, 0);
    if (!added) {
        fprintf(stderr, "trust-root: the certificate was not added (error %lu)\n", error);
        return 1;
    }
    return 0;
}
