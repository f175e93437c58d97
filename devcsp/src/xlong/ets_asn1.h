/* ASN.1 structures of the CAdES long-term attributes (ETSI TS 101 733 / RFC 5126,
 * explicitly tagged module), as OpenSSL templates. */
#ifndef DEVCSP_XLONG_ETS_ASN1_H
#define DEVCSP_XLONG_ETS_ASN1_H

#include <openssl/asn1t.h>
#include <openssl/ocsp.h>
#include <openssl/safestack.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#ifdef __cplusplus
extern "C" {
#endif

/* OtherHashAlgAndValue ::= SEQUENCE { hashAlgorithm AlgorithmIdentifier, hashValue OCTET STRING } */
typedef struct {
    X509_ALGOR* hashAlgorithm;
    ASN1_OCTET_STRING* hashValue;
} ETS_OTHER_HASH_ALG_AND_VALUE;

/* OtherHash ::= CHOICE { sha1Hash OCTET STRING, otherHash OtherHashAlgAndValue } */
#define ETS_OTHER_HASH_SHA1 0
#define ETS_OTHER_HASH_OTHER 1
typedef struct {
    int type;
    union {
        ASN1_OCTET_STRING* sha1Hash;
        ETS_OTHER_HASH_ALG_AND_VALUE* otherHash;
    } d;
} ETS_OTHER_HASH;

/* IssuerSerial ::= SEQUENCE { issuer GeneralNames, serialNumber CertificateSerialNumber } */
typedef struct {
    GENERAL_NAMES* issuer;
    ASN1_INTEGER* serial;
} ETS_ISSUER_SERIAL;

/* OtherCertID ::= SEQUENCE { otherCertHash OtherHash, issuerSerial IssuerSerial OPTIONAL } */
typedef struct {
    ETS_OTHER_HASH* otherCertHash;
    ETS_ISSUER_SERIAL* issuerSerial;
} ETS_OTHER_CERT_ID;
DEFINE_STACK_OF(ETS_OTHER_CERT_ID)

/* ResponderID ::= CHOICE { byName [1] Name, byKey [2] KeyHash } (RFC 6960) */
#define ETS_RESPONDER_BY_NAME 0
#define ETS_RESPONDER_BY_KEY 1
typedef struct {
    int type;
    union {
        X509_NAME* byName;
        ASN1_OCTET_STRING* byKey;
    } d;
} ETS_RESPONDER_ID;

/* OcspIdentifier ::= SEQUENCE { ocspResponderID ResponderID, producedAt GeneralizedTime } */
typedef struct {
    ETS_RESPONDER_ID* ocspResponderID;
    ASN1_GENERALIZEDTIME* producedAt;
} ETS_OCSP_IDENTIFIER;

/* OcspResponsesID ::= SEQUENCE { ocspIdentifier OcspIdentifier, ocspRepHash OtherHash OPTIONAL } */
typedef struct {
    ETS_OCSP_IDENTIFIER* ocspIdentifier;
    ETS_OTHER_HASH* ocspRepHash;
} ETS_OCSP_RESPONSES_ID;
DEFINE_STACK_OF(ETS_OCSP_RESPONSES_ID)

/* OcspListID ::= SEQUENCE { ocspResponses SEQUENCE OF OcspResponsesID } */
typedef struct {
    STACK_OF(ETS_OCSP_RESPONSES_ID) * ocspResponses;
} ETS_OCSP_LIST_ID;

/* CrlOcspRef ::= SEQUENCE { crlids [0] CRLListID OPTIONAL, ocspids [1] OcspListID OPTIONAL,
 *                           otherRev [2] OtherRevRefs OPTIONAL }
 * CRL and other references are carried through unparsed. */
typedef struct {
    ASN1_TYPE* crlids;
    ETS_OCSP_LIST_ID* ocspids;
    ASN1_TYPE* otherRev;
} ETS_CRL_OCSP_REF;
DEFINE_STACK_OF(ETS_CRL_OCSP_REF)

DEFINE_STACK_OF(OCSP_BASICRESP)

/* RevocationValues ::= SEQUENCE { crlVals [0] SEQUENCE OF CertificateList OPTIONAL,
 *     ocspVals [1] SEQUENCE OF BasicOCSPResponse OPTIONAL, otherRevVals [2] OtherRevVals OPTIONAL } */
typedef struct {
    STACK_OF(X509_CRL) * crlVals;
    STACK_OF(OCSP_BASICRESP) * ocspVals;
    ASN1_TYPE* otherRevVals;
} ETS_REVOCATION_VALUES;

/* CompleteCertificateRefs ::= SEQUENCE OF OtherCertID */
typedef STACK_OF(ETS_OTHER_CERT_ID) ETS_COMPLETE_CERT_REFS;
/* CompleteRevocationRefs ::= SEQUENCE OF CrlOcspRef */
typedef STACK_OF(ETS_CRL_OCSP_REF) ETS_COMPLETE_REVOCATION_REFS;
/* CertificateValues ::= SEQUENCE OF Certificate */
typedef STACK_OF(X509) ETS_CERTIFICATE_VALUES;

DECLARE_ASN1_FUNCTIONS(ETS_OTHER_HASH_ALG_AND_VALUE)
DECLARE_ASN1_FUNCTIONS(ETS_OTHER_HASH)
DECLARE_ASN1_FUNCTIONS(ETS_ISSUER_SERIAL)
DECLARE_ASN1_FUNCTIONS(ETS_OTHER_CERT_ID)
DECLARE_ASN1_FUNCTIONS(ETS_RESPONDER_ID)
DECLARE_ASN1_FUNCTIONS(ETS_OCSP_IDENTIFIER)
DECLARE_ASN1_FUNCTIONS(ETS_OCSP_RESPONSES_ID)
DECLARE_ASN1_FUNCTIONS(ETS_OCSP_LIST_ID)
DECLARE_ASN1_FUNCTIONS(ETS_CRL_OCSP_REF)
DECLARE_ASN1_FUNCTIONS(ETS_REVOCATION_VALUES)
DECLARE_ASN1_FUNCTIONS(ETS_COMPLETE_CERT_REFS)
DECLARE_ASN1_FUNCTIONS(ETS_COMPLETE_REVOCATION_REFS)
DECLARE_ASN1_FUNCTIONS(ETS_CERTIFICATE_VALUES)

#ifdef __cplusplus
}
#endif

#endif
