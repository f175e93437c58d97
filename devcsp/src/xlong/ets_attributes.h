// Building and reading the unsigned CAdES-C / X-Long attributes of a CMS signer.
#pragma once

#include "ets_asn1.h"
#include "ossl_util.h"

#include <openssl/cms.h>

#include <vector>

namespace devcsp::xlong {

using CertRefsPtr = OsslPtr<ETS_COMPLETE_CERT_REFS, ETS_COMPLETE_CERT_REFS_free>;
using RevRefsPtr = OsslPtr<ETS_COMPLETE_REVOCATION_REFS, ETS_COMPLETE_REVOCATION_REFS_free>;
using CertValuesPtr = OsslPtr<ETS_CERTIFICATE_VALUES, ETS_CERTIFICATE_VALUES_free>;
using RevValuesPtr = OsslPtr<ETS_REVOCATION_VALUES, ETS_REVOCATION_VALUES_free>;

// complete-certificate-references over certs (the CA certificates of the chain, signer excluded).
Bytes encodeCertRefs(const std::vector<X509*>& certs, const EVP_MD* md);
// complete-revocation-references: one entry per chain certificate, signer first; a null
// response gives the empty entry of the trust anchor.
Bytes encodeRevocationRefs(const std::vector<OCSP_BASICRESP*>& responses, const EVP_MD* md);
Bytes encodeCertValues(const std::vector<X509*>& certs);
Bytes encodeRevocationValues(const std::vector<OCSP_BASICRESP*>& responses);

// An attribute holding one DER-encoded value.
AttributePtr makeAttribute(int nid, const Bytes& valueDer);

// The DER of the first value of a signer's unsigned attribute; empty when absent.
Bytes unsignedAttributeValue(CMS_SignerInfo* si, int nid);

// The data the CAdES-C time stamp covers: the signature value's octets, then for the signature
// time stamp and the two reference attributes the DER of the attribute type and of its value set.
// attrs: those three attributes in that order. Empty on failure.
Bytes escTimeStampData(const ASN1_OCTET_STRING* signatureValue, const std::vector<const X509_ATTRIBUTE*>& attrs);

// True when hash matches der under the hash's algorithm (SHA-1 for the short form).
bool otherHashMatches(const ETS_OTHER_HASH* hash, const Bytes& der);

// True when the reference's responder is the one that signed basic.
bool responderIdMatches(const ETS_RESPONDER_ID* id, const OCSP_BASICRESP* basic);

// True when ref names cert (hash, and issuer and serial when given).
bool certRefMatches(const ETS_OTHER_CERT_ID* ref, X509* cert);

} // namespace devcsp::xlong
