#pragma once

// Shared by the provider benchmarks: whole-file reads and writes as a careful
// caller makes them, the GOST hash floor, and the provider's own signing
// call through its library.

#include "cades_api.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorbench {

// Plain read(2)/write(2) of whole files, without zero-filling buffers first:
// the harness should cost what a careful caller's file handling costs.
struct Buffer {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
};

Buffer readFile(const std::string& path);
void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size);

// The floor of signing and verifying: the file read with readFile, then
// hashed in-process with GOST R 34.11-2012 256 (the GOST engine) in 64 KiB
// steps.
bool gostHash(const std::string& path);

// One part of a file: `length` bytes from `offset`.
struct Span {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// The floor of the PDF operations: one GOST R 34.11-2012 256 digest per
// entry of `digests`, each over its spans of the file read with pread(2) in
// 1 MiB pieces, as a reader that never holds the file does. False when the
// file cannot be read to the end of a span or the engine is missing.
bool gostHashSpans(const std::string& path, const std::vector<std::vector<Span>>& digests);

// The provider's functions, resolved by name from the library as a client
// does.
struct ProviderApi {
#define CADES_FN(name) decltype(&::name) name = nullptr;
#include "cades_functions.inc"
#undef CADES_FN
};

// Loads the library at `path`; prints why and exits the process when it
// cannot be loaded or lacks a function.
ProviderApi loadProvider(const char* path);

// The GOST 2012-256 end entity of the test PKI in the personal store, or
// null.
PCCERT_CONTEXT signerCertificate(const ProviderApi& api);

// The provider's own CAdES-BES signing of the file `in` into `out`: one
// signing call over the whole file, its result written from the provider's
// buffer.
bool providerSign(const ProviderApi& api, const std::string& in, const std::string& out, bool detached);

} // namespace quorbench
