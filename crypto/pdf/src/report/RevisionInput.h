#pragma once

// The file under report, opened once and read with pread, and a qpdf input
// source over a prefix of it: each revision of the document is the file's
// first bytes up to that revision's end, read in place.

#include <boost/filesystem/path.hpp>
#include <qpdf/InputSource.hh>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Quor::Crypto::report {

class ReadOnlyFile {
public:
    // Throws std::runtime_error when the file cannot be opened.
    explicit ReadOnlyFile(const boost::filesystem::path& path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    std::uint64_t size() const { return size_; }
    const std::string& name() const { return name_; }
    // Bytes from `offset` into `buffer`, fewer at the end of the file.
    // Throws std::runtime_error on a read error.
    std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t length) const;

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::string name_;
};

// The first `length` bytes of the file, as qpdf reads its input. Reads go
// through a small cache, so the tokenizer's short reads cost no system call each.
class RevisionInput : public InputSource {
public:
    RevisionInput(std::shared_ptr<const ReadOnlyFile> file, std::uint64_t length);

    qpdf_offset_t findAndSkipNextEOL() override;
    std::string const& getName() const override { return file_->name(); }
    qpdf_offset_t tell() override { return at_; }
    void seek(qpdf_offset_t offset, int whence) override;
    void rewind() override { at_ = 0; }
    size_t read(char* buffer, size_t length) override;
    void unreadCh(char) override;

private:
    std::shared_ptr<const ReadOnlyFile> file_;
    qpdf_offset_t length_;
    qpdf_offset_t at_ = 0;
    std::vector<char> cache_;
    qpdf_offset_t cacheStart_ = 0;
    qpdf_offset_t cacheLength_ = 0;
};

} // namespace Quor::Crypto::report
