// Test support of the provider layer: a throwaway store with a test PKI,
// shell commands (openssl with the GOST engine) and byte files.
#pragma once

#include "quor/crypto/InternalSignOptions.h"
#include "quor/crypto/SignOptions.h"
#include "quor/crypto/cp/DataPiece.h"

#include <string>
#include <vector>

namespace cptest {

using Bytes = std::vector<unsigned char>;

// The test PKI of `certmgr test-pki` (root.pem, ca.pem, user256.pem, ...),
// installed into a throwaway store that the provider reads through
// DEVCSP_STORE_DIR. Made on first use; gone when the process ends.
const std::string& pkiDir();
const std::string& storeDir();
// A fresh folder under the process's throwaway root.
std::string tempDir();

// certmgr of the provider (QUOR_TEST_CERTMGR, else the installed one).
std::string certmgr();

// Runs a shell command in a child process; its exit status, with standard
// output and error in `output`.
int run(const std::string& command, std::string* output = nullptr);

// openssl cms with the GOST engine.
std::string opensslCms(const std::string& arguments);

Bytes readBytes(const std::string& path);
void writeBytes(const std::string& path, const Bytes& bytes);
Bytes bytesOf(const std::string& text);

// The bytes in parts of these sizes (the rest, if any, in one more part),
// then the empty part that ends them. With `readable` set, only that many
// parts are given before the source fails, as a file cut short does.
Quor::Crypto::DataSource partsOf(const Bytes& data, const std::vector<std::size_t>& sizes, int readable = -1);

// Options of a signing request as the request layer makes them.
Quor::Crypto::SignOptions signOptions(const std::string& searchString, Quor::Crypto::SignAttachType attachType,
    Quor::Crypto::CadesType cadesType = Quor::Crypto::CadesType::CadesBes);

} // namespace cptest
