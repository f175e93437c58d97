#include "quor/templates/fs_provider.h"

#include "quor/base64/codec.h"
#include "quor/core/base64.h"
#include "quor/core/fstools.h"
#include "quor/core/log.h"

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fs = boost::filesystem;

namespace Quor::DocumentTemplate::Providers {

namespace {

constexpr char kDataUrlPrefix[] = "data:image/png;base64,";

// Larger previews are not sent.
constexpr std::size_t kMaxPreviewSize = 16 * 1024 * 1024;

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
// is no preview file (or something other than a file has its name); a
// preview that cannot be read, or is too large, gives the bare prefix.
bool previewAsData(const fs::path& path, std::string& image)
{
    image = kDataUrlPrefix;
    std::string why;
    const auto status = Core::fstools::appendRegularFileAsBase64(path, kMaxPreviewSize, image, &why);
    if (status == Core::fstools::ReadStatus::missing || status == Core::fstools::ReadStatus::notRegular) {
        image.clear();
        return false;
    }
    QLOG_VERBOSE << "[F] readFileAsBase64: " << Core::log::plain(path);
    if (status == Core::fstools::ReadStatus::tooLarge)
        QLOG_ERROR << "Preview file is too large, not sent: " << path;
    else if (status != Core::fstools::ReadStatus::ok)
        QLOG_ERROR << "Open file: " << path << " error";
    return true;
}

// True when the preview is a regular file (links followed).
bool previewExists(const fs::path& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

using FolderId = std::pair<dev_t, ino_t>;

bool folderId(const fs::path& p, FolderId& id)
{
    struct stat st { };
    if (::stat(p.c_str(), &st) != 0)
        return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

// The folders a link inside the tree must not lead to: the root itself and
// every folder above it, by the path as given and by its real path.
std::set<FolderId> rootAndAncestors(const fs::path& root)
{
    std::set<FolderId> ids;
    boost::system::error_code ec;
    const fs::path real = fs::canonical(root, ec);
    for (fs::path p : {fs::absolute(root), ec ? fs::path() : real}) {
        for (; !p.empty(); p = p.parent_path()) {
            FolderId id;
            if (folderId(p, id))
                ids.insert(id);
            if (p == p.root_path())
                break;
        }
    }
    return ids;
}

} // namespace

FSProvider::FSProvider(const fs::path& root)
    : root_(withoutTrailingSeparator(root))
{
    if (Core::fstools::statusUnknownOrMissing(root_))
        fs::create_directories(root_);
}

bool FSProvider::getAllTemplates(TemplateUnitList& root, const SearchFilter& filter, bool imageAsBase64)
{
    QLOG_VERBOSE << "[M] getAllTemplates: " << Core::log::plain(root_);
    const std::vector<std::string>& endings = acceptedExtensions(filter.search_types);
    const std::string rootText = root_.string();

    // Every folder is walked once, however many links lead to it; a link to
    // the root or to a folder above it is not walked at all (it would walk
    // the tree again, or leave it).
    const std::set<FolderId> above = rootAndAncestors(root_);
    std::set<FolderId> walked;
    FolderId rootId;
    if (folderId(root_, rootId))
        walked.insert(rootId);

    fs::recursive_directory_iterator it(root_, fs::directory_options::follow_directory_symlink), end;
    for (; it != end; ++it) {
        const fs::path& entry = it->path();

        boost::system::error_code ec;
        const fs::file_status status = it->status(ec);
        if (ec) {
            // A link that leads nowhere (or in a circle of links) is no
            // folder to walk into; its name is still tested below.
            it.disable_recursion_pending();
        } else if (fs::is_directory(status)) {
            FolderId id;
            if (folderId(entry, id)) {
                if (above.count(id)) {
                    QLOG_WARNING << "Folder link leads to the templates folder or above it, not followed: " << entry;
                    it.disable_recursion_pending();
                } else if (!walked.insert(id).second) {
                    QLOG_WARNING << "Folder already walked, not walked again: " << entry;
                    it.disable_recursion_pending();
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
        else if (previewExists(preview))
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
