// Verification of the X-Long attributes: a good signature passes after a DER round trip,
// each kind of damage is reported as its own error.
#include "xlong_test_support.h"

#include <gtest/gtest.h>

#include <functional>

using namespace xlongtest;
using devcsp::xlong::Error;

namespace {

// The signature is detached, so these bytes never appear inside the message.
const Bytes kData = {'v', 'e', 'r', 'i', 'f', 'y', '\n'};

// One extended signature for the whole suite, parsed afresh for every test.
class XLongVerify : public ::testing::Test {
protected:
    // Runs once per suite. On any failure it returns quietly and leaves extended() empty, so each
    // test then fails in SetUp with a clear message rather than the whole suite aborting.
    static void SetUpTestSuite()
    {
        if (pkiDir().empty())
            return;
        // ee-sub's chain goes through the intermediate CA, so the extension has to collect
        // references and values for more than one issuer.
        CmsPtr cms = signBes("ee-sub", kData, true);
        CertsPtr chain = loadCerts("ee-sub-chain.pem");
        if (!cms)
            return;
        const auto r = devcsp::xlong::extendToXLongType1(
            firstSigner(cms.get()), chain.get(), pkiValue("DEVCSP_TSA_URL"), digest("md_gost12_256"));
        if (r.error == Error::None)
            extended() = toDer(cms.get());
    }
    static Bytes& extended()
    {
        // A function-local static, so it is shared by every test of both fixtures and kept for the
        // life of the process.
        static Bytes der;
        return der;
    }
    void SetUp() override
    {
        ASSERT_FALSE(pkiDir().empty()) << "DEVCSP_PKI_DIR does not point at a running devcsp_pki fixture";
        ASSERT_FALSE(extended().empty()) << "the signature could not be extended";
        // Each test parses its own copy from the stored DER, so damage done by one test never
        // reaches another.
        cms = fromDer(extended());
        ASSERT_TRUE(cms);
        si = firstSigner(cms.get());
        // ca.pem is the trust anchor passed to every verify() call.
        roots = loadCerts("ca.pem");
    }
    devcsp::xlong::Result verify() { return devcsp::xlong::verifyXLongType1(si, roots.get()); }

    CmsPtr cms;
    CMS_SignerInfo* si = nullptr;
    CertsPtr roots;
};

TEST_F(XLongVerify, AcceptsTheExtendedSignature)
{
    const auto r = verify();
    EXPECT_EQ(r.error, Error::None) << r.text;
    EXPECT_TRUE(devcsp::xlong::hasSignatureTimeStamp(si));
}

TEST_F(XLongVerify, RejectsATimeStampFromAnUntrustedAuthority)
{
    CertsPtr otherRoots = loadCerts("subca.pem"); // not the TSA's root
    const auto r = devcsp::xlong::verifyXLongType1(si, otherRoots.get());
    EXPECT_EQ(r.error, Error::SignatureTimeStampInvalid) << r.text;
}

// A plain BES signature lacks every X-Long attribute. Verifying it must fail at the first check,
// the signature time stamp, and the failure text must say so.
TEST_F(XLongVerify, ABesSignatureHasNoSignatureTimeStamp)
{
    CmsPtr bes = signBes("ee", kData, true);
    ASSERT_TRUE(bes);
    EXPECT_FALSE(devcsp::xlong::hasSignatureTimeStamp(firstSigner(bes.get())));
    EXPECT_FALSE(devcsp::xlong::hasXLongType1Attributes(firstSigner(bes.get())));
    const auto r = devcsp::xlong::verifyXLongType1(firstSigner(bes.get()), roots.get());
    EXPECT_EQ(r.error, Error::SignatureTimeStampInvalid);
    EXPECT_NE(r.text.find("no signature time stamp"), std::string::npos) << r.text;
}

// name becomes the test's name suffix, apply damages the signer in place, and expected is the
// error verification must then report.
struct Damage {
    const char* name;
    std::function<void(CMS_SignerInfo*)> apply;
    Error expected;
};

// The encodings of the elements of a DER SEQUENCE OF, and back.
std::vector<Bytes> elementsOf(const Bytes& sequence)
{
    const unsigned char* p = sequence.data();
    const unsigned char* end = sequence.data() + sequence.size();
    long len = 0;
    int tag = 0, cls = 0;
    std::vector<Bytes> elements;
    // The outer SEQUENCE header is read first, so the walk starts at its first element; a
    // malformed header (0x80 set in the result) gives no elements.
    if (ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(sequence.size())) & 0x80)
        return elements;
    while (p < end) {
        const unsigned char* start = p;
        // ASN1_get_object leaves p just past the element's header and sets len, so advancing p by
        // len makes start..p span the whole element. The walk stops at the first malformed element
        // and keeps what it has gathered.
        if (ASN1_get_object(&p, &len, &tag, &cls, end - p) & 0x80)
            break;
        p += len;
        elements.emplace_back(start, p);
    }
    return elements;
}

Bytes sequenceOf(const std::vector<Bytes>& elements)
{
    Bytes content;
    for (const Bytes& e : elements)
        content.insert(content.end(), e.begin(), e.end());
    // Sizes the buffer for header plus content before writing. For example, 3 content bytes give a
    // 5-byte output: a tag, one short-form length byte, then the content.
    Bytes out(ASN1_object_size(1, static_cast<int>(content.size()), V_ASN1_SEQUENCE));
    unsigned char* q = out.data();
    ASN1_put_object(&q, 1, static_cast<int>(content.size()), V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL);
    std::copy(content.begin(), content.end(), q);
    return out;
}

void flipLastByte(CMS_SignerInfo* si, int nid)
{
    Bytes v = attributeValue(si, nid);
    // A fatal assertion here returns only from this helper; the calling test carries on, though
    // the failure is still recorded.
    ASSERT_FALSE(v.empty());
    // Flipping one bit keeps the value the same length, so only its content changes.
    v.back() ^= 0x01;
    replaceAttribute(si, nid, v);
}

// Drops the root (the last chain certificate, before the OCSP responder's) from the
// certificate values, re-encoding the SEQUENCE OF.
void dropRootCertValue(CMS_SignerInfo* si)
{
    std::vector<Bytes> certs = elementsOf(attributeValue(si, NID_id_smime_aa_ets_certValues));
    ASSERT_GE(certs.size(), 2u);
    // end() - 2 is the second-to-last element, which is why at least two are required.
    certs.erase(certs.end() - 2);
    replaceAttribute(si, NID_id_smime_aa_ets_certValues, sequenceOf(certs));
}

// Drops the first (the signer's) revocation reference: one reference too few for the chain.
void dropFirstRevocationRef(CMS_SignerInfo* si)
{
    std::vector<Bytes> refs = elementsOf(attributeValue(si, NID_id_smime_aa_ets_RevocationRefs));
    ASSERT_FALSE(refs.empty());
    refs.erase(refs.begin());
    replaceAttribute(si, NID_id_smime_aa_ets_RevocationRefs, sequenceOf(refs));
}

class XLongVerifyDamage : public XLongVerify, public ::testing::WithParamInterface<Damage> { };

TEST_P(XLongVerifyDamage, IsReported)
{
    GetParam().apply(si);
    // The damage survives encoding, as it would in a file.
    CmsPtr reparsed = fromDer(toDer(cms.get()));
    ASSERT_TRUE(reparsed);
    const auto r = devcsp::xlong::verifyXLongType1(firstSigner(reparsed.get()), roots.get());
    EXPECT_EQ(r.error, GetParam().expected) << r.text;
    EXPECT_FALSE(r.text.empty());
}

// The name field becomes each test's name, so every name must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Cases, XLongVerifyDamage,
    ::testing::Values(Damage{"TamperedSignatureTimeStamp",
                          [](CMS_SignerInfo* si) { flipLastByte(si, NID_id_smime_aa_timeStampToken); },
                          Error::SignatureTimeStampInvalid},
        Damage{"TamperedCTimeStamp", [](CMS_SignerInfo* si) { flipLastByte(si, NID_id_smime_aa_ets_escTimeStamp); },
            Error::CTimeStampInvalid},
        Damage{"SwappedTimeStamps",
            [](CMS_SignerInfo* si) {
                const Bytes ts = attributeValue(si, NID_id_smime_aa_timeStampToken);
                replaceAttribute(
                    si, NID_id_smime_aa_timeStampToken, attributeValue(si, NID_id_smime_aa_ets_escTimeStamp));
                replaceAttribute(si, NID_id_smime_aa_ets_escTimeStamp, ts);
            },
            Error::SignatureTimeStampInvalid},
        Damage{"MissingRevocationValues",
            [](CMS_SignerInfo* si) { removeAttribute(si, NID_id_smime_aa_ets_revocationValues); },
            Error::AttributesMissing},
        Damage{"MissingCertificateRefs",
            [](CMS_SignerInfo* si) { removeAttribute(si, NID_id_smime_aa_ets_CertificateRefs); },
            Error::AttributesMissing},
        Damage{"MissingCTimeStamp", [](CMS_SignerInfo* si) { removeAttribute(si, NID_id_smime_aa_ets_escTimeStamp); },
            Error::AttributesMissing},
        Damage{"MalformedRevocationRefs",
            [](CMS_SignerInfo* si) {
                replaceAttribute(si, NID_id_smime_aa_ets_RevocationRefs, Bytes{0x30, 0x03, 0x02, 0x01, 0x05});
            },
            Error::AttributesMissing},
        Damage{"RootCertificateValueMissing", dropRootCertValue, Error::RefsValuesMismatch},
        Damage{"RevocationValuesOfAnotherSignature",
            [](CMS_SignerInfo* si) {
                // Empty revocation values: RevocationValues ::= SEQUENCE { ocspVals [1] SEQUENCE OF {} }
                replaceAttribute(si, NID_id_smime_aa_ets_revocationValues, Bytes{0x30, 0x04, 0xa1, 0x02, 0x30, 0x00});
            },
            Error::RefsValuesMismatch},
        Damage{"RevocationRefMissing", dropFirstRevocationRef, Error::RefsValuesMismatch}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Damage anywhere in the attributes is survived; in the attributes the CAdES-C time stamp
// covers it is always reported.
TEST_F(XLongVerify, SurvivesAndReportsByteFlipsThroughoutTheAttributes)
{
    struct Target {
        int nid;
        // covered marks the three attributes that escData hashes: time stamp, certificate refs and
        // revocation refs. Damage to these must always be detected.
        bool covered;
    };
    const Bytes original = toDer(cms.get());
    for (const Target t :
        {Target{NID_id_smime_aa_timeStampToken, true}, Target{NID_id_smime_aa_ets_CertificateRefs, true},
            Target{NID_id_smime_aa_ets_RevocationRefs, true}, Target{NID_id_smime_aa_ets_certValues, false},
            Target{NID_id_smime_aa_ets_revocationValues, false}, Target{NID_id_smime_aa_ets_escTimeStamp, false}}) {
        const Bytes value = attributeValue(si, t.nid);
        ASSERT_FALSE(value.empty());
        // Every 13th byte is damaged, one at a time. For a 100-byte value that is positions 0, 13,
        // ..., 91, which makes eight runs.
        for (size_t pos = 0; pos < value.size(); pos += 13) {
            // A fresh copy is taken from the original DER each round, so exactly one flip is
            // present per verification.
            CmsPtr copy = fromDer(original);
            CMS_SignerInfo* target = firstSigner(copy.get());
            Bytes damaged = value;
            // XOR with 0x5a changes four bits and may leave the value unparseable. For the
            // uncovered attributes the test only requires that verification returns without
            // crashing.
            damaged[pos] ^= 0x5a;
            replaceAttribute(target, t.nid, damaged);
            const auto r = devcsp::xlong::verifyXLongType1(target, roots.get());
            if (t.covered) {
                EXPECT_NE(r.error, Error::None) << "attribute " << OBJ_nid2sn(t.nid) << ", byte " << pos;
            }
        }
    }
}

} // namespace
