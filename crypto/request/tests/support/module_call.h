#pragma once

#include "crypto_test_support.h"

#include <string>

namespace cryptotest {

// One request through the module's JSON entry (QuorExecuteJsonRequest), the
// module loaded once through the host's loader, with the test PKI in place.
std::string call(const std::string& request, bool* returned = nullptr);

} // namespace cryptotest
