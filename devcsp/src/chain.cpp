// Certificate chains: built with the "Root" store as trust anchors and the
// "CA" and "My" stores (plus any extra certificates) as intermediates.
#include "internal.h"

#include <openssl/x509_vfy.h>

#include <cstring>

namespace devcsp {

// Trust anchors come from the Root store and intermediates from CA, My and extra. On failure, the
// verifier's single error is mapped to one trust flag. The returned chain runs from the target
// certificate upward, and is at least the certificate itself.
ChainResult buildChain(X509* cert, const std::vector<X509*>& extra)
{
    ChainResult r;
    ensureEngine();
    X509StorePtr trust(X509_STORE_new());
    X509RefStackPtr untrusted(sk_X509_new_null());
    // roots stays in scope until verification ends, so the entries' X509 objects stay alive while
    // the trust store refers to them.
    auto roots = systemStoreEntries("Root");
    for (auto& e : roots)
        X509_STORE_add_cert(trust.get(), e->x509.get());
    // keep holds the CA and My entries, so the X509 pointers pushed into untrusted stay valid
    // through verification.
    std::vector<CertEntryPtr> keep;
    // Skips the target certificate itself, and any certificate already in the stack (X509_cmp
    // returns 0 for equal).
    auto addUntrusted = [&](X509* x) {
        if (!X509_cmp(x, cert))
            return;
        for (int i = 0; i < sk_X509_num(untrusted.get()); ++i)
            if (!X509_cmp(sk_X509_value(untrusted.get(), i), x))
                return;
        sk_X509_push(untrusted.get(), x);
    };
    for (const char* n : {"CA", "My"})
        for (auto& e : systemStoreEntries(n)) {
            keep.push_back(e);
            addUntrusted(e->x509.get());
        }
    for (X509* x : extra)
        addUntrusted(x);
    X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    int ok = 0, err = X509_V_OK;
    if (ctx && trust && untrusted && X509_STORE_CTX_init(ctx.get(), trust.get(), cert, untrusted.get())) {
        ok = X509_verify_cert(ctx.get());
        err = X509_STORE_CTX_get_error(ctx.get());
        // The chain is read even when verification failed, so the part the verifier did build is
        // still returned.
        STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
        for (int i = 0; i < sk_X509_num(chain); ++i)
            if (auto e = makeEntry(sk_X509_value(chain, i)))
                r.chain.push_back(e);
    }
    // If nothing could be built or copied, the chain falls back to the target alone. This keeps
    // the chain non-empty except when cert itself cannot be re-encoded.
    if (r.chain.empty())
        if (auto e = makeEntry(cert))
            r.chain.push_back(e);
    if (ok != 1) {
        // Only the verifier's last error is mapped, and any error not listed counts as a partial
        // chain.
        switch (err) {
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CERT_HAS_EXPIRED:
            r.trustErrors |= CERT_TRUST_IS_NOT_TIME_VALID;
            break;
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
            r.trustErrors |= CERT_TRUST_IS_NOT_SIGNATURE_VALID;
            break;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            r.trustErrors |= CERT_TRUST_IS_UNTRUSTED_ROOT;
            break;
        default:
            r.trustErrors |= CERT_TRUST_IS_PARTIAL_CHAIN;
            break;
        }
    }
    ERR_clear_error();
    return r;
}

namespace {
// ctx is the handle and is cast back to ChainBlock when freed. simplePtr and elementPtrs point
// into this same block, so elements must not be resized after those pointers are taken.
struct ChainBlock {
    CERT_CHAIN_CONTEXT ctx{};
    CERT_SIMPLE_CHAIN simple{};
    PCERT_SIMPLE_CHAIN simplePtr = nullptr;
    std::vector<CERT_CHAIN_ELEMENT> elements;
    std::vector<PCERT_CHAIN_ELEMENT> elementPtrs;
};
} // namespace
} // namespace devcsp

using namespace devcsp;

extern "C" {
BOOL CertGetCertificateChain(HCERTCHAINENGINE /*hChainEngine*/, PCCERT_CONTEXT pCertContext, LPFILETIME /*pTime*/,
    HCERTSTORE hAdditionalStore, PCERT_CHAIN_PARA pChainPara, DWORD /*dwFlags*/, void* /*pvReserved*/,
    PCCERT_CHAIN_CONTEXT* ppChainContext)
{
    // The output is cleared first, so callers never see a stale chain after a failure.
    if (ppChainContext)
        *ppChainContext = nullptr;
    CertCtx* c = certFromHandle(pCertContext);
    if (!c || !pChainPara || !ppChainContext)
        return fail(E_INVALIDARG);
    std::vector<X509*> extra;
    std::vector<CertEntryPtr> keep;
    // Entries are copied under the store's lock. The shared pointers then keep them alive even if
    // the store changes while the chain is built.
    if (Store* s = storeFromHandle(hAdditionalStore)) {
        std::lock_guard<std::mutex> l(s->mu);
        keep = s->entries;
    }
    // The certificate's own store is searched too, unless it is the additional store already
    // copied.
    if (c->store && c->store != hAdditionalStore) {
        std::lock_guard<std::mutex> l(c->store->mu);
        keep.insert(keep.end(), c->store->entries.begin(), c->store->entries.end());
    }
    for (auto& e : keep)
        extra.push_back(e->x509.get());
    ChainResult r = buildChain(c->entry->x509.get(), extra);

    auto* b = new ChainBlock();
    b->elements.resize(r.chain.size());
    for (size_t i = 0; i < r.chain.size(); ++i) {
        CERT_CHAIN_ELEMENT& el = b->elements[i];
        el.cbSize = sizeof(CERT_CHAIN_ELEMENT);
        // Element 0 is the caller's context with one more reference. Higher elements are new
        // contexts that belong to no store.
        el.pCertContext = i == 0 ? CertDuplicateCertificateContext(pCertContext) : newContext(r.chain[i], nullptr);
        b->elementPtrs.push_back(&el);
    }
    // The trust error is reported on the top element, on the simple chain and on the chain
    // context.
    if (!r.chain.empty())
        b->elements.back().TrustStatus.dwErrorStatus = r.trustErrors;
    b->simple.cbSize = sizeof(CERT_SIMPLE_CHAIN);
    b->simple.TrustStatus.dwErrorStatus = r.trustErrors;
    b->simple.cElement = static_cast<DWORD>(b->elements.size());
    b->simple.rgpElement = b->elementPtrs.data();
    b->simplePtr = &b->simple;
    b->ctx.cbSize = sizeof(CERT_CHAIN_CONTEXT);
    b->ctx.TrustStatus.dwErrorStatus = r.trustErrors;
    // There is always exactly one simple chain.
    b->ctx.cChain = 1;
    b->ctx.rgpChain = &b->simplePtr;
    registerHandle(&b->ctx, Kind::Chain);
    *ppChainContext = &b->ctx;
    return TRUE;
}

void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext)
{
    // Handles that were not registered as chains are ignored.
    if (!isHandle(pChainContext, Kind::Chain))
        return;
    auto* b = reinterpret_cast<ChainBlock*>(const_cast<CERT_CHAIN_CONTEXT*>(pChainContext));
    unregisterHandle(pChainContext);
    // Each element's reference is dropped, which for element 0 undoes the duplicate taken when the
    // chain was built.
    for (auto& el : b->elements)
        CertFreeCertificateContext(el.pCertContext);
    delete b;
}
}
