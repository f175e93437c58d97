/*
 * File helpers that log a reason and return false instead of throwing, built on the replacing
 * write so that a saved file keeps its old content unless the whole write and the commit succeed.
 * Reads go through readRegularFile and appendRegularFileAsBase64 and fill the caller's string only
 * on success. Base64 saving decodes the text in pieces of 1 MiB straight into the new file, so the
 * decoded bytes are never held whole in memory.
 */
#include "quor/core/fstools.h"

#include "quor/base64/codec.h"
#include "quor/core/base64.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace fs = boost::filesystem;

namespace Quor::Core::fstools {

// The error_code overload keeps status from throwing. A path whose status cannot be read, for
// example for lack of permission, counts like a missing one; an existing path of any type gives
// false.
bool statusUnknownOrMissing(const fs::path& p)
{
    boost::system::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    return st.type() == fs::file_not_found || st.type() == fs::status_error;
}

// This overload of create_directories throws on failure.
void createParentFolder(const fs::path& file)
{
    if (file.has_parent_path() && statusUnknownOrMissing(file.parent_path()))
        fs::create_directories(file.parent_path());
}

namespace detail {

// plain gives the path's string unchanged; any other form gives the library's quoted stream form.
std::string loggedPath(const fs::path& path, PathInLog form)
{
    if (form == PathInLog::plain)
        return path.string();
    std::ostringstream s;
    s << path;
    return s.str();
}

} // namespace detail

// `out` is changed only after the whole read succeeds, by swapping in the new text.
bool readFileAsBase64(const fs::path& path, std::string& out, std::size_t maxSize)
{
    QLOG_VERBOSE << "[F] readFileAsBase64: " << log::plain(path);
    if (statusUnknownOrMissing(path)) {
        QLOG_ERROR << "File not found: " << path;
        return false;
    }
    // Only a regular file is read: a pipe or a device where the file should
    // be is refused like a file that cannot be opened.
    std::string text;
    if (appendRegularFileAsBase64(path, maxSize, text) != ReadStatus::ok) {
        QLOG_ERROR << "Open file: " << path << " error";
        return false;
    }
    out.swap(text);
    return true;
}

namespace {

// Text decoded at a time: whole quads.
constexpr std::size_t kDecodePiece = std::size_t{1} << 20;

} // namespace

bool decodeBase64Into(std::string_view text, const ContentSink& sink)
{
    // One buffer, sized for the largest piece, is reused for every piece.
    std::vector<char> bytes(base64codec::decodedLengthBound(std::min(text.size(), kDecodePiece)));
    std::size_t at = 0;
    bool ok = false;
    // Quads decode on their own: every piece but the last must be plain
    // quads of the alphabet (padding there would have more text after it).
    for (; text.size() - at > kDecodePiece; at += kDecodePiece) {
        const std::size_t n =
            base64codec::decode(text.data() + at, kDecodePiece, reinterpret_cast<unsigned char*>(bytes.data()), &ok);
        if (!ok || text[at + kDecodePiece - 1] == '=')
            return false;
        if (!sink(std::string_view(bytes.data(), n)))
            return false;
    }
    const std::string_view rest = text.substr(at);
    bytes.resize(base64codec::decodedLengthBound(rest.size()));
    const std::size_t n =
        base64codec::decode(rest.data(), rest.size(), reinterpret_cast<unsigned char*>(bytes.data()), &ok);
    return ok && sink(std::string_view(bytes.data(), n));
}

bool saveFileFromBase64(const fs::path& path, std::string_view base64, const WriteOptions& options)
{
    QLOG_VERBOSE << "[F] saveFileFromBase64: " << log::plain(path);
    // The bytes go to the new file as they are decoded; the file replaces
    // the old one only when the whole text was valid.
    bool sinkFailed = false;
    bool invalidText = false;
    std::string why;
    // `sinkFailed` tells a failed write apart from invalid text, so that each case is logged with
    // its own message.
    const bool written = writeFileReplacingFrom(
        path,
        [&](const ContentSink& sink) {
            const bool decoded = decodeBase64Into(base64, [&](std::string_view bytes) {
                sinkFailed = !sink(bytes);
                return !sinkFailed;
            });
            invalidText = !decoded && !sinkFailed;
            return decoded;
        },
        options, &why);
    if (invalidText)
        QLOG_ERROR << "Not saved to " << path << ": the text is not valid Base64";
    else if (!written)
        QLOG_ERROR << "Open file: " << path << " error: " << why;
    return written;
}

bool readFileToString(const fs::path& path, std::string& out)
{
    QLOG_VERBOSE << "[F] readFileToString: " << log::plain(path);
    boost::system::error_code ec;
    if (!fs::exists(path, ec)) {
        QLOG_ERROR << "File " << path << " is not exists";
        return false;
    }
    if (!out.empty()) {
        QLOG_INFO << "String is not empty, but is cleaned for read";
        out.clear();
    }
    std::string why;
    // A size limit of std::size_t(-1) reads the file whatever its size.
    if (readRegularFile(path, static_cast<std::size_t>(-1), out, &why) != ReadStatus::ok) {
        QLOG_ERROR << "Open file: " << path << " fault: " << why;
        return false;
    }
    return true;
}

bool saveBytesToFile(const fs::path& path, std::string_view bytes, const WriteOptions& options)
{
    return saveProducedToFile(
        path, [bytes](const ContentSink& sink) { return sink(bytes); }, options);
}

bool saveProducedToFile(const fs::path& path, const ContentProducer& produce, const WriteOptions& options)
{
    std::string why;
    if (!writeFileReplacingFrom(path, produce, options, &why)) {
        QLOG_ERROR << "Open file: " << log::plain(path) << " fault: " << why;
        return false;
    }
    return true;
}

bool saveStringToFile(const fs::path& path, const std::string& text)
{
    QLOG_VERBOSE << "[F] saveStringToFile: " << log::plain(path);
    return saveBytesToFile(path, text);
}

bool savePrivateStringToFile(const fs::path& path, const std::string& text, std::string* error)
{
    QLOG_VERBOSE << "[F] savePrivateStringToFile: " << log::plain(path);
    std::string why;
    // The file is saved with owner-only mode 0600, without keeping an existing file's mode, and a
    // link at the path is replaced rather than followed.
    if (!writeFileReplacing(path, text, {0600, ExistingMode::replace, LinkAtTarget::replace, true}, &why)) {
        QLOG_ERROR << "Open file: " << path << " fault";
        QLOG_ERROR << "File not saved: " << why;
        if (error)
            *error = why;
        return false;
    }
    return true;
}

} // namespace Quor::Core::fstools
