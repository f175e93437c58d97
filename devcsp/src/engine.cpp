/*
 * Makes the GOST algorithms of OpenSSL's engine interface available and maps GOST hash OIDs and
 * key types to digests. ensureEngine loads the engine on its first call, through a function-local
 * static, and every later call reuses that outcome, so a failed load is not retried. digestForOid
 * and defaultDigestForKey call it before looking up digests by NID. keyMatchesDigest pairs each
 * GOST key type with the one hash it accepts.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
// Loads the GOST engine once per process, without relying on any openssl.cnf.
#include "internal.h"

#include <openssl/engine.h>
#include <openssl/objects.h>

#include <cstring>

#ifndef DEVCSP_GOST_ENGINE_PATH
#define DEVCSP_GOST_ENGINE_PATH "/usr/lib/x86_64-linux-gnu/engines-3/gost.so"
#endif

namespace devcsp {
namespace {
// An engine already known as gost is tried first; otherwise the dynamic engine loads the shared
// object from DEVCSP_GOST_ENGINE_PATH under that id. Setting it as the default for all methods
// lets EVP lookups by NID find the GOST algorithms.
ENGINE* loadGost()
{
    OPENSSL_init_crypto(
        OPENSSL_INIT_ENGINE_DYNAMIC | OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    EnginePtr e(ENGINE_by_id("gost"));
    if (!e) {
        ERR_clear_error();
        e.reset(ENGINE_by_id("dynamic"));
        if (e &&
            (!ENGINE_ctrl_cmd_string(e.get(), "SO_PATH", DEVCSP_GOST_ENGINE_PATH, 0) ||
                !ENGINE_ctrl_cmd_string(e.get(), "ID", "gost", 0) ||
                !ENGINE_ctrl_cmd_string(e.get(), "LOAD", nullptr, 0)))
            e.reset();
    }
    if (!e || !ENGINE_init(e.get()))
        return nullptr;
    ENGINE_set_default(e.get(), ENGINE_METHOD_ALL);
    ENGINE_register_all_complete();
    ERR_clear_error();
    return e.release(); // kept for the life of the process
}
} // namespace

bool ensureEngine()
{
    // A function-local static is initialised once, even with concurrent callers, and a null result
    // is kept.
    static ENGINE* engine = loadGost();
    if (!engine)
        setError(CRYPT_E_NO_PROVIDER);
    return engine != nullptr;
}

// Only the three GOST hash OIDs map to a digest; any other OID, or a failed engine load, gives
// null.
const EVP_MD* digestForOid(const char* oid)
{
    if (!oid || !ensureEngine())
        return nullptr;
    int nid = NID_undef;
    if (!std::strcmp(oid, szOID_CP_GOST_R3411_12_256))
        nid = NID_id_GostR3411_2012_256;
    else if (!std::strcmp(oid, szOID_CP_GOST_R3411_12_512))
        nid = NID_id_GostR3411_2012_512;
    else if (!std::strcmp(oid, szOID_CP_GOST_R3411))
        nid = NID_id_GostR3411_94;
    else
        return nullptr;
    return EVP_get_digestbynid(nid);
}

// A 2012-256 key takes only the 2012-256 hash, a 2012-512 key only the 2012-512 hash, and a 2001
// key only the 94 hash. Every other key type is false.
bool keyMatchesDigest(const EVP_PKEY* key, const EVP_MD* md)
{
    if (!key || !md)
        return false;
    int kt = EVP_PKEY_get_base_id(key), mt = EVP_MD_get_type(md);
    switch (kt) {
    case NID_id_GostR3410_2012_256:
        return mt == NID_id_GostR3411_2012_256;
    case NID_id_GostR3410_2012_512:
        return mt == NID_id_GostR3411_2012_512;
    case NID_id_GostR3410_2001:
        return mt == NID_id_GostR3411_94;
    default:
        return false;
    }
}

// Uses the same key-to-hash pairs as keyMatchesDigest, giving null for other key types or when the
// engine did not load.
const EVP_MD* defaultDigestForKey(const EVP_PKEY* key)
{
    if (!key || !ensureEngine())
        return nullptr;
    switch (EVP_PKEY_get_base_id(key)) {
    case NID_id_GostR3410_2012_256:
        return EVP_get_digestbynid(NID_id_GostR3411_2012_256);
    case NID_id_GostR3410_2012_512:
        return EVP_get_digestbynid(NID_id_GostR3411_2012_512);
    case NID_id_GostR3410_2001:
        return EVP_get_digestbynid(NID_id_GostR3411_94);
    default:
        return nullptr;
    }
}
} // namespace devcsp
