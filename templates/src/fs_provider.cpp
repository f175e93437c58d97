#include "quor/templates/fs_provider.h"
#include "quor/templates/fs_status.h"

#include "quor/base64/codec.h"
#include "quor/core/base64.h"
#include "quor/core/log.h"

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <utility>

namespace fs = boost::filesystem;

namespace Quor::DocumentTemplate::Providers {

namespace {

constexpr char kDataUrlPrefix[] = "data:image/png;base64,";

// "/a/b/" and "/a/b" name the same root; without the trailing separator the
// parent folders of the entries compare equal to it.
fs::path withoutTrailingSeparator(const fs::path& p)
{
    std::string text = p.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return fs::path(text);
}

std::string lowerCased(std::string name)
{
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

bool endsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool accepted(const std::string& lowerName, const std::vector<std::string>& endings)
{
    return std::any_of(endings.begin(), endings.end(), [&](const std::string& e) { return endsWith(lowerName, e); });
}

// The preview as a data URL, read and encoded straight into `image` (the
// preview is copied once, from the file into the unit). False when there
// is no preview file; a preview that cannot be read gives the bare prefix.
bool previewAsData(const fs::path& path, std::string& image)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR))
        return false;
    QLOG_VERBOSE << "[F] readFileAsBase64: " << Core::log::plain(path);
    image = kDataUrlPrefix;
    if (fd < 0) {
        QLOG_ERROR << "Open file: " << path << " error";
        return true;
    }
    struct stat st {};
    std::size_t left = 0; // bytes the file holds; 0 when unknown
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        left = static_cast<std::size_t>(st.st_size);
        image.reserve(image.size() + Core::base64codec::encodedLength(left));
    }
    Core::base64codec::Encoder encoder;
    unsigned char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0)
                QLOG_ERROR << "Read file: " << path << " error";
            break;
        }
        encoder.update(chunk, static_cast<std::size_t>(n), image);
        // The size read by fstat spares the read that would only say "end".
        if (left > 0 && static_cast<std::size_t>(n) >= left)
            break;
        if (left > 0)
            left -= static_cast<std::size_t>(n);
    }
    encoder.finish(image);
    ::close(fd);
    return true;
}

using FolderId = std::pair<dev_t, ino_t>;

bool folderId(const fs::path& p, FolderId& id)
{
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0)
        return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

} // namespace

FSProvider::FSProvider(const fs::path& root) : root_(withoutTrailingSeparator(root))
{
    if (statusUnknownOrMissing(root_))
        fs::create_directories(root_);
}

bool FSProvider::getAllTemplates(TemplateUnitList& root, const SearchFilter& filter, bool imageAsBase64)
{
    QLOG_VERBOSE << "[M] getAllTemplates: " << Core::log::plain(root_);
    const std::vector<std::string>& endings = acceptedExtensions(filter.search_types);
    const std::string rootText = root_.string();

    // Folders the walk is inside, one per depth, to stop at a symbolic link
    // that leads back into one of them.
    std::vector<FolderId> inside(1);
    folderId(root_, inside[0]);

    fs::recursive_directory_iterator it(root_, fs::directory_options::follow_directory_symlink), end;
    for (; it != end; ++it) {
        const fs::path& entry = it->path();
        const auto depth = static_cast<std::size_t>(it.depth());
        inside.resize(depth + 1);

        boost::system::error_code ec;
        const fs::file_status status = it->status(ec);
        if (ec) {
            // A link that leads nowhere (or in a circle of links) is no
            // folder to walk into; its name is still tested below.
            it.disable_recursion_pending();
        } else if (fs::is_directory(status)) {
            FolderId id;
            if (folderId(entry, id)) {
                if (std::find(inside.begin(), inside.end(), id) != inside.end()) {
                    QLOG_WARNING << "Folder link leads back into the walk, not followed: " << entry;
                    it.disable_recursion_pending();
                } else {
                    inside.push_back(id);
                }
            }
        }

        const std::string lowerName = lowerCased(entry.filename().string());
        if (lowerName.compare(0, 2, "~$") == 0 || !accepted(lowerName, endings))
            continue;

        TemplateUnit unit;
        const fs::path stem = entry.stem();
        unit.title = stem.string();
        unit.url = Core::base64::encode(entry.string());

        const fs::path parent = entry.parent_path();
        const fs::path preview = parent / (unit.title + ".png");
        if (imageAsBase64)
            previewAsData(preview, unit.image);
        else if (fs::exists(preview, ec))
            unit.image = Core::base64::encode(preview.string());

        if (parent == root_) {
            root.templates.push_back(std::move(unit));
            continue;
        }
        // Entries below the root all start with its text.
        std::string relative = parent.string();
        if (relative.compare(0, rootText.size(), rootText) == 0)
            relative.erase(0, rootText.size());
        const auto slash = relative.find('/');
        if (slash != std::string::npos)
            relative.erase(slash, 1);
        root.createFromPath(relative);
        if (TemplateUnitList* category = root.getCategoryFromPath(relative))
            category->templates.push_back(std::move(unit));
    }
    return true;
}

} // namespace Quor::DocumentTemplate::Providers
