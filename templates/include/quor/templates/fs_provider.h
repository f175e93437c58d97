#pragma once

#include "quor/templates/data_provider.h"

#include <boost/filesystem/path.hpp>

namespace Quor::DocumentTemplate::Providers {

// Templates from a folder tree of the local file system: every folder below
// the root is a category, every file with an accepted ending a template, and
// "<stem>.png" beside it its preview.
class FSProvider : public IDataProvider {
public:
    // Creates the root folder (with parents) when it is missing.
    explicit FSProvider(const boost::filesystem::path& root);

    // Walks the whole tree in the order the file system lists it. Folders
    // reached through symbolic links are walked too, each folder only once
    // (by device and inode, the first path to it wins), and never through a
    // link to the root or to a folder above it. Previews are read only when
    // they are regular files of at most 16 MiB. File system errors (a folder
    // that cannot be read) leave as the path library's exceptions.
    bool getAllTemplates(TemplateUnitList& root, const SearchFilter& filter, bool imageAsBase64) override;
    bool connected() override { return true; }
    bool update() override { return true; }

    const boost::filesystem::path& root() const { return root_; }

private:
    boost::filesystem::path root_;
};

} // namespace Quor::DocumentTemplate::Providers
