// Loads Debian's GOST engine into libcrypto without relying on any openssl.cnf.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "ossl_util.h"
#include "xlong.h"

#include <openssl/crypto.h>
#include <openssl/engine.h>
#include <openssl/err.h>

#include <mutex>

namespace devcsp::xlong {
namespace {

std::string enginesDir()
{
    // A non-empty OPENSSL_ENGINES overrides the directory built into libcrypto.
    if (const char* env = getenv("OPENSSL_ENGINES"); env && *env)
        return env;
    // OpenSSL_version gives: ENGINESDIR: "/usr/lib/x86_64-linux-gnu/engines-3"
    std::string text = OpenSSL_version(OPENSSL_ENGINES_DIR);
    // Takes the text between the first and last double quote, and returns empty when the version
    // text holds no quoted path.
    auto first = text.find('"');
    auto last = text.rfind('"');
    if (first == std::string::npos || last <= first)
        return {};
    return text.substr(first + 1, last - first - 1);
}

ENGINE* loadByPath()
{
    const std::string dir = enginesDir();
    if (dir.empty())
        return nullptr;
    // The dynamic engine loads a shared object by path. SO_PATH names the file, ID the engine id
    // it must carry, and LOAD performs the load into this engine object.
    EnginePtr e(ENGINE_by_id("dynamic"));
    if (!e)
        return nullptr;
    const std::string so = dir + "/gost.so";
    if (!ENGINE_ctrl_cmd_string(e.get(), "SO_PATH", so.c_str(), 0) ||
        !ENGINE_ctrl_cmd_string(e.get(), "ID", "gost", 0) || !ENGINE_ctrl_cmd_string(e.get(), "LOAD", nullptr, 0))
        return nullptr;
    return e.release();
}

struct LoadState {
    bool ok = false;
    std::string reason;
};

LoadState load()
{
    LoadState state;
    OPENSSL_init_crypto(OPENSSL_INIT_ENGINE_DYNAMIC | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    // Looks the engine up by id first, which works when libcrypto can already find it. Only on
    // failure does it fall back to loading gost.so from the engines directory.
    EnginePtr e(ENGINE_by_id("gost"));
    if (!e) {
        ERR_clear_error();
        e.reset(loadByPath());
    }
    if (!e) {
        ERR_clear_error();
        state.reason = "the GOST engine (gost.so, package libengine-gost-openssl) could not be loaded";
        return state;
    }
    // The functional reference taken by ENGINE_init is kept for the life of the process.
    if (!ENGINE_init(e.get())) {
        ERR_clear_error();
        state.reason = "the GOST engine could not be initialised";
        return state;
    }
    // Making it the default for all method types routes the algorithms it provides through the
    // engine. On failure the functional reference is given back.
    if (!ENGINE_set_default(e.get(), ENGINE_METHOD_ALL)) {
        ERR_clear_error();
        state.reason = "the GOST engine could not be made the default for its algorithms";
        ENGINE_finish(e.get());
        return state;
    }
    state.ok = true;
    return state;
}

} // namespace

bool loadGostEngine(std::string* reason)
{
    // call_once runs the load once per process. A failure is cached too, so later calls return the
    // same reason without retrying.
    static std::once_flag once;
    static LoadState state;
    std::call_once(once, [] { state = load(); });
    if (!state.ok && reason)
        *reason = state.reason;
    return state.ok;
}

} // namespace devcsp::xlong
