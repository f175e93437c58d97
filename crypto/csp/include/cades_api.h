/*
 * C interface of the CAdES provider library ("libcades.so") on 64-bit Linux:
 * the CryptoAPI-compatible certificate-store, message and system functions and
 * the CAdES message functions the library exports, with their types and
 * constants.
 *
 * Type widths on this platform: DWORD 32-bit unsigned, BOOL 32-bit int,
 * HCRYPTPROV 64-bit, wchar_t 32-bit (UTF-32). Structures use the natural
 * alignment of the platform; their sizes are checked at the end of the file.
 */
#ifndef QUOR_CADES_API_H
#define QUOR_CADES_API_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef CADES_API
/* Gives each declared function default visibility, so it stays exported when the library is built
   with hidden visibility. The #ifndef guard lets an includer define CADES_API first, for example
   as empty. */
#define CADES_API __attribute__((visibility("default")))
#endif

/* ---------------------------------------------------------------- basic types */
typedef uint32_t DWORD;
/* BOOL is a plain 32-bit integer, so any nonzero value counts as true. Test results against FALSE
   instead of comparing them with TRUE. */
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t UINT;
typedef uint32_t ALG_ID;
typedef BYTE* PBYTE;
typedef DWORD* PDWORD;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef wchar_t* LPWSTR;
typedef const wchar_t* LPCWSTR;
/* Every handle type here is a bare void pointer, so the compiler accepts an HCERTSTORE where an
   HCRYPTMSG is expected. Swapping them is not caught at compile time. */
typedef void* HLOCAL;
typedef void* HCERTSTORE;
typedef void* HCRYPTMSG;
typedef void* HCERTCHAINENGINE;
/* ULONG_PTR is 64 bits wide to match the pointer width asserted at the end, so the provider and
   key handles built on it can carry a pointer value. */
typedef uint64_t ULONG_PTR;
typedef ULONG_PTR HCRYPTPROV;
typedef ULONG_PTR HCRYPTPROV_LEGACY;
typedef ULONG_PTR HCRYPTPROV_OR_NCRYPT_KEY_HANDLE;
typedef ULONG_PTR NCRYPT_KEY_HANDLE;

#ifndef TRUE
/* TRUE and FALSE are defined only if absent, so definitions from a header included earlier are
   kept. */
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* The two 32-bit halves form one 64-bit value, ((uint64_t)dwHighDateTime << 32) | dwLowDateTime.
   Splitting it keeps the structure 4-byte aligned and 8 bytes long, as the assertion at the end
   requires. */
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

/* One count-and-pointer pair serves under all these names. cbData sits at offset 0 and is followed
   by 4 bytes of padding, so pbData lands at offset 8 and the blob takes 16 bytes. */
typedef struct _CRYPTOAPI_BLOB {
    DWORD cbData;
    BYTE* pbData;
} CRYPT_INTEGER_BLOB, *PCRYPT_INTEGER_BLOB, CRYPT_DATA_BLOB, *PCRYPT_DATA_BLOB, CRYPT_OBJID_BLOB, *PCRYPT_OBJID_BLOB,
    CERT_NAME_BLOB, *PCERT_NAME_BLOB, CRYPT_ATTR_BLOB, *PCRYPT_ATTR_BLOB, CRYPT_HASH_BLOB, *PCRYPT_HASH_BLOB, CERT_BLOB,
    *PCERT_BLOB, CRL_BLOB, *PCRL_BLOB;

/* cUnusedBits counts the padding bits in the last byte, so the bit length is cbData*8 -
   cUnusedBits; for example, 3 bytes with 4 unused bits hold 20 bits. Placing it after the pointer
   gives the structure 24 bytes, including tail padding. */
typedef struct _CRYPT_BIT_BLOB {
    DWORD cbData;
    BYTE* pbData;
    DWORD cUnusedBits;
} CRYPT_BIT_BLOB, *PCRYPT_BIT_BLOB;

/* pszObjId is a dotted OID text such as the szOID_ values below. The structure is 24 bytes: an
   8-byte pointer followed by a 16-byte blob, and it is embedded by value in several structures
   further down. */
typedef struct _CRYPT_ALGORITHM_IDENTIFIER {
    LPSTR pszObjId;
    CRYPT_OBJID_BLOB Parameters;
} CRYPT_ALGORITHM_IDENTIFIER, *PCRYPT_ALGORITHM_IDENTIFIER;

typedef struct _CERT_PUBLIC_KEY_INFO {
    CRYPT_ALGORITHM_IDENTIFIER Algorithm;
    CRYPT_BIT_BLOB PublicKey;
} CERT_PUBLIC_KEY_INFO, *PCERT_PUBLIC_KEY_INFO;

typedef struct _CERT_EXTENSION {
    LPSTR pszObjId;
    BOOL fCritical;
    /* fCritical is followed by 4 bytes of padding, so Value starts at offset 16. */
    CRYPT_OBJID_BLOB Value;
} CERT_EXTENSION, *PCERT_EXTENSION;

/* Serial number bytes are stored least significant byte first. */
typedef struct _CERT_INFO {
    DWORD dwVersion;
    CRYPT_INTEGER_BLOB SerialNumber;
    CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
    CERT_NAME_BLOB Issuer;
    /* NotBefore and NotAfter bound the validity period. FileTimeToSystemTime, declared below,
       turns them into calendar fields. */
    FILETIME NotBefore;
    FILETIME NotAfter;
    CERT_NAME_BLOB Subject;
    CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
    CRYPT_BIT_BLOB IssuerUniqueId;
    CRYPT_BIT_BLOB SubjectUniqueId;
    /* cExtension counts the entries of rgExtension; a caller walks rgExtension[0..cExtension-1]. */
    DWORD cExtension;
    PCERT_EXTENSION rgExtension;
} CERT_INFO, *PCERT_INFO;

/* pbCertEncoded and cbCertEncoded hold the whole encoded certificate, pCertInfo its decoded
   fields, and hCertStore the store the context came from. PCCERT_CONTEXT points to const, and
   CertDuplicateCertificateContext and CertFreeCertificateContext are the calls declared here for
   copying and releasing a context. */
typedef struct _CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    PCERT_INFO pCertInfo;
    HCERTSTORE hCertStore;
} CERT_CONTEXT, *PCERT_CONTEXT;
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

/* Each attribute pairs an OID with cValue encoded values. The signing parameter blocks take arrays
   of them as authenticated and unauthenticated attributes, for example a signing time under
   szOID_RSA_signingTime encoded with PKCS_UTC_TIME. */
typedef struct _CRYPT_ATTRIBUTE {
    LPSTR pszObjId;
    DWORD cValue;
    PCRYPT_ATTR_BLOB rgValue;
} CRYPT_ATTRIBUTE, *PCRYPT_ATTRIBUTE;

typedef struct _CRYPT_ATTRIBUTES {
    DWORD cAttr;
    PCRYPT_ATTRIBUTE rgAttr;
} CRYPT_ATTRIBUTES, *PCRYPT_ATTRIBUTES;

/* ------------------------------------------------------------- chain types */
typedef struct _CERT_TRUST_STATUS {
    /* dwErrorStatus is a bit set of the CERT_TRUST_* flags below, so several problems can appear
       at once; for example, 0x00000021 means both not time valid and an untrusted root.
       CERT_TRUST_NO_ERROR (0) means no bit is set, so test individual bits with &. */
    DWORD dwErrorStatus;
    DWORD dwInfoStatus;
} CERT_TRUST_STATUS, *PCERT_TRUST_STATUS;

typedef struct _CERT_ENHKEY_USAGE {
    DWORD cUsageIdentifier;
    LPSTR* rgpszUsageIdentifier;
} CERT_ENHKEY_USAGE, *PCERT_ENHKEY_USAGE;

typedef struct _CERT_USAGE_MATCH {
    DWORD dwType;
    CERT_ENHKEY_USAGE Usage;
} CERT_USAGE_MATCH, *PCERT_USAGE_MATCH;

typedef struct _CERT_CHAIN_PARA {
    DWORD cbSize;
    /* RequestedUsage is embedded by value, so sizeof counts all of it: cbSize (4), padding (4),
       then dwType, its padding and the 16-byte CERT_ENHKEY_USAGE, which gives the 32 bytes
       asserted below. */
    CERT_USAGE_MATCH RequestedUsage;
} CERT_CHAIN_PARA, *PCERT_CHAIN_PARA;

typedef struct _CERT_CHAIN_ELEMENT {
    DWORD cbSize;
    PCCERT_CONTEXT pCertContext;
    /* Each element carries its own TrustStatus next to the one on its simple chain and on the
       chain context, so a flag can be traced down to the certificate that raised it. */
    CERT_TRUST_STATUS TrustStatus;
    void* pRevocationInfo;
    PCERT_ENHKEY_USAGE pIssuanceUsage;
    PCERT_ENHKEY_USAGE pApplicationUsage;
    LPCWSTR pwszExtendedErrorInfo;
} CERT_CHAIN_ELEMENT, *PCERT_CHAIN_ELEMENT;
typedef const CERT_CHAIN_ELEMENT* PCCERT_CHAIN_ELEMENT;

typedef struct _CERT_SIMPLE_CHAIN {
    DWORD cbSize;
    CERT_TRUST_STATUS TrustStatus;
    /* cElement counts the pointers in rgpElement. A caller walks rgpElement[0..cElement-1] and
       reaches each certificate through pCertContext. */
    DWORD cElement;
    PCERT_CHAIN_ELEMENT* rgpElement;
    void* pTrustListInfo;
    BOOL fHasRevocationFreshnessTime;
    DWORD dwRevocationFreshnessTime;
} CERT_SIMPLE_CHAIN, *PCERT_SIMPLE_CHAIN;
typedef const CERT_SIMPLE_CHAIN* PCCERT_SIMPLE_CHAIN;

/* The typedefs come before the body because the structure holds pointers to its own const type in
   rgpLowerQualityChainContext. */
typedef struct _CERT_CHAIN_CONTEXT CERT_CHAIN_CONTEXT, *PCERT_CHAIN_CONTEXT;
typedef const CERT_CHAIN_CONTEXT* PCCERT_CHAIN_CONTEXT;
struct _CERT_CHAIN_CONTEXT {
    DWORD cbSize;
    CERT_TRUST_STATUS TrustStatus;
    /* cChain counts the simple chains behind rgpChain. The structure is 72 bytes, with ChainId at
       offset 52 followed by 4 bytes of tail padding. */
    DWORD cChain;
    PCERT_SIMPLE_CHAIN* rgpChain;
    DWORD cLowerQualityChainContext;
    PCCERT_CHAIN_CONTEXT* rgpLowerQualityChainContext;
    BOOL fHasRevocationFreshnessTime;
    DWORD dwRevocationFreshnessTime;
    DWORD dwCreateFlags;
    BYTE ChainId[16];
};

/* ----------------------------------------------------- message parameter blocks */
typedef struct _CRYPT_SIGN_MESSAGE_PARA {
    DWORD cbSize;
    DWORD dwMsgEncodingType;
    PCCERT_CONTEXT pSigningCert;
    CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
    void* pvHashAuxInfo;
    /* Each count is followed by its array pointer: cMsgCert/rgpMsgCert, cMsgCrl/rgpMsgCrl,
       cAuthAttr/rgAuthAttr and cUnauthAttr/rgUnauthAttr. Every DWORD count gets 4 bytes of padding
       before its 8-byte pointer, which is how the structure reaches 120 bytes. */
    DWORD cMsgCert;
    PCCERT_CONTEXT* rgpMsgCert;
    DWORD cMsgCrl;
    const void** rgpMsgCrl;
    DWORD cAuthAttr;
    PCRYPT_ATTRIBUTE rgAuthAttr;
    DWORD cUnauthAttr;
    PCRYPT_ATTRIBUTE rgUnauthAttr;
    DWORD dwFlags;
    DWORD dwInnerContentType;
} CRYPT_SIGN_MESSAGE_PARA, *PCRYPT_SIGN_MESSAGE_PARA;

/* The callback receives pvGetArg from CRYPT_VERIFY_MESSAGE_PARA, the signer's issuer and serial
   number as a CERT_INFO, and the store of certificates carried in the message, and returns the
   signer certificate it picks. */
typedef PCCERT_CONTEXT (*PFN_CRYPT_GET_SIGNER_CERTIFICATE)(
    void* pvGetArg, DWORD dwCertEncodingType, PCERT_INFO pSignerId, HCERTSTORE hMsgCertStore);

typedef struct _CRYPT_VERIFY_MESSAGE_PARA {
    DWORD cbSize;
    DWORD dwMsgAndCertEncodingType;
    HCRYPTPROV_LEGACY hCryptProv;
    PFN_CRYPT_GET_SIGNER_CERTIFICATE pfnGetSignerCertificate;
    void* pvGetArg;
} CRYPT_VERIFY_MESSAGE_PARA, *PCRYPT_VERIFY_MESSAGE_PARA;

typedef struct _CMSG_SIGNER_ENCODE_INFO {
    DWORD cbSize;
    PCERT_INFO pCertInfo;
    /* hCryptProv and hNCryptKey are both 64-bit, so the anonymous union adds 8 bytes at offset 16
       and a caller fills only one of them. Anonymous unions need C11 or C++. */
    union {
        HCRYPTPROV hCryptProv;
        NCRYPT_KEY_HANDLE hNCryptKey;
    };
    /* dwKeySpec takes a key kind such as AT_SIGNATURE or AT_KEYEXCHANGE, as returned in pdwKeySpec
       by CryptAcquireCertificatePrivateKey. */
    DWORD dwKeySpec;
    CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
    void* pvHashAuxInfo;
    DWORD cAuthAttr;
    PCRYPT_ATTRIBUTE rgAuthAttr;
    DWORD cUnauthAttr;
    PCRYPT_ATTRIBUTE rgUnauthAttr;
} CMSG_SIGNER_ENCODE_INFO, *PCMSG_SIGNER_ENCODE_INFO;

/* Content of a signed message opened to encode (CadesMsgOpenToEncode,
 * CADES_ENCODE_INFO.pSignedEncodeInfo): its signers and the encoded
 * certificates and CRLs it carries. */
typedef struct _CMSG_SIGNED_ENCODE_INFO {
    DWORD cbSize;
    DWORD cSigners;
    /* rgSigners holds cSigners entries, and rgCertEncoded and rgCrlEncoded are already-encoded
       certificates and CRLs, counted by cCertEncoded and cCrlEncoded. */
    PCMSG_SIGNER_ENCODE_INFO rgSigners;
    DWORD cCertEncoded;
    PCERT_BLOB rgCertEncoded;
    DWORD cCrlEncoded;
    PCRL_BLOB rgCrlEncoded;
} CMSG_SIGNED_ENCODE_INFO, *PCMSG_SIGNED_ENCODE_INFO;

typedef struct _CMSG_STREAM_INFO {
    DWORD cbContent;
    /* The output callback gets pvArg back with each piece of output, and fFinal marks the last
       piece. */
    BOOL (*pfnStreamOutput)(const void* pvArg, BYTE* pbData, DWORD cbData, BOOL fFinal);
    void* pvArg;
} CMSG_STREAM_INFO, *PCMSG_STREAM_INFO;

/* ------------------------------------------------------------- CAdES blocks */
typedef struct _CADES_AUTH_PARA {
    DWORD dwSize;
    /* The names and passwords are wide texts, and wchar_t is 4 bytes here, so each character takes
       4 bytes. */
    DWORD dwAuthType;
    LPCWSTR wszUsername;
    LPCWSTR wszPassword;
    PCCERT_CONTEXT pClientCertificate;
} CADES_AUTH_PARA, *PCADES_AUTH_PARA;

/* Address of a network service (time stamps); wszUri is a NUL-terminated wide text. */
typedef struct _CADES_SERVICE_CONNECTION_PARA {
    DWORD dwSize;
    LPCWSTR wszUri;
    /* pAuthPara points to the credentials for the service named by wszUri. */
    PCADES_AUTH_PARA pAuthPara;
} CADES_SERVICE_CONNECTION_PARA, *PCADES_SERVICE_CONNECTION_PARA;

typedef struct _CADES_PROXY_PARA {
    DWORD dwSize;
    /* This block has the same layout as CADES_SERVICE_CONNECTION_PARA, 24 bytes, but describes the
       proxy that connections pass through. */
    LPCWSTR wszProxyUri;
    PCADES_AUTH_PARA pProxyAuthPara;
} CADES_PROXY_PARA, *PCADES_PROXY_PARA;

typedef struct _CADES_SIGN_PARA {
    DWORD dwSize;
    /* dwCadesType takes one of the CADES_* levels below. szHashAlgorithm takes a digest OID text
       such as szOID_CP_GOST_R3411_12_256, and pTspConnectionPara names the time-stamp service. */
    DWORD dwCadesType;
    PCCERT_CONTEXT pSignerCert;
    LPCSTR szHashAlgorithm;
    HCERTSTORE hAdditionalStore;
    PCADES_SERVICE_CONNECTION_PARA pTspConnectionPara;
    PCADES_PROXY_PARA pProxyPara;
    void* pCadesExtraPara;
} CADES_SIGN_PARA, *PCADES_SIGN_PARA;

typedef struct _CADES_SIGN_MESSAGE_PARA {
    DWORD dwSize;
    /* This block only pairs the plain signing parameters with the CAdES ones, so both pointed-to
       blocks must stay alive for the whole call. */
    PCRYPT_SIGN_MESSAGE_PARA pSignMessagePara;
    PCADES_SIGN_PARA pCadesSignPara;
} CADES_SIGN_MESSAGE_PARA, *PCADES_SIGN_MESSAGE_PARA;

typedef struct _CADES_COSIGN_PARA {
    DWORD dwSize;
    /* pSigner describes the extra signer and its key. CadesMsgAddEnhancedSignature takes one such
       block, and the countersign functions take an array of them. */
    PCMSG_SIGNER_ENCODE_INFO pSigner;
    PCADES_SIGN_PARA pCadesSignPara;
} CADES_COSIGN_PARA, *PCADES_COSIGN_PARA;

typedef struct _CADES_ENCODE_INFO {
    DWORD dwSize;
    void* pSignedEncodeInfo;
    /* cSignerCadesSignPara counts the CAdES parameter blocks in rgSignerCadesSignPara. */
    DWORD cSignerCadesSignPara;
    PCADES_SIGN_PARA rgSignerCadesSignPara;
} CADES_ENCODE_INFO, *PCADES_ENCODE_INFO;

typedef struct _CADES_VERIFICATION_PARA {
    DWORD dwSize;
    PCADES_PROXY_PARA pProxyPara;
    HCERTSTORE hStore;
    /* bReserved2 and pReserved3 take up layout space (4 bytes plus padding, then 8), so
       dwCadesType sits at offset 40 and the block is 56 bytes. */
    BOOL bReserved2;
    void* pReserved3;
    DWORD dwCadesType;
    void* pCadesExtraPara;
} CADES_VERIFICATION_PARA, *PCADES_VERIFICATION_PARA;

typedef struct _CADES_VERIFY_MESSAGE_PARA {
    DWORD dwSize;
    PCRYPT_VERIFY_MESSAGE_PARA pVerifyMessagePara;
    PCADES_VERIFICATION_PARA pCadesVerifyPara;
} CADES_VERIFY_MESSAGE_PARA, *PCADES_VERIFY_MESSAGE_PARA;

/* Outcome of the verification of one signer. dwStatus is one of the
 * CADES_VERIFY_* values; the pointers are owned by the structure and released
 * by CadesFreeVerificationInfo. */
typedef struct _CADES_VERIFICATION_INFO {
    DWORD dwSize;
    /* dwStatus gives the outcome for one signer, while the function's BOOL result reports whether
       the call itself worked. The time fields are pointers, so each one is a separate piece owned
       by the structure. */
    DWORD dwStatus;
    PCCERT_CONTEXT pSignerCert;
    FILETIME* pSigningTime;
    FILETIME* pSignatureTimeStampTime;
    FILETIME* pSignatureTimeStampCert;
    FILETIME* pCadesCTimeStampTime;
} CADES_VERIFICATION_INFO, *PCADES_VERIFICATION_INFO;

typedef struct _CADES_ENHANCE_MESSAGE_PARA {
    DWORD dwSize;
    /* dwMsgEncodingType takes the encoding flags below, and pCadesSignPara gives the level to
       enhance to, along with its services. */
    DWORD dwMsgEncodingType;
    PCADES_SIGN_PARA pCadesSignPara;
} CADES_ENHANCE_MESSAGE_PARA, *PCADES_ENHANCE_MESSAGE_PARA;

typedef struct _CADES_BLOB_ARRAY {
    /* cBlob counts the entries of rgBlob. This is the type that CadesFreeBlobArray takes. */
    DWORD cBlob;
    PCRYPT_DATA_BLOB rgBlob;
} CADES_BLOB_ARRAY, *PCADES_BLOB_ARRAY;

/* ---------------------------------------------------------------- constants */
#define X509_ASN_ENCODING 0x00000001
/* The encoding flags combine with |; X509_ASN_ENCODING | PKCS_7_ASN_ENCODING gives 0x00010001 for
   the encoding-type arguments. */
#define PKCS_7_ASN_ENCODING 0x00010000
#define CP_ACP 0
/* CP_ACP and CP_UTF8 are CodePage values for WideCharToMultiByte and MultiByteToWideChar. */
#define CP_UTF8 65001

#define CADES_DEFAULT 0x00000000
/* The bits of each level include those of the level before (0x01 within 0x05 within 0x5D), so a
   test with & CADES_BES also matches CADES_T and CADES_X_LONG_TYPE_1. Compare levels with == when
   exact matching matters. */
#define CADES_BES 0x00000001
#define CADES_T 0x00000005
#define CADES_X_LONG_TYPE_1 0x0000005D
#define PKCS7_TYPE 0x0000FFFF

/* Verification statuses (CADES_VERIFICATION_INFO.dwStatus). */
#define CADES_VERIFY_SUCCESS 0
/* The values jump from 9 to 13, so 10 to 12 are not defined here, and a switch over dwStatus needs
   a default case. */
#define CADES_VERIFY_INVALID_REFS_AND_VALUES 1
#define CADES_VERIFY_SIGNER_NOT_FOUND 2
#define CADES_VERIFY_NO_VALID_SIGNATURE_TIMESTAMP 3
#define CADES_VERIFY_REFS_AND_VALUES_NO_MATCH 4
#define CADES_VERIFY_NO_CHAIN 5
#define CADES_VERIFY_END_CERT_REVOCATION 6
#define CADES_VERIFY_CHAIN_CERT_REVOCATION 7
#define CADES_VERIFY_BAD_SIGNATURE 8
#define CADES_VERIFY_NO_VALID_CADES_C_TIMESTAMP 9
#define CADES_VERIFY_ECONTENTTYPE_NO_MATCH 13

/* Provider ids are small integers cast to LPCSTR. They are compared as pointer values and must
   never be read as texts or dereferenced. */
#define CERT_STORE_PROV_MSG ((LPCSTR)1)
#define CERT_STORE_PROV_MEMORY ((LPCSTR)2)
#define CERT_STORE_PROV_PKCS7 ((LPCSTR)5)
#define CERT_STORE_PROV_SYSTEM_A ((LPCSTR)9)
#define CERT_STORE_PROV_SYSTEM_W ((LPCSTR)10)
/* The open flags are separate bits that combine with | in dwFlags of CertOpenStore. The two close
   flags go to CertCloseStore instead. */
#define CERT_STORE_READONLY_FLAG 0x00008000
#define CERT_STORE_CREATE_NEW_FLAG 0x00002000
#define CERT_STORE_OPEN_EXISTING_FLAG 0x00004000
#define CERT_CLOSE_STORE_FORCE_FLAG 0x00000001
#define CERT_CLOSE_STORE_CHECK_FLAG 0x00000002

/* These values go to dwAddDisposition of CertAddEncodedCertificateToStore. They are a plain
   enumeration, not bits, so pass exactly one. */
#define CERT_STORE_ADD_NEW 1
#define CERT_STORE_ADD_USE_EXISTING 2
#define CERT_STORE_ADD_REPLACE_EXISTING 3
#define CERT_STORE_ADD_ALWAYS 4
#define CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES 5
#define CERT_STORE_ADD_NEWER 6
#define CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES 7

#define CERT_FIND_ANY 0
#define CERT_FIND_SHA1_HASH 0x00010000
/* With the _A form, pvFindPara points to a char text. With the _W form, it points to a wchar_t
   text, which is 4 bytes per character here. */
#define CERT_FIND_SUBJECT_STR_A 0x00070007
#define CERT_FIND_SUBJECT_STR_W 0x00080007

/* The name types go to dwType of CertGetNameString. CERT_NAME_ISSUER_FLAG in dwFlags picks the
   issuer instead of the subject, and CERT_NAME_STR_REVERSE_FLAG is ORed onto one of the *_NAME_STR
   formats. */
#define CERT_NAME_SIMPLE_DISPLAY_TYPE 4
#define CERT_NAME_RDN_TYPE 2
#define CERT_NAME_ATTR_TYPE 3
#define CERT_NAME_ISSUER_FLAG 0x1
#define CERT_SIMPLE_NAME_STR 1
#define CERT_OID_NAME_STR 2
#define CERT_X500_NAME_STR 3
#define CERT_NAME_STR_REVERSE_FLAG 0x02000000

#define CERT_TRUST_NO_ERROR 0x00000000
#define CERT_TRUST_IS_NOT_TIME_VALID 0x00000001
#define CERT_TRUST_IS_REVOKED 0x00000004
#define CERT_TRUST_IS_NOT_SIGNATURE_VALID 0x00000008
#define CERT_TRUST_IS_UNTRUSTED_ROOT 0x00000020
#define CERT_TRUST_REVOCATION_STATUS_UNKNOWN 0x00000040
#define CERT_TRUST_IS_PARTIAL_CHAIN 0x00010000

/* The *_PARAM values go to dwParamType of CryptMsgGetParam. For the signer parameters, dwIndex
   selects the signer. */
#define CMSG_SIGNED 2
#define CMSG_DETACHED_FLAG 0x00000004
#define CMSG_TYPE_PARAM 1
#define CMSG_CONTENT_PARAM 2
#define CMSG_INNER_CONTENT_TYPE_PARAM 4
#define CMSG_SIGNER_COUNT_PARAM 5
#define CMSG_SIGNER_CERT_INFO_PARAM 7
#define CMSG_SIGNER_AUTH_ATTR_PARAM 9
#define CMSG_SIGNER_UNAUTH_ATTR_PARAM 10
#define CMSG_CERT_COUNT_PARAM 11
#define CMSG_CERT_PARAM 12
#define CMSG_ENCODED_MESSAGE 29
/* The CMSG_CTRL_* values go to dwCtrlType of CryptMsgControl, and pvCtrlPara then points to data
   matching that control. */
#define CMSG_CTRL_VERIFY_SIGNATURE 1
#define CMSG_CTRL_ADD_SIGNER 6
#define CMSG_CTRL_ADD_CERT 10

#define AT_KEYEXCHANGE 1
#define AT_SIGNATURE 2
/* These flags are separate bits for dwFlags of CryptAcquireCertificatePrivateKey. When that call
   sets *pfCallerFreeProvOrNCryptKey to TRUE, CryptReleaseContext is the release call declared
   here. */
#define CRYPT_ACQUIRE_CACHE_FLAG 0x00000001
#define CRYPT_ACQUIRE_SILENT_FLAG 0x00000040

/* PKCS_UTC_TIME is a structure-type id cast to LPCSTR, like the store provider ids, and is passed
   as lpszStructType to CryptEncodeObject and CryptDecodeObject. */
#define PKCS_UTC_TIME ((LPCSTR)17)
#define szOID_RSA_data "1.2.840.113549.1.7.1"
#define szOID_RSA_signingTime "1.2.840.113549.1.9.5"
/* The R3411 entries are digest OIDs for szHashAlgorithm and HashAlgorithm.pszObjId. The R3410
   entries are key algorithm OIDs as found in SubjectPublicKeyInfo.Algorithm. The _12_256 and
   _12_512 digests pair with keys of the same suffix. */
#define szOID_CP_GOST_R3411 "1.2.643.2.2.9"
#define szOID_CP_GOST_R3411_12_256 "1.2.643.7.1.1.2.2"
#define szOID_CP_GOST_R3411_12_512 "1.2.643.7.1.1.2.3"
#define szOID_CP_GOST_R3410EL "1.2.643.2.2.19"
#define szOID_CP_GOST_R3410_12_256 "1.2.643.7.1.1.1.1"
#define szOID_CP_GOST_R3410_12_512 "1.2.643.7.1.1.1.2"

/* The formatting flags are bits ORed into dwFlags of FormatMessageW and CadesFormatMessage; one
   FROM_* bit picks the source of the text. */
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define LMEM_FIXED 0x0000
/* LMEM_ZEROINIT in uFlags of LocalAlloc zero-fills the new block; LMEM_FIXED (0) requests no
   special handling. */
#define LMEM_ZEROINIT 0x0040
#define LANG_NEUTRAL_DEFAULT 0x0400

/* Error codes (GetLastError). */
#define ERROR_SUCCESS 0x00000000u
/* The codes carry a u suffix so they are unsigned like the DWORD from GetLastError. This avoids
   sign mismatches for values above 0x7FFFFFFF, such as the 0x8009xxxx codes. */
#define ERROR_FILE_NOT_FOUND 0x00000002u
#define ERROR_ACCESS_DENIED 0x00000005u
#define ERROR_INVALID_HANDLE 0x00000006u
#define ERROR_NOT_ENOUGH_MEMORY 0x00000008u
#define ERROR_INVALID_DATA 0x0000000Du
#define ERROR_NOT_SUPPORTED 0x00000032u
#define ERROR_INVALID_PARAMETER 0x00000057u
#define ERROR_INSUFFICIENT_BUFFER 0x0000007Au
#define ERROR_MORE_DATA 0x000000EAu
#define ERROR_MR_MID_NOT_FOUND 0x0000013Du
/* The low word of E_INVALIDARG is 0x0057, the same as ERROR_INVALID_PARAMETER, so a check for a
   bad argument may need to accept both values. */
#define E_INVALIDARG 0x80070057u
#define NTE_BAD_KEY 0x80090003u
#define NTE_BAD_SIGNATURE 0x80090006u
#define NTE_BAD_ALGID 0x80090008u
#define NTE_NO_KEY 0x8009000Du
#define NTE_NO_MEMORY 0x8009000Eu
#define NTE_FAIL 0x80090020u
#define CRYPT_E_MSG_ERROR 0x80091001u
#define CRYPT_E_UNKNOWN_ALGO 0x80091002u
#define CRYPT_E_INVALID_MSG_TYPE 0x80091004u
#define CRYPT_E_HASH_VALUE 0x80091007u
#define CRYPT_E_INVALID_INDEX 0x80091008u
#define CRYPT_E_CONTROL_TYPE 0x8009100Cu
#define CRYPT_E_SIGNER_NOT_FOUND 0x8009100Eu
#define CRYPT_E_ATTRIBUTES_MISSING 0x8009100Fu
#define CRYPT_E_STREAM_MSG_NOT_READY 0x80091010u
#define CRYPT_E_NOT_FOUND 0x80092004u
#define CRYPT_E_EXISTS 0x80092005u
#define CRYPT_E_NO_PROVIDER 0x80092006u
#define CRYPT_E_NO_KEY_PROPERTY 0x8009200Bu
#define CRYPT_E_NO_SIGNER 0x8009200Eu
#define CRYPT_E_REVOKED 0x80092010u
#define CRYPT_E_NO_REVOCATION_CHECK 0x80092012u
#define CRYPT_E_REVOCATION_OFFLINE 0x80092013u
#define CRYPT_E_ASN1_ERROR 0x80093100u
#define CRYPT_E_ASN1_CORRUPT 0x80093103u
#define CRYPT_E_ASN1_BADTAG 0x8009310Bu
#define CERT_E_UNTRUSTEDROOT 0x800B0109u
#define CERT_E_CHAINING 0x800B010Au
/* CAdES service errors of this library. */
#define CADES_E_TSP_UNREACHABLE 0xC2110101u
/* The library's service codes run in sequence from 0xC2110101 to 0xC211010A, ten in all.
   CadesFormatMessage is declared next to them and takes a message id. */
#define CADES_E_TSP_BAD_RESPONSE 0xC2110102u
#define CADES_E_OCSP_UNREACHABLE 0xC2110103u
#define CADES_E_OCSP_BAD_RESPONSE 0xC2110104u
#define CADES_E_NO_OCSP_URL 0xC2110105u
#define CADES_E_XLONG_UNAVAILABLE 0xC2110106u
#define CADES_E_XLONG_FAILED 0xC2110107u
#define CADES_E_NO_TSP_ADDRESS 0xC2110108u
#define CADES_E_KEY_FILE_EXPOSED 0xC2110109u
#define CADES_E_BAD_SIGNATURE_TIMESTAMP 0xC211010Au

/* ---------------------------------------------------------------- functions */
/* CAdES message functions */
CADES_API HCRYPTMSG CadesMsgOpenToEncode(DWORD dwMsgEncodingType, DWORD dwFlags,
    const CADES_ENCODE_INFO* pvMsgEncodeInfo, LPSTR pszInnerContentObjID, PCMSG_STREAM_INFO pStreamInfo);
/* The Msg functions work on one signer of an open message handle, selected by dwSignatureIndex.
   The *Encoded forms take a single encoded SignerInfo in place of the handle and index. */
CADES_API BOOL CadesMsgIsType(HCRYPTMSG hCryptMsg, DWORD dwSignatureIndex, DWORD dwCadesType, BOOL* pbResult);
CADES_API BOOL CadesMsgIsTypeEncoded(
    DWORD dwEncodingType, const BYTE* pbSignerInfo, DWORD cbSignerInfo, DWORD dwCadesType, BOOL* pbResult);
/* CadesMsgEnhanceSignature raises one signer to the level in pCadesSignPara, and the All form does
   the same for every signer of the message. */
CADES_API BOOL CadesMsgEnhanceSignature(HCRYPTMSG hCryptMsg, DWORD dwSignatureIndex, PCADES_SIGN_PARA pCadesSignPara);
CADES_API BOOL CadesMsgEnhanceSignatureAll(HCRYPTMSG hCryptMsg, PCADES_SIGN_PARA pCadesSignPara);
CADES_API BOOL CadesMsgAddEnhancedSignature(HCRYPTMSG hCryptMsg, PCADES_COSIGN_PARA pCadesCosignPara);
CADES_API BOOL CadesMsgVerifySignature(HCRYPTMSG hCryptMsg, DWORD dwSignatureIndex,
    PCADES_VERIFICATION_PARA pVerificationPara, PCADES_VERIFICATION_INFO* ppVerificationInfo);
/* rgCountersigners holds cCountersigners blocks. The encoded form returns the countersignature
   through ppCountersignature, while CadesMsgCountersign works in place on signer dwIndex of the
   handle. */
CADES_API BOOL CadesMsgCountersignEncoded(DWORD dwEncodingType, const BYTE* pbSignerInfo, DWORD cbSignerInfo,
    DWORD cCountersigners, PCADES_COSIGN_PARA rgCountersigners, PCRYPT_DATA_BLOB* ppCountersignature);
CADES_API BOOL CadesMsgCountersign(
    HCRYPTMSG hCryptMsg, DWORD dwIndex, DWORD cCountersigners, PCADES_COSIGN_PARA rgCountersigners);
CADES_API BOOL CadesMsgVerifyCountersignatureEncoded(HCRYPTPROV_LEGACY hCryptProv, DWORD dwEncodingType,
    const BYTE* pbSignerInfo, DWORD cbSignerInfo, const BYTE* pbSignerInfoCountersignature,
    DWORD cbSignerInfoCountersignature, PCERT_INFO pciCountersigner, PCADES_VERIFICATION_PARA pVerificationPara,
    PCADES_VERIFICATION_INFO* ppVerificationInfo);
/* The out-parameters of these getters are pointer-to-pointer, and the pointers they store have the
   types that CadesFreeBlob and CadesFreeBlobArray take. */
CADES_API BOOL CadesMsgGetSigningCertId(HCRYPTMSG hCryptMsg, DWORD dwSignatureIndex, PCRYPT_DATA_BLOB* ppCertId);
CADES_API BOOL CadesMsgGetSigningCertIdEx(
    HCRYPTMSG hCryptMsg, DWORD dwSignatureIndex, DWORD dwFlags, PCRYPT_DATA_BLOB* ppCertId);
CADES_API BOOL CadesMsgGetSigningCertIdEncoded(
    DWORD dwEncodingType, const BYTE* pbSignerInfo, DWORD cbSignerInfo, PCRYPT_DATA_BLOB* ppCertId);
CADES_API BOOL CadesMsgGetSigningCertIdHashAlg(
    HCRYPTMSG hCryptMsg, DWORD dwSignatureIndex, PCRYPT_DATA_BLOB* ppHashAlgOid);
CADES_API BOOL CadesMsgGetSignatureTimestamps(
    HCRYPTMSG hCryptMsg, DWORD dwSignatureIndex, PCADES_BLOB_ARRAY* ppTimestamps);
CADES_API BOOL CadesMsgGetCadesCTimestamps(
    HCRYPTMSG hCryptMsg, DWORD dwSignatureIndex, PCADES_BLOB_ARRAY* ppTimestamps);
CADES_API BOOL CadesMsgGetCertificateValues(
    HCRYPTMSG hCryptMsg, DWORD dwSignatureIndex, PCADES_BLOB_ARRAY* ppCertificates);
CADES_API BOOL CadesMsgGetRevocationValues(
    HCRYPTMSG hCryptMsg, DWORD dwSignatureIndex, PCADES_BLOB_ARRAY* ppRevocationValues);
/* The Ex forms add a dwFlags argument to the matching form above. */
CADES_API BOOL CadesMsgGetSigningCertIdHashAlgEx(
    HCRYPTMSG hCryptMsg, DWORD dwSignatureIndex, DWORD dwFlags, PCRYPT_DATA_BLOB* ppHashAlgOid);
CADES_API BOOL CadesMsgGetSignatureTimestampsEx(
    HCRYPTMSG hCryptMsg, DWORD dwSignatureIndex, DWORD dwFlags, PCADES_BLOB_ARRAY* ppTimestamps);
CADES_API BOOL CadesMsgGetCadesCTimestampsEx(
    HCRYPTMSG hCryptMsg, DWORD dwSignatureIndex, DWORD dwFlags, PCADES_BLOB_ARRAY* ppTimestamps);
CADES_API BOOL CadesMsgGetCertificateValuesEx(
    HCRYPTMSG hCryptMsg, DWORD dwSignatureIndex, DWORD dwFlags, PCADES_BLOB_ARRAY* ppCertificates);
CADES_API BOOL CadesMsgGetRevocationValuesEx(
    HCRYPTMSG hCryptMsg, DWORD dwSignatureIndex, DWORD dwFlags, PCADES_BLOB_ARRAY* ppRevocationValues);
CADES_API BOOL CadesMsgGetSignatureTimestampsEncoded(
    DWORD dwEncodingType, const BYTE* pbSignerInfo, DWORD cbSignerInfo, PCADES_BLOB_ARRAY* ppTimestamps);
CADES_API BOOL CadesMsgGetCadesCTimestampsEncoded(
    DWORD dwEncodingType, const BYTE* pbSignerInfo, DWORD cbSignerInfo, PCADES_BLOB_ARRAY* ppTimestamps);
CADES_API BOOL CadesMsgGetCertificateValuesEncoded(
    DWORD dwEncodingType, const BYTE* pbSignerInfo, DWORD cbSignerInfo, PCADES_BLOB_ARRAY* ppCertificates);
CADES_API BOOL CadesMsgGetRevocationValuesEncoded(
    DWORD dwEncodingType, const BYTE* pbSignerInfo, DWORD cbSignerInfo, PCADES_BLOB_ARRAY* ppRevocationValues);
CADES_API BOOL CadesMsgGetSigningCertIdHashAlgEncoded(
    DWORD dwEncodingType, const BYTE* pbSignerInfo, DWORD cbSignerInfo, PCRYPT_DATA_BLOB* ppHashAlgOid);
/* rgpbToBeSigned and rgcbToBeSigned are parallel arrays of cToBeSigned entries, each a data
   pointer and its length. fDetachedSignature chooses whether that content is left out of the
   result. */
CADES_API BOOL CadesSignMessage(PCADES_SIGN_MESSAGE_PARA pSignPara, BOOL fDetachedSignature, DWORD cToBeSigned,
    const BYTE* rgpbToBeSigned[], DWORD rgcbToBeSigned[], PCRYPT_DATA_BLOB* ppSignedBlob);
/* CadesSignHash and CadesVerifyHash take a digest that is already computed instead of the content,
   so the digest algorithm must match the signer's HashAlgorithm or szHashAlgorithm. */
CADES_API BOOL CadesSignHash(PCADES_SIGN_MESSAGE_PARA pSignPara, const BYTE* pbHash, DWORD cbHash,
    LPCSTR pszInnerContentObjID, PCRYPT_DATA_BLOB* ppSignedBlob);
CADES_API BOOL CadesVerifyHash(PCADES_VERIFY_MESSAGE_PARA pVerifyPara, DWORD dwSignerIndex,
    const BYTE* pbDetachedSignBlob, DWORD cbDetachedSignBlob, const BYTE* pbHash, DWORD cbHash, LPCSTR szHashAlgorithm,
    PCADES_VERIFICATION_INFO* ppVerificationInfo);
CADES_API BOOL CadesAddHashSignature(PCADES_SIGN_MESSAGE_PARA pSignPara, const BYTE* pbSignedBlob, DWORD cbSignedBlob,
    const BYTE* pbHash, DWORD cbHash, PCRYPT_DATA_BLOB* ppSignedBlob);
CADES_API BOOL CadesVerifyMessage(PCADES_VERIFY_MESSAGE_PARA pVerifyPara, DWORD dwSignerIndex, const BYTE* pbSignedBlob,
    DWORD cbSignedBlob, PCRYPT_DATA_BLOB* ppContent, PCADES_VERIFICATION_INFO* ppVerificationInfo);
/* As with signing, the detached content comes as cToBeSigned parallel pointer and length arrays. */
CADES_API BOOL CadesVerifyDetachedMessage(PCADES_VERIFY_MESSAGE_PARA pVerifyPara, DWORD dwSignerIndex,
    const BYTE* pbDetachedSignBlob, DWORD cbDetachedSignBlob, DWORD cToBeSigned, const BYTE* rgpbToBeSigned[],
    DWORD rgcbToBeSigned[], PCADES_VERIFICATION_INFO* ppVerificationInfo);
CADES_API BOOL CadesEnhanceMessage(PCADES_ENHANCE_MESSAGE_PARA pEnhancePara, DWORD dwSignatureIndex,
    const BYTE* pbSignedBlob, DWORD cbSignedBlob, PCRYPT_DATA_BLOB* ppEnhancedBlob);
CADES_API BOOL CadesEnhanceMessageAll(PCADES_ENHANCE_MESSAGE_PARA pEnhancePara, const BYTE* pbSignedBlob,
    DWORD cbSignedBlob, PCRYPT_DATA_BLOB* ppEnhancedBlob);
/* Each result handed out through a PCRYPT_DATA_BLOB*, PCADES_BLOB_ARRAY* or
   PCADES_VERIFICATION_INFO* pointer has a matching release call in this group. */
CADES_API BOOL CadesFreeVerificationInfo(PCADES_VERIFICATION_INFO pVerificationInfo);
CADES_API BOOL CadesFreeBlob(PCRYPT_DATA_BLOB pBlob);
CADES_API BOOL CadesFreeBlobArray(PCADES_BLOB_ARRAY pBlobArray);
CADES_API DWORD CadesFormatMessage(DWORD dwFlags, const void* lpSource, DWORD dwMessageId, DWORD dwLanguageId,
    LPWSTR lpBuffer, DWORD nSize, va_list* Arguments);
/* The conversion is driven as create, then CryptMsgUpdate-style feeding with fFinal set on the
   last chunk, then free. Output leaves through the callback in pStreamInfo. */
CADES_API BOOL CadesMsgConvertCreateContext(
    const CMSG_STREAM_INFO* pStreamInfo, const BYTE* pbDetachedMessage, DWORD cbDetachedMessage, void** ppvContext);
CADES_API BOOL CadesMsgConvertUpdate(void* pvContext, const BYTE* pbData, DWORD cbData, BOOL fFinal);
CADES_API BOOL CadesMsgConvertFreeContext(void* pvContext);

/* System functions */
CADES_API int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
    LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, BOOL* lpUsedDefaultChar);
/* With 4-byte wchar_t, wide lengths here count 4-byte units, so a text of 5 characters takes 20
   bytes before its terminator. */
CADES_API int MultiByteToWideChar(
    UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar);
CADES_API DWORD GetLastError(void);
CADES_API void SetLastError(DWORD dwErrCode);
/* This converts the 64-bit FILETIME value into the calendar fields of SYSTEMTIME, for example a
   certificate's NotAfter. */
CADES_API BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
CADES_API HLOCAL LocalFree(HLOCAL hMem);
CADES_API HLOCAL LocalAlloc(UINT uFlags, size_t uBytes);
/* With FORMAT_MESSAGE_ALLOCATE_BUFFER, lpBuffer is really an LPWSTR* receiving a LocalAlloc'd text. */
CADES_API DWORD FormatMessageW(DWORD dwFlags, const void* lpSource, DWORD dwMessageId, DWORD dwLanguageId,
    LPWSTR lpBuffer, DWORD nSize, va_list* Arguments);

/* Certificate store functions */
CADES_API PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext);
/* To walk several matches, start with pPrevCertContext NULL and pass back each result until the
   call returns NULL. CertEnumCertificatesInStore works the same way over every certificate. */
CADES_API PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, DWORD dwFindFlags,
    DWORD dwFindType, const void* pvFindPara, PCCERT_CONTEXT pPrevCertContext);
/* pvPara depends on the provider: it is a text for the system providers and a message handle for
   CERT_STORE_PROV_MSG. */
CADES_API HCERTSTORE CertOpenStore(
    LPCSTR lpszStoreProvider, DWORD dwEncodingType, HCRYPTPROV_LEGACY hCryptProv, DWORD dwFlags, const void* pvPara);
CADES_API BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);
CADES_API PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext);
CADES_API BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);
CADES_API BOOL CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
    const BYTE* pbCertEncoded, DWORD cbCertEncoded, DWORD dwAddDisposition, PCCERT_CONTEXT* ppCertContext);
/* CertGetNameStringW writes 4-byte wide characters into pszNameString, and cchNameString counts
   characters, not bytes. */
CADES_API DWORD CertGetNameStringW(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void* pvTypePara,
    LPWSTR pszNameString, DWORD cchNameString);
CADES_API DWORD CertGetNameStringA(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void* pvTypePara,
    LPSTR pszNameString, DWORD cchNameString);
/* The chain context returned through ppChainContext is the one that CertFreeCertificateChain
   releases. hAdditionalStore supplies extra certificates for building the chain. */
CADES_API BOOL CertGetCertificateChain(HCERTCHAINENGINE hChainEngine, PCCERT_CONTEXT pCertContext, LPFILETIME pTime,
    HCERTSTORE hAdditionalStore, PCERT_CHAIN_PARA pChainPara, DWORD dwFlags, void* pvReserved,
    PCCERT_CHAIN_CONTEXT* ppChainContext);
CADES_API HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV_LEGACY hProv, LPCWSTR szSubsystemProtocol);
/* Releases a chain context of CertGetCertificateChain. */
CADES_API void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext);

/* Message and key functions */
CADES_API HCRYPTMSG CryptMsgOpenToDecode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
    HCRYPTPROV_LEGACY hCryptProv, PCERT_INFO pRecipientInfo, PCMSG_STREAM_INFO pStreamInfo);
/* CryptMsgUpdate takes the message in one or more pieces, with fFinal TRUE on the last piece,
   before its parameters are read. */
CADES_API BOOL CryptMsgUpdate(HCRYPTMSG hCryptMsg, const BYTE* pbData, DWORD cbData, BOOL fFinal);
/* The caller gives the buffer size in *pcbData, and the size used or needed is written back there.
   ERROR_MORE_DATA is among the codes defined above. */
CADES_API BOOL CryptMsgGetParam(HCRYPTMSG hCryptMsg, DWORD dwParamType, DWORD dwIndex, void* pvData, DWORD* pcbData);
CADES_API BOOL CryptMsgClose(HCRYPTMSG hCryptMsg);
CADES_API BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters,
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey, DWORD* pdwKeySpec, BOOL* pfCallerFreeProvOrNCryptKey);
CADES_API BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);
CADES_API BOOL CryptMsgControl(HCRYPTMSG hCryptMsg, DWORD dwFlags, DWORD dwCtrlType, const void* pvCtrlPara);
/* CryptDecodeObject and CryptEncodeObject take a structure-type id such as PKCS_UTC_TIME in
   lpszStructType and use the same size-in, size-out convention for their buffer. */
CADES_API BOOL CryptDecodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const BYTE* pbEncoded,
    DWORD cbEncoded, DWORD dwFlags, void* pvStructInfo, DWORD* pcbStructInfo);
CADES_API BOOL CryptEncodeObject(
    DWORD dwCertEncodingType, LPCSTR lpszStructType, const void* pvStructInfo, BYTE* pbEncoded, DWORD* pcbEncoded);
/* These are the plain verifiers whose parameter block CADES_VERIFY_MESSAGE_PARA wraps. */
CADES_API BOOL CryptVerifyDetachedMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA pVerifyPara, DWORD dwSignerIndex,
    const BYTE* pbDetachedSignBlob, DWORD cbDetachedSignBlob, DWORD cToBeSigned, const BYTE* rgpbToBeSigned[],
    DWORD rgcbToBeSigned[], PCCERT_CONTEXT* ppSignerCert);
CADES_API BOOL CryptVerifyMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA pVerifyPara, DWORD dwSignerIndex,
    const BYTE* pbSignedBlob, DWORD cbSignedBlob, BYTE* pbDecoded, DWORD* pcbDecoded, PCCERT_CONTEXT* ppSignerCert);

#ifdef __cplusplus
}
#endif

/* Structure sizes callers rely on (they write them into the size fields). */
#ifdef __cplusplus
#define CADES_API_STATIC_ASSERT static_assert
#else
/* The macro picks the static assertion spelling for C++ or C11, so the size checks below work in
   both languages. */
#define CADES_API_STATIC_ASSERT _Static_assert
#endif
/* Every wide text in these structures is 4-byte wchar_t. Building with a 2-byte wchar_t, such as
   -fshort-wchar, would fail here instead of passing garbled texts. */
CADES_API_STATIC_ASSERT(sizeof(wchar_t) == 4, "wchar_t must be 32-bit");
CADES_API_STATIC_ASSERT(sizeof(void*) == 8, "64-bit platform expected");
CADES_API_STATIC_ASSERT(sizeof(FILETIME) == 8, "FILETIME");
/* Every count field is followed by 4 bytes of padding before its pointer, and the 24-byte
   HashAlgorithm sits at offset 16. The last two DWORDs end at 112 + 8 = 120 bytes. */
CADES_API_STATIC_ASSERT(sizeof(CRYPT_SIGN_MESSAGE_PARA) == 120, "CRYPT_SIGN_MESSAGE_PARA");
CADES_API_STATIC_ASSERT(sizeof(CADES_SERVICE_CONNECTION_PARA) == 24, "CADES_SERVICE_CONNECTION_PARA");
/* The structure has two DWORDs, then six 8-byte pointers: 8 + 48 = 56 bytes. */
CADES_API_STATIC_ASSERT(sizeof(CADES_SIGN_PARA) == 56, "CADES_SIGN_PARA");
CADES_API_STATIC_ASSERT(sizeof(CADES_SIGN_MESSAGE_PARA) == 24, "CADES_SIGN_MESSAGE_PARA");
/* The union sits at offset 16, dwKeySpec at 24 plus padding, and HashAlgorithm from 32 to 56. The
   pointer at 56 and two count-and-pointer pairs of 16 bytes each bring the total to 96. */
CADES_API_STATIC_ASSERT(sizeof(CMSG_SIGNER_ENCODE_INFO) == 96, "CMSG_SIGNER_ENCODE_INFO");
CADES_API_STATIC_ASSERT(sizeof(CMSG_SIGNED_ENCODE_INFO) == 48, "CMSG_SIGNED_ENCODE_INFO");
CADES_API_STATIC_ASSERT(sizeof(CADES_COSIGN_PARA) == 24, "CADES_COSIGN_PARA");
/* dwSize and padding take 8 bytes, then a pointer (8), a count plus padding (8) and a pointer (8),
   for 32 bytes. */
CADES_API_STATIC_ASSERT(sizeof(CADES_ENCODE_INFO) == 32, "CADES_ENCODE_INFO");
CADES_API_STATIC_ASSERT(sizeof(CERT_CHAIN_PARA) == 32, "CERT_CHAIN_PARA");
CADES_API_STATIC_ASSERT(sizeof(CRYPT_VERIFY_MESSAGE_PARA) == 32, "CRYPT_VERIFY_MESSAGE_PARA");
/* The pointer fields sit at offsets 8, 16, 32 and 48, and bReserved2 and dwCadesType each carry 4
   bytes of padding, for 56 bytes. */
CADES_API_STATIC_ASSERT(sizeof(CADES_VERIFICATION_PARA) == 56, "CADES_VERIFICATION_PARA");
CADES_API_STATIC_ASSERT(sizeof(CADES_VERIFY_MESSAGE_PARA) == 24, "CADES_VERIFY_MESSAGE_PARA");

#endif /* QUOR_CADES_API_H */
