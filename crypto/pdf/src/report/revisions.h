#pragma once

#include "RevisionInput.h"

#include <cstdint>
#include <vector>

namespace Quor::Crypto::report {

// The end of one revision: the offset after its "%%EOF" (eofEnd) and after
// the end of line that follows it (end). A byte range that reaches either
// reaches the revision.
struct Revision {
    std::uint64_t eofEnd = 0;
    std::uint64_t end = 0;
    bool readable = true; // false: bytes after the last revision that form no readable update
};

// The revisions of the file, oldest first, found from the last "startxref"
// whose cross-reference section reads, through the /Prev chain of its
// sections (tables or streams). Bytes after the newest such revision that
// are more than white space make one more, unreadable, revision. Empty
// when no cross-reference section can be found at all; throws
// std::runtime_error for a chain of more sections than it follows.
std::vector<Revision> splitRevisions(const std::shared_ptr<const ReadOnlyFile>& file);

} // namespace Quor::Crypto::report
