#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

namespace Quor::Crypto {

// A new file beside `target` that replaces it only when committed: the
// bytes are flushed to disk, the file takes the mode of the file it replaces
// (0644 for a new one) and is renamed over the target, so a failed write
// never leaves a half-written target. Removed when not committed.
class ReplacingFile {
public:
    explicit ReplacingFile(const boost::filesystem::path& target);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    const std::string& path() const { return temporary_; }
    // False (with the reason in `error`) when the file could not be
    // flushed or renamed; the target is then as it was.
    bool commit(std::string* error = nullptr);

private:
    boost::filesystem::path target_;
    std::string temporary_;
    bool committed_ = false;
};

} // namespace Quor::Crypto
