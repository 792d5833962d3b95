#pragma once
// The provider's binary interface: the CryptoSPI entry points as the client looks them up by name,
// the handle types they pass, and the error codes the provider leaves in its per-thread last error.
// Plain C types only: the provider is a separate shared object.

#include <cstdint>

namespace cryptospi {

using BOOL = int;
using DWORD = std::uint32_t;
using BYTE = std::uint8_t;
using HCRYPTPROV = std::uintptr_t;
using HCRYPTKEY = std::uintptr_t;
using HCRYPTHASH = std::uintptr_t;

inline constexpr DWORD AT_KEYEXCHANGE = 1;

// Error codes, with the values the platform's CryptoAPI gives them.
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD NTE_BAD_UID = 0x80090001;
inline constexpr DWORD NTE_BAD_LEN = 0x80090004;
inline constexpr DWORD NTE_BAD_DATA = 0x80090005;
inline constexpr DWORD NTE_BAD_VER = 0x80090007;
inline constexpr DWORD NTE_BAD_FLAGS = 0x80090009;
inline constexpr DWORD NTE_BAD_TYPE = 0x8009000A;
inline constexpr DWORD NTE_NO_KEY = 0x8009000D;
inline constexpr DWORD NTE_BAD_KEYSET = 0x80090016;
inline constexpr DWORD NTE_FAIL = 0x80090020;
inline constexpr DWORD NTE_NOT_SUPPORTED = 0x80090029;

using PCPAcquireContext = BOOL (*)(HCRYPTPROV* prov, const char* container, DWORD flags, void* vtable);
using PCPReleaseContext = BOOL (*)(HCRYPTPROV prov, DWORD flags);
using PCPGetUserKey = BOOL (*)(HCRYPTPROV prov, DWORD keySpec, HCRYPTKEY* key);
using PCPImportKey = BOOL (*)(HCRYPTPROV prov, const BYTE* blob, DWORD blobLen, HCRYPTKEY pubKey, DWORD flags,
                              HCRYPTKEY* key);
using PCPEncrypt = BOOL (*)(HCRYPTPROV prov, HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                            DWORD* dataLen, DWORD bufLen);
using PCPDecrypt = BOOL (*)(HCRYPTPROV prov, HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                            DWORD* dataLen);
// The provider's last error of the calling thread; an export of this provider beside the twenty.
using PCPGetLastError = DWORD (*)();

inline constexpr const char* kEntryPointNames[20] = {
    "CPAcquireContext", "CPReleaseContext", "CPSetProvParam", "CPGetProvParam", "CPSetKeyParam",
    "CPGetKeyParam",    "CPDestroyKey",     "CPExportKey",    "CPGenKey",       "CPGetUserKey",
    "CPDeriveKey",      "CPImportKey",      "CPDecrypt",      "CPEncrypt",      "CPCreateHash",
    "CPDestroyHash",    "CPGetHashParam",   "CPHashData",     "CPSignHash",     "CPVerifySignature"};
inline constexpr const char* kLastErrorGetter = "CPGetLastError";

// Where the provider keeps its key containers unless told otherwise.
inline constexpr const char* kContainerFolderVariable = "VESK_CRYPTO_CONTAINERS";

}  // namespace cryptospi
