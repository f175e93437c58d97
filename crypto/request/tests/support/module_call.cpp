/*
 * Passes one request to the entry of a module held in a function-local static, so it loads once,
 * and returns the reply; the entry's boolean goes to returned when given.
 */
#include "module_call.h"

#include "module_loader.h"

namespace cryptotest {

std::string call(const std::string& request, bool* returned)
{
    pkiDir();
    static quorhost::Module module(QUOR_CRYPTO_MODULE_PATH);
    std::string result;
    const bool ok = module.entry()(request, result);
    if (returned)
        *returned = ok;
    return result;
}

} // namespace cryptotest
