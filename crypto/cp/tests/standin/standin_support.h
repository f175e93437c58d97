// The stand-in provider of the tests: a library with the provider's exports
// that forwards each call to the real provider library, opened from
// QUOR_STANDIN_REAL. One chosen call fails instead:
//   QUOR_FAIL_FUNCTION  the function's name
//   QUOR_FAIL_SKIP      how many of its calls succeed first (0 when unset)
//   QUOR_FAIL_CODE      the error code the failing call leaves, hexadecimal
//   QUOR_FAIL_CASE      a name of the case; a new case starts counting anew
// A failing call sets the code with the real SetLastError and returns zero
// (FALSE, a null handle or pointer). QuorStandInCalls(name) tells how many
// times the module called a function.
#pragma once

#include "cades_api.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace standin {

inline void* realLibrary()
{
    static void* handle = [] {
        const char* path = std::getenv("QUOR_STANDIN_REAL");
        void* h = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
        if (!h)
            std::fprintf(stderr, "stand-in provider: cannot open the real provider %s: %s\n", path ? path : "(unset)",
                dlerror());
        return h;
    }();
    return handle;
}

template <class F>
F resolve(const char* name)
{
    void* h = realLibrary();
    void* symbol = h ? dlsym(h, name) : nullptr;
    if (!symbol) {
        std::fprintf(stderr, "stand-in provider: no %s in the real provider\n", name);
        std::abort();
    }
    return reinterpret_cast<F>(symbol);
}

inline std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

inline std::map<std::string, unsigned long>& callCounts()
{
    static std::map<std::string, unsigned long> counts;
    return counts;
}

inline void count(const char* name) { ++callCounts()[name]; }

inline unsigned long calls(const char* name)
{
    const auto it = callCounts().find(name);
    return it == callCounts().end() ? 0 : it->second;
}

// Whether this call of `name` is the one to fail; sets its error code when so.
inline bool failNow(const char* name)
{
    const std::string function = env("QUOR_FAIL_FUNCTION");
    if (function != name)
        return false;
    static std::string counting;
    static unsigned long calls = 0;
    const std::string key = env("QUOR_FAIL_CASE") + "|" + function + "|" + env("QUOR_FAIL_SKIP");
    if (key != counting) {
        counting = key;
        calls = 0;
    }
    if (calls++ != std::strtoul(env("QUOR_FAIL_SKIP").c_str(), nullptr, 10))
        return false;
    static const auto setLastError = resolve<decltype(&::SetLastError)>("SetLastError");
    setLastError(static_cast<DWORD>(std::strtoul(env("QUOR_FAIL_CODE").c_str(), nullptr, 16)));
    return true;
}

} // namespace standin
