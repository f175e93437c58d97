#pragma once

// What differs between the modules under the request-entry fuzzer: the
// module's own files in the throwaway home folder, which requests reach the
// module at all, and the shape of its replies. One implementation is linked
// into each fuzzer.

#include <nlohmann/json.hpp>

#include <string>

namespace quorfuzz {

// Called once, with HOME already pointing at `home`.
void prepareHome(const std::string& home);

// False keeps the request from the module (the run counts as done).
bool admit(const std::string& request);

// True when `reply` is the module's reply envelope.
bool isReply(const nlohmann::json& reply);

} // namespace quorfuzz
