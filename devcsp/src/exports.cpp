// The functions the library exports, from the one list beside the interface
// header: a function of the list that the library does not define, or defines
// with another type, stops the build.
#include "cades_api.h"

namespace devcsp {
extern const void* const kExportedFunctions[];
const void* const kExportedFunctions[] = {
#define CADES_FN(name) reinterpret_cast<const void*>(static_cast<decltype(&::name)>(&::name)),
#include "cades_functions.inc"
    // Not in the list: a caller that resolves it frees chain contexts with it.
    CADES_FN(CertFreeCertificateChain)
#undef CADES_FN
};
} // namespace devcsp
